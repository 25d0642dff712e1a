// SPDX-License-Identifier: GPL-3.0-or-later
// Owners of Little CMS objects for the plug-ins' colour code (ColourProfile.cpp, ColourConversion.cpp): every
// object lives in a context of the plug-in's own, whose error handler drops the library's reports. A picture's
// profile is outside input, and a broken one only means that it is not used; the process-wide default context,
// which others in the process may use, is never touched.
#pragma once

#include <lcms2.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace kw::plugin::lcms {

inline void dropErrors(cmsContext, cmsUInt32Number, const char*) {}

struct ContextDeleter
{
    void operator()(void* context) const { cmsDeleteContext(static_cast<cmsContext>(context)); }
};
// A context of its own, quiet; null when there is no memory for one.
class Context
{
public:
    Context()
        : context_(cmsCreateContext(nullptr, nullptr))
    {
        if (context_) {
            cmsSetLogErrorHandlerTHR(get(), dropErrors);
        }
    }
    cmsContext get() const { return static_cast<cmsContext>(context_.get()); }
    explicit operator bool() const { return context_ != nullptr; }
    // Hands the context to an object that deletes it (a transform, see deleteTransform).
    cmsContext release() { return static_cast<cmsContext>(context_.release()); }

private:
    std::unique_ptr<void, ContextDeleter> context_;
};

struct ProfileCloser
{
    void operator()(void* profile) const { cmsCloseProfile(static_cast<cmsHPROFILE>(profile)); }
};
// An open profile; closed before its context goes (declare it after the context).
class Profile
{
public:
    Profile() = default;
    explicit Profile(cmsHPROFILE profile)
        : profile_(profile)
    {
    }
    cmsHPROFILE get() const { return static_cast<cmsHPROFILE>(profile_.get()); }
    explicit operator bool() const { return profile_ != nullptr; }

private:
    std::unique_ptr<void, ProfileCloser> profile_;
};

// ICC bytes opened in `context`; an empty profile when they are no profile Little CMS can read.
inline Profile openProfile(const Context& context, std::span<const std::uint8_t> bytes)
{
    if (!context || bytes.size() < 132 || bytes.size() > 0xFFFFFFFFu) {
        return {};
    }
    return Profile(cmsOpenProfileFromMemTHR(context.get(), bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
}

// A profile's bytes as a file embeds them; empty when it cannot be written.
inline std::vector<std::uint8_t> saveProfile(const Profile& profile)
{
    std::vector<std::uint8_t> bytes;
    cmsUInt32Number size = 0;
    if (profile && cmsSaveProfileToMem(profile.get(), nullptr, &size) != 0 && size > 0) {
        bytes.resize(size);
        if (cmsSaveProfileToMem(profile.get(), bytes.data(), &size) == 0) {
            bytes.clear();
        }
    }
    return bytes;
}

// A transform made in a context of its own goes with that context.
inline void deleteTransform(void* transform)
{
    if (transform != nullptr) {
        const cmsContext context = cmsGetTransformContextID(static_cast<cmsHTRANSFORM>(transform));
        cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform));
        cmsDeleteContext(context);
    }
}

// The sRGB curve as an ICC parametric curve (type 4): linear below 0.04045, a 2.4 power above.
inline cmsToneCurve* srgbCurve(const Context& context)
{
    const cmsFloat64Number parameters[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    return cmsBuildParametricToneCurve(context.get(), 4, parameters);
}

} // namespace kw::plugin::lcms
