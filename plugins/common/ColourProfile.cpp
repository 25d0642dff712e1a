// SPDX-License-Identifier: GPL-3.0-or-later
#include "ColourProfile.h"

#include <lcms2.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace kw::plugin {

namespace {

// unique_ptr calls its deleter only for a non-null pointer, so a profile that failed to open gives
// an empty Profile and no close.
struct ProfileCloser
{
    void operator()(void* profile) const { cmsCloseProfile(static_cast<cmsHPROFILE>(profile)); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

// Little CMS reports a broken profile through its error handler (to standard error by default): a picture's
// profile is outside input, and a broken one only means no conversion, so the reports are dropped. The handler is
// set on a context of the conversion's own, not on the process-wide default that others in the process may use.
void dropErrors(cmsContext, cmsUInt32Number, const char*) {}

// Gives null when the context cannot be made, which each caller checks for. The caller owns the
// result and must delete it after everything opened in it.
cmsContext quietContext()
{
    cmsContext context = cmsCreateContext(nullptr, nullptr);
    if (context != nullptr) {
        cmsSetLogErrorHandlerTHR(context, dropErrors);
    }
    return context;
}

struct ContextDeleter
{
    void operator()(void* context) const { cmsDeleteContext(static_cast<cmsContext>(context)); }
};
using Context = std::unique_ptr<void, ContextDeleter>;

// A transform made in a context of its own goes with that context.
void deleteTransform(void* transform)
{
    if (transform != nullptr) {
        // Read before the transform is deleted, because the handle is dead afterwards. The context
        // goes last, as the transform lives in it.
        const cmsContext context = cmsGetTransformContextID(static_cast<cmsHTRANSFORM>(transform));
        cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform));
        cmsDeleteContext(context);
    }
}

// Goes by a case-sensitive search of the description text, not by the colour values. The buffer
// starts zeroed, so a profile without a description counts as not sRGB.
bool nameSaysSrgb(cmsHPROFILE profile)
{
    char description[256] = {};
    cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", description, sizeof description);
    return std::strstr(description, "sRGB") != nullptr;
}

} // namespace

// The source is left without a transform, so only one object ever deletes it; the source's convert
// then just copies pixels.
SrgbConversion::SrgbConversion(SrgbConversion&& other) noexcept
    : transform_(std::exchange(other.transform_, nullptr))
    , bytesPerPixel_(other.bytesPerPixel_)
{
}

SrgbConversion& SrgbConversion::operator=(SrgbConversion&& other) noexcept
{
    // Without this test a move onto itself would delete the transform and then keep the dead
    // pointer.
    if (this != &other) {
        deleteTransform(transform_);
        transform_ = std::exchange(other.transform_, nullptr);
        bytesPerPixel_ = other.bytesPerPixel_;
    }
    return *this;
}

SrgbConversion::~SrgbConversion()
{
    deleteTransform(transform_);
}

// Every failure returns a conversion without a transform, which convert treats as a plain copy, so
// callers need no error path.
SrgbConversion SrgbConversion::fromIcc(const void* profile, std::size_t size, Layout layout)
{
    SrgbConversion conversion;
    // Set before the early returns, since the plain copy in convert also needs the pixel size.
    conversion.bytesPerPixel_ = layout == Layout::Rgba ? 4 : 3;
    // An ICC header alone takes 128 bytes. The upper limit of 64 MiB also keeps the size within
    // the 32-bit cast below.
    if (profile == nullptr || size < 128 || size > std::size_t{64} << 20) {
        return conversion;
    }
    Context context(quietContext());
    if (!context) {
        return conversion;
    }
    const auto ctx = static_cast<cmsContext>(context.get());
    // The profiles are closed before the context goes.
    {
        const Profile source(cmsOpenProfileFromMemTHR(ctx, profile, static_cast<cmsUInt32Number>(size)));
        // The pixel layouts here are RGB, so a grey or CMYK profile cannot be applied to them, and
        // one named sRGB needs no conversion.
        if (!source || cmsGetColorSpace(static_cast<cmsHPROFILE>(source.get())) != cmsSigRgbData ||
            nameSaysSrgb(static_cast<cmsHPROFILE>(source.get()))) {
            return conversion;
        }
        const Profile srgb(cmsCreate_sRGBProfileTHR(ctx));
        const cmsUInt32Number type = layout == Layout::Rgba ? TYPE_RGBA_8 : TYPE_RGB_8;
        // Without this flag Little CMS leaves the alpha bytes of the output unwritten.
        const cmsUInt32Number flags = layout == Layout::Rgba ? cmsFLAGS_COPY_ALPHA : 0;
        conversion.transform_ =
            cmsCreateTransformTHR(ctx, static_cast<cmsHPROFILE>(source.get()), type,
                                  static_cast<cmsHPROFILE>(srgb.get()), type, INTENT_PERCEPTUAL, flags);
    }
    // When no transform was made, the context stays with its holder and is deleted on return.
    if (conversion.transform_ != nullptr) {
        static_cast<void>(context.release()); // goes with the transform now
    }
    return conversion;
}

