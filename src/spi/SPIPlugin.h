// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "SPILibrary.h"

#include <kaleidoweaver/spi.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// One loaded picture-reader plug-in library: its exports (in the program's process or in a helper's, see
// SPILibrary), its identity and its list of file formats, and the kinds of plug-in told apart by their API
// version.

namespace kw {

// The library cannot be opened (or is no library of this platform).
class ESPIFOpenErrorSPI : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// An export that the plug-in's kind needs is missing.
class ESPIInvalidAPI : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Not a usable plug-in; the factory passes over it like a library that does not open.
class ESPIInvalidSPI : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A second plug-in collection while one lives.
class ESPIDupCreateSPIs : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Any plug-in; also the kind of an API version that no other kind takes.
class TSPI
{
public:
    // Opens the library at `path` as a plug-in of kind T: binds the exports, checks those the kind
    // needs (ESPIInvalidAPI), reads the API version, the title and the filter entries. Throws
    // ESPIFOpenErrorSPI when the library cannot be opened; on any failure the library is released.
    template <class T> static std::unique_ptr<T> Create(const std::string& path)
    {
        std::unique_ptr<T> plugin(new T);
        plugin->Open(path);
        return plugin;
    }

    TSPI(const TSPI&) = delete;
    TSPI& operator=(const TSPI&) = delete;
    virtual ~TSPI();

    // Throws ESPIInvalidAPI for the first missing export that the kind requires.
    virtual void CheckAPI() const;
    // Whether the kind reads data (pictures or archives).
    virtual bool IsLoaderClass() const { return false; }

    const std::string& FileName() const { return m_fileName; }
    const std::string& APIVersion() const { return m_apiVersion; }
    const std::string& PluginTitle() const { return m_pluginTitle; }
    const std::vector<std::string>& Extensions() const { return m_extensions; }
    const std::vector<std::string>& Descriptions() const { return m_descriptions; }
    bool IsLoader() const { return m_isLoader; }
    bool Loaded() const { return m_library != nullptr; }

    // Whether the library has the export.
    bool HasAPI(SPIExport entry) const { return m_library && m_library->Has(entry); }
    // Throws ESPIInvalidAPI naming the export when the library lacks it.
    void RequireAPI(SPIExport entry, const char* name) const;

    // The exports, each checked by RequireAPI first; results unchanged. Threads may call at once: the
    // program's own plug-ins are reentrant, and every other plug-in runs in helper processes that each
    // serve one call at a time (see HelperLibrary).
    int GetPluginInfo(int index, char* buffer, int bufferLength) const;

protected:
    TSPI() = default;

    SPILibrary& Library() const { return *m_library; }

private:
    void Open(const std::string& path);
    // Information text `index` into a 256-byte buffer; empty with ok = false when the result is 0 or less.
    std::string InfoText(int index, bool& ok) const;

    std::unique_ptr<SPILibrary> m_library;
    std::string m_fileName;
    std::string m_apiVersion;
    std::string m_pluginTitle;
    std::vector<std::string> m_extensions;
    std::vector<std::string> m_descriptions;
    bool m_isLoader = false;
};

// A plug-in that reads data (never made itself).
class TLoaderSPI : public TSPI
{
public:
    void CheckAPI() const override;
    int IsSupported(const char* fileName, const void* head) const;

protected:
    TLoaderSPI() = default;
};

// Picture reader, API version "00IN".
class TInSPI : public TLoaderSPI
{
public:
    void CheckAPI() const override;
    bool IsLoaderClass() const override { return true; }
    int GetPictureInfo(const char* source, std::intptr_t length, unsigned flag, kw_spi_picture_info* info) const;
    int GetPicture(const char* source, std::intptr_t length, unsigned flag, kw_spi_handle* info, kw_spi_handle* bits,
                   kw_spi_progress_callback progress, std::intptr_t context) const;
    // GetPreview is optional: ESPIInvalidAPI when the plug-in lacks it.
    int GetPreview(const char* source, std::intptr_t length, unsigned flag, kw_spi_handle* info, kw_spi_handle* bits,
                   kw_spi_progress_callback progress, std::intptr_t context) const;
    // Why this thread's last picture call refused its picture, in the plug-in's words; empty when it gave none.
    // Asked right after the call: the plug-in keeps the reason only until its next call.
    std::string ErrorText() const { return Library().ErrorText(); }

protected:
    friend class TSPI;
    TInSPI() = default;
};

// Archive reader, API version "00AM": bound and kept, never called.
class TAmSPI : public TLoaderSPI
{
public:
    void CheckAPI() const override;
    bool IsLoaderClass() const override { return true; }

protected:
    friend class TSPI;
    TAmSPI() = default;
};

// API version "00XN": needs nothing beyond GetPluginInfo.
class TXnSPI : public TSPI
{
protected:
    friend class TSPI;
    TXnSPI() = default;
};

// The factory: opens the library once to read its API version, then makes the object of that kind
// (the library opened again). Nothing when the library cannot be opened; ESPIInvalidAPI and other
// failures propagate.
std::unique_ptr<TSPI> CreateSPI(const std::string& path);

} // namespace kw
