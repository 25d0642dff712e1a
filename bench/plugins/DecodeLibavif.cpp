// SPDX-License-Identifier: GPL-3.0-or-later
// Decodes an AVIF file with libavif alone (its threads on the machine's cores) into 8-bit RGB (RGBA where the file
// has alpha), the first frame of a sequence only, into freshly allocated memory.
// Usage: kw_bench_libavif PICTURE.avif
#include "LibraryDecoders.h"

#include <avif/avif.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const WholeFile file(argv[1]);
    avifDecoder* decoder = avifDecoderCreate();
    decoder->maxThreads = static_cast<int>(std::thread::hardware_concurrency());
    int result = 1;
    if (avifDecoderSetIOMemory(decoder, file.data(), file.size()) == AVIF_RESULT_OK &&
        avifDecoderParse(decoder) == AVIF_RESULT_OK && avifDecoderNextImage(decoder) == AVIF_RESULT_OK) {
        avifRGBImage rgb;
        avifRGBImageSetDefaults(&rgb, decoder->image);
        rgb.format = decoder->alphaPresent ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_RGB;
        rgb.depth = 8;
        rgb.rowBytes = rgb.width * avifRGBImagePixelSize(&rgb);
        rgb.pixels = static_cast<std::uint8_t*>(PixelMemory(static_cast<std::size_t>(rgb.rowBytes) * rgb.height));
        if (rgb.pixels != nullptr && avifImageYUVToRGB(decoder->image, &rgb) == AVIF_RESULT_OK) {
            std::printf("%u x %u\n", rgb.width, rgb.height);
            result = 0;
        }
        std::free(rgb.pixels);
    }
    avifDecoderDestroy(decoder);
    return result;
}
