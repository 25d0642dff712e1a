// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "imaging/ABitmap.h"

#include <cstddef>
#include <cstdint>

// The EXIF orientation of a JPEG file: how the stored picture is to be turned or mirrored to be
// seen upright (cameras and phones store portrait photos lying down and say so here).

namespace kw {

// The orientation (1 to 8) recorded in the EXIF block of a JPEG file held in memory; 1 (as stored)
// when there is no EXIF block, no orientation, or an unreadable one.
int JpegExifOrientation(const std::uint8_t* data, std::size_t size);

// Turns and mirrors `picture` from the stored orientation to the upright one:
// 2 mirrored left-right, 3 half turn, 4 mirrored top-bottom, 5 mirrored along the main diagonal,
// 6 quarter turn clockwise, 7 mirrored along the other diagonal, 8 quarter turn counter-clockwise.
// 1 and every other value change nothing. Throws std::bad_alloc without memory for the turned copy.
void ApplyExifOrientation(TABitmap& picture, int orientation);

} // namespace kw
