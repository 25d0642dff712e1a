// SPDX-License-Identifier: GPL-3.0-or-later
// Colour profiles and EXIF orientations in PNG and WebP pictures: a picture's profile is handed over with its pixels
// as stored, an oriented one is shown upright; broken profiles and EXIF blocks leave the picture as stored and
// untagged. Also the EXIF parser of the shared plug-in code on its own.
#include "../../plugins/common/Orientation.h"
#include "DisplayP3.h"
#include "PluginTestSupport.h"
#include "PngChunks.h"

#include <lcms2.h>
#include <spng.h>
#include <webp/decode.h>
#include <webp/mux.h>
#include <zlib.h>

#include <cstdlib>
#include <functional>

namespace kw::test {
namespace {

// ---- Profiles and EXIF blocks -------------------------------------------------------------------------------

Bytes srgbProfile()
{
    return SavedProfile(cmsCreate_sRGBProfile());
}

// A profile header that claims a size and colour space but whose tag table is garbage.
Bytes brokenProfile()
{
    Bytes bytes = DisplayP3ProfileBytes();
    for (std::size_t i = 132; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(0xC3 ^ (i * 7));
    }
    return bytes;
}

// A TIFF-structured EXIF block with one directory: `before` other entries, then the orientation entry of type
// `type` (3 = SHORT).
Bytes exifBlock(int orientation, bool bigEndian = false, bool exifPrefix = false, int type = 3, int before = 0)
{
    Bytes out;
    auto u16 = [&](unsigned v) {
        const std::uint8_t hi = static_cast<std::uint8_t>(v >> 8), lo = static_cast<std::uint8_t>(v);
        out.insert(out.end(), {bigEndian ? hi : lo, bigEndian ? lo : hi});
    };
    auto u32 = [&](std::uint32_t v) { bigEndian ? (u16(v >> 16), u16(v & 0xFFFF)) : (u16(v & 0xFFFF), u16(v >> 16)); };
    if (exifPrefix) {
        out.insert(out.end(), {'E', 'x', 'i', 'f', 0, 0});
    }
    const std::size_t start = out.size();
    out.insert(out.end(), bigEndian ? std::initializer_list<std::uint8_t>{'M', 'M', 0, 42}
                                    : std::initializer_list<std::uint8_t>{'I', 'I', 42, 0});
    u32(8);
    u16(static_cast<unsigned>(before + 1));
    for (int i = 0; i < before; ++i) {
        u16(0x010F), u16(2), u32(4), u32(0x41424300); // Make, ASCII "ABC"
    }
    u16(0x0112), u16(static_cast<unsigned>(type)), u32(1);
    type == 3 ? (u16(static_cast<unsigned>(orientation)), u16(0)) : u32(static_cast<std::uint32_t>(orientation));
    u32(0);
    EXPECT_EQ(out.size() - start, 8 + 2 + 12 * static_cast<std::size_t>(before + 1) + 4);
    return out;
}

Bytes cut(Bytes bytes, std::size_t size)
{
    bytes.resize(size);
    return bytes;
}

// ---- The EXIF parser ----------------------------------------------------------------------------------------

struct ParserCase
{
    const char* name;
    Bytes exif;
    int expected;
};

void PrintTo(const ParserCase& c, std::ostream* out)
{
    *out << c.name;
}

std::vector<ParserCase> parserCases()
{
    Bytes badOffset = exifBlock(6);
    badOffset[4] = 0xF0; // the directory lies far beyond the block
    Bytes badValue = exifBlock(6);
    badValue[8 + 2 + 8] = 9;
    return {
        {"LittleEndian", exifBlock(6), 6},
        {"BigEndian", exifBlock(8, true), 8},
        {"ExifPrefixLittleEndian", exifBlock(3, false, true), 3},
        {"ExifPrefixBigEndian", exifBlock(5, true, true), 5},
        {"AfterOtherEntries", exifBlock(7, true, false, 3, 3), 7},
        {"Upright", exifBlock(1), 1},
        {"LongInsteadOfShort", exifBlock(6, false, false, 4), 1},
        {"AsciiInsteadOfShort", exifBlock(6, true, false, 2), 1},
        {"ValueOutOfRange", badValue, 1},
        {"DirectoryBeyondTheBlock", badOffset, 1},
        {"EntryCut", cut(exifBlock(6), 8 + 2 + 10), 1},
        {"CountOnly", cut(exifBlock(6), 8 + 2), 1},
        {"CountCut", cut(exifBlock(6), 8 + 1), 1},
        {"HeaderOnly", cut(exifBlock(6), 4), 1},
        {"PrefixOnly", Bytes{'E', 'x', 'i', 'f', 0, 0}, 1},
        {"WrongMark", Bytes{'I', 'M', 42, 0, 8, 0, 0, 0, 0, 0}, 1},
        {"Empty", Bytes{}, 1},
    };
}

class ExifParser : public testing::TestWithParam<ParserCase>
{
};

TEST_P(ExifParser, FindsTheOrientationOrOne)
{
    const ParserCase& c = GetParam();
    // A copy of its own, so that the sanitizer sees any read past the block.
    const auto copy = std::make_unique<std::uint8_t[]>(std::max<std::size_t>(c.exif.size(), 1));
    std::copy(c.exif.begin(), c.exif.end(), copy.get());
    EXPECT_EQ(kw::plugin::exifOrientation(c.exif.empty() ? nullptr : copy.get(), c.exif.size()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Blocks, ExifParser, testing::ValuesIn(parserCases()),
                         [](const testing::TestParamInfo<ParserCase>& param) { return param.param.name; });

// ---- Expected pictures --------------------------------------------------------------------------------------

RgbPicture transformed(const RgbPicture& in, int width, int height, const std::function<int(int, int)>& sourceIndex)
{
    RgbPicture out{width, height, Bytes(static_cast<std::size_t>(width) * height * 3)};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int from = sourceIndex(x, y);
            std::copy_n(in.rgb.begin() + from * 3, 3, out.rgb.begin() + (y * width + x) * 3);
        }
    }
    return out;
}
RgbPicture mirroredLeftRight(const RgbPicture& in)
{
    return transformed(in, in.width, in.height, [&](int x, int y) { return y * in.width + in.width - 1 - x; });
}
// A quarter turn clockwise: the bottom row becomes the left column.
RgbPicture turnedClockwise(const RgbPicture& in)
{
    return transformed(in, in.height, in.width, [&](int x, int y) { return (in.height - 1 - x) * in.width + y; });
}

// The stored picture shown upright, built from quarter turns and one mirroring.
RgbPicture upright(const RgbPicture& stored, int orientation)
{
    switch (orientation) {
    case 2:
        return mirroredLeftRight(stored);
    case 3:
        return turnedClockwise(turnedClockwise(stored));
    case 4:
        return mirroredLeftRight(turnedClockwise(turnedClockwise(stored)));
    case 5:
        return mirroredLeftRight(turnedClockwise(stored));
    case 6:
        return turnedClockwise(stored);
    case 7:
        return turnedClockwise(mirroredLeftRight(stored));
    case 8:
        return turnedClockwise(turnedClockwise(turnedClockwise(stored)));
    default:
        return stored;
    }
}

// Decodes `data` from every source form: the announced size and the bitmap match `expected` exactly, and the
// bitmap carries `profile` (none: untagged).
void expectShownAs(const PluginLibrary& plugin, const Bytes& data, const RgbPicture& expected, int bitCount,
                   const Bytes& profile = {})
{
    ASSERT_FALSE(data.empty());
    ASSERT_GT(expected.width, 0) << "the reference decode failed";
    kw_spi_picture_info info = {};
    ASSERT_EQ(plugin.getPictureInfo(reinterpret_cast<const char*>(data.data()), static_cast<std::intptr_t>(data.size()),
                                    KW_SPI_SOURCE_MEMORY, &info),
              KW_SPI_SUCCESS);
    EXPECT_EQ(info.width, expected.width);
    EXPECT_EQ(info.height, expected.height);
    const TempFile file(data, junkLength);
    kw_spi_picture_info fileInfo = {};
    ASSERT_EQ(plugin.getPictureInfo(file.path().c_str(), junkLength, KW_SPI_SOURCE_FILE, &fileInfo), KW_SPI_SUCCESS);
    EXPECT_EQ(fileInfo.width, expected.width);
    EXPECT_EQ(fileInfo.height, expected.height);
    expectDecodesNear(plugin, data, expected, 0, bitCount, &profile);
}

// ---- Pictures with extra chunks -----------------------------------------------------------------------------

// The WebP with chunks ("ICCP", "EXIF") added by the muxer, which makes it an extended WebP.
Bytes withWebpChunks(const Bytes& webp, const std::vector<std::pair<const char*, Bytes>>& chunks)
{
    const WebPData whole = {webp.data(), webp.size()};
    WebPMux* mux = WebPMuxCreate(&whole, 1);
    EXPECT_NE(mux, nullptr);
    for (const auto& [name, data] : chunks) {
        const WebPData chunk = {data.data(), data.size()};
        EXPECT_EQ(WebPMuxSetChunk(mux, name, &chunk, 1), WEBP_MUX_OK) << name;
    }
    WebPData assembled = {};
    EXPECT_EQ(WebPMuxAssemble(mux, &assembled), WEBP_MUX_OK);
    Bytes out(assembled.bytes, assembled.bytes + assembled.size);
    WebPDataClear(&assembled);
    WebPMuxDelete(mux);
    return out;
}

// ---- PNG ----------------------------------------------------------------------------------------------------

struct PngCase
{
    const char* name;
    PngRecipe recipe;
    int bitCount;
};

void PrintTo(const PngCase& c, std::ostream* out)
{
    *out << c.name;
}

const PngCase pngCases[] = {
    {"Rgb8", {.colour = PngColour::Rgb}, 24},
    {"Rgb16Interlaced", {.colour = PngColour::Rgb, .bitDepth = 16, .interlaced = true}, 24},
    {"Rgba8", {.colour = PngColour::Rgba}, 24},
    {"Palette4", {.colour = PngColour::Palette, .bitDepth = 4}, 8},
    {"PaletteTrns", {.colour = PngColour::Palette, .trns = true}, 24},
    {"Grey2Interlaced", {.colour = PngColour::Grey, .bitDepth = 2, .interlaced = true}, 8},
};

class PngColourProfile : public testing::TestWithParam<PngCase>
{
protected:
    PluginLibrary plugin{KW_IFPNG_PATH};
};

// A Display P3 profile is handed over with the pixels as stored, for colour and grey pictures alike (a grey picture
// with an RGB profile means what the profile says of its grey levels).
TEST_P(PngColourProfile, DisplayP3IsKeptWithThePixelsAsStored)
{
    ASSERT_TRUE(plugin.loaded()) << plugin.error();
    const PngCase& c = GetParam();
    const Bytes profile = DisplayP3ProfileBytes();
    const Bytes png = makePng(c.recipe);
    expectShownAs(plugin, withIccp(png, profile), referencePng(png), c.bitCount, profile);
}

// iCCP comes before the sRGB chunk; the sRGB chunk alone means sRGB; a profile Little CMS cannot read means nothing.
TEST_P(PngColourProfile, PrecedenceAndBrokenProfiles)
{
    ASSERT_TRUE(plugin.loaded()) << plugin.error();
    const PngCase& c = GetParam();
    const Bytes png = makePng(c.recipe);
    const RgbPicture stored = referencePng(png);
    const Bytes srgbChunk = {0};
    expectShownAs(plugin, withPngChunk(withIccp(png, DisplayP3ProfileBytes()), "sRGB", srgbChunk), stored, c.bitCount,
                  DisplayP3ProfileBytes());
    expectShownAs(plugin, withIccp(png, srgbProfile()), stored, c.bitCount, srgbProfile());
    expectShownAs(plugin, withPngChunk(png, "sRGB", srgbChunk), stored, c.bitCount);
    expectShownAs(plugin, withIccp(png, brokenProfile()), stored, c.bitCount);
}

// Every orientation shows the picture upright, announced with its upright size.
TEST_P(PngColourProfile, EveryOrientationIsShownUpright)
{
    ASSERT_TRUE(plugin.loaded()) << plugin.error();
    const PngCase& c = GetParam();
    const Bytes png = makePng(c.recipe);
    const RgbPicture stored = referencePng(png);
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE("orientation " + std::to_string(orientation));
        expectShownAs(plugin, withPngChunk(png, "eXIf", exifBlock(orientation, orientation % 2 == 0)),
                      upright(stored, orientation), c.bitCount);
    }
    // Both at once: turned, and tagged.
    const Bytes profile = DisplayP3ProfileBytes();
    expectShownAs(plugin, withPngChunk(withIccp(png, profile), "eXIf", exifBlock(6)), upright(stored, 6), c.bitCount,
                  profile);
}

// An EXIF block whose orientation cannot be read leaves the picture as stored.
TEST_P(PngColourProfile, BrokenExifLeavesThePicture)
{
    ASSERT_TRUE(plugin.loaded()) << plugin.error();
    const PngCase& c = GetParam();
    const Bytes png = makePng(c.recipe);
    const RgbPicture stored = referencePng(png);
    Bytes farDirectory = exifBlock(6);
    farDirectory[5] = 0x7F;
    const Bytes noMark = {'x', 'y', '1', '2', '3', '4', '5', '6', '7', '8', '9', '0'};
    for (const Bytes& exif : {cut(exifBlock(6), 12), farDirectory, exifBlock(6, false, false, 4), noMark}) {
        expectShownAs(plugin, withPngChunk(png, "eXIf", exif), stored, c.bitCount);
    }
}

INSTANTIATE_TEST_SUITE_P(Pictures, PngColourProfile, testing::ValuesIn(pngCases),
                         [](const testing::TestParamInfo<PngCase>& param) { return param.param.name; });

// ---- WebP ---------------------------------------------------------------------------------------------------

struct WebpCase
{
    const char* name;
    WebpKind kind;
    int width = 41;
    int height = 23;
};

void PrintTo(const WebpCase& c, std::ostream* out)
{
    *out << c.name;
}

// The large one puts its chunks after the first 4 KiB, beyond what the size is read from.
const WebpCase webpCases[] = {
    {"Lossy", WebpKind::Lossy},
    {"Lossless", WebpKind::Lossless},
    {"LossyAlpha", WebpKind::LossyAlpha},
    {"LosslessAlpha", WebpKind::LosslessAlpha},
    {"LosslessLarge", WebpKind::Lossless, 160, 90},
};

Bytes makeWebp(const WebpCase& c)
{
    Bytes webp = makeWebp(c.kind, c.width, c.height);
    if (c.width > 100) {
        EXPECT_GT(webp.size(), 4096u);
    }
    return webp;
}

class WebpColourProfile : public testing::TestWithParam<WebpCase>
{
protected:
    PluginLibrary plugin{KW_IFWEBP_PATH};
};

TEST_P(WebpColourProfile, DisplayP3IsKeptWithThePixelsAsStored)
{
    ASSERT_TRUE(plugin.loaded()) << plugin.error();
    const Bytes webp = makeWebp(GetParam());
    const Bytes profile = DisplayP3ProfileBytes();
    expectShownAs(plugin, withWebpChunks(webp, {{"ICCP", profile}}), referenceWebp(webp), 24, profile);
}

// An sRGB profile is handed over like any other (the host knows it for sRGB); broken or cut ones are dropped.
TEST_P(WebpColourProfile, BrokenProfilesAreDropped)
{
    ASSERT_TRUE(plugin.loaded()) << plugin.error();
    const Bytes webp = makeWebp(GetParam());
    const RgbPicture stored = referenceWebp(webp);
    expectShownAs(plugin, withWebpChunks(webp, {{"ICCP", srgbProfile()}}), stored, 24, srgbProfile());
    for (const Bytes& profile : {brokenProfile(), cut(DisplayP3ProfileBytes(), 100)}) {
        expectShownAs(plugin, withWebpChunks(webp, {{"ICCP", profile}}), stored, 24);
    }
}

TEST_P(WebpColourProfile, EveryOrientationIsShownUpright)
{
    ASSERT_TRUE(plugin.loaded()) << plugin.error();
    const Bytes webp = makeWebp(GetParam());
    const RgbPicture stored = referenceWebp(webp);
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE("orientation " + std::to_string(orientation));
        // WebP writers put the EXIF block with or without the "Exif" mark in front.
        const Bytes exif = exifBlock(orientation, orientation % 2 == 0, orientation > 4);
        expectShownAs(plugin, withWebpChunks(webp, {{"EXIF", exif}}), upright(stored, orientation), 24);
    }
    const Bytes profile = DisplayP3ProfileBytes();
    expectShownAs(plugin, withWebpChunks(webp, {{"ICCP", profile}, {"EXIF", exifBlock(8)}}), upright(stored, 8), 24,
                  profile);
}

