// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ColourProfile.h"

#include <cstdint>
#include <vector>

namespace kw::plugin {

// The tone map that turns an HDR picture (PQ or HLG samples) into an SDR one in the same primaries with the sRGB
// curve, which the picture is then tagged with (profileFor(primaries, Transfer::Pq)). The operator:
// 1. The samples become linear display light in the picture's own primaries, in cd/m2: PQ through the SMPTE ST 2084
//    EOTF; HLG through the BT.2100 inverse OETF and the OOTF of a 1000 cd/m2 display (system gamma 1.2, the
//    luminance taken with the primaries' own weights).
// 2. The BT.2390 EETF, applied in the PQ domain to max(R, G, B), maps [0, content peak] onto [0, 203 cd/m2] (BT.2408's
//    reference white, taken as SDR white): unchanged below its knee, a Hermite spline above it; light beyond the
//    peak goes to 203 cd/m2. All three channels are scaled by the same ratio, so that hues are kept. A content peak
//    at or below 203 cd/m2 leaves the light as it is.
// 3. The light is divided by 203 (clipped at 1), encoded with the sRGB curve and reduced to 8 bits, once.
// The content peak comes from the picture's metadata where given (MaxCLL, else the mastering display's maximum),
// else 1000 cd/m2.
class ToneMap
{
public:
    static constexpr double referenceWhite = 203;  // cd/m2
    static constexpr double defaultPeak = 1000;    // cd/m2, without metadata
    static constexpr double hlgDisplayPeak = 1000; // the HLG display the OOTF is taken for
    static constexpr double hlgSystemGamma = 1.2;

    // For samples of `transfer` (Pq or Hlg) coded as integers 0..maxCode (full range: maxCode is 1023 for 10 bits),
    // in `primaries`, whose brightest light is `contentPeak` cd/m2 (0: not known).
    ToneMap(Transfer transfer, const Primaries& primaries, double contentPeak, unsigned maxCode);

    // `count` pixels of `channels` (3: R, G, B; 4: with alpha) samples into 8-bit R, G, B(, A): the alpha reduced to
    // 8 bits as it is (rounded), the colours tone-mapped. `in` holds codes up to maxCode (larger ones are clamped).
    void mapRow(const std::uint16_t* in, int channels, std::uint8_t* out, std::int64_t count) const;
    // The same from samples 0..1 as floats (clamped), as libjxl gives them.
    void mapRow(const float* in, int channels, std::uint8_t* out, std::int64_t count) const;

    // The peak the map compresses from: contentPeak, or defaultPeak when it is not known.
    double peak() const { return peak_; }

private:
    void mapPixel(const float (&light)[3], std::uint8_t* out) const;

    bool hlg_;
    unsigned maxCode_;
    double peak_;
    float weights_[3] = {};               // luminance weights of the primaries, for HLG's OOTF
    std::vector<float> light_;            // per code: cd/m2 (PQ) or scene light 0..1 (HLG)
    std::vector<float> ootf_;             // HLG: Ys^(gamma - 1) over sqrt(Ys)
    std::vector<float> ratio_;            // the EETF's ratio over sqrt(light / 10000 cd/m2)
    std::vector<std::uint8_t> srgbCodes_; // the sRGB encoding of 0..1, in 8 bits
};

// The content peak from a picture's metadata: MaxCLL when given (not 0), else the mastering display's maximum
// luminance (when not 0), else 0 (not known).
double contentPeakOf(double maxContentLightLevel, double masteringMaximum);

} // namespace kw::plugin
