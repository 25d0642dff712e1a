// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ColourConversion.h"
#include "ColourProfile.h"
#include "ToneMap.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kw::plugin {

// How the colour of a decoded RGB picture becomes what a reader hands over (the HEIF, AVIF and JPEG XL readers):
// the pixels as decoded, tagged with their profile; a picture deeper than 8 bits whose curve is far from sRGB's
// converted at its depth to its primaries with the sRGB curve (ColourConversion.h); an HDR one (PQ, HLG)
// tone-mapped (ToneMap.h). Both of the latter take 16-bit samples (0..65535) and give 8-bit ones, tagged with the
// profile of the primaries with the sRGB curve.
struct ColourPlan
{
    ProfileBytes tag; // what the bitmap is tagged with; empty: sRGB
    ColourTransform deep;
    std::optional<ToneMap> toneMap;

    // Whether the samples go through a conversion of the plan, and are wanted as 16-bit ones.
    bool converts() const { return deep.active() || toneMap.has_value(); }

    // `count` pixels of 16-bit R, G, B(, A) samples (`channels` 3 or 4) into 8-bit ones through the plan's
    // conversion (alpha reduced, rounded); `scratch` holds what it needs (sized here).
    void convert(const std::uint16_t* in, int channels, std::uint8_t* out, std::int64_t count,
                 std::vector<std::uint8_t>& scratch) const;
};

// For a picture of `bits` per sample that carries the ICC profile `profile`.
ColourPlan planForProfile(std::span<const std::uint8_t> profile, int bits);

// For a picture whose colour is given by code points (nclx, CICP): the profile they describe, or for PQ and HLG the
// tone map, whose content peak is `contentPeak` cd/m2 (0: not known). Primaries of an unknown code are taken as
// sRGB's.
ColourPlan planForCodePoints(int primaries, int transfer, int bits, double contentPeak);

// The chromaticities of an RGB profile's primaries, adapted to a D65 white (so that a colour space made of them with a
// D65 white means what the profile means, relative to white). False when the profile is no readable RGB profile.
bool primariesOfProfile(std::span<const std::uint8_t> profile, Primaries& primaries);

} // namespace kw::plugin
