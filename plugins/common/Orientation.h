// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Dib.h"

#include <cstddef>
#include <cstdint>

namespace kw::plugin {

// The EXIF orientations: how the stored rows are turned or mirrored to show the picture upright.
// 1 as stored; 2 mirrored left-right; 3 turned a half turn; 4 mirrored top-bottom; 5 mirrored along the
// main diagonal (transposed); 6 turned a quarter turn clockwise; 7 mirrored along the other diagonal;
// 8 turned a quarter turn anticlockwise.
constexpr bool swapsAxes(int orientation)
{
    return orientation >= 5 && orientation <= 8;
}

// The Orientation tag (0x0112) of the first IFD of an EXIF block: TIFF-structured data starting "II*\0" or
// "MM\0*", optionally after "Exif\0\0". 1 when the block is missing, broken or has no valid tag.
int exifOrientation(const std::uint8_t* exif, std::size_t size);

// Writes a picture of width x height pixels (`bytesPerPixel` 1, 3 or 4, of which 3 are blue, green, red; `picture` its
// top row, rows `stride` bytes apart: negative for rows stored bottom-up, as another Dib's row(0) and rowStep()) into
// `dib`, already made with the upright size (width and height swapped for orientations 5 to 8), turned or mirrored as
// `orientation` says; each row is finished.
void writeOriented(const std::uint8_t* picture, std::int64_t stride, std::int64_t width, std::int64_t height,
                   int bytesPerPixel, int orientation, Dib& dib);

} // namespace kw::plugin
