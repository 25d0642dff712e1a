// SPDX-License-Identifier: GPL-3.0-or-later
#include "SPISource.h"

#include "DibLayout.h"
#include "SPICollection.h"
#include "SPIDeclaredSize.h"
#include "platform/Streams.h"
#include "util/FileBytes.h"
#include "util/MemoryBudget.h"
#include "util/ScopeExit.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace kw {

namespace {

// Multiply, then divide, rounding halves away from zero; -1 for a zero divisor or a result beyond 32 bits.
int MulDiv(int number, int numerator, int denominator)
{
    if (denominator == 0)
        return -1;
    // The product of two ints always fits in 64 bits, so the multiplication cannot overflow.
    const std::int64_t product = static_cast<std::int64_t>(number) * numerator;
    const bool negative = (product < 0) != (denominator < 0);
    // The magnitudes are taken in unsigned arithmetic, where negating even the lowest value is
    // well defined.
    const std::uint64_t p = product < 0 ? -static_cast<std::uint64_t>(product) : static_cast<std::uint64_t>(product);
    const std::uint64_t d = denominator < 0 ? -static_cast<std::uint64_t>(static_cast<std::int64_t>(denominator))
                                            : static_cast<std::uint64_t>(denominator);
    // Adding half the divisor first does the rounding: 1 * 97 / 2 becomes (97 + 1) / 2 = 49, and
    // with -1 the sign put back below gives -49.
    const std::uint64_t q = (p + d / 2) / d;
    if (q > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
        return -1;
    return negative ? -static_cast<int>(q) : static_cast<int>(q);
}

// The picture-info record's text handle is 32 bits wide, too narrow for a pointer here: a value is
// freed only when it names a live block (see FreeBlock).
void FreeTextHandle(std::uint32_t value)
{
    FreeBlock(reinterpret_cast<kw_spi_handle>(static_cast<std::uintptr_t>(value)));
}

std::string NameOnly(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

TInSPIAbleData::TInSPIAbleData(TGraphic& graphic, std::string fileName)
    : m_fileName(std::move(fileName))
    , m_graphic(graphic)
{
}

// Frees no blocks itself; the destructors of the derived classes call Release.
TInSPIAbleData::~TInSPIAbleData() = default;

// Locks at the first call and keeps the pointer, so later calls return the same one without
// locking again. Release undoes the lock.
const std::uint8_t* TInSPIAbleData::LockInfo()
{
    if (!m_info)
        m_info = static_cast<const std::uint8_t*>(kw_spi_lock(m_infoHandle));
    return m_info;
}

const std::uint8_t* TInSPIAbleData::LockBits()
{
    if (!m_bits)
        m_bits = static_cast<const std::uint8_t*>(kw_spi_lock(m_bitsHandle));
    return m_bits;
}

// Hands the pixel block to the caller, who must free it. The handle is cleared so that Release no
// longer touches the block, and a pointer got earlier from LockBits must not be used as this
// object's any more.
kw_spi_handle TInSPIAbleData::TakeBits()
{
    if (m_bits)
        kw_spi_unlock(m_bitsHandle);
    m_bits = nullptr;
    return std::exchange(m_bitsHandle, nullptr);
}

// Drops the result of an attempt: locks are undone before the blocks are freed, and handles,
// pointers and the text value are cleared so that a repeated call cannot free anything twice.
void TInSPIAbleData::Release()
{
    if (m_info)
        kw_spi_unlock(m_infoHandle);
    if (m_bits)
        kw_spi_unlock(m_bitsHandle);
    m_info = m_bits = nullptr;
    kw_spi_free(m_infoHandle);
    kw_spi_free(m_bitsHandle);
    m_infoHandle = m_bitsHandle = nullptr;
    FreeTextHandle(m_pictureInfo.record.text);
    m_pictureInfo.record.text = 0;
}

void TInSPIAbleData::Report(TProgressStage stage, std::uint8_t percent, const std::string& text)
{
    if (OnProgress)
        OnProgress(m_graphic, stage, percent, stage == TProgressStage::psEnding, TRect{}, text);
}

void TInSPIAbleData::Decode()
{
    TSPIs* collection = SPIsInstance();
    const bool macBinary = collection && collection->MacBinary();
    Report(TProgressStage::psStarting, 0, "Loading Graphic by Susie Plugin");
    PictureExpectation expectation(0, 0);
    m_expectation = &expectation;
    const ScopeExit forget([&] {
        if (m_refusal.empty())
            m_refusal = expectation.refusal;
        m_helperFailure = expectation.failure;
        m_expectation = nullptr;
    });
    try {
        Release();
        m_refusal.clear();
        m_helperFailure.clear();
        m_pluginReason.clear();
        m_failureResult = 0;
        Report(TProgressStage::psRunning, 1, "Seeking enabled Susie Plugins");
        std::vector<TSPI*> candidates;
        if (collection)
            collection->CollectSPIs({&InstanceOf<TInSPI>}, m_fileName, candidates);
        std::vector<std::uint8_t> header(kHeaderSize, 0);
        ReadHeader(header.data(), header.size());
        const bool preview = collection && collection->GraphicPreview();
        const std::intptr_t offsets[] = {0, kMacBinaryOffset};
        for (TSPI* candidate : candidates) {
            for (int i = 0; i < (macBinary ? 2 : 1); ++i) {
                Report(TProgressStage::psRunning, 1, "Loading by [" + NameOnly(candidate->FileName()) + "]");
                TryAt(static_cast<const TInSPI&>(*candidate), offsets[i], header.data(), preview);
                if (!IsEmpty())
                    goto decoded;
                Release();
            }
        }
    decoded:;
    } catch (...) {
        Report(TProgressStage::psEnding, 100, "Loaded Graphic by Susie Plugin");
        throw;
    }
    Report(TProgressStage::psEnding, 100, "Loaded Graphic by Susie Plugin");
}

// LoadInfo has to come before LoadPicture, which checks the size in the record that LoadInfo
// fills. A preview that yields no blocks falls back to the full picture.
void TInSPIAbleData::TryAt(const TInSPI& plugin, std::intptr_t offset, const std::uint8_t* header, bool preview)
{
    if (plugin.IsSupported(m_fileName.c_str(), header + offset) == 0)
        return;
    LoadInfo(plugin, offset);
    if (preview) {
        LoadPreview(plugin, offset);
        if (IsEmpty())
            LoadPicture(plugin, offset);
    } else {
        LoadPicture(plugin, offset);
    }
}

void TInSPIAbleData::LoadInfo(const TInSPI& plugin, std::intptr_t offset)
{
    const char* source = nullptr;
    std::intptr_t length = 0;
    unsigned flag = 0;
    SourceAt(offset, source, length, flag);
    FreeTextHandle(m_pictureInfo.record.text);
    std::memset(&m_pictureInfo, 0, sizeof m_pictureInfo);
    m_reader = plugin.FileName();
    plugin.GetPictureInfo(source, length, flag, &m_pictureInfo.record);
}

void TInSPIAbleData::LoadPreview(const TInSPI& plugin, std::intptr_t offset)
{
    try {
        LoadBlocks(plugin, offset, true);
    } catch (const ESPIInvalidAPI&) {
        m_infoHandle = m_bitsHandle = nullptr; // no preview export: as a preview that failed
    }
}

void TInSPIAbleData::LoadPicture(const TInSPI& plugin, std::intptr_t offset)
{
    // A size that does not fit leaves the blocks empty, so Decode moves on to the next attempt.
    if (DeclaredSizeFits())
        LoadBlocks(plugin, offset, false);
}

// The picture size that GetPictureInfo declared, checked against the memory budget before GetPicture
// allocates anything. A record that declares no size lets the plug-in go ahead; its blocks are checked
// when it returns.
bool TInSPIAbleData::DeclaredSizeFits()
{
    const kw_spi_picture_info& info = m_pictureInfo.record;
    const std::int64_t width = std::abs(static_cast<std::int64_t>(info.width));
    const std::int64_t height = std::abs(static_cast<std::int64_t>(info.height));
    if (width == 0 || height == 0)
        return true;
    std::string error;
    if (PictureFits(width, height, DeclaredLoadBytes(info, m_reader), &error))
        return true;
    if (m_refusal.empty())
        m_refusal = error;
    return false;
}

void TInSPIAbleData::LoadBlocks(const TInSPI& plugin, std::intptr_t offset, bool preview)
{
    const char* source = nullptr;
    std::intptr_t length = 0;
    unsigned flag = 0;
    SourceAt(offset, source, length, flag);
    kw_spi_handle info = nullptr, bits = nullptr;
    const auto context = reinterpret_cast<std::intptr_t>(this);
    // The size the plug-in declared, which the blocks of a helper's answer are held to before they are copied.
    const std::int64_t declaredWidth = std::abs(static_cast<std::int64_t>(m_pictureInfo.record.width));
    const std::int64_t declaredHeight = std::abs(static_cast<std::int64_t>(m_pictureInfo.record.height));
    if (m_expectation) {
        m_expectation->width = preview ? 0 : declaredWidth;
        m_expectation->height = preview ? 0 : declaredHeight;
    }
    const int result = preview ? plugin.GetPreview(source, length, flag, &info, &bits, &SPIProgressCallback, context)
                               : plugin.GetPicture(source, length, flag, &info, &bits, &SPIProgressCallback, context);
    if (m_expectation && m_refusal.empty())
        m_refusal = m_expectation->refusal; // a helper's blocks refused before they were copied
    if (result != 0) {
        info = bits = nullptr; // the plug-in's own business: not ours to free
        if (m_pluginReason.empty())
            m_pluginReason = plugin.ErrorText();
        const bool telling =
            result == KW_SPI_OUT_OF_MEMORY || result == KW_SPI_BROKEN_DATA || result == KW_SPI_FILE_READ_ERROR;
        if (telling && m_failureResult == 0)
            m_failureResult = result;
        if (result == KW_SPI_OUT_OF_MEMORY && !preview)
            RefuseForMemory(declaredWidth, declaredHeight);
    } else if (!CheckDibBlocks(info, bits, nullptr)) {
        // Blocks that do not hold what their header says are a failed decode; those that are blocks at
        // all are ours to free.
        FreeBlock(info);
        FreeBlock(bits);
        info = bits = nullptr;
    }
    m_infoHandle = info;
    m_bitsHandle = bits;
    if (m_pendingFailure) {
        // The progress handler failed while the plug-in ran; it has returned, so the failure goes on now.
        Release();
        std::rethrow_exception(std::exchange(m_pendingFailure, nullptr));
    }
}

// A plug-in that ran out of memory for a picture of a declared size: the message gives the sizes, as the budget's
// refusal before the decode does, also when the estimate had fitted.
void TInSPIAbleData::RefuseForMemory(std::int64_t width, std::int64_t height)
{
    if (width == 0 || height == 0 || !m_refusal.empty())
        return;
    const std::uint64_t needed = DeclaredLoadBytes(m_pictureInfo.record, m_reader);
    const std::optional<std::uint64_t> available = AvailableMemory();
    if (!available)
        return;
    const std::string pixels = " (" + std::to_string(width) + " x " + std::to_string(height) + " pixels)";
    m_refusal = needed > *available ? "The picture needs " + FormatBytes(needed) + pixels
                                    : "The picture needs more than the " + FormatBytes(needed) + " estimated" + pixels;
    m_refusal += "; only " + FormatBytes(*available) + " of memory is available";
}

int TInSPIAbleData::SPIProgressCallback(int numerator, int denominator, std::intptr_t context)
{
    // No exception may leave this function: it returns into the plug-in's frames.
    auto* self = reinterpret_cast<TInSPIAbleData*>(context);
    if (!self || !self->OnProgress)
        return 0;
    // Once the handler has failed it is not called again, even if the plug-in goes on reporting
    // after being told to stop.
    if (self->m_pendingFailure)
        return 1;
    // Maps the plug-in's progress into 2 to 99, leaving 100 for the ending report: 0 of 100 gives
    // 2, 50 of 100 gives 49 + 2 = 51, 100 of 100 gives 99. A zero denominator gives -1 + 2 = 1.
    const auto percent = static_cast<std::uint8_t>((MulDiv(numerator, 97, denominator) + 2) & 0xFF);
    try {
        self->Report(TProgressStage::psRunning, percent, std::string());
    } catch (const EAbort&) {
        // EAbort only asks the plug-in to stop; it is not stored, so LoadBlocks does not throw it
        // on.
        return 1;
    } catch (...) {
        self->m_pendingFailure = std::current_exception();
        return 1;
    }
    return 0;
}

TInSPIAbleFromFile::TInSPIAbleFromFile(TGraphic& graphic, const std::string& fileName)
    : TInSPIAbleData(graphic, fileName)
{
}

TInSPIAbleFromFile::~TInSPIAbleFromFile()
{
    Release();
}

void TInSPIAbleFromFile::ReadHeader(std::uint8_t* buffer, std::size_t count)
{
    std::vector<std::uint8_t> head;
    // The copy relies on count limiting the read, since the buffer has room for no more; a shorter
    // file leaves the rest of the buffer untouched.
    if (ReadFileBytes(FileName(), head, nullptr, count)) // a failure leaves the buffer as it was
        std::copy(head.begin(), head.end(), buffer);
}

void TInSPIAbleFromFile::SourceAt(std::intptr_t offset, const char*& source, std::intptr_t& length,
                                  unsigned& flag) const
{
    source = FileName().c_str();
    // For a file source the length argument carries the offset at which the picture starts, not a
    // size.
    length = offset;
    flag = KW_SPI_SOURCE_FILE;
}

TInSPIAbleFromStream::TInSPIAbleFromStream(TGraphic& graphic, TStream& stream, const std::string& name)
    : TInSPIAbleFromFile(graphic, name)
{
    // A memory stream is read in place, so it must outlive this object and keep its bytes
    // unchanged. Any other stream is copied whole from position 0, wherever it stood, and then set
    // back to its old position.
    if (const auto* memory = dynamic_cast<const TMemoryStream*>(&stream)) {
        m_memory = memory->Memory();
        m_size = memory->Size();
        return;
    }
    m_ownedCopy = std::make_unique<TMemoryStream>();
    const std::uint64_t position = stream.Position();
    stream.SetPosition(0);
    m_ownedCopy->Bytes().resize(stream.Size());
    // The second resize cuts the copy down to the bytes really read, in case the stream gave fewer
    // than its size promised.
    m_ownedCopy->Bytes().resize(stream.Read(m_ownedCopy->Bytes().data(), m_ownedCopy->Bytes().size()));
    stream.SetPosition(position);
    m_memory = m_ownedCopy->Memory();
    m_size = m_ownedCopy->Size();
}

TInSPIAbleFromStream::~TInSPIAbleFromStream()
{
    Release();
}

void TInSPIAbleFromStream::ReadHeader(std::uint8_t* buffer, std::size_t count)
{
    if (m_memory)
        std::memcpy(buffer, m_memory, std::min(count, m_size));
}

void TInSPIAbleFromStream::SourceAt(std::intptr_t offset, const char*& source, std::intptr_t& length,
                                    unsigned& flag) const
{
    // Data shorter than the offset is handed over as empty, never as a pointer past its end.
    static const char kNoData = 0;
    // With 100 bytes and an offset of 200, skip is 100 and the length 0.
    const std::size_t skip = std::min(static_cast<std::size_t>(offset), m_size);
    source = m_memory ? reinterpret_cast<const char*>(m_memory) + skip : &kNoData;
    length = static_cast<std::intptr_t>(m_size - skip);
    flag = KW_SPI_SOURCE_MEMORY;
}

} // namespace kw
