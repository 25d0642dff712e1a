// SPDX-License-Identifier: GPL-3.0-or-later
// The PNG reader's colour chunks: cICP, iCCP, sRGB, gAMA and cHRM by PNG's precedence give the profile an RGB
// picture is handed over with (its pixels as stored); 16-bit pictures with a curve far from sRGB's are converted at
// 16 bits to the sRGB curve; grey pictures with a curve get it applied and stay grey. References: libspng's own
// 16-bit decode, composited and converted by Little CMS between profiles the test makes from its own numbers.
#include "ColourChecks.h"
#include "PluginTestSupport.h"
#include "PngChunks.h"
#include "ToneMapReference.h"

#include <cmath>

namespace kw::test {
namespace {

Bytes cicp(int primaries, int transfer, int matrix = 0)
{
    return {static_cast<std::uint8_t>(primaries), static_cast<std::uint8_t>(transfer),
            static_cast<std::uint8_t>(matrix), 1};
}

Bytes gama(std::uint32_t value)
{
    Bytes data;
    appendBigEndian32(data, value);
    return data;
}

Bytes chrm(const std::array<double, 8>& xy)
{
    // cHRM stores white first, then red, green, blue, each x and y times 100000.
    const int order[8] = {6, 7, 0, 1, 2, 3, 4, 5};
    Bytes data;
    for (const int i : order) {
        appendBigEndian32(data, static_cast<std::uint32_t>(std::lround(xy[static_cast<std::size_t>(i)] * 100000)));
    }
    return data;
}

double linear(double v)
{
    return v;
}

// The chunks, each inserted after IHDR in turn (so the last listed comes first in the file).
using Chunks = std::vector<std::pair<const char*, Bytes>>;

Bytes withChunks(Bytes png, const Chunks& chunks)
{
    for (const auto& [type, data] : chunks) {
        png = std::string(type) == "iCCP" ? withIccp(png, data) : withPngChunk(png, type, data);
    }
    return png;
}

struct ChunkCase
{
    const char* name;
    Chunks chunks;
    // The profile expected: none (untagged), or one that shows colours as these numbers do.
    bool tagged = false;
    std::array<double, 8> xy = bt709;
    std::function<double(double)> curve = srgbDecoded;
};

void PrintTo(const ChunkCase& c, std::ostream* out)
{
    *out << c.name;
}

// The ifpng plug-in, loaded for each case of a table.
template <class Case> class WithPngPlugin : public testing::TestWithParam<Case>
{
protected:
    void SetUp() override { ASSERT_TRUE(plugin.loaded()) << plugin.error(); }
    PluginLibrary plugin{KW_IFPNG_PATH};
};

// A case's chunks with `profile` in the place its table leaves empty for it (a first iCCP chunk).
Chunks withProfile(Chunks chunks, const Bytes& profile)
{
    if (!chunks.empty() && chunks[0].first == std::string("iCCP")) {
        chunks[0].second = profile;
    }
    return chunks;
}

const ChunkCase chunkCases[] = {
    {"CicpDisplayP3", {{"cICP", cicp(12, 13)}}, true, p3Primaries},
    {"CicpBt2020Linear", {{"cICP", cicp(9, 8)}}, true, bt2020, linear},
    {"CicpSrgb", {{"cICP", cicp(1, 13)}}},
    // Behind another chunk libspng does not know (Apple writes iDOT before the picture data).
    {"CicpAfterAnUnknownChunk", {{"cICP", cicp(12, 13)}, {"iDOT", Bytes(28, 1)}}, true, p3Primaries},
    {"CicpBeforeIccp", {{"iCCP", DisplayP3ProfileBytes()}, {"cICP", cicp(9, 13)}}, true, bt2020},
    {"CicpWithAMatrixIsIgnored", {{"cICP", cicp(12, 13, 1)}}},
    {"IccpBeforeSrgbAndGamma",
     {{"gAMA", gama(100000)}, {"sRGB", {0}}, {"iCCP", DisplayP3ProfileBytes()}},
     true,
     p3Primaries},
    {"SrgbBeforeGamma", {{"gAMA", gama(100000)}, {"cHRM", chrm(p3Primaries)}, {"sRGB", {0}}}},
    {"GammaOfSrgb", {{"gAMA", gama(45455)}}},
    {"GammaNearSrgbWithSrgbPrimaries", {{"cHRM", chrm(bt709)}, {"gAMA", gama(45500)}}},
    {"GammaLinear", {{"gAMA", gama(100000)}}, true, bt709, linear},
    {"Gamma18", {{"gAMA", gama(55556)}}, true, bt709, [](double v) { return std::pow(v, 1.8); }},
    {"PrimariesP3", {{"cHRM", chrm(p3Primaries)}}, true, p3Primaries},
    {"GammaOfSrgbPrimariesP3", {{"gAMA", gama(45455)}, {"cHRM", chrm(p3Primaries)}}, true, p3Primaries},
    {"LinearP3", {{"gAMA", gama(100000)}, {"cHRM", chrm(p3Primaries)}}, true, p3Primaries, linear},
};

class PngChunkColour : public WithPngPlugin<ChunkCase>
{
};

// An 8-bit RGB picture: its pixels as stored, tagged as the chunks say.
TEST_P(PngChunkColour, GiveTheProfileByPrecedence)
{
    const ChunkCase& c = GetParam();
    const Bytes png = makePng({.colour = PngColour::Rgb});
    const Bytes tagged = withChunks(png, c.chunks);
    for (const SourceForm form : {SourceForm::Memory, SourceForm::FileAfterJunk}) {
        SCOPED_TRACE(nameOf(form));
        Decode decode;
        decodeFrom(plugin, form, tagged, decode);
        ASSERT_EQ(decode.result, KW_SPI_SUCCESS);
        const DecodedBitmap bitmap = readBitmap(decode.info, decode.bits);
        ASSERT_EQ(bitmap.problem, "");
        EXPECT_EQ(bitmap.picture, referencePng(png));
        ASSERT_EQ(!bitmap.profile.empty(), c.tagged);
        if (c.tagged) {
            EXPECT_LT(largestDeltaE(bitmap.profile, referenceProfile(c.xy, c.curve)), 0.5);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Chunks, PngChunkColour, testing::ValuesIn(chunkCases),
                         [](const testing::TestParamInfo<ChunkCase>& param) { return param.param.name; });

// ---- 16-bit pictures with a far curve ---------------------------------------------------------------------------

std::uint16_t overWhite16(std::uint32_t c, std::uint32_t a)
{
    return static_cast<std::uint16_t>((std::uint64_t{c} * a + 65535ull * (65535u - a) + 32767u) / 65535u);
}

// libspng's 16-bit samples composited over white, converted from `from` to `to` by Little CMS in double precision
// and rounded once (or, `reducedFirst`, rounded to 8 bits before the conversion too: what the test must tell apart).
RgbPicture convertedFromSixteenBits(const Bytes& png, const Bytes& from, const Bytes& to, bool reducedFirst = false)
{
    int width = 0, height = 0;
    const std::vector<std::uint16_t> rgba = pngRgba16(png, width, height);
    std::vector<double> rgb;
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        for (int c = 0; c < 3; ++c) {
            const double v = overWhite16(rgba[i + c], rgba[i + 3]) / 65535.0;
            rgb.push_back(reducedFirst ? std::round(v * 255) / 255 : v);
        }
    }
    cmsHPROFILE source = openProfile(from);
    cmsHPROFILE target = openProfile(to);
    cmsHTRANSFORM transform = cmsCreateTransform(source, TYPE_RGB_DBL, target, TYPE_RGB_DBL,
                                                 INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
    EXPECT_NE(transform, nullptr);
    std::vector<double> out(rgb.size());
    cmsDoTransform(transform, rgb.data(), out.data(), static_cast<cmsUInt32Number>(rgb.size() / 3));
    cmsDeleteTransform(transform);
    cmsCloseProfile(source);
    cmsCloseProfile(target);
    RgbPicture picture{width, height, Bytes(out.size())};
    for (std::size_t i = 0; i < out.size(); ++i) {
        picture.rgb[i] = static_cast<std::uint8_t>(std::lround(std::clamp(out[i], 0.0, 1.0) * 255));
    }
    return picture;
}

struct DeepCase
{
    const char* name;
    PngRecipe recipe;
    Chunks chunks;
    std::array<double, 8> xy;
};

void PrintTo(const DeepCase& c, std::ostream* out)
{
    *out << c.name;
}

const DeepCase deepCases[] = {
    {"GammaLinear", {.colour = PngColour::Rgb, .bitDepth = 16}, {{"gAMA", gama(100000)}}, bt709},
    {"LinearP3Alpha", {.colour = PngColour::Rgba, .bitDepth = 16}, {{"iCCP", Bytes{}}}, p3Primaries},
    {"CicpLinearInterlacedTrns",
     {.colour = PngColour::Rgb, .bitDepth = 16, .interlaced = true, .trns = true},
     {{"cICP", cicp(9, 8)}},
     bt2020},
};

class PngDeep : public WithPngPlugin<DeepCase>
{
};

// Converted at 16 bits to the sRGB curve over the same primaries, reduced once (within a level of Little CMS's exact
// conversion, where reducing to 8 bits first is several levels off in the shadows), and tagged with that profile.
TEST_P(PngDeep, FarCurvesAreConvertedBeforeTheyAreReduced)
{
    const DeepCase& c = GetParam();
    const Bytes linearProfile = referenceProfile(c.xy, linear);
    const Bytes srgbCurveProfile = referenceProfile(c.xy, srgbDecoded);
    const Chunks chunks = withProfile(c.chunks, linearProfile);
    const Bytes png = makePng(c.recipe);
    const RgbPicture expected = convertedFromSixteenBits(png, linearProfile, srgbCurveProfile);
    if (c.recipe.colour != PngColour::Rgba) { // over white, alpha leaves no deep shadows
        ASSERT_GT(largestDifference(expected, convertedFromSixteenBits(png, linearProfile, srgbCurveProfile, true)), 2)
            << "the picture has no shadows that reducing first would band";
    }
    const Bytes tagged = withChunks(png, chunks);
    for (const SourceForm form : allSourceForms) {
        SCOPED_TRACE(nameOf(form));
        Decode decode;
        decodeFrom(plugin, form, tagged, decode);
        ASSERT_EQ(decode.result, KW_SPI_SUCCESS);
        const DecodedBitmap bitmap = readBitmap(decode.info, decode.bits);
        ASSERT_EQ(bitmap.problem, "");
        EXPECT_EQ(bitmap.bitCount, 24);
        EXPECT_LE(largestDifference(expected, bitmap.picture), 1) << nearDifference(expected, bitmap.picture, 1);
        EXPECT_LT(largestDeltaE(bitmap.profile, srgbCurveProfile), 0.5);
    }
}

INSTANTIATE_TEST_SUITE_P(Pictures, PngDeep, testing::ValuesIn(deepCases),
                         [](const testing::TestParamInfo<DeepCase>& param) { return param.param.name; });

// A 16-bit picture whose curve is near sRGB's is reduced as it is and tagged with its profile as it is.
TEST(PngDeepKept, NearCurvesAreReducedAsTheyAre)
{
    PluginLibrary plugin{KW_IFPNG_PATH};
    ASSERT_TRUE(plugin.loaded()) << plugin.error();
    const Bytes png = makePng({.colour = PngColour::Rgb, .bitDepth = 16});
    const Bytes profile = DisplayP3ProfileBytes();
    Decode decode;
    decodeFrom(plugin, SourceForm::Memory, withIccp(png, profile), decode);
    ASSERT_EQ(decode.result, KW_SPI_SUCCESS);
    const DecodedBitmap bitmap = readBitmap(decode.info, decode.bits);
    EXPECT_EQ(bitmap.picture, referencePng(png));
    EXPECT_EQ(bitmap.profile, profile);
}

// ---- Grey pictures with a curve -------------------------------------------------------------------------------

struct GreyCase
{
    const char* name;
    PngRecipe recipe;
    Chunks chunks;
    double gamma; // from sample to light
};

void PrintTo(const GreyCase& c, std::ostream* out)
{
    *out << c.name;
}

const GreyCase greyCases[] = {
    {"Grey8Gamma18", {.colour = PngColour::Grey}, {{"gAMA", gama(55556)}}, 1.8},
    {"Grey4Linear", {.colour = PngColour::Grey, .bitDepth = 4}, {{"gAMA", gama(100000)}}, 1.0},
    {"Grey16Linear", {.colour = PngColour::Grey, .bitDepth = 16}, {{"gAMA", gama(100000)}}, 1.0},
    {"GreyAlpha16Profile", {.colour = PngColour::GreyAlpha, .bitDepth = 16}, {{"iCCP", Bytes{}}}, 1.8},
    {"GreyTrnsCicpLinear", {.colour = PngColour::Grey, .trns = true}, {{"cICP", cicp(1, 8)}}, 1.0},
};

Bytes greyProfile(double gamma)
{
    cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
    const Bytes bytes = SavedProfile(cmsCreateGrayProfile(cmsD50_xyY(), curve));
    cmsFreeToneCurve(curve);
    return bytes;
}

class PngGreyCurve : public WithPngPlugin<GreyCase>
{
};

// The light of every level (composited over white first), encoded with the sRGB curve: an 8-bit grey picture,
// untagged.
TEST_P(PngGreyCurve, IsAppliedAndTheResultStaysGrey)
{
    const GreyCase& c = GetParam();
    const Chunks chunks = withProfile(c.chunks, greyProfile(c.gamma));
    const Bytes png = makePng(c.recipe);
    int width = 0, height = 0;
    const std::vector<std::uint16_t> rgba = pngRgba16(png, width, height);
    RgbPicture expected{width, height, {}};
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        const double light = std::pow(overWhite16(rgba[i], rgba[i + 3]) / 65535.0, c.gamma);
        expected.rgb.insert(expected.rgb.end(), 3, static_cast<std::uint8_t>(std::lround(255 * srgbEncoded(light))));
    }
    const Bytes none;
    expectDecodesNear(plugin, withChunks(png, chunks), expected, 1, 8, &none);
}

INSTANTIATE_TEST_SUITE_P(Pictures, PngGreyCurve, testing::ValuesIn(greyCases),
                         [](const testing::TestParamInfo<GreyCase>& param) { return param.param.name; });

// ---- HDR: PQ and HLG by cICP ------------------------------------------------------------------------------------

struct HdrCase
{
    const char* name;
    int transfer;
    PngRecipe recipe;
    Chunks light; // cLLi, mDCv
    double peak;  // what they say, cd/m2 (1000 without them)
};

void PrintTo(const HdrCase& c, std::ostream* out)
{
    *out << c.name;
}

Bytes masteringDisplay(double maximum)
{
    Bytes data(16, 0); // primaries and white, not read
    appendBigEndian32(data, static_cast<std::uint32_t>(maximum * 10000));
    appendBigEndian32(data, 50);
    return data;
}

Bytes contentLight(double maxCll)
{
    Bytes data;
    appendBigEndian32(data, static_cast<std::uint32_t>(maxCll * 10000));
    appendBigEndian32(data, 0);
    return data;
}

const HdrCase hdrCases[] = {
    {"Pq", 16, {.colour = PngColour::Rgb, .bitDepth = 16}, {}, 1000},
    {"PqMaxCll", 16, {.colour = PngColour::Rgb, .bitDepth = 16}, {{"cLLI", contentLight(4000)}}, 4000},
    {"PqMaxCllBeforeMastering",
     16,
     {.colour = PngColour::Rgb, .bitDepth = 16},
     {{"mDCV", masteringDisplay(600)}, {"cLLi", contentLight(4000)}},
     4000},
    {"PqMasteringAlpha", 16, {.colour = PngColour::Rgba, .bitDepth = 16}, {{"mDCv", masteringDisplay(600)}}, 600},
    {"PqEightBit", 16, {.colour = PngColour::Rgb}, {}, 1000},
    {"HlgInterlaced", 18, {.colour = PngColour::Rgb, .bitDepth = 16, .interlaced = true}, {}, 1000},
};

class PngHdr : public WithPngPlugin<HdrCase>
{
};

// BT.2020 PQ and HLG pictures (cICP) are tone-mapped as the test's own reference tone map does it (their content peak
// from cLLi, else mDCv, else 1000 cd/m2), composited over white, and tagged with BT.2020 and the sRGB curve.
TEST_P(PngHdr, IsToneMappedAndTagged)
{
    const HdrCase& c = GetParam();
    const Bytes png = makePng(c.recipe);
    int width = 0, height = 0;
    const std::vector<std::uint16_t> rgba = pngRgba16(png, width, height);
    HdrReference reference{c.transfer == 18, c.peak};
    RgbPicture expected{width, height, {}};
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        const auto mapped = reference.map({rgba[i] / 65535.0, rgba[i + 1] / 65535.0, rgba[i + 2] / 65535.0});
        const double alpha = std::lround(rgba[i + 3] / 257.0) / 255.0;
        for (const double v : mapped) {
            expected.rgb.push_back(static_cast<std::uint8_t>(std::lround(std::lround(v) * alpha + 255 * (1 - alpha))));
        }
    }
    Chunks chunks = c.light;
    chunks.emplace_back("cICP", cicp(9, c.transfer));
    const Bytes tagged = withChunks(png, chunks);
    for (const SourceForm form : {SourceForm::Memory, SourceForm::FileAfterJunk}) {
        SCOPED_TRACE(nameOf(form));
        Decode decode;
        decodeFrom(plugin, form, tagged, decode);
        ASSERT_EQ(decode.result, KW_SPI_SUCCESS);
        const DecodedBitmap bitmap = readBitmap(decode.info, decode.bits);
        ASSERT_EQ(bitmap.problem, "");
        EXPECT_LE(largestDifference(expected, bitmap.picture), 2) << nearDifference(expected, bitmap.picture, 2);
        EXPECT_LT(largestDeltaE(bitmap.profile, referenceProfile(bt2020, srgbDecoded)), 0.5);
    }
}

INSTANTIATE_TEST_SUITE_P(Pictures, PngHdr, testing::ValuesIn(hdrCases),
                         [](const testing::TestParamInfo<HdrCase>& param) { return param.param.name; });

} // namespace
} // namespace kw::test
