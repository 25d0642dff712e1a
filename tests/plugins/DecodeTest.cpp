// SPDX-License-Identifier: GPL-3.0-or-later
// Each plug-in's bitmap equals what its library decodes (composited over white), from every source form.
#include "PluginTestSupport.h"
#include "support/DeclaredPictures.h"
#include "support/ProcessMemory.h"

#include <sys/wait.h>
#include <zlib.h>

namespace kw::test {
namespace {

// ---- PNG ----------------------------------------------------------------------------------------------------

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

// A 1 x 1 PNG with a `type` chunk (zTXt or iCCP: a name, a zero, compression method 0, a zlib stream)
// whose stream inflates to `inflated` bytes of one letter.
Bytes pngWithInflatingChunk(const char* type, std::size_t inflated)
{
    z_stream z = {};
    EXPECT_EQ(deflateInit(&z, Z_BEST_COMPRESSION), Z_OK);
    Bytes chunk = {'k', 0, 0};
    const Bytes letters(std::size_t{1} << 20, 'a');
    Bytes out(inflated / 512 + 4096);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    for (std::size_t left = inflated; left > 0;) {
        const std::size_t part = std::min(left, letters.size());
        left -= part;
        z.next_in = const_cast<Bytef*>(letters.data());
        z.avail_in = static_cast<uInt>(part);
        EXPECT_NE(deflate(&z, left > 0 ? Z_NO_FLUSH : Z_FINISH), Z_STREAM_ERROR);
    }
    out.resize(z.total_out);
    deflateEnd(&z);
    chunk.insert(chunk.end(), out.begin(), out.end());
    const Bytes plain = PngDeclaring(1, 1);
    // Signature and IHDR (8 + 25 bytes), the chunk, then the rest.
    Bytes png(plain.begin(), plain.begin() + 33);
    declared::PutChunk(png, type, chunk);
    png.insert(png.end(), plain.begin() + 33, plain.end());
    return png;
}

// What a child process that asked the plug-in about `png` (GetPictureInfo, then GetPicture from memory
// and from a file) saw: the results, and how far its resident memory rose above where it started.
struct ChildDecode
{
    int infoResult = -100;
    int pictureResults[2] = {-100, -100};
    long peakRiseKiB = -1;
};

ChildDecode decodeInChild(const PluginLibrary& plugin, const Bytes& png)
{
    int channel[2];
    EXPECT_EQ(::pipe(channel), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(channel[0]);
        const long before = PeakResidentKib();
        ChildDecode seen;
        kw_spi_picture_info info = {};
        seen.infoResult = plugin.getPictureInfo(reinterpret_cast<const char*>(png.data()),
                                                static_cast<std::intptr_t>(png.size()), KW_SPI_SOURCE_MEMORY, &info);
        int slot = 0;
        for (const SourceForm form : {SourceForm::Memory, SourceForm::FileAtStart}) {
            Decode decode;
            decodeFrom(plugin, form, png, decode);
            seen.pictureResults[slot++] = decode.result;
        }
        seen.peakRiseKiB = PeakResidentKib() - before;
        const bool written = ::write(channel[1], &seen, sizeof seen) == static_cast<ssize_t>(sizeof seen);
        ::_exit(written ? 0 : 1);
    }
    ::close(channel[1]);
    ChildDecode seen;
    const bool read = ::read(channel[0], &seen, sizeof seen) == static_cast<ssize_t>(sizeof seen);
    ::close(channel[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(read && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child ended early";
    return seen;
}

class PngInflatingChunk : public testing::TestWithParam<const char*>
{
protected:
    PluginLibrary plugin{KW_IFPNG_PATH};
};

// A text or colour-profile chunk is inflated only up to 8 MiB: a small file whose chunk would inflate
// to 128 MiB costs the reader far less than that over its three calls (even where freed memory is
// held back for a while, as under the address sanitizer), and the reader answers (the chunk past its
// limit makes the file broken data) instead of growing with whatever the chunk inflates to.
TEST_P(PngInflatingChunk, IsNotInflatedBeyondTheLimit)
{
    ASSERT_TRUE(plugin.loaded()) << plugin.error();
    const Bytes png = pngWithInflatingChunk(GetParam(), std::size_t{128} << 20);
    ASSERT_LT(png.size(), std::size_t{1} << 20);
    const ChildDecode seen = decodeInChild(plugin, png);
    EXPECT_GE(seen.peakRiseKiB, 0);
    EXPECT_LT(seen.peakRiseKiB, 96 * 1024) << "KiB";
    for (const int result : {seen.infoResult, seen.pictureResults[0], seen.pictureResults[1]})
        EXPECT_TRUE(result == KW_SPI_SUCCESS || result == KW_SPI_BROKEN_DATA) << result;
}

// Chunks that stay inside the limit are no obstacle: the picture decodes.
TEST_P(PngInflatingChunk, WithinTheLimitDecodes)
{
    ASSERT_TRUE(plugin.loaded()) << plugin.error();
    const Bytes png = pngWithInflatingChunk(GetParam(), std::size_t{1} << 20);
    Decode decode;
    decodeFrom(plugin, SourceForm::Memory, png, decode);
    EXPECT_EQ(decode.result, KW_SPI_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(TextAndProfile, PngInflatingChunk, testing::Values("zTXt", "iCCP"));

// ---- WebP ---------------------------------------------------------------------------------------------------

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

// Every GIF comes in colour, in the host's 32-bit layout: an opaque frame over the whole screen as well.
struct GifCase
{
    const char* name;
    GifRecipe recipe;
};

void PrintTo(const GifCase& c, std::ostream* out)
{
    *out << c.name;
}

const GifCase gifCases[] = {
    {"Opaque", {}},
    {"TwoColours", {.colours = 2}},
    {"FullPalette", {.colours = 256}},
    {"Transparent", {.transparent = true}},
    {"Interlaced", {.interlaced = true}},
    {"InterlacedTransparent", {.transparent = true, .interlaced = true}},
    {"Animated", {.animated = true}},
    {"AnimatedTransparent", {.transparent = true, .animated = true}},
    {"FrameSmallerThanScreen", {.offsetFrame = true}},
    {"OnePixel", {.width = 1, .height = 1}},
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
    expectDecodesTo(plugin, gif, referenceGif(gif), 24);
}

INSTANTIATE_TEST_SUITE_P(Variants, GifDecode, testing::ValuesIn(gifCases),
                         [](const testing::TestParamInfo<GifCase>& param) { return std::string(param.param.name); });

// A logical screen more than four times the frame's area is decoded at the frame's extent (a huge screen around a
// small picture is not a huge picture); a smaller one keeps the screen. GetPictureInfo announces what GetPicture
// decodes.
struct GifScreenCase
{
    const char* name;
    GifRecipe recipe;
    bool atFrameExtent;
};

void PrintTo(const GifScreenCase& c, std::ostream* out)
{
    *out << c.name;
}

const GifScreenCase gifScreenCases[] = {
    {"HugeScreen",
     {.width = 64, .height = 48, .screenWidth = 65535, .screenHeight = 65535, .left = 1000, .top = 2000},
     true},
    {"HugeScreenTransparent",
     {.transparent = true, .width = 64, .height = 48, .screenWidth = 65535, .screenHeight = 65535, .left = 9, .top = 7},
     true},
    {"JustOverFourTimes",
     {.width = 64, .height = 48, .screenWidth = 129, .screenHeight = 96, .left = 3, .top = 5},
     true},
    {"FourTimes", {.width = 64, .height = 48, .screenWidth = 128, .screenHeight = 96, .left = 3, .top = 5}, false},
    {"FrameOutsideSmallScreen",
     {.width = 20, .height = 10, .screenWidth = 30, .screenHeight = 12, .left = 15, .top = 6},
     false},
};

class GifScreen : public testing::TestWithParam<GifScreenCase>
{
protected:
    PluginLibrary plugin{KW_IFGIF_PATH};
};

TEST_P(GifScreen, DecodesAndAnnouncesTheSameExtent)
{
    ASSERT_TRUE(plugin.loaded()) << plugin.error();
    const GifScreenCase& c = GetParam();
    const Bytes gif = makeGif(c.recipe);
    // The frame alone on a screen of its size, or the picture as the file draws it.
    GifRecipe alone = c.recipe;
    alone.screenWidth = alone.screenHeight = alone.left = alone.top = 0;
    const RgbPicture expected = referenceGif(c.atFrameExtent ? makeGif(alone) : gif);
    kw_spi_picture_info info = {};
    ASSERT_EQ(plugin.getPictureInfo(reinterpret_cast<const char*>(gif.data()), static_cast<std::intptr_t>(gif.size()),
                                    KW_SPI_SOURCE_MEMORY, &info),
              KW_SPI_SUCCESS);
    EXPECT_EQ(info.width, expected.width);
    EXPECT_EQ(info.height, expected.height);
    expectDecodesTo(plugin, gif, expected, 24);
}

INSTANTIATE_TEST_SUITE_P(Screens, GifScreen, testing::ValuesIn(gifScreenCases),
                         [](const testing::TestParamInfo<GifScreenCase>& param) {
                             return std::string(param.param.name);
                         });

// ---- several pictures at once -------------------------------------------------------------------------------

// A batch decodes pictures of one format at once, through one plug-in: a larger one and kinds that take other paths.
struct AtOnceCase
{
    const char* name;
    const char* plugin;
    std::vector<Bytes> (*pictures)();
};

void PrintTo(const AtOnceCase& c, std::ostream* out)
{
    *out << c.name;
}

class DecodedAtOnce : public testing::TestWithParam<AtOnceCase>
{
};

TEST_P(DecodedAtOnce, GiveThePicturesDecodedAlone)
{
    expectSameBlocksDecodedAtOnce(GetParam().plugin, GetParam().pictures());
}

INSTANTIATE_TEST_SUITE_P(
    Readers, DecodedAtOnce,
    testing::Values(AtOnceCase{"Png", KW_IFPNG_PATH,
                               [] {
                                   return std::vector<Bytes>{
                                       makePng({.width = 300, .height = 200}),
                                       makePng({.colour = PngColour::Palette, .trns = true}),
                                       makePng({.colour = PngColour::Grey, .bitDepth = 16, .interlaced = true})};
                               }},
                    AtOnceCase{"Webp", KW_IFWEBP_PATH,
                               [] {
                                   return std::vector<Bytes>{makeWebp(WebpKind::Lossy, 300, 200),
                                                             makeWebp(WebpKind::LosslessAlpha),
                                                             makeWebp(WebpKind::AnimatedAlpha)};
                               }},
                    AtOnceCase{"Gif", KW_IFGIF_PATH,
                               [] {
                                   return std::vector<Bytes>{makeGif({.width = 300, .height = 200}),
                                                             makeGif({.transparent = true, .interlaced = true}),
                                                             makeGif({.animated = true})};
                               }}),
    [](const testing::TestParamInfo<AtOnceCase>& param) { return std::string(param.param.name); });

} // namespace
} // namespace kw::test
