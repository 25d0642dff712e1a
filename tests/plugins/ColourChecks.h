// SPDX-License-Identifier: GPL-3.0-or-later
// Reference profiles that the colour tests make from the standards' numbers, and how far apart two profiles show
// the same colours.
#pragma once

#include "DisplayP3.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <vector>

namespace kw::test {

inline double srgbDecoded(double v)
{
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}
inline double srgbEncoded(double light)
{
    return light <= 0.0031308 ? 12.92 * light : 1.055 * std::pow(light, 1.0 / 2.4) - 0.055;
}

// An RGB profile of chromaticities {rx, ry, gx, gy, bx, by, wx, wy} and a curve from sample to light.
inline Bytes referenceProfile(const std::array<double, 8>& xy, const std::function<double(double)>& curve)
{
    std::vector<float> table(4096);
    for (std::size_t i = 0; i < table.size(); ++i) {
        table[i] = static_cast<float>(curve(static_cast<double>(i) / (table.size() - 1)));
    }
    cmsToneCurve* tone =
        cmsBuildTabulatedToneCurveFloat(nullptr, static_cast<cmsUInt32Number>(table.size()), table.data());
    cmsToneCurve* curves[3] = {tone, tone, tone};
    const cmsCIExyY white = {xy[6], xy[7], 1.0};
    const cmsCIExyYTRIPLE primaries = {{xy[0], xy[1], 1.0}, {xy[2], xy[3], 1.0}, {xy[4], xy[5], 1.0}};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(tone);
    return SavedProfile(profile);
}

inline cmsHPROFILE openProfile(const Bytes& profile)
{
    return cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
}

// Colours through `profile` into CIE Lab (D50), unoptimised.
inline std::vector<cmsCIELab> labOf(const Bytes& profile, const std::vector<std::array<double, 3>>& colours)
{
    cmsHPROFILE source = openProfile(profile);
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    std::vector<cmsCIELab> out(colours.size());
    cmsHTRANSFORM transform = source != nullptr ? cmsCreateTransform(source, TYPE_RGB_DBL, lab, TYPE_Lab_DBL,
                                                                     INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE)
                                                : nullptr;
    EXPECT_NE(transform, nullptr);
    if (transform != nullptr) {
        cmsDoTransform(transform, colours.data(), out.data(), static_cast<cmsUInt32Number>(colours.size()));
        cmsDeleteTransform(transform);
    }
    cmsCloseProfile(lab);
    if (source != nullptr) {
        cmsCloseProfile(source);
    }
    return out;
}

inline std::vector<std::array<double, 3>> testColours()
{
    std::vector<std::array<double, 3>> colours;
    for (const double r : {0.0, 0.02, 0.3, 0.75, 1.0}) {
        for (const double g : {0.0, 0.05, 0.5, 1.0}) {
            for (const double b : {0.0, 0.1, 0.6, 1.0}) {
                colours.push_back({r, g, b});
            }
        }
    }
    return colours;
}

// The largest colour difference (CIE 1976, in Lab units) between two profiles over the test colours.
inline double largestDeltaE(const Bytes& a, const Bytes& b)
{
    const auto colours = testColours();
    const auto labA = labOf(a, colours);
    const auto labB = labOf(b, colours);
    double largest = 0;
    for (std::size_t i = 0; i < colours.size(); ++i) {
        largest = std::max(largest, cmsDeltaE(&labA[i], &labB[i]));
    }
    return largest;
}

// Chromaticities {rx, ry, gx, gy, bx, by, wx, wy}.
constexpr std::array<double, 8> bt709 = {0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.3127, 0.3290};
constexpr std::array<double, 8> bt2020 = {0.708, 0.292, 0.170, 0.797, 0.131, 0.046, 0.3127, 0.3290};
constexpr std::array<double, 8> p3Primaries = {0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 0.3127, 0.3290};

} // namespace kw::test
