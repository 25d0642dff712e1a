// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kw::plugin {

// A picture's colour travels as the bytes of an ICC profile; none (empty) means sRGB. The readers hand RGB
// pictures over as decoded, tagged with their profile (Dib::setProfile); they convert only what an 8-bit RGB result
// cannot carry (ColourConversion.h).
using ProfileBytes = std::vector<std::uint8_t>;

// ---- What a profile is ---------------------------------------------------------------------------------------

enum class ProfileKind
{
    Unusable, // not a profile Little CMS reads, or of a class no picture uses
    Rgb,
    Grey,
    Cmyk,
    Other, // Lab, YCbCr, n-colour ...: a colour space the readers do not tag RGB pictures with
};
// Opened with Little CMS: its data colour space, for the device, display, input and colour-space classes.
ProfileKind kindOf(std::span<const std::uint8_t> profile);

// Whether the tone curve of an RGB or grey profile is far from sRGB's on the flat side (linear, gamma 1.0 to 1.6
// and the like): 8-bit samples of such a curve band in the shadows, so a picture decoded at more than 8 bits is
// converted to the sRGB curve before it is reduced (ColourConversion.h). Measured on the neutral axis as the
// picture's values shown through the profile and encoded again with the sRGB curve: far when some value comes out
// more than farCurveLimit above itself (gamma 1.6 gives 0.12, 1.8 gives 0.076; gamma 2.2 and steeper curves, whose
// shadows get more codes than sRGB's, none). False for profiles that cannot be read.
bool curveFarFromSrgb(std::span<const std::uint8_t> profile);
constexpr double farCurveLimit = 0.1;

// An RGB profile of the same primaries and white as `profile` with the sRGB tone curve: what a picture converted
// from a far curve to the sRGB curve is tagged with. The primaries are those the profile gives red, green and blue
// (relative colorimetric, so also for a profile of tables). Empty when the profile is no readable RGB profile.
ProfileBytes withSrgbCurve(std::span<const std::uint8_t> profile);

// ---- Profiles made from code points (ITU-T H.273, as nclx boxes and PNG's cICP give them) ------------------

// The chromaticities (x, y) of a colour space's red, green and blue primaries and of its white point.
struct Primaries
{
    double redX = 0, redY = 0, greenX = 0, greenY = 0, blueX = 0, blueY = 0, whiteX = 0, whiteY = 0;
};
// sRGB's and BT.709's.
constexpr Primaries bt709Primaries = {0.640, 0.330, 0.300, 0.600, 0.150, 0.060, 0.3127, 0.3290};

// The primaries of colour-primaries code point `code`: 1 BT.709, 4 BT.470 M, 5 BT.601 625, 6 BT.601 525, 7 SMPTE
// 240M, 8 generic film, 9 BT.2020, 10 SMPTE ST 428 (CIE XYZ), 11 DCI-P3, 12 Display P3, 22 EBU 3213; 2
// (unspecified) as 1. False for every other code.
bool primariesOf(int code, Primaries& primaries);

// Tone curves of transfer-characteristics code points.
enum class Transfer
{
    Srgb,     // 13; also 2 (unspecified) and the codes without a curve here
    Bt709,    // 1, 6, 14, 15: the BT.709 / BT.601 / BT.2020 camera curve, inverted
    Smpte240, // 7
    Gamma22,  // 4
    Gamma28,  // 5
    Linear,   // 8
    Pq,       // 16: SMPTE ST 2084, HDR
    Hlg,      // 18: ARIB STD-B67 / BT.2100 HLG, HDR
};
Transfer transferOf(int code);
// PQ and HLG pictures are tone-mapped to SDR; no profile describes them as they are.
constexpr bool isHdr(Transfer transfer)
{
    return transfer == Transfer::Pq || transfer == Transfer::Hlg;
}

// An RGB profile of the primaries with the transfer's tone curve; for PQ and HLG the sRGB curve (what the picture
// carries once tone-mapped). Empty when it cannot be made.
ProfileBytes profileFor(const Primaries& primaries, Transfer transfer);
// A grey profile of the transfer's tone curve (D50 white), for grey pictures with code points; empty for the sRGB
// curve and for PQ and HLG.
ProfileBytes greyProfileFor(Transfer transfer);
// The same from code points; empty when they mean sRGB (BT.709 or unspecified primaries with the sRGB or an
// unspecified curve) and when the primaries code is unknown (then the picture is taken as sRGB).
ProfileBytes profileFromCodePoints(int primaries, int transfer);

// An RGB profile of the primaries with the sRGB tone curve: what pictures whose colour space is given by code points
// alone (Display P3, BT.2020 ...) carry in practice. Empty when it cannot be made.
ProfileBytes profileForPrimaries(const Primaries& primaries);

// Profiles of a pure power curve, as PNG's gAMA gives it: samples are the light raised to `encodingGamma` (gAMA /
// 100000), so the curve from sample to light is the power 1 / encodingGamma. RGB with the primaries, or grey (D65
// white). Empty when the gamma is out of reason (not in 0.01..10) or the profile cannot be made.
ProfileBytes profileForGamma(const Primaries& primaries, double encodingGamma);
ProfileBytes greyProfileForGamma(double encodingGamma);

} // namespace kw::plugin