TEST_P(WebpColourProfile, BrokenExifLeavesThePicture)
{
    ASSERT_TRUE(plugin.loaded()) << plugin.error();
    const Bytes webp = makeWebp(GetParam());
    const RgbPicture stored = referenceWebp(webp);
    Bytes farDirectory = exifBlock(6);
    farDirectory[5] = 0x7F;
    for (const Bytes& exif : {cut(exifBlock(6), 12), farDirectory, exifBlock(6, false, false, 4), Bytes{'x', 'y'}}) {
        expectShownAs(plugin, withWebpChunks(webp, {{"EXIF", exif}}), stored, 24);
    }
}

INSTANTIATE_TEST_SUITE_P(Pictures, WebpColourProfile, testing::ValuesIn(webpCases),
                         [](const testing::TestParamInfo<WebpCase>& param) { return param.param.name; });

// ---- Stops and cut files ------------------------------------------------------------------------------------

struct TaggedCase
{
    const char* name;
    const char* path;
    std::function<Bytes()> sample; // a picture converted and turned, tall enough for several progress bands
};

void PrintTo(const TaggedCase& c, std::ostream* out)
{
    *out << c.name;
}

const TaggedCase taggedCases[] = {
    {"Png", KW_IFPNG_PATH,
     [] {
         const Bytes png = makePng({.colour = PngColour::Rgba, .width = 60, .height = 200});
         return withPngChunk(withIccp(png, DisplayP3ProfileBytes()), "eXIf", exifBlock(6));
     }},
    {"Webp", KW_IFWEBP_PATH,
     [] {
         return withWebpChunks(makeWebp(WebpKind::Lossy, 60, 200),
                               {{"ICCP", DisplayP3ProfileBytes()}, {"EXIF", exifBlock(8)}});
     }},
};

