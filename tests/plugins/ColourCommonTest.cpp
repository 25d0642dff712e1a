// SPDX-License-Identifier: GPL-3.0-or-later
// The plug-ins' shared colour code on its own: bitmaps tagged with a profile (the V5 header), profiles made from
// code points and from PNG's gamma, the test for curves far from sRGB's, and the conversions at decoded depth, each
// against Little CMS's own unoptimised conversion of profiles the test makes from its own table.
#include "../../plugins/common/ColourConversion.h"
#include "../../plugins/common/ColourProfile.h"
#include "../../plugins/common/Dib.h"
#include "ColourChecks.h"
#include "DisplayP3.h"
#include "PluginTestSupport.h"

#include <lcms2.h>

#include <cmath>
#include <functional>

namespace kw::test {
namespace {

using plugin::ColourSpace;
using plugin::ColourTransform;
using plugin::Intent;
using plugin::PixelForm;

// A CMYK printer profile from Debian's packages (libgs-common).
constexpr const char* cmykProfilePath = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

// ---- Code points ----------------------------------------------------------------------------------------------

struct CodePointCase
{
    const char* name;
    int primaries;
    int transfer;
    std::array<double, 8> xy;
    std::function<double(double)> curve;
};

void PrintTo(const CodePointCase& c, std::ostream* out)
{
    *out << c.name;
}

double bt709Curve(double v)
{
    return v < 0.081 ? v / 4.5 : std::pow((v + 0.099) / 1.099, 1 / 0.45);
}

const CodePointCase codePointCases[] = {
    {"Bt709Linear", 1, 8, bt709, [](double v) { return v; }},
    {"Bt709Bt709Curve", 1, 1, bt709, bt709Curve},
    {"Bt601Curve", 1, 6, bt709, bt709Curve},
    {"Bt470M", 4, 4, {0.67, 0.33, 0.21, 0.71, 0.14, 0.08, 0.310, 0.316}, [](double v) { return std::pow(v, 2.2); }},
    {"Bt470Bg", 5, 5, {0.64, 0.33, 0.29, 0.60, 0.15, 0.06, 0.3127, 0.3290}, [](double v) { return std::pow(v, 2.8); }},
    {"Smpte170", 6, 6, {0.630, 0.340, 0.310, 0.595, 0.155, 0.070, 0.3127, 0.3290}, bt709Curve},
    {"Smpte240",
     7,
     7,
     {0.630, 0.340, 0.310, 0.595, 0.155, 0.070, 0.3127, 0.3290},
     [](double v) { return v < 0.0913 ? v / 4 : std::pow((v + 0.1115) / 1.1115, 1 / 0.45); }},
    {"Bt2020Srgb", 9, 13, bt2020, srgbDecoded},
    {"Bt2020Linear", 9, 8, bt2020, [](double v) { return v; }},
    {"Bt2020Curve12Bit", 9, 15, bt2020, bt709Curve},
    {"DciP3", 11, 13, {0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 0.314, 0.351}, srgbDecoded},
    {"DisplayP3", 12, 13, p3Primaries, srgbDecoded},
    {"DisplayP3Unspecified", 12, 2, p3Primaries, srgbDecoded},
    {"Ebu3213", 22, 13, {0.630, 0.340, 0.295, 0.605, 0.155, 0.077, 0.3127, 0.3290}, srgbDecoded},
    // PQ and HLG pictures are tone-mapped; their profile is the one of the result: the primaries, the sRGB curve.
    {"Bt2020Pq", 9, 16, bt2020, srgbDecoded},
    {"Bt2020Hlg", 9, 18, bt2020, srgbDecoded},
};

class CodePointProfile : public testing::TestWithParam<CodePointCase>
{
};

// The profile made from code points shows every test colour as the standard's primaries and curve do (within 0.5
// of a just noticeable difference; the reference's curve is a table of 4096 entries).
TEST_P(CodePointProfile, ShowsColoursAsTheStandardSays)
{
    const CodePointCase& c = GetParam();
    const Bytes made = plugin::profileFromCodePoints(c.primaries, c.transfer);
    ASSERT_FALSE(made.empty());
    EXPECT_EQ(plugin::kindOf(made), plugin::ProfileKind::Rgb);
    EXPECT_LT(largestDeltaE(made, referenceProfile(c.xy, c.curve)), 0.5);
}

INSTANTIATE_TEST_SUITE_P(Standards, CodePointProfile, testing::ValuesIn(codePointCases),
                         [](const testing::TestParamInfo<CodePointCase>& param) { return param.param.name; });

// Code points that mean sRGB, and primaries without a definition, give no profile: the picture is sRGB.
TEST(CodePoints, SrgbAndUnknownGiveNoProfile)
{
    const std::pair<int, int> none[] = {{1, 13}, {2, 2}, {1, 2}, {2, 13}, {1, 16}, {1, 18}, {0, 8}, {3, 8}, {99, 13}};
    for (const auto& [primaries, transfer] : none) {
        EXPECT_TRUE(plugin::profileFromCodePoints(primaries, transfer).empty()) << primaries << "/" << transfer;
    }
    // Unspecified and unknown curves count as sRGB's.
    EXPECT_LT(largestDeltaE(plugin::profileFromCodePoints(9, 2), plugin::profileFromCodePoints(9, 13)), 0.01);
    EXPECT_LT(largestDeltaE(plugin::profileFromCodePoints(9, 99), plugin::profileFromCodePoints(9, 13)), 0.01);
    EXPECT_TRUE(plugin::isHdr(plugin::transferOf(16)));
    EXPECT_TRUE(plugin::isHdr(plugin::transferOf(18)));
    EXPECT_FALSE(plugin::isHdr(plugin::transferOf(8)));
}

// CIE XYZ as primaries (SMPTE ST 428): the samples are X, Y and Z relative to the equal-energy white.
TEST(CodePoints, XyzPrimariesMapTheAxes)
{
    const Bytes made = plugin::profileFromCodePoints(10, 8);
    ASSERT_FALSE(made.empty());
    cmsHPROFILE profile = openProfile(made);
    cmsHPROFILE xyz = cmsCreateXYZProfile();
    cmsHTRANSFORM transform =
        cmsCreateTransform(profile, TYPE_RGB_DBL, xyz, TYPE_XYZ_DBL, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
    ASSERT_NE(transform, nullptr);
    const double white[3] = {1, 1, 1};
    const double yOnly[3] = {0, 1, 0};
    cmsCIEXYZ out = {};
    cmsDoTransform(transform, white, &out, 1);
    EXPECT_NEAR(out.X, cmsD50_XYZ()->X, 1e-3); // the white is white
    EXPECT_NEAR(out.Y, 1.0, 1e-3);
    cmsDoTransform(transform, yOnly, &out, 1);
    EXPECT_NEAR(out.Y, 1.0, 0.02); // Y carries the light
    cmsDeleteTransform(transform);
    cmsCloseProfile(xyz);
    cmsCloseProfile(profile);
}

// ---- Curves far from sRGB's ----------------------------------------------------------------------------------

TEST(FarCurve, LinearAndFlatGammasAreFarSrgbLikeCurvesAreNot)
{
    const plugin::Primaries rec709 = plugin::bt709Primaries;
    const std::pair<const char*, std::pair<Bytes, bool>> cases[] = {
        {"linear", {plugin::profileForGamma(rec709, 1.0), true}},
        {"gamma 1.4", {plugin::profileForGamma(rec709, 1 / 1.4), true}},
        {"gamma 1.6", {plugin::profileForGamma(rec709, 1 / 1.6), true}},
        {"gamma 1.8", {plugin::profileForGamma(rec709, 1 / 1.8), false}},
        {"gamma 2.2", {plugin::profileForGamma(rec709, 1 / 2.2), false}},
        {"gamma 2.8", {plugin::profileFromCodePoints(9, 5), false}},
        {"BT.709 curve", {plugin::profileFromCodePoints(9, 1), false}},
        {"sRGB", {SavedProfile(cmsCreate_sRGBProfile()), false}},
        {"Display P3", {DisplayP3ProfileBytes(), false}},
        {"linear named sRGB", {LinearNamedSrgbProfile(), true}},
        {"linear BT.2020 from code points", {plugin::profileFromCodePoints(9, 8), true}},
        {"grey linear", {plugin::greyProfileForGamma(1.0), true}},
        {"grey gamma 1.8", {plugin::greyProfileForGamma(1 / 1.8), false}},
        {"not a profile", {Bytes(300, 0x41), false}},
        {"empty", {Bytes{}, false}},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(plugin::curveFarFromSrgb(expected.first), expected.second) << name;
    }
}

// The same primaries with the sRGB curve: pure colours land where the source's do, and a value v shows the light
// sRGB gives it.
TEST(FarCurve, WithSrgbCurveKeepsThePrimaries)
{
    const Bytes linearP3 = referenceProfile(p3Primaries, [](double v) { return v; });
    const Bytes converted = plugin::withSrgbCurve(linearP3);
    ASSERT_FALSE(converted.empty());
    EXPECT_FALSE(plugin::curveFarFromSrgb(converted));
    EXPECT_LT(largestDeltaE(converted, referenceProfile(p3Primaries, srgbDecoded)), 0.5);
    EXPECT_TRUE(plugin::withSrgbCurve(plugin::greyProfileForGamma(1.0)).empty()) << "grey has no primaries";
    EXPECT_TRUE(plugin::withSrgbCurve(Bytes(200, 7)).empty());
}

TEST(ProfileKinds, AreReadFromTheContent)
{
    EXPECT_EQ(plugin::kindOf(DisplayP3ProfileBytes()), plugin::ProfileKind::Rgb);
    EXPECT_EQ(plugin::kindOf(plugin::greyProfileForGamma(0.45)), plugin::ProfileKind::Grey);
    EXPECT_EQ(plugin::kindOf(SavedProfile(cmsCreateLab4Profile(nullptr))), plugin::ProfileKind::Unusable)
        << "an abstract profile";
    EXPECT_EQ(plugin::kindOf(ReadFile(cmykProfilePath)), plugin::ProfileKind::Cmyk);
    EXPECT_EQ(plugin::kindOf(Bytes(500, 1)), plugin::ProfileKind::Unusable);
    EXPECT_EQ(plugin::kindOf(Bytes{}), plugin::ProfileKind::Unusable);
}

// ---- Conversions at decoded depth -------------------------------------------------------------------------------

// 16-bit linear samples reach 8 bits once, through the sRGB curve: every output within one level of the exact
// value, where reducing first and converting after is many levels off in the shadows.
TEST(DeepConversion, LinearSixteenBitsAreReducedOnce)
{
    const Bytes linear = plugin::profileFromCodePoints(9, 8);
    plugin::DeepRgb deep = plugin::deepRgb(linear, PixelForm::Rgb16, PixelForm::Bgr8);
    ASSERT_TRUE(deep.transform.active());
    EXPECT_LT(largestDeltaE(deep.tag, plugin::profileFromCodePoints(9, 13)), 0.5) << "tagged BT.2020 sRGB-curve";
    std::vector<std::uint16_t> samples;
    for (int v = 0; v < 65536; v += 97) {
        samples.insert(samples.end(), {static_cast<std::uint16_t>(v), static_cast<std::uint16_t>(v),
                                       static_cast<std::uint16_t>(65535 - v)});
    }
    const std::size_t count = samples.size() / 3;
    Bytes bgr(count * 3);
    deep.transform.convert(samples.data(), bgr.data(), static_cast<std::int64_t>(count));
    int worst = 0;
    for (std::size_t i = 0; i < count; ++i) {
        for (int c = 0; c < 3; ++c) {
            const double exact = 255 * srgbEncoded(samples[i * 3 + c] / 65535.0);
            worst = std::max(worst, static_cast<int>(std::ceil(std::abs(bgr[i * 3 + 2 - c] - exact) - 0.5)));
        }
    }
    EXPECT_LE(worst, 1);
}

TEST(DeepConversion, NearCurvesAreKeptAsTheyAre)
{
    const Bytes profile = DisplayP3ProfileBytes();
    const plugin::DeepRgb deep = plugin::deepRgb(profile, PixelForm::Rgb16, PixelForm::Bgr8);
    EXPECT_FALSE(deep.transform.active());
    EXPECT_EQ(deep.tag, profile);
    const plugin::DeepRgb none = plugin::deepRgb({}, PixelForm::Rgb16, PixelForm::Bgr8);
    EXPECT_FALSE(none.transform.active());
    EXPECT_TRUE(none.tag.empty());
}

// A gamma 1.8 grey profile's levels become sRGB grey levels: the light each level means, encoded with sRGB's curve.
TEST(DeepConversion, GreyProfilesGiveSrgbGreyLevels)
{
    const Bytes profile = plugin::greyProfileForGamma(1 / 1.8);
    const Bytes eight = plugin::greyLevelsToSrgb(profile, 8);
    const Bytes sixteen = plugin::greyLevelsToSrgb(profile, 16);
    ASSERT_EQ(eight.size(), 256u);
    ASSERT_EQ(sixteen.size(), 65536u);
    for (int i = 0; i < 256; ++i) {
        EXPECT_NEAR(eight[i], 255 * srgbEncoded(std::pow(i / 255.0, 1.8)), 0.5 + 1e-9) << i;
    }
    for (int i = 0; i < 65536; i += 13) {
        EXPECT_NEAR(sixteen[i], 255 * srgbEncoded(std::pow(i / 65535.0, 1.8)), 0.5 + 1e-3) << i;
    }
    EXPECT_TRUE(plugin::greyLevelsToSrgb(DisplayP3ProfileBytes(), 8).empty()) << "an RGB profile";
    EXPECT_TRUE(plugin::greyLevelsToSrgb(profile, 12).empty());
}

// CIE L*a*b* to sRGB: white is white (no cast from the D50 white), mid grey is sRGB's mid grey, and a colour lands
// where Little CMS puts it.
TEST(DeepConversion, LabBecomesSrgb)
{
    const ColourTransform lab = ColourTransform::make(ColourSpace::lab(0.3457, 0.3585), PixelForm::LabDouble,
                                                      ColourSpace::srgb(), PixelForm::Bgr8, Intent::Perceptual);
    ASSERT_TRUE(lab.active());
    const double colours[3][3] = {{100, 0, 0}, {50, 0, 0}, {60, 40, -30}};
    std::uint8_t bgr[9] = {};
    lab.convert(colours, bgr, 3);
    EXPECT_EQ(std::vector<int>(bgr, bgr + 3), (std::vector<int>{255, 255, 255}));
    EXPECT_NEAR(bgr[3], 119, 1);
    EXPECT_NEAR(bgr[4], 119, 1);
    EXPECT_NEAR(bgr[5], 119, 1);
    EXPECT_GT(bgr[8], bgr[7]) << "a* > 0 reads reddish";
    EXPECT_GT(bgr[6], bgr[7]) << "b* < 0 reads bluish";
}

// ---- Tagged bitmaps ---------------------------------------------------------------------------------------------

// Hands the Dib's blocks over and reads them back as a host does.
DecodedBitmap handedOver(plugin::Dib& dib)
{
    kw_spi_handle info = nullptr;
    kw_spi_handle bits = nullptr;
    dib.release(&info, &bits);
    DecodedBitmap bitmap = readBitmap(info, bits);
    kw_spi_free(info);
    kw_spi_free(bits);
    return bitmap;
}

void fill(plugin::Dib& dib)
{
    for (std::int64_t y = 0; y < dib.height(); ++y) {
        for (std::int64_t x = 0; x < dib.stride(); ++x) {
            dib.row(y)[x] = static_cast<std::uint8_t>(x + 3 * y);
        }
        dib.finishRow(y);
    }
}

// A profile set before or after the blocks are made, on 8-bit and 24-bit bitmaps, arrives as the V5 header's
// profile after the colour table, with the colour table and the pixels as they were; none (or one taken away, or
// one larger than a host takes) is the 40-byte header.
TEST(TaggedDib, CarriesItsProfileInTheV5Header)
{
    const Bytes profile = DisplayP3ProfileBytes();
    for (const int bitCount : {8, 24}) {
        SCOPED_TRACE("bits " + std::to_string(bitCount));
        plugin::Dib untagged;
        ASSERT_EQ(untagged.create(5, 3, bitCount), KW_SPI_SUCCESS);
        fill(untagged);
        const DecodedBitmap plain = handedOver(untagged);
        ASSERT_EQ(plain.problem, "");
        EXPECT_TRUE(plain.profile.empty());
        for (const bool before : {true, false}) {
            SCOPED_TRACE(before ? "set before" : "set after");
            plugin::Dib dib;
            if (before) {
                ASSERT_EQ(dib.setProfile(profile), KW_SPI_SUCCESS);
            }
            ASSERT_EQ(dib.create(5, 3, bitCount), KW_SPI_SUCCESS);
            if (bitCount == 8) {
                for (int i = 0; i < 256; ++i) {
                    dib.colours()[i] = {static_cast<std::uint8_t>(i), 0, static_cast<std::uint8_t>(255 - i), 0};
                }
            }
            fill(dib);
            if (!before) {
                ASSERT_EQ(dib.setProfile(profile), KW_SPI_SUCCESS);
            }
            const DecodedBitmap tagged = handedOver(dib);
            ASSERT_EQ(tagged.problem, "");
            EXPECT_EQ(tagged.profile, profile);
            if (bitCount == 8) {
                EXPECT_EQ(tagged.picture.rgb[0], 255 - 0); // index 0: red 255 - 0
                EXPECT_EQ(tagged.picture.rgb[3 * 4 + 2], 4) << "index 4's blue";
            } else {
                EXPECT_EQ(tagged.picture, plain.picture);
            }
        }
    }
    plugin::Dib cleared;
    ASSERT_EQ(cleared.create(2, 2, 24), KW_SPI_SUCCESS);
    fill(cleared);
    ASSERT_EQ(cleared.setProfile(profile), KW_SPI_SUCCESS);
    ASSERT_EQ(cleared.setProfile(nullptr, 0), KW_SPI_SUCCESS);
    EXPECT_TRUE(handedOver(cleared).profile.empty());
    plugin::Dib oversized;
    ASSERT_EQ(oversized.setProfile(Bytes((std::size_t{4} << 20) + 1, 9)), KW_SPI_SUCCESS);
    ASSERT_EQ(oversized.create(2, 2, 24), KW_SPI_SUCCESS);
    fill(oversized);
    const DecodedBitmap big = handedOver(oversized);
    EXPECT_EQ(big.problem, "");
    EXPECT_TRUE(big.profile.empty());
}

} // namespace
} // namespace kw::test
