// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <kaleidoweaver/spi.h>

#include <cstdint>
#include <memory>
#include <string>

// The exports of one plug-in library, wherever it runs: loaded into the program (the program's own
// plug-ins) or served by a helper process (Windows DLLs under Wine, native plug-ins from elsewhere). The
// plug-in objects see no difference: the same exports, the same results, blocks that are the program's
// own (kw_spi_alloc) either way.

namespace kw {

enum class SPIExport
{
    GetPluginInfo,
    IsSupported,
    GetPictureInfo,
    GetPicture,
    GetPreview,
    ConfigurationDlg,
    GetArchiveInfo,
    GetFileInfo,
    GetFile,
};

class SPILibrary
{
public:
    SPILibrary() = default;
    SPILibrary(const SPILibrary&) = delete;
    SPILibrary& operator=(const SPILibrary&) = delete;
    virtual ~SPILibrary() = default;

    virtual bool Has(SPIExport entry) const = 0;
    // The library's real path (every link resolved); empty when unknown.
    virtual std::string RealPath() const = 0;

    // The exports, called only when Has() says the library offers them.
    virtual int GetPluginInfo(int index, char* buffer, int bufferLength) = 0;
    virtual int IsSupported(const char* fileName, const void* head) = 0;
    virtual int GetPictureInfo(const char* source, std::intptr_t length, unsigned flag, kw_spi_picture_info* info) = 0;
    // GetPicture, or GetPreview when `preview`.
    virtual int GetPicture(bool preview, const char* source, std::intptr_t length, unsigned flag, kw_spi_handle* info,
                           kw_spi_handle* bits, kw_spi_progress_callback progress, std::intptr_t context) = 0;
    // Why the last picture call of this thread refused its picture, as the plug-in words it (its optional
    // GetErrorText); empty when it gave no reason or has no such export.
    virtual std::string ErrorText() { return {}; }
};

// The library at `path` as the program runs it (see RunsInProcess): null when it cannot be opened (no
// library, one this system cannot run, a Windows DLL without Wine or its helper, a load that fails).
std::unique_ptr<SPILibrary> OpenSPILibrary(const std::string& path);

} // namespace kw
