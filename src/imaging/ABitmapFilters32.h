// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ABitmap.h"

#include <cstdint>

// Unit ABitmapFilters32: turning a 32-bit image by any whole number of degrees.

namespace kw {

// Sine and cosine of the turning angle (360 - angle degrees), scaled by 1024 and truncated toward zero.
struct RotationFactors
{
    std::int32_t fs;
    std::int32_t fc;
};

RotationFactors RotationFactorsFor(std::int32_t angle);

// Turns `source` by `angle` degrees (positive = clockwise on screen) about its centre into all of
// `target`, sampling the nearest source pixel in 10-bit fixed point. Target pixels whose source lies
// outside the picture keep their value. Source and target must be different images; the target is
// expected to be the source's size (reads never leave the source either way).
void Rotate(const TABitmap& source, TABitmap& target, std::int32_t angle);

// The worker behind Rotate: turns a block of width x height pixels at the target's top-left corner.
void RotateBlock(const TABitmap& source, TABitmap& target, int width, int height, std::int32_t angle);

} // namespace kw
