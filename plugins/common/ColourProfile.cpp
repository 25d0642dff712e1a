// SPDX-License-Identifier: GPL-3.0-or-later
#include "ColourProfile.h"

#include "LittleCms.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace kw::plugin {

namespace {

using lcms::Context;
using lcms::Profile;

// A transform handle is a void pointer, which unique_ptr cannot delete by itself. The functions
// that hold one declare their Context first, so that the transform is destroyed before it.
struct TransformDeleter
{
    void operator()(void* transform) const { cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform)); }
};
// A transform in a context that outlives it.
using Transform = std::unique_ptr<void, TransformDeleter>;

// Sorts a profile by whether it can be the source of a conversion. The device class is tested
// first, so device links, abstract and named-colour profiles are unusable whatever colour space
// they state.
ProfileKind kindOfOpen(cmsHPROFILE profile)
{
    const cmsProfileClassSignature profileClass = cmsGetDeviceClass(profile);
    if (profileClass != cmsSigInputClass && profileClass != cmsSigDisplayClass && profileClass != cmsSigOutputClass &&
        profileClass != cmsSigColorSpaceClass) {
        return ProfileKind::Unusable;
    }
    // Little CMS answers from the tags present, so a header without the tables or curves for a
    // conversion is turned away. One of the two intents is enough.
    if (cmsIsIntentSupported(profile, INTENT_PERCEPTUAL, LCMS_USED_AS_INPUT) == 0 &&
        cmsIsIntentSupported(profile, INTENT_RELATIVE_COLORIMETRIC, LCMS_USED_AS_INPUT) == 0) {
        return ProfileKind::Unusable;
    }
    switch (cmsGetColorSpace(profile)) {
    case cmsSigRgbData:
        return ProfileKind::Rgb;
    case cmsSigGrayData:
        return ProfileKind::Grey;
    case cmsSigCmykData:
        return ProfileKind::Cmyk;
    default:
        return ProfileKind::Other;
    }
}

// The transform from an RGB or grey profile's double samples to CIE XYZ (relative colorimetric, unoptimised, so
// that the profile's own curves are evaluated); null for other profiles.
Transform toXyz(const Context& context, const Profile& profile)
{
    const cmsColorSpaceSignature space = cmsGetColorSpace(profile.get());
    if (space != cmsSigRgbData && space != cmsSigGrayData) {
        return nullptr;
    }
    const Profile xyz(cmsCreateXYZProfileTHR(context.get()));
    if (!xyz) {
        return nullptr;
    }
    return Transform(cmsCreateTransformTHR(
        context.get(), profile.get(), space == cmsSigRgbData ? TYPE_RGB_DBL : TYPE_GRAY_DBL, xyz.get(), TYPE_XYZ_DBL,
        INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE));
}

// The light of the neutral value v (0..1) shown through the transform, as the Y of XYZ (a grey transform reads the
// first value only).
double neutralLight(cmsHTRANSFORM transform, double v)
{
    const double in[3] = {v, v, v};
    cmsCIEXYZ out = {};
    cmsDoTransform(transform, in, &out, 1);
    return out.Y;
}

// The sRGB encoding of linear light, both 0..1: a straight line up to 0.0031308 and a power above.
// Light 0.5 gives about 0.735.
double srgbEncoded(double light)
{
    return light <= 0.0031308 ? 12.92 * light : 1.055 * std::pow(light, 1.0 / 2.4) - 0.055;
}

// CIE XYZ of the pure primaries of an RGB profile (relative colorimetric: on the D50 connection space).
bool primaryColourants(cmsHTRANSFORM transform, cmsCIEXYZ (&colourants)[3])
{
    const double pure[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int i = 0; i < 3; ++i) {
        cmsDoTransform(transform, pure[i], &colourants[i], 1);
        // Infinities and NaN must not reach the tags of a new profile. The array may be partly
        // filled on this return, so it is to be used only after true.
        if (!std::isfinite(colourants[i].X) || !std::isfinite(colourants[i].Y) || !std::isfinite(colourants[i].Z)) {
            return false;
        }
    }
    return true;
}

// Failure is passed over, since the text only names the profile. The tag is stored as a copy, so
// the text object is freed here.
void setDescription(const Context& context, const Profile& profile, const char* text)
{
    cmsMLU* description = cmsMLUalloc(context.get(), 1);
    if (description != nullptr) {
        cmsMLUsetASCII(description, "en", "US", text);
        cmsWriteTag(profile.get(), cmsSigProfileDescriptionTag, description);
        cmsMLUfree(description);
    }
}

