// SPDX-License-Identifier: GPL-3.0-or-later
#include "PictureColour.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kw::plugin {

void ColourPlan::convert(const std::uint16_t* in, int channels, std::uint8_t* out, std::int64_t count,
                         std::vector<std::uint8_t>& scratch) const
{
    if (toneMap) {
        toneMap->mapRow(in, channels, out, count);
        return;
    }
    if (channels == 3) {
        deep.convert(in, out, count);
        return;
    }
    // The transform has no alpha: the colours apart, converted, then put together with the alpha again.
    const auto pixels = static_cast<std::size_t>(count);
    scratch.resize(pixels * 9);
    auto* colours = reinterpret_cast<std::uint16_t*>(scratch.data());
    std::uint8_t* converted = scratch.data() + pixels * 6;
    for (std::size_t i = 0; i < pixels; ++i) {
        std::memcpy(colours + i * 3, in + i * 4, 6);
    }
    deep.convert(colours, converted, count);
    for (std::size_t i = 0; i < pixels; ++i) {
        std::memcpy(out + i * 4, converted + i * 3, 3);
        out[i * 4 + 3] = static_cast<std::uint8_t>((unsigned{in[i * 4 + 3]} * 255 + 32767) / 65535);
    }
}

void ColourPlan::convert(const float* in, int channels, std::uint8_t* out, std::int64_t count,
                         std::vector<std::uint8_t>& scratch) const
{
    if (toneMap) {
        toneMap->mapRow(in, channels, out, count);
        return;
    }
    // Float to float, so that Little CMS keeps the values outside 0..1 through the conversion (its tables for 8-bit
    // output would clip them on the way in), then reduced to 8 bits once.
    const auto pixels = static_cast<std::size_t>(count);
    scratch.resize(pixels * 24);
    auto* colours = reinterpret_cast<float*>(scratch.data());
    float* converted = colours + pixels * 3;
    for (std::size_t i = 0; i < pixels; ++i) {
        std::memcpy(colours + i * 3, in + i * static_cast<std::size_t>(channels), 12);
    }
    deep.convert(colours, converted, count);
    const auto reduce = [](float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
    for (std::size_t i = 0; i < pixels; ++i) {
        std::uint8_t* pixel = out + i * static_cast<std::size_t>(channels);
        for (int c = 0; c < 3; ++c) {
            pixel[c] = reduce(converted[i * 3 + static_cast<std::size_t>(c)]);
        }
        if (channels == 4) {
            pixel[3] = reduce(in[i * 4 + 3]);
        }
    }
}

ColourPlan planForProfile(std::span<const std::uint8_t> profile, int bits)
{
    ColourPlan plan;
    if (bits <= 8 || profile.empty()) {
        plan.tag.assign(profile.begin(), profile.end());
        return plan;
    }
    DeepRgb deep = deepRgb(profile, PixelForm::Rgb16, PixelForm::Rgb8);
    plan.tag = std::move(deep.tag);
    plan.deep = std::move(deep.transform);
    return plan;
}

ColourPlan planForCodePoints(int primaries, int transfer, int bits, double contentPeak)
{
    const Transfer curve = transferOf(transfer);
    if (!isHdr(curve)) {
        return planForProfile(profileFromCodePoints(primaries, transfer), bits);
    }
    Primaries chromaticities = bt709Primaries;
    primariesOf(primaries, chromaticities);
    ColourPlan plan;
    // BT.709's primaries with the sRGB curve are sRGB: no tag.
    if (primaries != 1 && primaries != 2) {
        plan.tag = profileFor(chromaticities, curve);
    }
    plan.toneMap.emplace(curve, chromaticities, contentPeak, 65535);
    return plan;
}

} // namespace kw::plugin
