// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/Graphics.h"

#include <kaleidoweaver/spi.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

// The data of one picture to be read through plug-ins, as a file or as a stream's bytes, and the
// attempt that finds a plug-in to decode it and keeps the header and pixel blocks it returns.

namespace kw {

class PictureExpectation;
class TInSPI;
class TMemoryStream;
class TStream;

class TInSPIAbleData
{
public:
    // Bytes of the data's head read once for every plug-in's IsSupported: 2,048 at offset 0 and at 128.
    static constexpr std::size_t kHeaderSize = 2176;
    static constexpr std::intptr_t kMacBinaryOffset = 128;

    TInSPIAbleData(const TInSPIAbleData&) = delete;
    TInSPIAbleData& operator=(const TInSPIAbleData&) = delete;
    virtual ~TInSPIAbleData();

    // Reports go here, with the owning picture as sender.
    TProgressEvent OnProgress;

    // Asks the collection's picture readers in turn, the ones naming the extension first, at offset 0
    // and (MacBinary) 128, until one decodes the data. Empty afterwards when none did. A failure of the
    // progress handler other than EAbort propagates after the plug-in has returned.
    void Decode();

    bool IsEmpty() const { return !m_infoHandle || !m_bitsHandle; }
    // The first result of the last Decode's picture calls that says why the data was not decoded
    // (KW_SPI_OUT_OF_MEMORY, KW_SPI_BROKEN_DATA or KW_SPI_FILE_READ_ERROR); 0 when none did.
    int FailureResult() const { return m_failureResult; }
    // The blocks' data, locked on first use.
    const std::uint8_t* LockInfo();
    const std::uint8_t* LockBits();
    kw_spi_handle InfoHandle() const { return m_infoHandle; }
    kw_spi_handle BitsHandle() const { return m_bitsHandle; }
    // Real sizes of the blocks.
    std::size_t InfoBlockSize() const { return kw_spi_size(m_infoHandle); }
    std::size_t BitsBlockSize() const { return kw_spi_size(m_bitsHandle); }

    // Frees the blocks and the picture-info text.
    void Release();
    // Hands the pixel block over to the caller, who frees it (kw_spi_free); the source keeps the rest.
    kw_spi_handle TakeBits();

    const std::string& FileName() const { return m_fileName; }
    // Why the last Decode left the source empty when a plug-in's declared picture size did not fit in the
    // available memory: the sizes, as every picture load gives them. Empty otherwise.
    const std::string& Refusal() const { return m_refusal; }
    // Why the first plug-in call of the last Decode that failed in a helper failed ("name.spi: the plug-in crashed
    // (signal 11)"); empty when none did.
    const std::string& HelperFailure() const { return m_helperFailure; }
    // The reason the first plug-in of the last Decode that refused its picture gave for it ("TIFF: 2-bit CMYK is
    // not supported"); empty when none gave one.
    const std::string& PluginReason() const { return m_pluginReason; }

    // Handed to the plug-ins; `context` is the source.
    static int SPIProgressCallback(int numerator, int denominator, std::intptr_t context);

protected:
    TInSPIAbleData(TGraphic& graphic, std::string fileName);

    // Copies at most `count` bytes of the data's start into `buffer`.
    virtual void ReadHeader(std::uint8_t* buffer, std::size_t count) = 0;
    // The source arguments of the plug-in calls for the data at `offset`.
    virtual void SourceAt(std::intptr_t offset, const char*& source, std::intptr_t& length, unsigned& flag) const = 0;

    void LoadInfo(const TInSPI& plugin, std::intptr_t offset);
    void LoadPreview(const TInSPI& plugin, std::intptr_t offset);
    void LoadPicture(const TInSPI& plugin, std::intptr_t offset);

private:
    void Report(TProgressStage stage, std::uint8_t percent, const std::string& text);
    void TryAt(const TInSPI& plugin, std::intptr_t offset, const std::uint8_t* header, bool preview);
    void LoadBlocks(const TInSPI& plugin, std::intptr_t offset, bool preview);
    bool DeclaredSizeFits();
    void RefuseForMemory(std::int64_t width, std::int64_t height);

    kw_spi_handle m_infoHandle = nullptr;
    kw_spi_handle m_bitsHandle = nullptr;
    const std::uint8_t* m_info = nullptr;
    const std::uint8_t* m_bits = nullptr;
    std::string m_fileName;
    struct
    {
        kw_spi_picture_info record;
        std::uint8_t spare[2]; // the host reserves 28 bytes for the 26-byte record
    } m_pictureInfo{};
    TGraphic& m_graphic;
    std::exception_ptr m_pendingFailure;         // raised by the progress handler while a plug-in ran
    std::string m_refusal;                       // the first budget refusal of this Decode
    std::string m_helperFailure;                 // the first failed call in a helper of this Decode
    std::string m_pluginReason;                  // the first reason a plug-in gave for a refusal
    std::string m_reader;                        // the plug-in whose picture info m_pictureInfo holds
    PictureExpectation* m_expectation = nullptr; // while Decode runs
    int m_failureResult = 0;                     // the first result that says why a plug-in failed
};

// The picture in a file; plug-ins get the name and the offset.
class TInSPIAbleFromFile : public TInSPIAbleData
{
public:
    TInSPIAbleFromFile(TGraphic& graphic, const std::string& fileName);
    ~TInSPIAbleFromFile() override;

protected:
    void ReadHeader(std::uint8_t* buffer, std::size_t count) override;
    void SourceAt(std::intptr_t offset, const char*& source, std::intptr_t& length, unsigned& flag) const override;
};

// The picture in a stream's bytes; plug-ins get the bytes in memory. A memory stream's own bytes are
// used in place; any other stream is copied whole, from its beginning.
class TInSPIAbleFromStream : public TInSPIAbleFromFile
{
public:
    TInSPIAbleFromStream(TGraphic& graphic, TStream& stream, const std::string& name);
    ~TInSPIAbleFromStream() override;

protected:
    void ReadHeader(std::uint8_t* buffer, std::size_t count) override;
    void SourceAt(std::intptr_t offset, const char*& source, std::intptr_t& length, unsigned& flag) const override;

private:
    const std::uint8_t* m_memory = nullptr;
    std::size_t m_size = 0;
    std::unique_ptr<TMemoryStream> m_ownedCopy;
};

} // namespace kw
