// SPDX-License-Identifier: GPL-3.0-or-later
#include "PictureColour.h"

#include "LittleCms.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kw::plugin {

// The tone map goes first if there is one; otherwise the transform runs straight from `in` to
// `out` for three channels, or by way of `scratch` for four. The plan functions below set at most
// one of the two conversions.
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
    // Each pixel takes 6 bytes for its 16-bit colours and 3 for the converted ones: 100 pixels
    // need 900 bytes, the converted part starting at 600. The 16-bit part comes first so that it
    // stays aligned.
    scratch.resize(pixels * 9);
    auto* colours = reinterpret_cast<std::uint16_t*>(scratch.data());
    std::uint8_t* converted = scratch.data() + pixels * 6;
    for (std::size_t i = 0; i < pixels; ++i) {
        std::memcpy(colours + i * 3, in + i * 4, 6);
    }
    deep.convert(colours, converted, count);
    for (std::size_t i = 0; i < pixels; ++i) {
        std::memcpy(out + i * 4, converted + i * 3, 3);
        // Adding half the divisor rounds to nearest: an alpha of 128 becomes 0, 129 becomes 1.
        out[i * 4 + 3] = static_cast<std::uint8_t>((unsigned{in[i * 4 + 3]} * 255 + 32767) / 65535);
    }
}

ColourPlan planForProfile(std::span<const std::uint8_t> profile, int bits)
{
    ColourPlan plan;
    // The pixels stay as decoded here, so the tag is the picture's own profile; an empty one
    // leaves the tag empty, at any depth.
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
    // The result of primariesOf is not checked, so these values stand in when a code is not known.
    Primaries chromaticities = bt709Primaries;
    primariesOf(primaries, chromaticities);
    ColourPlan plan;
    // BT.709's primaries with the sRGB curve are sRGB: no tag.
    if (primaries != 1 && primaries != 2) {
        plan.tag = profileFor(chromaticities, curve);
    }
    // The map's largest code is 65535 whatever the picture's depth, so samples must be scaled up
    // first: an unscaled 10-bit 1023 would count as a signal of only 0.016.
    plan.toneMap.emplace(curve, chromaticities, contentPeak, 65535);
    return plan;
}

bool primariesOfProfile(std::span<const std::uint8_t> profile, Primaries& primaries)
{
    // Declared before the profiles, so it is destroyed after them.
    const lcms::Context context;
    const lcms::Profile opened = lcms::openProfile(context, profile);
    if (!opened || cmsGetColorSpace(opened.get()) != cmsSigRgbData) {
        return false;
    }
    const lcms::Profile xyz(cmsCreateXYZProfileTHR(context.get()));
    // The transform is a bare handle, so each return after this point has to delete it.
    const cmsHTRANSFORM transform =
        cmsCreateTransformTHR(context.get(), opened.get(), TYPE_RGB_DBL, xyz.get(), TYPE_XYZ_DBL,
                              INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
    if (transform == nullptr) {
        return false;
    }
    // Red, green and blue as the profile connection space has them (adapted to D50), adapted back to D65.
    const double rgb[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    cmsCIExyY xy[3] = {};
    const cmsCIExyY d65xyY = {0.3127, 0.3290, 1.0};
    cmsCIEXYZ d65 = {};
    cmsxyY2XYZ(&d65, &d65xyY);
    for (int i = 0; i < 3; ++i) {
        cmsCIEXYZ pcs = {};
        cmsCIEXYZ adapted = {};
        cmsDoTransform(transform, rgb[i], &pcs, 1);
        if (!cmsAdaptToIlluminant(&adapted, cmsD50_XYZ(), &d65, &pcs)) {
            cmsDeleteTransform(transform);
            return false;
        }
        cmsXYZ2xyY(&xy[i], &adapted);
    }
    cmsDeleteTransform(transform);
    // `primaries` is written only here, so a false return leaves the caller's values untouched.
    // The white is the one the colours were adapted to above.
    primaries = {xy[0].x, xy[0].y, xy[1].x, xy[1].y, xy[2].x, xy[2].y, 0.3127, 0.3290};
    return true;
}

} // namespace kw::plugin