void SrgbConversion::convert(const std::uint8_t* in, std::uint8_t* out, std::int64_t count) const
{
    if (transform_ == nullptr) {
        if (in != out) {
            // memmove, because the two buffers may partly overlap.
            std::memmove(out, in, static_cast<std::size_t>(count) * static_cast<std::size_t>(bytesPerPixel_));
        }
        return;
    }
    // Little CMS counts pixels in 32 bits.
    constexpr std::int64_t chunk = std::int64_t{1} << 30;
    // With 2^30 + 5 pixels of 4 bytes, the first round converts 2^30 pixels and the second 5,
    // starting at byte offset 2^32.
    for (std::int64_t done = 0; done < count; done += chunk) {
        const auto n = static_cast<cmsUInt32Number>(std::min(chunk, count - done));
        const std::size_t offset = static_cast<std::size_t>(done) * static_cast<std::size_t>(bytesPerPixel_);
        cmsDoTransform(static_cast<cmsHTRANSFORM>(transform_), in + offset, out + offset, n);
    }
}

bool describesSrgb(const void* profile, std::size_t size)
{
    if (profile == nullptr || size < 128) {
        return false;
    }
    // Declared before the profile, so it is destroyed after it.
    const Context context(quietContext());
    if (!context) {
        return false;
    }
    const Profile opened(
        cmsOpenProfileFromMemTHR(static_cast<cmsContext>(context.get()), profile, static_cast<cmsUInt32Number>(size)));
    return opened && nameSaysSrgb(static_cast<cmsHPROFILE>(opened.get()));
}

std::vector<std::uint8_t> profileForPrimaries(const Primaries& p)
{
    const cmsCIExyY white = {p.whiteX, p.whiteY, 1.0};
    const cmsCIExyYTRIPLE primaries = {{p.redX, p.redY, 1.0}, {p.greenX, p.greenY, 1.0}, {p.blueX, p.blueY, 1.0}};
    // The sRGB curve: a linear part below 0.04045, a 2.4 power above.
    const cmsFloat64Number srgbCurve[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    const Context context(quietContext());
    if (!context) {
        return {};
    }
    const auto lcms = static_cast<cmsContext>(context.get());
    // Type 4 takes its parameters as g, a, b, c, d: (aX + b)^g from d upwards, cX below. At X =
    // 0.04045 both parts give about 0.00313, so the curve has no visible step.
    cmsToneCurve* curve = cmsBuildParametricToneCurve(lcms, 4, srgbCurve);
    if (curve == nullptr) {
        return {};
    }
    cmsToneCurve* curves[3] = {curve, curve, curve};
    const Profile profile(cmsCreateRGBProfileTHR(lcms, &white, &primaries, curves));
    // The profile holds its own copies of the curve, so this one, shared by the three channels, is
    // freed once.
    cmsFreeToneCurve(curve);
    std::vector<std::uint8_t> bytes;
    cmsUInt32Number size = 0;
    // The first call, without a buffer, only asks for the size; the second writes the bytes. A
    // failure of either gives an empty vector.
    if (profile && cmsSaveProfileToMem(profile.get(), nullptr, &size) != 0 && size > 0) {
        bytes.resize(size);
        if (cmsSaveProfileToMem(profile.get(), bytes.data(), &size) == 0) {
            bytes.clear();
        }
    }
    return bytes;
}

} // namespace kw::plugin
