// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "support/Pictures.h"

#include <lcms2.h>

namespace kw::test {

// Display P3 as phones tag their pictures: the P3 primaries, the D65 white point and the sRGB tone curve, with a
// description that does not name sRGB. The caller closes it (cmsCloseProfile).
inline cmsHPROFILE MakeDisplayP3Profile()
{
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    const cmsFloat64Number srgbCurve[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgbCurve);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    cmsMLU* description = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(description, "en", "US", "Display P3 (test)");
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, description);
    cmsMLUfree(description);
    return profile;
}

// A profile's bytes as a file embeds them; the profile is closed.
inline Bytes SavedProfile(cmsHPROFILE profile)
{
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    Bytes bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

inline Bytes DisplayP3ProfileBytes()
{
    return SavedProfile(MakeDisplayP3Profile());
}

} // namespace kw::test
