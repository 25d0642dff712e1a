// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ColourProfile.h"

#include <cstdint>
#include <span>
#include <vector>

namespace kw::plugin {

// The conversions a reader makes because its result is 8-bit RGB (or 8-bit grey), each through Little CMS on the
// samples at their decoded depth (16-bit or float), reduced to 8 bits once, in the conversion's output:
// - CMYK with its profile, and CIE L*a*b*, into sRGB (the result is untagged);
// - grey with a grey profile into sRGB grey levels (the result stays an 8-bit grey picture, untagged);
// - RGB decoded at more than 8 bits whose curve is far from sRGB's (curveFarFromSrgb) into the same primaries with
//   the sRGB curve (the result is tagged with that profile: deepRgb below).
// The HDR tone map (PQ, HLG) has a place of its own beside these (ToneMap.h): it takes linear light in the
// picture's primaries and gives the same primaries with the sRGB curve, tagged with profileFor(primaries, Pq).

// Pixel layouts at either end of a conversion. 16-bit samples are the machine's own byte order; float samples
// run 0..1 (L*a*b* as doubles: L* 0..100, a* and b* around 0).
enum class PixelForm
{
    Rgb8,
    Bgr8, // what a 24-bit bitmap row holds
    Rgb16,
    RgbFloat,
    Grey8,
    Grey16,
    GreyFloat,
    Cmyk8, // 0 is no ink
    Cmyk16,
    LabDouble,
};

// A colour space at one end of a conversion.
class ColourSpace
{
public:
    // sRGB, what an untagged RGB picture means.
    static ColourSpace srgb() { return ColourSpace(Kind::Srgb); }
    // Grey levels with the sRGB curve: what an untagged grey picture's levels mean.
    static ColourSpace srgbGrey() { return ColourSpace(Kind::SrgbGrey); }
    // The space of an ICC profile (its bytes are read when the conversion is made).
    static ColourSpace icc(std::span<const std::uint8_t> profile)
    {
        ColourSpace space(Kind::Icc);
        space.profile_ = profile;
        return space;
    }
    // CIE L*a*b* relative to a white point given as chromaticity (D50: 0.3457, 0.3585).
    static ColourSpace lab(double whiteX, double whiteY)
    {
        ColourSpace space(Kind::Lab);
        space.whiteX_ = whiteX;
        space.whiteY_ = whiteY;
        return space;
    }

    enum class Kind
    {
        Srgb,
        SrgbGrey,
        Icc,
        Lab,
    };
    Kind kind() const { return kind_; }
    std::span<const std::uint8_t> profile() const { return profile_; }
    double whiteX() const { return whiteX_; }
    double whiteY() const { return whiteY_; }

private:
    explicit ColourSpace(Kind kind)
        : kind_(kind)
    {
    }
    Kind kind_;
    std::span<const std::uint8_t> profile_;
    double whiteX_ = 0.3457;
    double whiteY_ = 0.3585;
};

enum class Intent
{
    Perceptual,           // CMYK profiles' tables are made for it
    RelativeColorimetric, // white to white, colours as they are otherwise
};

// A conversion between two colour spaces and pixel forms; inactive when it cannot be made (an unreadable profile,
// or one that does not fit the pixel form). Several threads may convert with one transform at once.
class ColourTransform
{
public:
    ColourTransform() = default;
    ColourTransform(ColourTransform&&) noexcept;
    ColourTransform& operator=(ColourTransform&&) noexcept;
    ColourTransform(const ColourTransform&) = delete;
    ColourTransform& operator=(const ColourTransform&) = delete;
    ~ColourTransform();

    static ColourTransform make(const ColourSpace& from, PixelForm in, const ColourSpace& to, PixelForm out,
                                Intent intent);

    bool active() const { return transform_ != nullptr; }
    // Converts `count` pixels of `in` (in the input form) into `out` (in the output form). Does nothing when
    // inactive.
    void convert(const void* in, void* out, std::int64_t count) const;

private:
    void* transform_ = nullptr; // a cmsHTRANSFORM with a context of its own
    int inBytes_ = 0;
    int outBytes_ = 0;
};

// How an RGB picture decoded at more than 8 bits, with the ICC profile `profile`, becomes 8-bit: with a curve far
// from sRGB's, converted from `in` into `out` to its primaries with the sRGB curve and tagged with that profile;
// otherwise (and when the profile cannot be read) the transform is inactive, the reader reduces the samples as they
// are and tags them with `tag`, the profile itself.
struct DeepRgb
{
    ProfileBytes tag;
    ColourTransform transform;
};
DeepRgb deepRgb(std::span<const std::uint8_t> profile, PixelForm in, PixelForm out);

// The sRGB grey level (8 bits) of each level of a grey picture with the grey profile `profile`: 256 entries for
// 8-bit samples (an 8-bit picture converts its colour table through them), 65536 for 16-bit ones (a deeper picture
// its samples). Exact: evaluated unoptimised, once per level. Empty for a profile that is no readable grey profile.
std::vector<std::uint8_t> greyLevelsToSrgb(std::span<const std::uint8_t> profile, int bits);

} // namespace kw::plugin
