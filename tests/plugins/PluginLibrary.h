// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <kaleidoweaver/spi.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <dlfcn.h>

namespace kw::test {

// One plug-in library opened the way a host opens it (dlopen, exports bound by name).
class PluginLibrary
{
public:
    // RTLD_NOW makes a missing dependency symbol fail here, not at a later call, and RTLD_LOCAL
    // keeps equal export names of several plug-ins apart. After a failure the function pointers
    // stay null, so callers check loaded() first.
    explicit PluginLibrary(const std::string& path)
        : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
    {
        if (handle_ == nullptr) {
            // Copied at once, since a later dl call may overwrite the text.
            error_ = dlerror();
            return;
        }
        // An export that is missing leaves its pointer null without setting the error text.
        getPluginInfo = bind<kw_spi_get_plugin_info_fn>(KW_SPI_EXPORT_GET_PLUGIN_INFO);
        isSupported = bind<kw_spi_is_supported_fn>(KW_SPI_EXPORT_IS_SUPPORTED);
        getPictureInfo = bind<kw_spi_get_picture_info_fn>(KW_SPI_EXPORT_GET_PICTURE_INFO);
        getPicture = bind<kw_spi_get_picture_fn>(KW_SPI_EXPORT_GET_PICTURE);
        getPreview = bind<kw_spi_get_preview_fn>(KW_SPI_EXPORT_GET_PREVIEW);
    }
    // A copy would close the same handle twice.
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;
    ~PluginLibrary()
    {
        if (handle_ != nullptr) {
            // The bound function pointers are invalid from here on.
            dlclose(handle_);
        }
    }

    bool loaded() const { return handle_ != nullptr; }
    const std::string& error() const { return error_; }
    void* symbol(const char* name) const { return dlsym(handle_, name); }

    // Information text `index` through a host-sized buffer; the result and the text up to the first zero.
    std::pair<int, std::string> info(int index, int length = KW_SPI_INFO_BUFFER_LENGTH) const
    {
        // The filler and the 16 spare bytes make a missing terminator visible in the returned
        // text, and strnlen still stops at the buffer's end.
        std::vector<char> buffer(KW_SPI_INFO_BUFFER_SIZE + 16, '\x7F');
        const int result = getPluginInfo(index, buffer.data(), length);
        return {result, std::string(buffer.data(), strnlen(buffer.data(), buffer.size()))};
    }

    kw_spi_get_plugin_info_fn getPluginInfo = nullptr;
    kw_spi_is_supported_fn isSupported = nullptr;
    kw_spi_get_picture_info_fn getPictureInfo = nullptr;
    kw_spi_get_picture_fn getPicture = nullptr;
    kw_spi_get_preview_fn getPreview = nullptr;

private:
    // The cast is unchecked, so F must match the export's real signature.
    template <class F> F bind(const char* name) const { return reinterpret_cast<F>(dlsym(handle_, name)); }

    void* handle_;
    std::string error_;
};

} // namespace kw::test
