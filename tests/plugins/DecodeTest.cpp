// SPDX-License-Identifier: GPL-3.0-or-later
// Each plug-in's bitmap equals what its library decodes (composited over white), from every source form.
#include "PluginTestSupport.h"

namespace kw::test {
namespace {

// ---- PNG ----------------------------------------------------------------------------------------------------

const char* nameOf(PngColour colour)
{
    switch (colour) {
    case PngColour::Grey:
        return "Grey";
    case PngColour::Rgb:
        return "Rgb";
    case PngColour::Palette:
        return "Palette";
    case PngColour::GreyAlpha:
        return "GreyAlpha";
    case PngColour::Rgba:
        return "Rgba";
    }
    return "?";
}

std::vector<PngRecipe> pngCases()
{
    const std::pair<PngColour, std::vector<int>> depths[] = {
        {PngColour::Grey, {1, 2, 4, 8, 16}}, {PngColour::Rgb, {8, 16}},  {PngColour::Palette, {1, 2, 4, 8}},
        {PngColour::GreyAlpha, {8, 16}},     {PngColour::Rgba, {8, 16}},
    };
    std::vector<PngRecipe> cases;
    for (const auto& [colour, bitDepths] : depths) {
        const bool keyable = colour == PngColour::Grey || colour == PngColour::Rgb || colour == PngColour::Palette;
        for (const int depth : bitDepths) {
            for (const bool interlaced : {false, true}) {
                for (const bool trns : {false, true}) {
                    if (trns && !keyable) {
                        continue;
                    }
                    cases.push_back({.colour = colour, .bitDepth = depth, .interlaced = interlaced, .trns = trns});
                }
            }
        }
    }
    // Sizes where interlace passes are empty or rows need padding.
    cases.push_back({.colour = PngColour::Rgb, .interlaced = true, .width = 1, .height = 1});
    cases.push_back({.colour = PngColour::Palette, .bitDepth = 4, .interlaced = true, .width = 3, .height = 2});
    cases.push_back({.colour = PngColour::Rgba, .width = 1, .height = 9});
    return cases;
}

std::string pngName(const testing::TestParamInfo<PngRecipe>& info)
{
    const PngRecipe& s = info.param;
    return std::string(nameOf(s.colour)) + std::to_string(s.bitDepth) + (s.interlaced ? "Interlaced" : "") +
           (s.trns ? "Trns" : "") + "_" + std::to_string(s.width) + "x" + std::to_string(s.height);
}

class PngDecode : public testing::TestWithParam<PngRecipe>
{
protected:
    PluginLibrary plugin{KW_IFPNG_PATH};
};

TEST_P(PngDecode, MatchesLibraryDecode)
{
    ASSERT_TRUE(plugin.loaded()) << plugin.error();
    const PngRecipe& recipe = GetParam();
    const Bytes png = makePng(recipe);
    const bool fewColours = recipe.colour == PngColour::Palette || recipe.colour == PngColour::Grey;
    expectDecodesTo(plugin, png, referencePng(png), fewColours && !recipe.trns ? 8 : 24);
}

INSTANTIATE_TEST_SUITE_P(AllColourTypes, PngDecode, testing::ValuesIn(pngCases()), pngName);

// ---- WebP ---------------------------------------------------------------------------------------------------

const char* nameOf(WebpKind kind)
{
    switch (kind) {
    case WebpKind::Lossy:
        return "Lossy";
    case WebpKind::Lossless:
        return "Lossless";
    case WebpKind::LossyAlpha:
        return "LossyAlpha";
    case WebpKind::LosslessAlpha:
        return "LosslessAlpha";
    case WebpKind::Animated:
        return "Animated";
    case WebpKind::AnimatedAlpha:
        return "AnimatedAlpha";
    }
    return "?";
}

class WebpDecode : public testing::TestWithParam<WebpKind>
{
protected:
    PluginLibrary plugin{KW_IFWEBP_PATH};
};

TEST_P(WebpDecode, MatchesLibraryDecode)
{
    ASSERT_TRUE(plugin.loaded()) << plugin.error();
    const Bytes webp = makeWebp(GetParam());
    expectDecodesTo(plugin, webp, referenceWebp(webp), 24);
}

INSTANTIATE_TEST_SUITE_P(AllKinds, WebpDecode,
                         testing::Values(WebpKind::Lossy, WebpKind::Lossless, WebpKind::LossyAlpha,
                                         WebpKind::LosslessAlpha, WebpKind::Animated, WebpKind::AnimatedAlpha),
                         [](const testing::TestParamInfo<WebpKind>& param) {
                             return std::string(nameOf(param.param));
                         });

// ---- GIF ----------------------------------------------------------------------------------------------------

struct GifCase
{
    const char* name;
    GifRecipe recipe;
    int bitCount;
};

const GifCase gifCases[] = {
    {"Opaque", {}, 8},
    {"TwoColours", {.colours = 2}, 8},
    {"FullPalette", {.colours = 256}, 8},
    {"Transparent", {.transparent = true}, 24},
    {"Interlaced", {.interlaced = true}, 8},
    {"InterlacedTransparent", {.transparent = true, .interlaced = true}, 24},
    {"Animated", {.animated = true}, 8},
    {"AnimatedTransparent", {.transparent = true, .animated = true}, 24},
    {"FrameSmallerThanScreen", {.offsetFrame = true}, 24},
    {"OnePixel", {.width = 1, .height = 1}, 8},
};

class GifDecode : public testing::TestWithParam<GifCase>
{
protected:
    PluginLibrary plugin{KW_IFGIF_PATH};
};

TEST_P(GifDecode, MatchesLibraryDecode)
{
    ASSERT_TRUE(plugin.loaded()) << plugin.error();
    const Bytes gif = makeGif(GetParam().recipe);
    expectDecodesTo(plugin, gif, referenceGif(gif), GetParam().bitCount);
}

INSTANTIATE_TEST_SUITE_P(Variants, GifDecode, testing::ValuesIn(gifCases),
                         [](const testing::TestParamInfo<GifCase>& param) { return std::string(param.param.name); });

} // namespace
} // namespace kw::test
