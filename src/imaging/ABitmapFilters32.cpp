// SPDX-License-Identifier: GPL-3.0-or-later
#include "ABitmapFilters32.h"

#include "SamplePlan.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

namespace kw {

RotationFactors RotationFactorsFor(std::int32_t angle)
{
    // 360 - angle is formed in 32-bit signed arithmetic (wrapping). Reducing it modulo 360 first
    // changes nothing but the rounding of the extended-precision sine and cosine, and keeps
    // arguments small so that every multiple of 90 degrees comes out exact.
    const auto turning = static_cast<std::int32_t>(360u - static_cast<std::uint32_t>(angle));
    const int reduced = ((turning % 360) + 360) % 360;
    const long double theta = static_cast<long double>(reduced) * std::numbers::pi_v<long double> / 180.0L;
    return {static_cast<std::int32_t>(std::sin(theta) * 1024.0L), static_cast<std::int32_t>(std::cos(theta) * 1024.0L)};
}

void Rotate(const TABitmap& source, TABitmap& target, std::int32_t angle)
{
    RotateBlock(source, target, target.Width(), target.Height(), angle);
}

void RotateBlock(const TABitmap& source, TABitmap& target, int width, int height, std::int32_t angle)
{
    width = std::min(width, target.Width());
    height = std::min(height, target.Height());
    if (width <= 0 || height <= 0 || source.Empty())
        return;
    SourceMapping mapping = SourceMapping::Rotation(angle, width, height, kWhitePixel);
    mapping.keepWithoutSource = true;
    AxisMaps maps;
    maps.alongX.resize(static_cast<std::size_t>(width));
    maps.alongY.resize(static_cast<std::size_t>(height));
    std::iota(maps.alongX.begin(), maps.alongX.end(), 0);
    std::iota(maps.alongY.begin(), maps.alongY.end(), 0);
    SamplePlan(source, mapping, maps).RenderInto(target.Bits(), target.Width());
}

} // namespace kw
