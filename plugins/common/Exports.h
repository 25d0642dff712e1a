// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Dib.h"
#include "Refusal.h"
#include "Source.h"
#include "Threads.h"

#include <kaleidoweaver/spi.h>

#include <cstring>
#include <new>
#include <span>

namespace kw::plugin {

// Runs an export's body so that no C++ exception can leave the plug-in.
template <class Body> int guarded(Body&& body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return KW_SPI_OUT_OF_MEMORY;
    } catch (...) {
        return KW_SPI_INTERNAL_ERROR;
    }
}

// Copies an information text into the host's buffer, cut to `length - 1` bytes and zero-ended.
// Returns the bytes copied without the zero.
inline int copyInfoText(const char* text, char* buffer, int length)
{
    if (buffer == nullptr || length <= 0) {
        return 0;
    }
    std::size_t n = std::strlen(text);
    if (n > static_cast<std::size_t>(length - 1)) {
        n = static_cast<std::size_t>(length - 1);
    }
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

// A filter entry of GetPluginInfo: the file patterns ("*.heic") and their description.
struct FilterEntry
{
    const char* patterns;
    const char* description;
};

// GetPluginInfo for a picture reader: index 0 the API version, 1 the title, 2 and 3 the first filter entry and its
// description, then 4 and 5, 6 and 7 ... the further entries; 0 for any other index.
inline int pluginInfo(int index, char* buffer, int length, const char* title, const FilterEntry& first,
                      std::span<const FilterEntry> further)
{
    if (index == 0) {
        return copyInfoText(KW_SPI_API_PICTURE, buffer, length);
    }
    if (index == 1) {
        return copyInfoText(title, buffer, length);
    }
    if (index < 2 || static_cast<std::size_t>(index - 2) / 2 > further.size()) {
        return 0;
    }
    const std::size_t entry = static_cast<std::size_t>(index - 2) / 2;
    const FilterEntry& filter = entry == 0 ? first : further[entry - 1];
    return copyInfoText(index % 2 == 0 ? filter.patterns : filter.description, buffer, length);
}

// Sets both handles to 0 before a decode, so that every failure leaves them so.
inline bool clearOutputs(kw_spi_handle* info, kw_spi_handle* bits)
{
    if (info == nullptr || bits == nullptr) {
        return false;
    }
    *info = nullptr;
    *bits = nullptr;
    return true;
}

// GetPictureInfo for a picture reader: checks the arguments, opens the source and lets `describe` (Source&,
// kw_spi_picture_info& -> kw_spi_result) fill in a record that starts all zero (so `text` stays 0). The host's record
// is written only on success.
template <class Describe>
int describePicture(const char* source, intptr_t length, unsigned int flag, kw_spi_picture_info* info,
                    Describe&& describe)
{
    clearRefusal();
    return guarded([&] {
        if (info == nullptr) {
            return static_cast<int>(KW_SPI_INVALID_ARGUMENT);
        }
        Source input;
        if (const int opened = input.open(source, length, flag); opened != KW_SPI_SUCCESS) {
            return opened;
        }
        kw_spi_picture_info found = {};
        if (const int result = describe(input, found); result != KW_SPI_SUCCESS) {
            return result;
        }
        *info = found;
        return static_cast<int>(KW_SPI_SUCCESS);
    });
}

// GetPicture for a picture reader: opens the source, decodes it with `decode` (Source&, Dib&, callback,
// context -> kw_spi_result) and hands the blocks over only on success.
template <class Decode>
int decodePicture(const char* source, intptr_t length, unsigned int flag, kw_spi_handle* info, kw_spi_handle* bits,
                  kw_spi_progress_callback callback, intptr_t context, Decode&& decode)
{
    clearRefusal();
    if (!clearOutputs(info, bits)) {
        return KW_SPI_INVALID_ARGUMENT;
    }
    return guarded([&] {
        Source input;
        if (const int opened = input.open(source, length, flag); opened != KW_SPI_SUCCESS) {
            return opened;
        }
        Dib dib;
        if (const int result = decode(input, dib, callback, context); result != KW_SPI_SUCCESS) {
            return result;
        }
        dib.release(info, bits);
        return static_cast<int>(KW_SPI_SUCCESS);
    });
}

// What a picture reader of one format exports, described for KW_PICTURE_READER_EXPORTS.
struct PictureReader
{
    // GetPluginInfo's texts: 1 the title (naming the library and, where known, its version), 2 the filter, 3 its
    // description.
    const char* (*title)();
    const char* filter;
    const char* description;
    // IsSupported: whether the `size` bytes at the start of a file are this format's.
    bool (*recognises)(const void* head, std::size_t size);
    // GetPictureInfo's and GetPicture's format parts, for describePicture and decodePicture.
    int (*describe)(Source& source, kw_spi_picture_info& info);
    int (*decode)(Source& source, Dib& dib, kw_spi_progress_callback callback, std::intptr_t context);
    // Further filter entries, GetPluginInfo's 4 and 5, 6 and 7 ...: one entry per extension, since a host matches a
    // file by the last pattern of an entry.
    std::span<const FilterEntry> furtherFilters = {};
};

inline int readerInfo(const PictureReader& reader, int index, char* buffer, int length)
{
    return guarded([&] {
        return pluginInfo(index, buffer, length, reader.title(), {reader.filter, reader.description},
                          reader.furtherFilters);
    });
}

inline int readerSupports(const PictureReader& reader, const void* head)
{
    return head != nullptr && reader.recognises(head, KW_SPI_HEAD_SIZE) ? 1 : 0;
}

} // namespace kw::plugin