class TaggedPicture : public testing::TestWithParam<TaggedCase>
{
protected:
    void SetUp() override { ASSERT_TRUE(plugin.loaded()) << plugin.error(); }

    PluginLibrary plugin{GetParam().path};
};

// Counts the reports down from the number in `context` and stops at the one that reaches 0 (a count from 0 never
// stops: it ends as minus the number of reports).
int stopAt(int, int, intptr_t context)
{
    return --*reinterpret_cast<int*>(context) == 0 ? 1 : 0;
}

// A stop at any report of a converted and turned picture frees everything and says "aborted".
TEST_P(TaggedPicture, StopsWhenTheCallbackSaysSo)
{
    const Bytes sample = GetParam().sample();
    int reports = 0;
    {
        Decode decode;
        decodeFrom(plugin, SourceForm::Memory, sample, decode, stopAt, reinterpret_cast<intptr_t>(&reports));
        ASSERT_EQ(decode.result, KW_SPI_SUCCESS);
    }
    ASSERT_GT(-reports, 2);
    for (int stop = 1; stop <= -reports; ++stop) {
        SCOPED_TRACE("stop at report " + std::to_string(stop));
        int left = stop;
        Decode decode;
        decodeFrom(plugin, SourceForm::FileAfterJunk, sample, decode, stopAt, reinterpret_cast<intptr_t>(&left));
        EXPECT_EQ(decode.result, KW_SPI_ABORTED);
        EXPECT_EQ(decode.info, nullptr);
        EXPECT_EQ(decode.bits, nullptr);
    }
}

