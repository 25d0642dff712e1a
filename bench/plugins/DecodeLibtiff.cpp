// SPDX-License-Identifier: GPL-3.0-or-later
// Decodes the first page of a TIFF file with libtiff alone (its RGBA reader, upright) into 8-bit RGB.
// Usage: kw_bench_libtiff PICTURE.tif
#include "LibraryDecoders.h"

#include <tiffio.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    TIFFSetWarningHandler(nullptr);
    TIFF* tif = TIFFOpen(argv[1], "r");
    if (tif == nullptr)
        return 1;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    const std::size_t pixels = std::size_t{width} * height;
    auto* raster = static_cast<std::uint32_t*>(PixelMemory(pixels * 4));
    const int ok = raster != nullptr && TIFFReadRGBAImageOriented(tif, width, height, raster, ORIENTATION_TOPLEFT, 1);
    if (ok) {
        // RGBA to RGB in place: each pixel's three bytes go at or before where they were read.
        auto* rgb = reinterpret_cast<std::uint8_t*>(raster);
        for (std::size_t i = 0; i < pixels; ++i) {
            const std::uint32_t p = raster[i];
            rgb[i * 3] = static_cast<std::uint8_t>(TIFFGetR(p));
            rgb[i * 3 + 1] = static_cast<std::uint8_t>(TIFFGetG(p));
            rgb[i * 3 + 2] = static_cast<std::uint8_t>(TIFFGetB(p));
        }
        std::printf("%u x %u\n", width, height);
    }
    std::free(raster);
    TIFFClose(tif);
    return ok ? 0 : 1;
}
