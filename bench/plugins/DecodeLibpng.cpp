// SPDX-License-Identifier: GPL-3.0-or-later
// Decodes a PNG file with libpng alone into 8-bit RGB or RGBA rows.
// Usage: kw_bench_libpng PICTURE.png
#include "LibraryDecoders.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Decodes a PNG from memory into one pixel block addressed through a table of row pointers. libpng
// pulls its bytes through this callback, which raises png_error on a short read; that call doesn't
// return but jumps to the setjmp in Decode, which then answers false.
void Read(png_structp png, png_bytep out, png_size_t length)
{
    if (static_cast<FileCursor*>(png_get_io_ptr(png))->Read(out, length) != length)
        png_error(png, "cut short");
}

// Only trivially destructible locals: libpng leaves through longjmp.
bool Decode(FileCursor* input, png_bytep* rows, std::uint8_t** pixels, png_uint_32* width, png_uint_32* height)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Reached a second time, with a nonzero value, when libpng reports an error. Pixels and rows
    // are stored through the caller's pointers, so main can free them on this path too.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, input, Read);
    png_read_info(png, info);
    // These requests turn palettes, low bit depths, tRNS, 16-bit samples and grey into 8-bit RGB
    // or RGBA. They have to come before png_read_update_info, which applies them to the row size.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    *width = png_get_image_width(png, info);
    *height = png_get_image_height(png, info);
    // The size after conversion: a 16-bit RGBA row of 100 pixels takes 400 bytes here, not 800.
    const std::size_t stride = png_get_rowbytes(png, info);
    *pixels = static_cast<std::uint8_t*>(PixelMemory(stride * *height));
    *rows = static_cast<png_bytep>(std::malloc(sizeof(png_bytep) * *height));
    // The block holds row pointers although the caller's variable has type png_bytep, hence the
    // cast back.
    auto** rowPointers = reinterpret_cast<png_bytepp>(*rows);
    for (png_uint_32 y = 0; y < *height; ++y)
        rowPointers[y] = *pixels + y * stride;
    png_read_image(png, rowPointers);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const WholeFile bytes(argv[1]);
    FileCursor input{&bytes};
    png_bytep rows = nullptr;
    std::uint8_t* pixels = nullptr;
    png_uint_32 width = 0, height = 0;
    // On failure, pointers not yet assigned are still null, which free accepts.
    const bool ok = Decode(&input, &rows, &pixels, &width, &height);
    std::printf("%u x %u\n", width, height);
    std::free(rows);
    std::free(pixels);
    return ok ? 0 : 1;
}
