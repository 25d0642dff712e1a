// SPDX-License-Identifier: GPL-3.0-or-later
#include "Orientation.h"

#include <cstring>

namespace kw::plugin {

namespace {

// Reads the orientation (1 to 8) from Exif data and writes a stored picture upright into a Dib.
// Reader takes integers in either byte order; its u16 and u32 check no bounds, so fits() must be
// asked first. exifOrientation answers 1, which changes nothing, when it finds no usable value.
// writeOriented maps output pixels back to stored ones through sourceOf.
struct Reader
{
    const std::uint8_t* data;
    std::size_t size;
    bool bigEndian;

    // Subtracting from size avoids the sum at + count, which could wrap for a large offset.
    bool fits(std::size_t at, std::size_t count) const { return at <= size && count <= size - at; }
    unsigned u16(std::size_t at) const
    {
        return bigEndian ? (data[at] << 8 | data[at + 1]) : (data[at] | data[at + 1] << 8);
    }
    std::uint32_t u32(std::size_t at) const
    {
        return bigEndian ? (std::uint32_t{u16(at)} << 16 | u16(at + 2)) : (u16(at) | std::uint32_t{u16(at + 2)} << 16);
    }
};

// Where the stored pixel for upright pixel (x, y) is, for a stored picture of width x height.
void sourceOf(int orientation, std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height,
              std::int64_t& sx, std::int64_t& sy)
{
    // In a stored picture 4 wide and 3 high, orientation 6 takes upright (0, 0) from stored (0,
    // 2), the bottom left.
    switch (orientation) {
    case 2:
        sx = width - 1 - x, sy = y;
        break;
    case 3:
        sx = width - 1 - x, sy = height - 1 - y;
        break;
    case 4:
        sx = x, sy = height - 1 - y;
        break;
    case 5:
        sx = y, sy = x;
        break;
    case 6:
        sx = y, sy = height - 1 - x;
        break;
    case 7:
        sx = width - 1 - y, sy = height - 1 - x;
        break;
    case 8:
        sx = width - 1 - y, sy = x;
        break;
    default:
        sx = x, sy = y;
        break;
    }
}

} // namespace

int exifOrientation(const std::uint8_t* exif, std::size_t size)
{
    if (exif != nullptr && size >= 6 && std::memcmp(exif, "Exif\0\0", 6) == 0) {
        // Offsets in the data count from the byte-order mark, so the prefix has to go first.
        exif += 6;
        size -= 6;
    }
    if (exif == nullptr || size < 8) {
        return 1;
    }
    const bool big = std::memcmp(exif, "MM\0*", 4) == 0;
    if (!big && std::memcmp(exif, "II*\0", 4) != 0) {
        return 1;
    }
    const Reader reader{exif, size, big};
    const std::size_t ifd = reader.u32(4);
    if (!reader.fits(ifd, 2)) {
        return 1;
    }
    const unsigned entries = reader.u16(ifd);
    for (unsigned i = 0; i < entries; ++i) {
        // A 2-byte count precedes the 12-byte entries: with the directory at 8, entry 1 starts at
        // 22.
        const std::size_t entry = ifd + 2 + std::size_t{i} * 12;
        if (!reader.fits(entry, 12)) {
            return 1;
        }
        // The tag is a SHORT whose value sits in the first two bytes of the value field.
        if (reader.u16(entry) == 0x0112 && reader.u16(entry + 2) == 3) {
            const unsigned value = reader.u16(entry + 8);
            return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
        }
    }
    return 1;
}

void writeOriented(const std::uint8_t* picture, std::int64_t stride, std::int64_t width, std::int64_t height,
                   int bytesPerPixel, int orientation, Dib& dib)
{
    // Orientations that swap the axes make a stored 4 x 3 picture 3 wide and 4 high.
    const std::int64_t uprightWidth = swapsAxes(orientation) ? height : width;
    const std::int64_t uprightHeight = swapsAxes(orientation) ? width : height;
    // Along an upright row the stored pixel moves by a fixed step: the difference between its first two pixels.
    auto offsetOf = [&](std::int64_t x, std::int64_t y) {
        std::int64_t sx = 0, sy = 0;
        sourceOf(orientation, x, y, width, height, sx, sy);
        return sy * stride + sx * bytesPerPixel;
    };
    // The step can be negative: -bytesPerPixel for orientation 2, -stride for 6. Only offsets are
    // computed here, so a picture one pixel wide reads nothing outside itself.
    const std::int64_t step = offsetOf(1, 0) - offsetOf(0, 0);
    for (std::int64_t y = 0; y < uprightHeight; ++y) {
        const std::uint8_t* in = picture + offsetOf(0, y);
        std::uint8_t* out = dib.row(y);
        if (bytesPerPixel == 1) {
            for (std::int64_t x = 0; x < uprightWidth; ++x) {
                out[x] = in[x * step];
            }
        } else {
            for (std::int64_t x = 0; x < uprightWidth; ++x, out += 3) {
                const std::uint8_t* pixel = in + x * step;
                out[0] = pixel[0], out[1] = pixel[1], out[2] = pixel[2];
            }
        }
        dib.finishRow(y);
    }
}

} // namespace kw::plugin
