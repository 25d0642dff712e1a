// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <kaleidoweaver/spi.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace kw::test {

using Bytes = std::vector<std::uint8_t>;

// A picture as R, G, B bytes, top row first: what a reference decode gives and what a plug-in's bitmap reads as.
struct RgbPicture
{
    int width = 0;
    int height = 0;
    Bytes rgb;
    bool operator==(const RgbPicture&) const = default;
};
std::ostream& operator<<(std::ostream& out, const RgbPicture& picture);

// Where two pictures differ first, or "" when they are equal.
std::string firstDifference(const RgbPicture& expected, const RgbPicture& actual);

// A channel with opacity composited over white, rounded to nearest: the rule the plug-ins promise.
inline std::uint8_t overWhite(unsigned c, unsigned a)
{
    return static_cast<std::uint8_t>((c * a + 255u * (255u - a) + 127u) / 255u);
}
// R, G, B, A rows (top row first) composited over white.
RgbPicture compositeOverWhite(int width, int height, const std::uint8_t* rgba, std::size_t stride);

// The bitmap a plug-in returned, read back with every size checked against the real block sizes: the 40-byte header
// of an untagged picture, or the 124-byte V5 header of one tagged with an ICC profile, which follows the colour
// table. The shipped plug-ins hand over two forms: 8-bit palette indices with a colour table, rows bottom-up; and
// colour in the host's own layout, 32-bit words (blue, green, red, 0) with rows top-down (a negative height).
struct DecodedBitmap
{
    std::string problem; // empty when the blocks are consistent
    int bitCount = 0;    // the picture's bits: 8 for palette indices, 24 for colour (its 32-bit words' three bytes)
    RgbPicture picture;
    Bytes profile; // empty for the 40-byte header
};
DecodedBitmap readBitmap(kw_spi_handle info, kw_spi_handle bits);

// Test pictures, made with the libraries' own encoders.
enum class PngColour
{
    Grey = 0,
    Rgb = 2,
    Palette = 3,
    GreyAlpha = 4,
    Rgba = 6
};
struct PngRecipe
{
    PngColour colour = PngColour::Rgb;
    int bitDepth = 8;
    bool interlaced = false;
    bool trns = false;
    int width = 37;
    int height = 19;
};
const char* nameOf(PngColour colour);
// A recipe in words ("Palette 4-bit interlaced 3x2"), for the failure messages of tests over recipes.
void PrintTo(const PngRecipe& recipe, std::ostream* out);
Bytes makePng(const PngRecipe& recipe);
RgbPicture referencePng(const Bytes& png);

enum class WebpKind
{
    Lossy,
    Lossless,
    LossyAlpha,
    LosslessAlpha,
    Animated,
    AnimatedAlpha
};
const char* nameOf(WebpKind kind);
void PrintTo(WebpKind kind, std::ostream* out);
Bytes makeWebp(WebpKind kind, int width = 41, int height = 23);
RgbPicture referenceWebp(const Bytes& webp);

struct GifRecipe
{
    bool transparent = false;
    bool interlaced = false;
    bool animated = false;
    bool offsetFrame = false; // the first frame covers only part of the screen
    int colours = 64;
    int width = 35;
    int height = 21;
    // A logical screen of its own size (0: the picture's), with the frame at (left, top) on it.
    int screenWidth = 0;
    int screenHeight = 0;
    int left = 0;
    int top = 0;
};
Bytes makeGif(const GifRecipe& recipe);
RgbPicture referenceGif(const Bytes& gif);

// A w x h picture of varied colours, the same for the same arguments.
Bytes patternRgba(int width, int height, bool withAlpha, unsigned seed);

} // namespace kw::test