// A display profile of three colourants on the D50 connection space (D50 white) and one curve for all channels.
Profile matrixShaper(const Context& context, const cmsCIEXYZ (&colourants)[3], cmsToneCurve* curve,
                     const char* description)
{
    Profile profile(cmsCreateProfilePlaceholder(context.get()));
    if (!profile || curve == nullptr) {
        return {};
    }
    cmsSetProfileVersion(profile.get(), 4.3);
    cmsSetDeviceClass(profile.get(), cmsSigDisplayClass);
    cmsSetColorSpace(profile.get(), cmsSigRgbData);
    cmsSetPCS(profile.get(), cmsSigXYZData);
    // The colourants are already relative to D50, so D50 is written as the white point too. The
    // first tag that fails stops the chain, and the incomplete profile is dropped.
    const bool written = cmsWriteTag(profile.get(), cmsSigMediaWhitePointTag, cmsD50_XYZ()) != 0 &&
                         cmsWriteTag(profile.get(), cmsSigRedColorantTag, &colourants[0]) != 0 &&
                         cmsWriteTag(profile.get(), cmsSigGreenColorantTag, &colourants[1]) != 0 &&
                         cmsWriteTag(profile.get(), cmsSigBlueColorantTag, &colourants[2]) != 0 &&
                         cmsWriteTag(profile.get(), cmsSigRedTRCTag, curve) != 0 &&
                         cmsWriteTag(profile.get(), cmsSigGreenTRCTag, curve) != 0 &&
                         cmsWriteTag(profile.get(), cmsSigBlueTRCTag, curve) != 0;
    if (!written) {
        return {};
    }
    setDescription(context, profile, description);
    return profile;
}

// Owns a tone curve. The profile builders borrow the raw pointer and copy the curve into their
// tags.
struct CurveDeleter
{
    void operator()(cmsToneCurve* curve) const { cmsFreeToneCurve(curve); }
};
using Curve = std::unique_ptr<cmsToneCurve, CurveDeleter>;

Curve curveOf(const Context& context, Transfer transfer)
{
    // The camera curves (BT.709, SMPTE 240M) inverted: a power of the offset value above a break, linear below.
    const cmsFloat64Number bt709[5] = {1.0 / 0.45, 1.0 / 1.099, 0.099 / 1.099, 1.0 / 4.5, 0.081};
    // In both arrays the numbers are g, a, b, c, d of Little CMS's parametric type 4: (a*x + b)^g
    // from d upwards and c*x below. At the break of this one, x = 0.0913, both parts give about
    // 0.0228, so the curve has no step.
    const cmsFloat64Number smpte240[5] = {1.0 / 0.45, 1.0 / 1.1115, 0.1115 / 1.1115, 1.0 / 4.0, 0.0913};
    switch (transfer) {
    case Transfer::Bt709:
        return Curve(cmsBuildParametricToneCurve(context.get(), 4, bt709));
    case Transfer::Smpte240:
        return Curve(cmsBuildParametricToneCurve(context.get(), 4, smpte240));
    case Transfer::Gamma22:
        return Curve(cmsBuildGamma(context.get(), 2.2));
    case Transfer::Gamma28:
        return Curve(cmsBuildGamma(context.get(), 2.8));
    case Transfer::Linear:
        return Curve(cmsBuildGamma(context.get(), 1.0));
    // PQ and HLG get the sRGB curve, because the tone map gives the samples of such a picture that
    // curve.
    case Transfer::Srgb:
    case Transfer::Pq:
    case Transfer::Hlg:
        break;
    }
    return Curve(lcms::srgbCurve(context));
}

