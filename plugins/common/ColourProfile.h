// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kw::plugin {

// Converts 8-bit pixels from the colour space of a picture's embedded ICC profile into sRGB (Little CMS), so that
// a picture tagged, say, Display P3 shows the colours other viewers show. A picture without a profile, with one
// that cannot be read, that describes sRGB already or that does not fit the pixels is left as it is.
class SrgbConversion
{
public:
    enum class Layout
    {
        Rgb,  // R, G, B
        Rgba, // R, G, B, A (the alpha copied unchanged)
    };

    SrgbConversion() = default;
    SrgbConversion(SrgbConversion&&) noexcept;
    SrgbConversion& operator=(SrgbConversion&&) noexcept;
    ~SrgbConversion();

    // The conversion for the profile's bytes; an inactive one when there is nothing to convert.
    static SrgbConversion fromIcc(const void* profile, std::size_t size, Layout layout);

    bool active() const { return transform_ != nullptr; }
    // Converts `count` pixels of `in` into `out` (the same layout; `in` may be `out`). Does nothing when inactive
    // and `in` is `out`; copies otherwise.
    void convert(const std::uint8_t* in, std::uint8_t* out, std::int64_t count) const;

private:
    void* transform_ = nullptr; // a cmsHTRANSFORM
    int bytesPerPixel_ = 3;
};

// Whether an ICC profile's description names sRGB (such pictures need no conversion).
bool describesSrgb(const void* profile, std::size_t size);

// The chromaticities (x, y) of a colour space's red, green and blue primaries and of its white point.
struct Primaries
{
    double redX = 0, redY = 0, greenX = 0, greenY = 0, blueX = 0, blueY = 0, whiteX = 0, whiteY = 0;
};

// An ICC profile of those primaries with the sRGB tone curve: what pictures whose colour space is given by code
// points alone (Display P3, BT.2020 ...) carry in practice. Empty when it cannot be made.
std::vector<std::uint8_t> profileForPrimaries(const Primaries& primaries);

} // namespace kw::plugin
