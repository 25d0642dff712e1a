// SPDX-License-Identifier: GPL-3.0-or-later
// What the tests of the readers of HEIF-family files (HEIC, AVIF) share: their files' first box, and the reference
// pictures as R, G, B, A converted and composited the way the readers promise.
#pragma once

#include "DisplayP3.h"
#include "PluginTestSupport.h"

#include <lcms2.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kw::test {

// An "ftyp" box: its size, the major brand, a minor version and the compatible brands. `declaredSize`, when not 0,
// is the size written in place of the real one.
inline Bytes ftypBox(const std::string& major, const std::vector<std::string>& compatible,
                     std::uint32_t declaredSize = 0)
{
    const std::uint32_t size =
        declaredSize != 0 ? declaredSize : static_cast<std::uint32_t>(16 + 4 * compatible.size());
    std::string text = std::string("....ftyp") + major + std::string(4, '\0');
    for (const std::string& brand : compatible) {
        text += brand;
    }
    Bytes box(text.begin(), text.end());
    for (int i = 0; i < 4; ++i) {
        box[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
    }
    return box;
}

// The box of `ftypBox(major, {})` with another type in place of "ftyp".
inline Bytes boxThatIsNotFtyp(const std::string& major)
{
    Bytes box = ftypBox(major, {});
    box[4] = 'm';
    return box;
}

// Boxes written big-endian, as the format has them.
inline void put(Bytes& out, std::uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

inline Bytes box(const char* type, const Bytes& body)
{
    Bytes out;
    put(out, body.size() + 8, 4);
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline Bytes fullBox(const char* type, int version, std::uint32_t flags, const Bytes& body)
{
    Bytes full;
    put(full, static_cast<std::uint64_t>(version), 1);
    put(full, flags, 3);
    full.insert(full.end(), body.begin(), body.end());
    return box(type, full);
}

inline Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A head a host may hand IsSupported and whether the reader takes it.
struct HeadCase
{
    const char* name;
    Bytes head;
    int supported;
};

inline void expectRecognisesHeads(const PluginLibrary& plugin, std::span<const HeadCase> cases)
{
    for (const HeadCase& c : cases) {
        EXPECT_EQ(plugin.isSupported("picture.bin", headOf(c.head).data()), c.supported) << c.name;
    }
}

// A picture as 8-bit R, G, B, A, top row first.
struct RgbaPicture
{
    int width = 0;
    int height = 0;
    Bytes rgba;
};

// The R, G, B, A pixels converted from Display P3 to sRGB by Little CMS, alpha kept.
inline void p3ToSrgb(RgbaPicture& picture)
{
    cmsHPROFILE p3 = MakeDisplayP3Profile();
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM transform =
        cmsCreateTransform(p3, TYPE_RGBA_8, srgb, TYPE_RGBA_8, INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA);
    cmsDoTransform(transform, picture.rgba.data(), picture.rgba.data(),
                   static_cast<cmsUInt32Number>(picture.rgba.size() / 4));
    cmsDeleteTransform(transform);
    cmsCloseProfile(srgb);
    cmsCloseProfile(p3);
}

inline RgbPicture overWhite(const RgbaPicture& picture)
{
    return compositeOverWhite(picture.width, picture.height, picture.rgba.data(),
                              static_cast<std::size_t>(picture.width) * 4);
}

} // namespace kw::test
