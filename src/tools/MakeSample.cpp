// SPDX-License-Identifier: GPL-3.0-or-later
// Writes a reproducible photo-like JPEG (smooth light, soft shapes, fine grain) for demos and benchmarks:
//   kaleidoweaver-make-sample OUTPUT.jpg [WIDTH HEIGHT]
#include "files/PictureFiles.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Computes a picture from pixel coordinates and fixed constants alone, then has it saved as a
// JPEG. The entry point checks its arguments, builds the blob list once and passes the encoder a
// callback that fills whichever rows it is asked for. Each pixel depends only on its position, the
// picture size and the blobs, so no row relies on another having been made before it.
struct Blob
{
    double x, y, r;
    int red, green, blue;
};

std::uint32_t Hash(std::uint32_t v)
{
    v ^= v >> 16;
    v *= 0x7feb352dU;
    v ^= v >> 15;
    v *= 0x846ca68bU;
    v ^= v >> 16;
    return v;
}

// The colour of one pixel at (u, v), both in 0..1: sky-to-ground light with a slow wave, the blobs
// over it with soft edges, and a little grain.
std::uint32_t PixelAt(int x, int y, int width, int height, const std::vector<Blob>& blobs)
{
    const double u = static_cast<double>(x) / width;
    const double v = static_cast<double>(y) / height;
    double r = 90 + 110 * v + 20 * std::sin(6.0 * u + 2.0 * v);
    double g = 120 + 60 * std::sin(3.0 * u) * (1 - v) + 40 * v;
    double b = 200 - 120 * v + 25 * std::cos(5.0 * v + u);
    for (const Blob& blob : blobs) {
        // Distances are measured in picture heights, which keeps blobs round whatever the aspect
        // ratio: at 1200 x 800, a step of 0.1 in u is 120 pixels and becomes 0.15, the same as 120
        // pixels down.
        const double dx = (u - blob.x) * width / height, dy = v - blob.y;
        const double d = std::sqrt(dx * dx + dy * dy) / blob.r;
        if (d < 1.2) {
            // The fade meets the flat part at d = 0.9 (0.85) and reaches 0 at 1.2, so neither
            // border shows a step; d = 1.05 gives 0.425.
            const double a = d < 0.9 ? 0.85 : 0.85 * (1.2 - d) / 0.3; // soft edge
            r += a * (blob.red - r);
            g += a * (blob.green - g);
            b += a * (blob.blue - b);
        }
    }
    // The remainder 0 to 12 becomes -6 to 6. All three channels share it, so the grain alters
    // brightness rather than tint.
    const int grain = static_cast<int>(Hash(static_cast<std::uint32_t>(y) * 65599u + x) % 13) - 6;
    auto channel = [grain](double c) {
        // Without the clamp, a negative or too large channel would spill into its neighbours' bits
        // when packed.
        return static_cast<std::uint32_t>(std::clamp(static_cast<int>(c) + grain, 0, 255));
    };
    return channel(r) << 16 | channel(g) << 8 | channel(b);
}

std::vector<Blob> MakeBlobs()
{
    std::vector<Blob> blobs;
    for (std::uint32_t i = 0; i < 24; ++i) {
        const std::uint32_t h = Hash(i * 7919 + 17);
        // Centres fall in 0 to 0.999 on both axes, radii between 0.04 and 0.205 of the picture's
        // height.
        blobs.push_back({(h % 1000) / 1000.0, (Hash(h) % 1000) / 1000.0, 0.04 + (Hash(h + 1) % 100) / 600.0,
                         static_cast<int>(Hash(h + 2) % 256), static_cast<int>(Hash(h + 3) % 256),
                         static_cast<int>(Hash(h + 4) % 256)});
    }
    return blobs;
}

} // namespace

int main(int argc, char* argv[])
{
    const char* usage = "usage: kaleidoweaver-make-sample OUTPUT.jpg [WIDTH HEIGHT]\n"
                        "Writes a reproducible photo-like JPEG (default 1200 x 800) for demos and benchmarks.\n";
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(usage, stdout);
        return 0;
    }
    if ((argc != 2 && argc != 4) || argv[1][0] == '-') {
        std::fputs(usage, stderr);
        return 2;
    }
    const int width = argc == 4 ? std::atoi(argv[2]) : 1200;
    const int height = argc == 4 ? std::atoi(argv[3]) : 800;
    // Also catches sizes that are not numbers, for which atoi gives 0.
    if (width <= 0 || height <= 0) {
        std::fprintf(stderr, "%s: bad size\n", argv[0]);
        return 2;
    }
    const std::vector<Blob> blobs = MakeBlobs();
    auto producer = [&](int y0, int y1, std::uint32_t* rows, std::ptrdiff_t stride) {
        for (int y = y0; y < y1; ++y) {
            // The buffer starts at row y0, not at the picture's top, and the stride counts pixels,
            // not bytes.
            std::uint32_t* row = rows + (y - y0) * stride;
            for (int x = 0; x < width; ++x)
                row[x] = PixelAt(x, y, width, height, blobs);
        }
    };
    std::string error;
    kw::EncodeOptions options;
    options.quality = 92;
    options.bands = 1; // the sample as it always was: no restart markers
    if (!kw::SavePictureFile(argv[1], *kw::OutputFormat::Jpeg, width, height, producer, options, &error)) {
        std::fprintf(stderr, "%s: %s: %s\n", argv[0], argv[1], error.c_str());
        return 1;
    }
    return 0;
}