// The exports of a picture reader of one format (GetPluginInfo, IsSupported, GetPictureInfo, GetPicture, GetErrorText:
// the reason of this thread's last refusal, see Refusal.h, and SetThreadCount: the threads of this thread's decodes,
// see Threads.h), at file scope: `reader` names its PictureReader.
#define KW_PICTURE_READER_EXPORTS(reader)                                                                              \
    extern "C" {                                                                                                       \
    int GetPluginInfo(int index, char* buffer, int buffer_length)                                                      \
    {                                                                                                                  \
        return ::kw::plugin::readerInfo(reader, index, buffer, buffer_length);                                         \
    }                                                                                                                  \
    int IsSupported(const char*, const void* head)                                                                     \
    {                                                                                                                  \
        return ::kw::plugin::readerSupports(reader, head);                                                             \
    }                                                                                                                  \
    int GetPictureInfo(const char* source, intptr_t length, unsigned int flag, kw_spi_picture_info* info)              \
    {                                                                                                                  \
        return ::kw::plugin::describePicture(source, length, flag, info, (reader).describe);                           \
    }                                                                                                                  \
    int GetPicture(const char* source, intptr_t length, unsigned int flag, kw_spi_handle* info, kw_spi_handle* bits,   \
                   kw_spi_progress_callback callback, intptr_t context)                                                \
    {                                                                                                                  \
        return ::kw::plugin::decodePicture(source, length, flag, info, bits, callback, context, (reader).decode);      \
    }                                                                                                                  \
    int GetErrorText(char* buffer, int buffer_length)                                                                  \
    {                                                                                                                  \
        return ::kw::plugin::copyRefusal(buffer, buffer_length);                                                       \
    }                                                                                                                  \
    void SetThreadCount(int threads)                                                                                   \
    {                                                                                                                  \
        ::kw::plugin::setDecodeThreads(threads);                                                                       \
    }                                                                                                                  \
    }

// A macro's value as a string literal, for titles that name a library's version: KW_STRINGIFY(GIFLIB_MAJOR) is "5".
#define KW_STRINGIFY(x) KW_STRINGIFY_TEXT(x)
#define KW_STRINGIFY_TEXT(x) #x