// An RGB profile of primaries given as chromaticities and one curve. CIE XYZ as primaries (a red at y = 0) has no
// chromaticity form Little CMS takes: its colourants are the axes, adapted from the equal-energy white to D50.
Profile rgbProfile(const Context& context, const Primaries& p, cmsToneCurve* curve)
{
    if (curve == nullptr) {
        return {};
    }
    // Converting a chromaticity to XYZ divides by y, so a primary with y = 0 cannot go through
    // cmsCreateRGBProfileTHR. Code 10 of primariesOf comes this way, with y = 0 for red and blue;
    // the white in `p` is not read here.
    if (p.redY <= 0 || p.greenY <= 0 || p.blueY <= 0) {
        const cmsCIEXYZ white = {1, 1, 1};
        const cmsCIEXYZ axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        cmsCIEXYZ colourants[3];
        for (int i = 0; i < 3; ++i) {
            cmsAdaptToIlluminant(&colourants[i], &white, cmsD50_XYZ(), &axes[i]);
        }
        return matrixShaper(context, colourants, curve, "CIE XYZ");
    }
    const cmsCIExyY white = {p.whiteX, p.whiteY, 1.0};
    const cmsCIExyYTRIPLE primaries = {{p.redX, p.redY, 1.0}, {p.greenX, p.greenY, 1.0}, {p.blueX, p.blueY, 1.0}};
    cmsToneCurve* curves[3] = {curve, curve, curve};
    return Profile(cmsCreateRGBProfileTHR(context.get(), &white, &primaries, curves));
}

} // namespace

ProfileKind kindOf(std::span<const std::uint8_t> bytes)
{
    const Context context;
    const Profile profile = lcms::openProfile(context, bytes);
    return profile ? kindOfOpen(profile.get()) : ProfileKind::Unusable;
}

// Walks the neutral axis, finds the sRGB value for the light the profile gives at v, and compares
// it with v. A linear profile gives light 0.5 at v = 0.5, which sRGB encodes as about 0.735, a
// difference of 0.235. The difference is signed: gamma 2.8 gives about -0.085 there, so curves
// darker than sRGB's do not count as far.
bool curveFarFromSrgb(std::span<const std::uint8_t> bytes)
{
    const Context context;
    const Profile profile = lcms::openProfile(context, bytes);
    if (!profile || kindOfOpen(profile.get()) == ProfileKind::Unusable) {
        return false;
    }
    const Transform transform = toXyz(context, profile);
    if (!transform) {
        return false;
    }
    const auto handle = static_cast<cmsHTRANSFORM>(transform.get());
    const double white = neutralLight(handle, 1.0);
    // Written so that NaN fails as well; `white` is the divisor below.
    if (!(white > 0)) {
        return false;
    }
    constexpr int steps = 64;
    for (int i = 1; i < steps; ++i) {
        const double v = static_cast<double>(i) / steps;
        const double light = std::clamp(neutralLight(handle, v) / white, 0.0, 1.0);
        if (srgbEncoded(light) - v > farCurveLimit) {
            return true;
        }
    }
    return false;
}

// Measures the primaries by sending pure red, green and blue through the profile, then builds a
// matrix profile of those colourants with the sRGB curve. For a table-based profile only these
// three corners survive in the result.
ProfileBytes withSrgbCurve(std::span<const std::uint8_t> bytes)
{
    const Context context;
    const Profile profile = lcms::openProfile(context, bytes);
    if (!profile || kindOfOpen(profile.get()) != ProfileKind::Rgb) {
        return {};
    }
    const Transform transform = toXyz(context, profile);
    cmsCIEXYZ colourants[3];
    if (!transform || !primaryColourants(static_cast<cmsHTRANSFORM>(transform.get()), colourants)) {
        return {};
    }
    const Curve curve(lcms::srgbCurve(context));
    return lcms::saveProfile(matrixShaper(context, colourants, curve.get(), "Picture primaries, sRGB tone curve"));
}

// Looks up colour primaries by their ITU-T H.273 code. An unknown code returns false and leaves
// `primaries` as it was. Each row is x, y of red, green and blue, then of the white.
bool primariesOf(int code, Primaries& primaries)
{
    constexpr double d65X = 0.3127, d65Y = 0.3290;
    constexpr double cX = 0.310, cY = 0.316;
    switch (code) {
    case 1:
    case 2:
        primaries = bt709Primaries;
        return true;
    case 4:
        primaries = {0.67, 0.33, 0.21, 0.71, 0.14, 0.08, cX, cY};
        return true;
    case 5:
        primaries = {0.64, 0.33, 0.29, 0.60, 0.15, 0.06, d65X, d65Y};
        return true;
    case 6:
    case 7:
        primaries = {0.630, 0.340, 0.310, 0.595, 0.155, 0.070, d65X, d65Y};
        return true;
    case 8:
        primaries = {0.681, 0.319, 0.243, 0.692, 0.145, 0.049, cX, cY};
        return true;
    case 9:
        primaries = {0.708, 0.292, 0.170, 0.797, 0.131, 0.046, d65X, d65Y};
        return true;
    case 10:
        primaries = {1.0, 0.0, 0.0, 1.0, 0.0, 0.0, 1.0 / 3, 1.0 / 3};
        return true;
    case 11:
        primaries = {0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 0.314, 0.351};
        return true;
    case 12:
        primaries = {0.680, 0.320, 0.265, 0.690, 0.150, 0.060, d65X, d65Y};
        return true;
    case 22:
        primaries = {0.630, 0.340, 0.295, 0.605, 0.155, 0.077, d65X, d65Y};
        return true;
    default:
        return false;
    }
}

