// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "EncoderIo.h"
#include "imaging/ABitmap.h"
#include "imaging/ColourProfile.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

// The program's colour management: what an ICC profile describes and the conversions between a
// picture's colours and sRGB, all relative colorimetric. This unit alone talks to Little CMS, and only
// for pictures that carry a profile: an untagged picture (sRGB) never reaches it.
//
// A picture keeps the pixels it was decoded with and the profile that describes them; the composer
// copies whole pixels and never blends, so the result is exact in the source's colours. Conversions
// happen only where something needs sRGB (a BMP result, `--profile srgb`, the window's views) or the
// picture's own colours (the background colour), and where a profile cannot stay with 32-bit pixels.

namespace kw {

// The largest profile the program takes; a larger one is ignored (the picture is then sRGB).
inline constexpr std::size_t kMaxColourProfileBytes = std::size_t{4} << 20;

// Whether the profile describes sRGB by its content: none does; otherwise its conversion to sRGB must
// leave every colour where it was, within a level of 255 (the curves sampled at every level of each
// channel and of grey, the colourants and white point through a grid of colours). Its description text
// never counts. An unreadable profile is not sRGB.
bool IsSrgbProfile(const ColourProfile& profile);

// The profile as a picture keeps it once it enters the program: none for a profile that is larger than
// kMaxColourProfileBytes, cannot be read, describes neither RGB nor grey colours (CMYK, Lab, a device
// link, ...), cannot be converted to sRGB, or describes sRGB (IsSrgbProfile); the profile itself
// otherwise. Cheap for a profile seen recently: what is learnt of a profile is kept for the next
// picture that carries it.
ColourProfile NormalisedProfile(const ColourProfile& profile);

// Whether the profile describes grey: such a profile cannot stay with 32-bit RGB pixels.
bool IsGreyProfile(const ColourProfile& profile);

// Whether colours can be converted into the profile's space: an RGB profile that describes its colours
// only one way (an input profile of lookup tables without the way back) cannot. None can.
bool CanBeDestination(const ColourProfile& profile);

// Makes the loaded picture keep a profile only where it may: a picture whose (normalised) profile is
// grey or cannot be a conversion's destination is converted to sRGB and carries no profile; any other
// picture is left alone. A picture without a profile costs nothing.
void SettleLoadedProfile(TABitmap& picture);

// What the program has learnt of one profile (ColourManagement.cpp).
struct ProfileFacts;

// Converts 32-bit pixels (blue in bits 0-7, green 8-15, red 16-23) from a profile's colours to sRGB,
// relative colorimetric; the fourth byte is kept. Made once per picture; thread-safe to use.
class SrgbConverter
{
public:
    // The conversion from `profile`: nothing to do (IsIdentity) for none, and for a profile that is sRGB
    // or cannot be read.
    explicit SrgbConverter(const ColourProfile& profile);

    bool IsIdentity() const { return !m_facts; }

    // Converts `count` pixels from `in` to `out` (which may be `in`).
    void Convert(const std::uint32_t* in, std::uint32_t* out, std::size_t count) const;
    // Converts `count` rows of `width` pixels, `stride` pixels apart, in place; on every core when the
    // rows are many.
    void ConvertRows(std::uint32_t* rows, int width, int count, std::ptrdiff_t stride) const;

private:
    std::shared_ptr<const ProfileFacts> m_facts; // null: identity
};

// The picture converted to sRGB in place (on every core), carrying no profile afterwards.
void ConvertToSrgb(TABitmap& picture);

// A producer of the same rows of `width` pixels as `producer`, converted from `profile` to sRGB as they
// are produced; `producer` itself when there is nothing to convert.
RowProducer SrgbRowProducer(RowProducer producer, int width, const ColourProfile& profile);

// A colour chosen in sRGB (red in the low byte) as the same colour in the profile's space, relative
// colorimetric, rounded to the nearest level: the colour to fill a picture of that profile with, so
// that it shows the chosen colour. The colour itself for none, and for a profile that cannot be a
// destination. The fourth byte of the colour is kept.
TColor ColourInProfile(TColor srgbColour, const ColourProfile& profile);

// A grey profile's curve as a table from the stored grey level to the sRGB grey of the same lightness;
// nullopt for a profile that is not a usable grey profile.
std::optional<std::array<std::uint8_t, 256>> GreyToSrgbTable(const ColourProfile& profile);

// Converts CMYK samples (four bytes a pixel: cyan, magenta, yellow, black) through a CMYK profile to
// sRGB pixel words. `inverted`: the inks are stored inverted, 255 meaning no ink, as Adobe's programs
// write them in JPEG files.
class CmykConverter
{
public:
    CmykConverter(const ColourProfile& profile, bool inverted);
    ~CmykConverter();
    CmykConverter(const CmykConverter&) = delete;
    CmykConverter& operator=(const CmykConverter&) = delete;

    // Whether the profile is a usable CMYK profile; when it is not, Convert must not be called.
    bool Valid() const { return m_transform != nullptr; }
    // Converts `count` pixels from `cmyk` into `out`, which may be the same memory.
    void Convert(const std::uint8_t* cmyk, std::uint32_t* out, std::size_t count) const;

private:
    void* m_transform = nullptr; // the Little CMS transform
};

} // namespace kw