// A file cut anywhere is refused or gives a well-formed bitmap, never a crash.
TEST_P(TaggedPicture, CutFilesAreRefusedOrWhole)
{
    const Bytes sample = GetParam().sample();
    for (std::size_t length = 0; length < sample.size(); length += std::max<std::size_t>(1, sample.size() / 200)) {
        SCOPED_TRACE("cut at " + std::to_string(length));
        const Bytes cutSample = cut(sample, length);
        kw_spi_picture_info info = {};
        plugin.getPictureInfo(reinterpret_cast<const char*>(cutSample.data()),
                              static_cast<std::intptr_t>(cutSample.size()), KW_SPI_SOURCE_MEMORY, &info);
        Decode decode;
        decodeFrom(plugin, SourceForm::Memory, cutSample, decode);
        if (decode.result == KW_SPI_SUCCESS) {
            EXPECT_EQ(readBitmap(decode.info, decode.bits).problem, "");
        } else {
            EXPECT_TRUE(decode.result >= KW_SPI_ABORTED && decode.result <= KW_SPI_INTERNAL_ERROR) << decode.result;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Pictures, TaggedPicture, testing::ValuesIn(taggedCases),
                         [](const testing::TestParamInfo<TaggedCase>& param) { return param.param.name; });

} // namespace
} // namespace kw::test
