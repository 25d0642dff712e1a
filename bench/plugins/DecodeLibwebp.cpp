// SPDX-License-Identifier: GPL-3.0-or-later
// Decodes a WebP file with libwebp alone into 8-bit RGB (RGBA where the file has alpha).
// Usage: kw_bench_libwebp PICTURE.webp
#include "LibraryDecoders.h"

#include <webp/decode.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const WholeFile webp(argv[1]);
    WebPBitstreamFeatures features{};
    if (WebPGetFeatures(webp.data(), webp.size(), &features) != VP8_STATUS_OK)
        return 1;
    const int channels = features.has_alpha ? 4 : 3;
    const std::size_t stride = static_cast<std::size_t>(features.width) * channels;
    const std::size_t size = stride * static_cast<std::size_t>(features.height);
    auto* pixels = static_cast<std::uint8_t*>(PixelMemory(size));
    const std::uint8_t* decoded =
        features.has_alpha ? WebPDecodeRGBAInto(webp.data(), webp.size(), pixels, size, static_cast<int>(stride))
                           : WebPDecodeRGBInto(webp.data(), webp.size(), pixels, size, static_cast<int>(stride));
    std::printf("%d x %d\n", features.width, features.height);
    std::free(pixels);
    return decoded != nullptr ? 0 : 1;
}
