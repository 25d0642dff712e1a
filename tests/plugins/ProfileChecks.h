// SPDX-License-Identifier: GPL-3.0-or-later
// Profiles the tests make from the standards' numbers, and the check that a profile a plug-in handed over means what
// one of them means.
#pragma once

#include "support/Pictures.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace kw::test {

// An RGB profile of chromaticities {rx, ry, gx, gy, bx, by, wx, wy} with the sRGB curve (`srgbCurve`) or a linear
// one, made here from the standards' numbers. The caller closes it.
inline cmsHPROFILE MakeRgbProfile(const std::array<double, 8>& xy, bool srgbCurve)
{
    const cmsCIExyY white = {xy[6], xy[7], 1.0};
    const cmsCIExyYTRIPLE primaries = {{xy[0], xy[1], 1.0}, {xy[2], xy[3], 1.0}, {xy[4], xy[5], 1.0}};
    const cmsFloat64Number srgb[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    cmsToneCurve* curve = srgbCurve ? cmsBuildParametricToneCurve(nullptr, 4, srgb) : cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    return profile;
}
constexpr std::array<double, 8> bt2020Chromaticities = {0.708, 0.292, 0.170, 0.797, 0.131, 0.046, 0.3127, 0.3290};
constexpr std::array<double, 8> displayP3Chromaticities = {0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 0.3127, 0.3290};

// A profile a plug-in handed over means what `reference` means (which is closed): colours across the cube shown
// through both (to CIE Lab, relative colorimetric) lie within 1 unit of each other.
inline void expectProfileMeans(const Bytes& profile, cmsHPROFILE reference)
{
    ASSERT_FALSE(profile.empty()) << "no profile";
    cmsHPROFILE handed = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
    ASSERT_NE(handed, nullptr) << "the profile does not open";
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    const cmsUInt32Number flags = cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE;
    cmsHTRANSFORM a = cmsCreateTransform(handed, TYPE_RGB_8, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, flags);
    cmsHTRANSFORM b = cmsCreateTransform(reference, TYPE_RGB_8, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, flags);
    double worst = 0;
    for (int r = 0; r < 256; r += 51) {
        for (int g = 0; g < 256; g += 51) {
            for (int bl = 0; bl < 256; bl += 51) {
                const std::uint8_t rgb[3] = {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                                             static_cast<std::uint8_t>(bl)};
                cmsCIELab one = {};
                cmsCIELab two = {};
                cmsDoTransform(a, rgb, &one, 1);
                cmsDoTransform(b, rgb, &two, 1);
                worst = std::max(worst, cmsDeltaE(&one, &two));
            }
        }
    }
    EXPECT_LT(worst, 1.0);
    cmsDeleteTransform(a);
    cmsDeleteTransform(b);
    cmsCloseProfile(lab);
    cmsCloseProfile(handed);
    cmsCloseProfile(reference);
}

} // namespace kw::test