// Has no failure result: a code not listed counts as sRGB, so an unknown transfer alone does not
// cost the picture its primaries.
Transfer transferOf(int code)
{
    switch (code) {
    case 1:
    case 6:
    case 14:
    case 15:
        return Transfer::Bt709;
    case 4:
        return Transfer::Gamma22;
    case 5:
        return Transfer::Gamma28;
    case 7:
        return Transfer::Smpte240;
    case 8:
        return Transfer::Linear;
    case 16:
        return Transfer::Pq;
    case 18:
        return Transfer::Hlg;
    default:
        return Transfer::Srgb;
    }
}

ProfileBytes profileFor(const Primaries& primaries, Transfer transfer)
{
    const Context context;
    if (!context) {
        return {};
    }
    const Curve curve = curveOf(context, transfer);
    return lcms::saveProfile(rgbProfile(context, primaries, curve.get()));
}

ProfileBytes greyProfileFor(Transfer transfer)
{
    const Context context;
    // An untagged grey picture already means the sRGB curve, so these transfers need no profile
    // and the result is empty.
    if (!context || transfer == Transfer::Srgb || isHdr(transfer)) {
        return {};
    }
    const Curve curve = curveOf(context, transfer);
    // rgbProfile tests its curve itself; here the Little CMS call takes it directly, so null is
    // caught first.
    if (!curve) {
        return {};
    }
    return lcms::saveProfile(Profile(cmsCreateGrayProfileTHR(context.get(), cmsD50_xyY(), curve.get())));
}

// An empty result can mean that no tag is needed, that the primaries are unknown or that the
// profile could not be made. Codes 1 and 13 are plain sRGB and give nothing, 1 and 1 give a
// profile with the BT.709 curve, 9 and 16 one with the primaries of code 9 and the sRGB curve.
ProfileBytes profileFromCodePoints(int primariesCode, int transferCode)
{
    Primaries primaries;
    if (!primariesOf(primariesCode, primaries)) {
        return {};
    }
    const Transfer transfer = transferOf(transferCode);
    if ((primariesCode == 1 || primariesCode == 2) && (transfer == Transfer::Srgb || isHdr(transfer))) {
        return {};
    }
    return profileFor(primaries, transfer);
}

ProfileBytes profileForPrimaries(const Primaries& primaries)
{
    return profileFor(primaries, Transfer::Srgb);
}

// `encodingGamma` is the exponent from light to sample, while the profile's curve goes from sample
// to light, hence the reciprocal: 0.45455 gives a curve of gamma 2.2.
ProfileBytes profileForGamma(const Primaries& primaries, double encodingGamma)
{
    const Context context;
    // The limits keep the curve's exponent between 0.1 and 100 and exclude zero; the negated form
    // also rejects NaN.
    if (!context || !(encodingGamma >= 0.01 && encodingGamma <= 10)) {
        return {};
    }
    const Curve curve(cmsBuildGamma(context.get(), 1.0 / encodingGamma));
    return lcms::saveProfile(rgbProfile(context, primaries, curve.get()));
}

// The grey counterpart of profileForGamma, with the same limits and reciprocal: 1.0 gives a linear
// curve.
ProfileBytes greyProfileForGamma(double encodingGamma)
{
    const Context context;
    if (!context || !(encodingGamma >= 0.01 && encodingGamma <= 10)) {
        return {};
    }
    const Curve curve(cmsBuildGamma(context.get(), 1.0 / encodingGamma));
    if (!curve) {
        return {};
    }
    return lcms::saveProfile(Profile(cmsCreateGrayProfileTHR(context.get(), cmsD50_xyY(), curve.get())));
}

} // namespace kw::plugin
