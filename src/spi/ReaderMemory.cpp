// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReaderMemory.h"

#include "util/MemoryBudget.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace kw {

namespace {

// Bytes per pixel at the peak of each shipped reader, the program's 32-bit copy included: what bench/plugins/memory
// measured (4000 x 3000 pictures, the process's largest resident size less that of a 16 x 16 one, the file's bytes
// taken out) with a tenth more for headroom. A reader that decodes on all cores holds a buffer per core: on fewer
// cores it takes less. Run the benchmark again after a change to a reader or its library, and put its figures here.
struct ReaderFactors
{
    const char* reader;
    double plain, alpha, deep, deepAlpha;
};

constexpr ReaderFactors kReaderFactors[] = {
    // The readers that decode straight into the picture's 32-bit rows (PNG, GIF, TIFF) measure less than the
    // picture's own 4 bytes, which they are given.
    // measured: plain 2.58, alpha 2.53, 16-bit 2.43 (the alpha over white and 16 bits reduced row by row)
    {"ifpng.spi", 4.0, 4.0, 4.0, 4.0},
    // measured: lossy 3.66, with alpha 8.77, lossless 7.66 (the library's own 32-bit picture beside ours)
    {"ifwebp.spi", 8.5, 9.7, 8.5, 9.7},
    // measured: 3.10
    {"ifgif.spi", 4.0, 4.0, 4.0, 4.0},
    // measured: 8-bit 2.78, 16-bit 2.20
    {"iftiff.spi", 4.0, 4.0, 4.0, 4.0},
    // measured: 8-bit 8.38, with alpha 43.91 (the library's float buffers of four channels), 16-bit 8.38
    {"ifjxl.spi", 9.2, 47.0, 9.2, 47.0},
    // measured: 8-bit 11.91 (12.79 in the latest run), 10-bit 22.28 (22.30); with alpha: the 10-bit figure, not
    // measured apart
    {"ifheif.spi", 13.0, 24.5, 24.5, 30.0},
    // measured: 8-bit 7.53, with alpha 11.78, 10-bit 15.69
    {"ifavif.spi", 8.2, 12.8, 17.0, 21.5},
};

// Any other plug-in: its pixel block (rows of 8 bits a pixel for declared depths up to 8, of 32 for 32 and more,
// else of 24) and the 32-bit copy.
std::uint64_t BlockAndCopyBytes(const kw_spi_picture_info& info, std::int64_t width, std::int64_t height)
{
    const std::int64_t bits = info.colour_depth > 0 && info.colour_depth <= 8 ? 8 : info.colour_depth >= 32 ? 32 : 24;
    const auto rowBytes = static_cast<std::uint64_t>((width * bits + 31) / 32 * 4);
    return rowBytes * static_cast<std::uint64_t>(height) + PixelBytes(width, height);
}

} // namespace

PictureDepthKind DepthKindOf(int colourDepth)
{
    if (colourDepth <= 24)
        return PictureDepthKind::Plain;
    if (colourDepth == 32)
        return PictureDepthKind::Alpha;
    // Three samples of more than 8 bits (30, 36, 42, 48) or four (40, 48 + ..., 64): four samples of 10, 12 or 16
    // bits give 40, 48 or 64; 48 is taken for three of 16, the more common.
    return colourDepth == 40 || colourDepth > 48 ? PictureDepthKind::DeepAlpha : PictureDepthKind::Deep;
}

double ReaderBytesPerPixel(const std::string& reader, PictureDepthKind kind)
{
    for (const ReaderFactors& row : kReaderFactors) {
        if (reader != row.reader)
            continue;
        switch (kind) {
        case PictureDepthKind::Plain:
            return row.plain;
        case PictureDepthKind::Alpha:
            return row.alpha;
        case PictureDepthKind::Deep:
            return row.deep;
        case PictureDepthKind::DeepAlpha:
            return row.deepAlpha;
        }
    }
    return 0;
}

std::uint64_t ReaderLoadBytes(const std::string& reader, const kw_spi_picture_info& info)
{
    const std::int64_t width = std::abs(static_cast<std::int64_t>(info.width));
    const std::int64_t height = std::abs(static_cast<std::int64_t>(info.height));
    if (width == 0 || height == 0)
        return 0;
    const std::size_t slash = reader.rfind('/');
    const std::string name = slash == std::string::npos ? reader : reader.substr(slash + 1);
    const double perPixel = ReaderBytesPerPixel(name, DepthKindOf(info.colour_depth));
    if (perPixel == 0)
        return BlockAndCopyBytes(info, width, height);
    return static_cast<std::uint64_t>(std::ceil(perPixel * static_cast<double>(width) * static_cast<double>(height)));
}

} // namespace kw
