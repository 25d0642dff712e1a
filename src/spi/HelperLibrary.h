// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "HelperCommand.h"
#include "SPILibrary.h"

#include <kaleidoweaver/spi.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A plug-in library served by a helper process (see HelperClient). What the program asks of every plug-in
// when it starts (which exports it has, its information texts) is kept in the user's cache, keyed by the
// library's path, size and modification time, so that a start finds it there and starts no helper (and for
// a Windows DLL, no Wine). A helper starts at the first call that needs the library and stays while the
// library lives; after a failed call the next call starts a new one. Each helper serves one call at a time;
// calls from several threads at once (a batch's workers) get a helper each (see HelperPool).

namespace kw {

class HelperClient;
class HelperPool;

// What the cache keeps of one library.
struct HelperLibraryTexts
{
    struct Text
    {
        std::int32_t index = 0;
        std::int32_t result = 0;
        std::array<char, KW_SPI_INFO_BUFFER_SIZE> bytes{}; // the whole buffer the helper sent back
    };

    bool loadable = false;
    std::uint32_t exports = 0;
    std::vector<Text> texts;
};

// The folder of the cache: $XDG_CACHE_HOME/kaleidoweaver/plugins, else ~/.cache/kaleidoweaver/plugins.
std::string HelperCacheFolder();

class HelperLibrary final : public SPILibrary
{
public:
    // Null when the library cannot be served: no helper for its kind (no Wine, no helper program), or a
    // library that the helper could not load (remembered in the cache like the texts).
    static std::unique_ptr<HelperLibrary> Open(const std::string& path, HelperKind kind);

    bool Has(SPIExport entry) const override;
    std::string RealPath() const override { return m_realPath; }

    int GetPluginInfo(int index, char* buffer, int bufferLength) override;
    int IsSupported(const char* fileName, const void* head) override;
    int GetPictureInfo(const char* source, std::intptr_t length, unsigned flag, kw_spi_picture_info* info) override;
    int GetPicture(bool preview, const char* source, std::intptr_t length, unsigned flag, kw_spi_handle* info,
                   kw_spi_handle* bits, kw_spi_progress_callback progress, std::intptr_t context) override;

    // Whether a helper runs for this library now (tests check that a start from the cache starts none).
    bool HelperRunning() const;
    // How many run now, busy or waiting for a call.
    int HelpersRunning() const;

private:
    HelperLibrary(std::string realPath, HelperLibraryTexts texts, std::shared_ptr<HelperPool> helpers);

    std::string m_realPath;
    HelperLibraryTexts m_texts;
    std::shared_ptr<HelperPool> m_helpers; // shared by the plug-in objects of one library
};

} // namespace kw
