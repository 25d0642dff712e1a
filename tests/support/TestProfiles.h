// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// ICC profiles made at test time with Little CMS's own API, and Little CMS's own conversions of test
// colours through them: the reference the program's colour management is checked against.

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace kw::test {

using ProfileBytes = std::vector<std::uint8_t>;

// sRGB's parametric tone curve (IEC 61966-2-1).
inline cmsToneCurve* SrgbCurve()
{
    const cmsFloat64Number parameters[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    return cmsBuildParametricToneCurve(nullptr, 4, parameters);
}

inline void Describe(cmsHPROFILE profile, const std::string& description)
{
    cmsMLU* text = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(text, "en", "US", description.c_str());
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, text);
    cmsMLUfree(text);
}

// A profile's bytes, as a file embeds them; the profile is closed.
inline ProfileBytes SavedProfile(cmsHPROFILE profile)
{
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    ProfileBytes bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// An RGB matrix-shaper profile of the given white point and primaries, one curve for all three channels
// (a gamma when `gamma` > 0, else sRGB's curve).
inline ProfileBytes RgbProfile(const cmsCIExyY& white, const cmsCIExyYTRIPLE& primaries, double gamma,
                               const std::string& description)
{
    cmsToneCurve* curve = gamma > 0 ? cmsBuildGamma(nullptr, gamma) : SrgbCurve();
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    Describe(profile, description);
    return SavedProfile(profile);
}

inline const cmsCIExyY kD65 = {0.3127, 0.3290, 1.0};
inline const cmsCIExyYTRIPLE kSrgbPrimaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};

// Display P3 as phones tag their pictures: P3 primaries, D65, sRGB's curve; no "sRGB" in its name.
inline ProfileBytes DisplayP3Profile()
{
    return RgbProfile(kD65, {{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}}, 0, "Display P3 (test)");
}

inline ProfileBytes Bt2020Profile()
{
    return RgbProfile(kD65, {{0.708, 0.292, 1.0}, {0.170, 0.797, 1.0}, {0.131, 0.046, 1.0}}, 0, "BT.2020 (test)");
}

inline ProfileBytes ProPhotoProfile()
{
    const cmsCIExyY d50 = {0.3457, 0.3585, 1.0};
    return RgbProfile(d50, {{0.7347, 0.2653, 1.0}, {0.1596, 0.8404, 1.0}, {0.0366, 0.0001, 1.0}}, 1.8,
                      "ProPhoto RGB (test)");
}

// sRGB's primaries with a linear curve, under sRGB's own name: linear, whatever it is called.
inline ProfileBytes LinearNamedSrgbProfile()
{
    return RgbProfile(kD65, kSrgbPrimaries, 1.0, "sRGB IEC61966-2.1");
}

// sRGB itself under another name.
inline ProfileBytes SrgbUnderAnotherName()
{
    cmsHPROFILE profile = cmsCreate_sRGBProfile();
    Describe(profile, "Camera colours (test)");
    return SavedProfile(profile);
}

// A grey profile: D50 white and a plain gamma (sRGB's curve when `gamma` is 0).
inline ProfileBytes GreyProfile(double gamma)
{
    cmsToneCurve* curve = gamma > 0 ? cmsBuildGamma(nullptr, gamma) : SrgbCurve();
    cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    cmsFreeToneCurve(curve);
    Describe(profile, "Grey (test)");
    return SavedProfile(profile);
}

// The CIELab profile of Little CMS (a colour space no 32-bit RGB picture can be in).
inline ProfileBytes LabProfile()
{
    return SavedProfile(cmsCreateLab4Profile(nullptr));
}

// A lookup-table profile (version 4, PCS Lab) of an input device: its colours go one way only, into the
// PCS (AToB0); nothing can be converted into it. `colours` is the Little CMS transform from the device's
// values (16 bits, `channels` of them) to Lab (16 bits) that the table samples.
struct LutCargo
{
    cmsHTRANSFORM toLab;
};

inline cmsInt32Number SampleThroughTransform(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo)
{
    cmsDoTransform(static_cast<LutCargo*>(cargo)->toLab, in, out, 1);
    return TRUE;
}

// A table between identity curves: the form (A curves, table, B curves) that a version 4 profile's
// lookup-table tag takes.
inline void InsertTable(cmsPipeline* lut, cmsStage* table, int channels)
{
    cmsPipelineInsertStage(lut, cmsAT_END,
                           cmsStageAllocToneCurves(nullptr, static_cast<cmsUInt32Number>(channels), nullptr));
    cmsPipelineInsertStage(lut, cmsAT_END, table);
    cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
}

inline ProfileBytes LutInputProfile(cmsColorSpaceSignature space, cmsProfileClassSignature kind, int channels,
                                    int gridPoints, cmsHTRANSFORM toLab, const std::string& description,
                                    cmsHTRANSFORM fromLab = nullptr)
{
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(profile, 4.3);
    cmsSetDeviceClass(profile, kind);
    cmsSetColorSpace(profile, space);
    cmsSetPCS(profile, cmsSigLabData);
    cmsSetHeaderRenderingIntent(profile, INTENT_PERCEPTUAL);
    cmsPipeline* lut = cmsPipelineAlloc(nullptr, static_cast<cmsUInt32Number>(channels), 3);
    cmsStage* table = cmsStageAllocCLut16bit(nullptr, static_cast<cmsUInt32Number>(gridPoints),
                                             static_cast<cmsUInt32Number>(channels), 3, nullptr);
    LutCargo cargo{toLab};
    cmsStageSampleCLut16bit(table, SampleThroughTransform, &cargo, 0);
    InsertTable(lut, table, channels);
    cmsWriteTag(profile, cmsSigAToB0Tag, lut);
    cmsPipelineFree(lut);
    if (fromLab) { // the way back, from Lab to the device (BToA0)
        cmsPipeline* back = cmsPipelineAlloc(nullptr, 3, static_cast<cmsUInt32Number>(channels));
        cmsStage* backTable = cmsStageAllocCLut16bit(nullptr, static_cast<cmsUInt32Number>(gridPoints), 3,
                                                     static_cast<cmsUInt32Number>(channels), nullptr);
        LutCargo backCargo{fromLab};
        cmsStageSampleCLut16bit(backTable, SampleThroughTransform, &backCargo, 0);
        cmsPipelineInsertStage(back, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
        cmsPipelineInsertStage(back, cmsAT_END, backTable);
        cmsPipelineInsertStage(back, cmsAT_END,
                               cmsStageAllocToneCurves(nullptr, static_cast<cmsUInt32Number>(channels), nullptr));
        cmsWriteTag(profile, cmsSigBToA0Tag, back);
        cmsPipelineFree(back);
    }
    cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    Describe(profile, description);
    return SavedProfile(profile);
}

// Display P3's colours as an input device's lookup table: a profile that cannot be a destination.
inline ProfileBytes InputOnlyP3Profile()
{
    const ProfileBytes p3 = DisplayP3Profile();
    cmsHPROFILE source = cmsOpenProfileFromMem(p3.data(), static_cast<cmsUInt32Number>(p3.size()));
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM toLab = cmsCreateTransform(source, TYPE_RGB_16, lab, TYPE_Lab_16, INTENT_RELATIVE_COLORIMETRIC, 0);
    ProfileBytes bytes = LutInputProfile(cmsSigRgbData, cmsSigInputClass, 3, 17, toLab, "Scanner P3 (test)");
    cmsDeleteTransform(toLab);
    cmsCloseProfile(lab);
    cmsCloseProfile(source);
    return bytes;
}

// Display P3's colours as lookup tables both ways (AToB0 and BToA0 only, as many device profiles are): colours
// can be converted into it through the perceptual table that stands in for the others.
inline ProfileBytes LutP3Profile()
{
    const ProfileBytes p3 = DisplayP3Profile();
    cmsHPROFILE device = cmsOpenProfileFromMem(p3.data(), static_cast<cmsUInt32Number>(p3.size()));
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM toLab = cmsCreateTransform(device, TYPE_RGB_16, lab, TYPE_Lab_16, INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsHTRANSFORM fromLab = cmsCreateTransform(lab, TYPE_Lab_16, device, TYPE_RGB_16, INTENT_RELATIVE_COLORIMETRIC, 0);
    ProfileBytes bytes = LutInputProfile(cmsSigRgbData, cmsSigDisplayClass, 3, 17, toLab, "Table P3 (test)", fromLab);
    cmsDeleteTransform(fromLab);
    cmsDeleteTransform(toLab);
    cmsCloseProfile(lab);
    cmsCloseProfile(device);
    return bytes;
}

// A CMYK printer profile of the inks' plain behaviour (each ink takes its share of white, black takes
// all), seen through sRGB: C, M, Y, K in 0..1 become R = (1 - C)(1 - K) and so on, in sRGB. Only the way
// from CMYK to the PCS is given, which is all a picture's conversion needs.
struct CmykCargo
{
    cmsHTRANSFORM srgbToLab;
};

inline cmsInt32Number SampleInks(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo)
{
    const double k = 1.0 - in[3] / 65535.0;
    const double rgb[3] = {(1.0 - in[0] / 65535.0) * k, (1.0 - in[1] / 65535.0) * k, (1.0 - in[2] / 65535.0) * k};
    cmsDoTransform(static_cast<CmykCargo*>(cargo)->srgbToLab, rgb, out, 1);
    return TRUE;
}

inline ProfileBytes CmykProfile()
{
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    CmykCargo cargo{cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_16, INTENT_RELATIVE_COLORIMETRIC, 0)};
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(profile, 4.3);
    cmsSetDeviceClass(profile, cmsSigOutputClass);
    cmsSetColorSpace(profile, cmsSigCmykData);
    cmsSetPCS(profile, cmsSigLabData);
    cmsPipeline* lut = cmsPipelineAlloc(nullptr, 4, 3);
    cmsStage* table = cmsStageAllocCLut16bit(nullptr, 9, 4, 3, nullptr);
    cmsStageSampleCLut16bit(table, SampleInks, &cargo, 0);
    InsertTable(lut, table, 4);
    cmsWriteTag(profile, cmsSigAToB0Tag, lut);
    cmsWriteTag(profile, cmsSigAToB1Tag, lut);
    cmsPipelineFree(lut);
    cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    Describe(profile, "Plain inks (test)");
    cmsDeleteTransform(cargo.srgbToLab);
    cmsCloseProfile(lab);
    cmsCloseProfile(srgb);
    return SavedProfile(profile);
}

// Little CMS's own conversion of 8-bit colours (R, G, B, or C, M, Y, K, or grey) from the profile
// `from` to `to` (none: sRGB), relative colorimetric, in double precision without optimisation,
// rounded to 8 bits.
inline std::vector<std::uint8_t> ReferenceConvert(const ProfileBytes& from, cmsUInt32Number fromFormat,
                                                  const std::vector<std::uint8_t>& samples, const ProfileBytes& to,
                                                  cmsUInt32Number toFormat)
{
    auto open = [](const ProfileBytes& bytes) {
        return bytes.empty() ? cmsCreate_sRGBProfile()
                             : cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
    };
    cmsHPROFILE in = open(from), out = open(to);
    const cmsUInt32Number inChannels = T_CHANNELS(fromFormat), outChannels = T_CHANNELS(toFormat);
    const std::size_t pixels = samples.size() / inChannels;
    cmsHTRANSFORM transform =
        cmsCreateTransform(in, fromFormat, out, toFormat, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
    std::vector<double> values(samples.size()), converted(pixels * outChannels);
    const bool cmyk = T_COLORSPACE(fromFormat) == PT_CMYK;
    for (std::size_t i = 0; i < samples.size(); ++i)
        values[i] = cmyk ? samples[i] * 100.0 / 255.0 : samples[i] / 255.0; // CMYK doubles are percentages
    cmsDoTransform(transform, values.data(), converted.data(), static_cast<cmsUInt32Number>(pixels));
    std::vector<std::uint8_t> result(converted.size());
    for (std::size_t i = 0; i < converted.size(); ++i)
        result[i] = static_cast<std::uint8_t>(std::lround(std::clamp(converted[i], 0.0, 1.0) * 255.0));
    cmsDeleteTransform(transform);
    cmsCloseProfile(out);
    cmsCloseProfile(in);
    return result;
}

} // namespace kw::test
