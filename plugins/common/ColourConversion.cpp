// SPDX-License-Identifier: GPL-3.0-or-later
#include "ColourConversion.h"

#include "LittleCms.h"

#include <algorithm>
#include <utility>

namespace kw::plugin {

namespace {

using lcms::Context;
using lcms::Profile;

// What Little CMS has to be told about a PixelForm: its format code, the bytes one packed pixel
// takes, by which convert() steps its pointers, and the colour space a profile must have to be
// paired with it in make().
struct Form
{
    cmsUInt32Number type;
    int bytes;
    cmsColorSpaceSignature space;
};

Form formOf(PixelForm form)
{
    switch (form) {
    case PixelForm::Rgb8:
        return {TYPE_RGB_8, 3, cmsSigRgbData};
    case PixelForm::Bgr8:
        return {TYPE_BGR_8, 3, cmsSigRgbData};
    case PixelForm::Rgb16:
        return {TYPE_RGB_16, 6, cmsSigRgbData};
    case PixelForm::RgbFloat:
        return {TYPE_RGB_FLT, 12, cmsSigRgbData};
    case PixelForm::Grey8:
        return {TYPE_GRAY_8, 1, cmsSigGrayData};
    case PixelForm::Grey16:
        return {TYPE_GRAY_16, 2, cmsSigGrayData};
    case PixelForm::GreyFloat:
        return {TYPE_GRAY_FLT, 4, cmsSigGrayData};
    case PixelForm::Cmyk8:
        return {TYPE_CMYK_8, 4, cmsSigCmykData};
    case PixelForm::Cmyk16:
        return {TYPE_CMYK_16, 8, cmsSigCmykData};
    case PixelForm::LabDouble:
        return {TYPE_Lab_DBL, 24, cmsSigLabData};
    }
    return {TYPE_RGB_8, 3, cmsSigRgbData};
}

// Builds or parses the profile for one end of a conversion; it is empty on failure, which the
// callers test. The bytes behind an Icc space are read here through a span that does not own them,
// so they have to stay alive until then.
Profile open(const Context& context, const ColourSpace& space)
{
    switch (space.kind()) {
    case ColourSpace::Kind::Srgb:
        return Profile(cmsCreate_sRGBProfileTHR(context.get()));
    case ColourSpace::Kind::SrgbGrey: {
        cmsToneCurve* curve = lcms::srgbCurve(context);
        if (curve == nullptr) {
            return {};
        }
        Profile grey(cmsCreateGrayProfileTHR(context.get(), cmsD50_xyY(), curve));
        // Writing the curve into the profile copied it, so it is freed here whether or not the
        // profile was made.
        cmsFreeToneCurve(curve);
        return grey;
    }
    case ColourSpace::Kind::Icc:
        return lcms::openProfile(context, space.profile());
    case ColourSpace::Kind::Lab: {
        const cmsCIExyY white = {space.whiteX(), space.whiteY(), 1.0};
        return Profile(cmsCreateLab4ProfileTHR(context.get(), &white));
    }
    }
    return {};
}

} // namespace

ColourTransform ColourTransform::make(const ColourSpace& from, PixelForm in, const ColourSpace& to, PixelForm out,
                                      Intent intent)
{
    ColourTransform made;
    Context context;
    if (!context) {
        return made;
    }
    const Form inForm = formOf(in);
    const Form outForm = formOf(out);
    // The profiles are closed before the context goes with the transform.
    {
        const Profile source = open(context, from);
        const Profile target = open(context, to);
        // A profile must have the same channels as the samples: a CMYK profile paired with Rgb8
        // ends here, and the caller gets an inactive transform.
        if (!source || !target || cmsGetColorSpace(source.get()) != inForm.space ||
            cmsGetColorSpace(target.get()) != outForm.space) {
            return made;
        }
        const cmsUInt32Number lcmsIntent =
            intent == Intent::Perceptual ? INTENT_PERCEPTUAL : INTENT_RELATIVE_COLORIMETRIC;
        // No cache of the last pixel, so that threads can share the transform; deep RGB and grey input gets the
        // finer tables, so that its shadows keep the precision they were decoded with (CMYK's tables have four
        // dimensions: finer ones cost more to make than they gain).
        cmsUInt32Number flags = cmsFLAGS_NOCACHE;
        if (inForm.bytes > 3 && inForm.space != cmsSigCmykData) {
            flags |= cmsFLAGS_HIGHRESPRECALC;
        }
        made.transform_ = cmsCreateTransformTHR(context.get(), source.get(), inForm.type, target.get(), outForm.type,
                                                lcmsIntent, flags);
    }
    // On failure the context stays with the local object and is destroyed on return, and `made` is
    // inactive.
    if (made.transform_ != nullptr) {
        static_cast<void>(context.release()); // goes with the transform now
        made.inBytes_ = inForm.bytes;
        made.outBytes_ = outForm.bytes;
    }
    return made;
}

// Takes the handle and leaves the other object inactive, so that only one of the two deletes it.
// The byte sizes left behind do not matter, as convert() returns early on a null transform.
ColourTransform::ColourTransform(ColourTransform&& other) noexcept
    : transform_(std::exchange(other.transform_, nullptr))
    , inBytes_(other.inBytes_)
    , outBytes_(other.outBytes_)
{
}

ColourTransform& ColourTransform::operator=(ColourTransform&& other) noexcept
{
    // Without this test a self-move would delete the transform and then take back the dangling
    // handle.
    if (this != &other) {
        lcms::deleteTransform(transform_);
        transform_ = std::exchange(other.transform_, nullptr);
        inBytes_ = other.inBytes_;
        outBytes_ = other.outBytes_;
    }
    return *this;
}

ColourTransform::~ColourTransform()
{
    lcms::deleteTransform(transform_);
}

// Both buffers are runs of packed pixels without row padding, so an image with padded rows has to
// be converted row by row. From Rgb16 to Bgr8 the input advances 6 bytes a pixel and the output 3.
// A count of zero or less converts nothing.
void ColourTransform::convert(const void* in, void* out, std::int64_t count) const
{
    if (transform_ == nullptr) {
        return;
    }
    // Little CMS counts pixels in 32 bits.
    constexpr std::int64_t chunk = std::int64_t{1} << 28;
    const auto* from = static_cast<const std::uint8_t*>(in);
    auto* to = static_cast<std::uint8_t*>(out);
    for (std::int64_t done = 0; done < count; done += chunk) {
        // 300,000,000 pixels go in two calls, of 268,435,456 and 31,564,544.
        const auto n = static_cast<cmsUInt32Number>(std::min(chunk, count - done));
        cmsDoTransform(static_cast<cmsHTRANSFORM>(transform_), from + done * inBytes_, to + done * outBytes_, n);
    }
}

// The tag and the samples must agree, so the plan starts with the picture's own profile and an
// inactive transform, and the tag changes only once the transform exists. Each early return thus
// leaves a consistent plan.
DeepRgb deepRgb(std::span<const std::uint8_t> profile, PixelForm in, PixelForm out)
{
    DeepRgb plan;
    plan.tag.assign(profile.begin(), profile.end());
    if (profile.empty() || !curveFarFromSrgb(profile)) {
        return plan;
    }
    ProfileBytes target = withSrgbCurve(profile);
    if (target.empty()) {
        return plan;
    }
    // make() reads the bytes of `target` through a span, so they may be moved into the tag only
    // afterwards.
    plan.transform = ColourTransform::make(ColourSpace::icc(profile), in, ColourSpace::icc(target), out,
                                           Intent::RelativeColorimetric);
    if (plan.transform.active()) {
        plan.tag = std::move(target);
    }
    return plan;
}

std::vector<std::uint8_t> greyLevelsToSrgb(std::span<const std::uint8_t> profile, int bits)
{
    if (bits != 8 && bits != 16) {
        return {};
    }
    // The optimised grey pipeline of Little CMS joins the two curves into a table that is a level or two off in
    // the shadows; the plain one is exact, and a table of levels needs it once per level only.
    const Context context;
    const Profile source = lcms::openProfile(context, profile);
    const Profile target = open(context, ColourSpace::srgbGrey());
    if (!source || !target || cmsGetColorSpace(source.get()) != cmsSigGrayData) {
        return {};
    }
    const cmsHTRANSFORM transform =
        cmsCreateTransformTHR(context.get(), source.get(), bits == 8 ? TYPE_GRAY_8 : TYPE_GRAY_16, target.get(),
                              TYPE_GRAY_8, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
    if (transform == nullptr) {
        return {};
    }
    // Each level is its own index in the input, so one call over 256 or 65536 pixels leaves the
    // sRGB level of grey i in table[i]. Only the vector of the right sample width gets elements.
    const std::size_t levels = std::size_t{1} << bits;
    std::vector<std::uint16_t> in16(bits == 16 ? levels : 0);
    std::vector<std::uint8_t> in8(bits == 8 ? levels : 0);
    for (std::size_t i = 0; i < levels; ++i) {
        if (bits == 16) {
            in16[i] = static_cast<std::uint16_t>(i);
        } else {
            in8[i] = static_cast<std::uint8_t>(i);
        }
    }
    std::vector<std::uint8_t> table(levels);
    cmsDoTransform(transform, bits == 16 ? static_cast<const void*>(in16.data()) : in8.data(), table.data(),
                   static_cast<cmsUInt32Number>(levels));
    // The handle is a raw one here and has to go before `context`, which is destroyed on return.
    cmsDeleteTransform(transform);
    return table;
}

} // namespace kw::plugin
