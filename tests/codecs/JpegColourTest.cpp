// SPDX-License-Identifier: GPL-3.0-or-later
// The JPEG codec and colour profiles: the APP2 "ICC_PROFILE" markers read and written, CMYK and grey files
// converted through their profiles.
#include "codecs/ColourManagement.h"
#include "codecs/JpegCodec.h"

#include "EncodedJpeg.h"
#include "JpegSamples.h"
#include "support/TestProfiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace kw {
namespace {

using test::ProfileBytes;

TABitmap Decoded(const std::vector<std::uint8_t>& bytes)
{
    TABitmap picture;
    std::string error;
    EXPECT_TRUE(DecodeUprightJpeg(bytes.data(), bytes.size(), picture, &error)) << error;
    return picture;
}

std::vector<std::uint8_t> Encoded(const TABitmap& picture, const ColourProfile& profile)
{
    EncodeOptions options;
    options.profile = profile;
    return test::EncodedJpeg(picture, options);
}

TABitmap Gradient(int w, int h)
{
    TABitmap picture(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            picture.SetPixel(x, y,
                             static_cast<std::uint32_t>(x * 255 / (w - 1)) << 16 |
                                 static_cast<std::uint32_t>(y * 255 / (h - 1)) << 8 | 0x40);
    return picture;
}

bool HasIccMarker(const std::vector<std::uint8_t>& bytes)
{
    const char tag[] = "ICC_PROFILE";
    return std::search(bytes.begin(), bytes.end(), tag, tag + sizeof tag - 1) != bytes.end();
}

// A Display P3 profile grown beyond one APP2 marker (65,519 bytes of profile each) by a long description.
ProfileBytes LargeProfile()
{
    const ProfileBytes p3 = test::DisplayP3Profile();
    cmsHPROFILE profile = cmsOpenProfileFromMem(p3.data(), static_cast<cmsUInt32Number>(p3.size()));
    test::Describe(profile, std::string(150000, 'x'));
    return test::SavedProfile(profile);
}

// A result written with a profile carries it, in as many markers as it takes, and reads back with it; the
// pixels are what the same file without the profile holds; and without a profile the file has no marker.
TEST(JpegColour, TheProfileIsWrittenAndReadBackWithThePixelsUntouched)
{
    const TABitmap picture = Gradient(40, 24);
    const std::vector<std::uint8_t> untagged = Encoded(picture, {});
    EXPECT_FALSE(HasIccMarker(untagged));
    const TABitmap plain = Decoded(untagged);
    EXPECT_TRUE(plain.Profile().Empty());
    for (const ProfileBytes& bytes : {test::DisplayP3Profile(), LargeProfile()}) {
        const ColourProfile profile(bytes);
        const std::vector<std::uint8_t> tagged = Encoded(picture, profile);
        const TABitmap read = Decoded(tagged);
        EXPECT_EQ(read.Profile(), profile) << bytes.size();
        ASSERT_EQ(read.PixelCount(), plain.PixelCount());
        EXPECT_TRUE(std::equal(read.Bits(), read.Bits() + read.PixelCount(), plain.Bits()));
    }
    EXPECT_GT(LargeProfile().size(), 2u * 65519u);
}

// What a colour file keeps of the profile that another program wrote: an RGB profile as it is; an sRGB
// one under another name, a grey one, a CMYK one and a broken one not at all.
TEST(JpegColour, AColourFileKeepsOnlyAnRgbProfileOtherThanSrgb)
{
    struct Case
    {
        const char* name;
        ProfileBytes icc;
        bool kept;
    };
    ProfileBytes broken = test::DisplayP3Profile();
    broken.resize(broken.size() / 2);
    const Case cases[] = {{"DisplayP3", test::DisplayP3Profile(), true},
                          {"LinearNamedSrgb", test::LinearNamedSrgbProfile(), true},
                          {"SrgbUnderAnotherName", test::SrgbUnderAnotherName(), false},
                          {"Grey", test::GreyProfile(1.8), false},
                          {"Cmyk", test::CmykProfile(), false},
                          {"CutShort", broken, false}};
    for (const Case& c : cases) {
        const auto bytes = test::WriteJpeg({.width = 24, .height = 16, .icc = c.icc}, test::RgbSamples(24, 16));
        const TABitmap read = Decoded(bytes);
        EXPECT_EQ(read.Profile(), c.kept ? ColourProfile(c.icc) : ColourProfile()) << c.name;
    }
}

// The EXIF orientation turns the picture upright; the profile stays with it.
TEST(JpegColour, AnUprightTurnKeepsTheProfile)
{
    const ColourProfile p3(test::DisplayP3Profile());
    const std::vector<std::uint8_t> file = test::WithSegment(Encoded(Gradient(16, 8), p3), test::ExifSegment(6, false));
    const TABitmap read = Decoded(file);
    EXPECT_EQ(read.Width(), 8);
    EXPECT_EQ(read.Profile(), p3);
}

// Flat patches of C, M, Y, K (each 16 x 16), stored as the sample's colour space says.
struct CmykCase
{
    const char* name;
    J_COLOR_SPACE stored;
    bool adobeMarker; // Adobe's files store the inks inverted: 255 = no ink
};

void PrintTo(const CmykCase& c, std::ostream* os)
{
    *os << c.name;
}

class CmykJpeg : public testing::TestWithParam<CmykCase>
{
};

constexpr std::uint8_t kInks[4][4] = {{0, 0, 0, 0}, {255, 0, 0, 0}, {0, 128, 255, 64}, {50, 100, 150, 200}};

// A CMYK file with a CMYK profile becomes the colours Little CMS gives its inks, and carries no profile.
TEST_P(CmykJpeg, IsConvertedThroughItsProfile)
{
    const CmykCase& c = GetParam();
    std::vector<std::uint8_t> samples;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            for (const std::uint8_t ink : kInks[(y / 16) * 2 + x / 16])
                samples.push_back(c.adobeMarker ? static_cast<std::uint8_t>(255 - ink) : ink);
    const ProfileBytes profile = test::CmykProfile();
    const auto bytes = test::WriteJpeg({.width = 32,
                                        .height = 32,
                                        .input = JCS_CMYK,
                                        .stored = c.stored,
                                        .adobeMarker = c.adobeMarker,
                                        .quality = 100,
                                        .icc = profile},
                                       samples);
    const TABitmap picture = Decoded(bytes);
    EXPECT_TRUE(picture.Profile().Empty());
    const std::vector<std::uint8_t> inks(&kInks[0][0], &kInks[0][0] + 16);
    const std::vector<std::uint8_t> expected = test::ReferenceConvert(profile, TYPE_CMYK_DBL, inks, {}, TYPE_RGB_DBL);
    for (int patch = 0; patch < 4; ++patch) {
        const std::uint32_t p = picture.Pixel((patch % 2) * 16 + 8, (patch / 2) * 16 + 8);
        for (int channel = 0; channel < 3; ++channel)
            EXPECT_NEAR(static_cast<int>(p >> (16 - 8 * channel) & 0xFF), expected[3 * patch + channel], 3)
                << "patch " << patch << " channel " << channel;
    }
}

INSTANTIATE_TEST_SUITE_P(JpegColour, CmykJpeg,
                         testing::Values(CmykCase{"AdobeCmyk", JCS_CMYK, true}, CmykCase{"PlainCmyk", JCS_CMYK, false},
                                         CmykCase{"AdobeYcck", JCS_YCCK, true}),
                         [](const testing::TestParamInfo<CmykCase>& p) { return std::string(p.param.name); });

// A grey file with a grey profile stays grey, each of its grey levels taken through the profile's curve.
TEST(JpegColour, AGreyFileTakesTheCurveOfItsGreyProfileAndStaysGrey)
{
    std::vector<std::uint8_t> ramp;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 256; ++x)
            ramp.push_back(static_cast<std::uint8_t>(x));
    const ProfileBytes grey = test::GreyProfile(1.8);
    const test::JpegSample sample{.width = 256, .height = 8, .input = JCS_GRAYSCALE, .stored = JCS_GRAYSCALE};
    test::JpegSample tagged = sample;
    tagged.icc = grey;
    const TABitmap plain = Decoded(test::WriteJpeg(sample, ramp));
    const TABitmap managed = Decoded(test::WriteJpeg(tagged, ramp));
    EXPECT_TRUE(managed.Profile().Empty());
    std::vector<std::uint8_t> levels;
    for (std::size_t i = 0; i < plain.PixelCount(); ++i)
        levels.push_back(static_cast<std::uint8_t>(plain.Bits()[i]));
    const std::vector<std::uint8_t> expected = test::ReferenceConvert(grey, TYPE_GRAY_DBL, levels, {}, TYPE_RGB_DBL);
    for (std::size_t i = 0; i < managed.PixelCount(); ++i) {
        const std::uint32_t p = managed.Bits()[i] & 0xFFFFFF;
        ASSERT_EQ(p, (p & 0xFF) * 0x010101u) << i; // grey
        ASSERT_LE(std::abs(static_cast<int>(p & 0xFF) - expected[3 * i + 1]), 1) << i;
    }
    // Gamma 1.8 shows lighter than sRGB's curve: the middle of the ramp has moved up.
    EXPECT_GT(managed.Pixel(128, 4) & 0xFF, plain.Pixel(128, 4) & 0xFF);
}

} // namespace
} // namespace kw
