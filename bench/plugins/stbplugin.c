/* SPDX-License-Identifier: GPL-3.0-or-later */
/* A picture-reader plug-in over stb_image for the benchmarks: JPEG and PNG pictures, from files and from memory,
   decoded into a 24-bit bottom-up bitmap (blue, green, red; rows padded to 4 bytes; transparency over white). The
   same source builds for this platform (bench-stb.spi) and as a 64-bit Windows DLL (bench-stb.sph), so that one
   decoder's cost can be compared in the program's process, in the helper process and in the Windows helper under
   Wine. */
#ifdef _WIN32
/* The interface with local-memory blocks and the Windows calling convention. */
#include "WindowsSpi.h"
#else
#include <kaleidoweaver/spi.h>
#ifdef OWN_PLUGIN_MARK
/* Marked as the program's own plug-ins are, so that it can run in the program's process. */
#include "OwnPluginMark.h"
KW_OWN_PLUGIN_MARK_NOTE
#endif
#endif

#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* The library's own code is not held to this project's warnings (older releases of it set some off). */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wcast-align"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wmisleading-indentation"
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#define STBI_ONLY_PNG
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

static int copy_text(const char* text, char* buffer, int length)
{
    int n = (int)strlen(text);
    if (n > length - 1)
        n = length - 1;
    if (n < 0)
        return 0;
    memcpy(buffer, text, (size_t)n);
    buffer[n] = 0;
    return n;
}

KW_SPI_EXPORT int KW_SPI_CALL GetPluginInfo(int index, char* buffer, int length)
{
    static const char* const texts[] = {"00IN", "Benchmark JPEG and PNG reader", "*.jpg;*.jpeg;*.png",
                                        "JPEG and PNG pictures"};
    if (index < 0 || index >= (int)(sizeof texts / sizeof texts[0]))
        return 0;
    return copy_text(texts[index], buffer, length);
}

KW_SPI_EXPORT int KW_SPI_CALL IsSupported(const char* name, const void* head)
{
    static const unsigned char jpeg[3] = {0xFF, 0xD8, 0xFF};
    static const unsigned char png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    (void)name;
    return memcmp(head, jpeg, sizeof jpeg) == 0 || memcmp(head, png, sizeof png) == 0;
}

/* The file of a file source, positioned where the picture begins; 0 when it cannot be opened. */
static FILE* open_source(const char* name, intptr_t offset)
{
    FILE* file = fopen(name, "rb");
    if (file && fseek(file, (long)offset, SEEK_SET) != 0) {
        fclose(file);
        return 0;
    }
    return file;
}

/* The result for a picture stb_image could not read: a format it does not know, or broken data. */
static int failure(void)
{
    const char* reason = stbi_failure_reason();
    return reason && strcmp(reason, "unknown image type") == 0 ? KW_SPI_UNKNOWN_FORMAT : KW_SPI_BROKEN_DATA;
}

KW_SPI_EXPORT int KW_SPI_CALL GetPictureInfo(const char* source, intptr_t length, unsigned flag,
                                             kw_spi_picture_info* info)
{
    int width = 0, height = 0, channels = 0, ok = 0;
    if (flag == KW_SPI_SOURCE_MEMORY) {
        if (length < 0 || length > INT32_MAX)
            return KW_SPI_INVALID_ARGUMENT;
        ok = stbi_info_from_memory((const stbi_uc*)source, (int)length, &width, &height, &channels);
    } else {
        FILE* file = open_source(source, length);
        if (!file)
            return KW_SPI_FILE_READ_ERROR;
        ok = stbi_info_from_file(file, &width, &height, &channels);
        fclose(file);
    }
    if (!ok)
        return failure();
    memset(info, 0, sizeof *info);
    info->width = width;
    info->height = height;
    info->colour_depth = (int16_t)(8 * channels);
    return KW_SPI_SUCCESS;
}

/* Writes `channels`-channel pixels (grey, grey and alpha, RGB or RGBA, top-down) as bottom-up BGR rows of `stride`
   bytes, padding zeroed, transparency composited over white. */
static void to_dib(const stbi_uc* pixels, int width, int height, int channels, size_t stride, unsigned char* rows)
{
    for (int y = 0; y < height; ++y) {
        const stbi_uc* from = pixels + (size_t)y * (size_t)width * (size_t)channels;
        unsigned char* to = rows + (size_t)(height - 1 - y) * stride;
        for (int x = 0; x < width; ++x, from += channels, to += 3) {
            unsigned r = from[0], g = channels >= 3 ? from[1] : from[0], b = channels >= 3 ? from[2] : from[0];
            if (channels == 2 || channels == 4) {
                unsigned alpha = from[channels - 1], white = 255 * (255 - alpha);
                r = (r * alpha + white + 127) / 255;
                g = (g * alpha + white + 127) / 255;
                b = (b * alpha + white + 127) / 255;
            }
            to[0] = (unsigned char)b, to[1] = (unsigned char)g, to[2] = (unsigned char)r;
        }
        memset(to, 0, stride - (size_t)width * 3);
    }
}

KW_SPI_EXPORT int KW_SPI_CALL GetPicture(const char* source, intptr_t length, unsigned flag, kw_spi_handle* info,
                                         kw_spi_handle* bits, kw_spi_progress_callback progress, intptr_t context)
{
    int width = 0, height = 0, channels = 0;
    stbi_uc* pixels = 0;
    *info = *bits = 0;
    if (progress && progress(0, 1, context))
        return KW_SPI_ABORTED;
    if (flag == KW_SPI_SOURCE_MEMORY) {
        if (length < 0 || length > INT32_MAX)
            return KW_SPI_INVALID_ARGUMENT;
        pixels = stbi_load_from_memory((const stbi_uc*)source, (int)length, &width, &height, &channels, 0);
    } else {
        FILE* file = open_source(source, length);
        if (!file)
            return KW_SPI_FILE_READ_ERROR;
        pixels = stbi_load_from_file(file, &width, &height, &channels, 0);
        fclose(file);
    }
    if (!pixels)
        return failure();
    size_t stride = ((size_t)width * 3 + 3) & ~(size_t)3, image_size = stride * (size_t)height;
    *info = kw_spi_alloc(sizeof(kw_spi_bitmap_info_header));
    *bits = kw_spi_alloc(image_size);
    if (!*info || !*bits) {
        stbi_image_free(pixels);
        kw_spi_free(*info);
        kw_spi_free(*bits);
        *info = *bits = 0;
        return KW_SPI_OUT_OF_MEMORY;
    }
    kw_spi_bitmap_info_header header = {
        40, width, height, 1, 24, 0, image_size <= UINT32_MAX ? (uint32_t)image_size : 0, 0, 0, 0, 0};
    memcpy(kw_spi_lock(*info), &header, sizeof header);
    kw_spi_unlock(*info);
    to_dib(pixels, width, height, channels, stride, (unsigned char*)kw_spi_lock(*bits));
    kw_spi_unlock(*bits);
    stbi_image_free(pixels);
    if (progress && progress(1, 1, context)) {
        kw_spi_free(*info);
        kw_spi_free(*bits);
        *info = *bits = 0;
        return KW_SPI_ABORTED;
    }
    return KW_SPI_SUCCESS;
}
