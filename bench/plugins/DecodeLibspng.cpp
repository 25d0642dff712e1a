// SPDX-License-Identifier: GPL-3.0-or-later
// Decodes a PNG file with libspng alone into 8-bit RGB (RGBA where the file has alpha or tRNS).
// Usage: kw_bench_libspng PICTURE.png
#include "LibraryDecoders.h"

#include <spng.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const WholeFile png(argv[1]);
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, png.data(), png.size());
    spng_ihdr ihdr{};
    spng_trns trns{};
    if (spng_get_ihdr(ctx, &ihdr) != 0)
        return 1;
    const bool alpha = ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ||
                       ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA || spng_get_trns(ctx, &trns) == 0;
    const int format = alpha ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
    std::size_t size = 0;
    if (spng_decoded_image_size(ctx, format, &size) != 0)
        return 1;
    void* pixels = PixelMemory(size);
    const int error = spng_decode_image(ctx, pixels, size, format, alpha ? SPNG_DECODE_TRNS : 0);
    std::printf("%u x %u\n", ihdr.width, ihdr.height);
    std::free(pixels);
    spng_ctx_free(ctx);
    return error == 0 ? 0 : 1;
}
