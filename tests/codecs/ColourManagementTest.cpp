// SPDX-License-Identifier: GPL-3.0-or-later
#include "codecs/ColourManagement.h"

#include "support/TestProfiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace kw {
namespace {

using test::ProfileBytes;
using test::ReferenceConvert;

// Checks how colour profiles are judged and how pixels move between a profile and sRGB. Each test
// builds profile bytes with a maker, wraps them here and hands them to the code under test; the
// result is held against Little CMS's conversion, with one level of difference allowed per
// channel, or against the program's own single-pixel conversion, where it must match exactly.
// Pixel words hold red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7. Converters work in
// place in these tests, so a copy of the input is kept wherever it is needed for the comparison.
ColourProfile Profile(const ProfileBytes& bytes)
{
    return ColourProfile(bytes);
}

// What the program should make of one profile.
struct ProfileCase
{
    const char* name;
    // A function and not the bytes, so that a profile is built only when its test runs, and can be
    // built a second time as separate, equal bytes.
    std::function<ProfileBytes()> make;
    bool srgb;        // IsSrgbProfile
    // False for two unlike reasons: the profile is sRGB already and so not worth keeping, or it
    // cannot be used at all. No case has both srgb and kept set.
    bool kept;        // NormalisedProfile keeps it
    bool grey;        // IsGreyProfile
    bool destination; // CanBeDestination
};

// GoogleTest finds this by argument lookup; without it a failing case would be printed as the raw
// bytes of the struct.
void PrintTo(const ProfileCase& c, std::ostream* os)
{
    *os << c.name;
}

class Profiles : public testing::TestWithParam<ProfileCase>
{
};

TEST_P(Profiles, AreJudgedByTheirContent)
{
    const ProfileCase& c = GetParam();
    const ColourProfile profile = Profile(c.make());
    EXPECT_EQ(IsSrgbProfile(profile), c.srgb);
    // A profile that is not kept must come back as the empty one, which the rest of the program
    // takes as sRGB.
    EXPECT_EQ(NormalisedProfile(profile), c.kept ? profile : ColourProfile());
    EXPECT_EQ(IsGreyProfile(profile), c.grey);
    EXPECT_EQ(CanBeDestination(profile), c.destination);
    // Asked again (the facts are kept for profiles seen recently), the answers stay the same.
    EXPECT_EQ(IsSrgbProfile(ColourProfile(c.make())), c.srgb);
}

ProfileBytes Garbage()
{
    ProfileBytes bytes = test::DisplayP3Profile();
    // XOR with a nonzero value changes every byte it touches. Byte 0, the top of the size field in
    // an ICC header, is among them, while the length of the data stays that of the real profile.
    for (std::size_t i = 0; i < bytes.size(); i += 7)
        bytes[i] ^= 0x5A;
    return bytes;
}

// A real profile followed by more bytes than the program takes.
ProfileBytes Oversized()
{
    ProfileBytes bytes = test::DisplayP3Profile();
    // One byte past the limit. The front is still the profile that the DisplayP3 case accepts, so
    // the length is what gets it refused.
    bytes.resize(kMaxColourProfileBytes + 1, 0);
    return bytes;
}

// Several cases work as pairs. SrgbUnderAnotherName and LinearNamedSrgb show that the name decides
// nothing; the two lookup table cases differ only in whether colours can be converted into the
// profile; the two grey ones differ in their curve, and the one with sRGB's curve counts as sRGB
// while still being grey.
INSTANTIATE_TEST_SUITE_P(
    Kinds, Profiles,
    testing::Values(ProfileCase{"None", [] { return ProfileBytes(); }, true, false, false, true},
                    ProfileCase{"SrgbUnderAnotherName", test::SrgbUnderAnotherName, true, false, false, true},
                    ProfileCase{"LinearNamedSrgb", test::LinearNamedSrgbProfile, false, true, false, true},
                    ProfileCase{"DisplayP3", test::DisplayP3Profile, false, true, false, true},
                    ProfileCase{"Bt2020", test::Bt2020Profile, false, true, false, true},
                    ProfileCase{"ProPhoto", test::ProPhotoProfile, false, true, false, true},
                    ProfileCase{"InputOnlyLookupTables", test::InputOnlyP3Profile, false, true, false, false},
                    ProfileCase{"LookupTablesBothWays", test::LutP3Profile, false, true, false, true},
                    ProfileCase{"GreyGamma18", [] { return test::GreyProfile(1.8); }, false, true, true, true},
                    ProfileCase{"GreyWithSrgbCurve", [] { return test::GreyProfile(0); }, true, false, true, true},
                    ProfileCase{"Cmyk", test::CmykProfile, false, false, false, false},
                    ProfileCase{"Lab", test::LabProfile, false, false, false, false},
                    ProfileCase{"Unreadable", Garbage, false, false, false, false},
                    ProfileCase{"LargerThan4MiB", Oversized, false, false, false, false}),
    [](const testing::TestParamInfo<ProfileCase>& p) { return std::string(p.param.name); });

// Test colours as pixel words, and as R, G, B bytes for Little CMS.
const std::vector<std::uint32_t> kColours = {0x000000, 0xFFFFFF, 0x808080, 0xFF0000, 0x00FF00, 0x0000FF,
                                             0x102030, 0xC08040, 0x7FD0E0, 0xE03C28, 0x3A7B1F, 0x050A03};

// The casts drop the higher bits, so 0xC08040 gives C0, 80, 40 and anything in the fourth byte is
// lost.
std::vector<std::uint8_t> RgbBytes(const std::vector<std::uint32_t>& pixels)
{
    std::vector<std::uint8_t> bytes;
    for (const std::uint32_t p : pixels)
        bytes.insert(bytes.end(), {static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8),
                                   static_cast<std::uint8_t>(p)});
    return bytes;
}

// The largest difference over the three colour channels: 0x102030 against 0x112E30 gives 14, from
// green. The fourth byte is not compared, so a caller that cares about it must check it
// separately. The casts to int come before the subtraction because unsigned values would wrap when
// b is the larger.
int ChannelDistance(std::uint32_t a, std::uint32_t b)
{
    int worst = 0;
    for (int shift = 0; shift < 24; shift += 8)
        worst =
            std::max(worst, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
    return worst;
}

// The pixels converted to sRGB agree with Little CMS's own unoptimised conversion within a level, the
// fourth byte kept, for every kind of RGB profile a picture may keep.
TEST(SrgbConverter, AgreesWithLittleCmsWithinALevel)
{
    for (const auto& make : {test::DisplayP3Profile, test::Bt2020Profile, test::ProPhotoProfile,
                             test::LinearNamedSrgbProfile, test::InputOnlyP3Profile, test::LutP3Profile}) {
        const ProfileBytes bytes = make();
        const std::vector<std::uint8_t> expected =
            ReferenceConvert(bytes, TYPE_RGB_DBL, RgbBytes(kColours), {}, TYPE_RGB_DBL);
        // The index goes into the top byte, a different value for each pixel, so a fourth byte
        // that is cleared or moved shows up below.
        std::vector<std::uint32_t> pixels;
        for (std::size_t i = 0; i < kColours.size(); ++i)
            pixels.push_back(kColours[i] | static_cast<std::uint32_t>(i) << 24);
        const SrgbConverter converter(Profile(bytes));
        // The size is printed because nothing else in the message tells which profile of the loop
        // failed.
        ASSERT_FALSE(converter.IsIdentity()) << bytes.size();
        converter.Convert(pixels.data(), pixels.data(), pixels.size());
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            // The reference gives three bytes for each colour, so colour i starts at 3 * i.
            const std::uint32_t want =
                std::uint32_t{expected[3 * i]} << 16 | std::uint32_t{expected[3 * i + 1]} << 8 | expected[3 * i + 2];
            EXPECT_LE(ChannelDistance(pixels[i], want), 1) << std::hex << kColours[i];
            EXPECT_EQ(pixels[i] >> 24, i);
        }
    }
}

TEST(SrgbConverter, LeavesSrgbAndUnreadableProfilesAlone)
{
    // The garbage profile is not judged to be sRGB in the table above, yet its converter is an
    // identity too: IsIdentity means that pixels stay as they are, not that they are known to be
    // sRGB.
    for (const ProfileBytes& bytes : {ProfileBytes(), test::SrgbUnderAnotherName(), Garbage()})
        EXPECT_TRUE(SrgbConverter(Profile(bytes)).IsIdentity());
}

// A grey profile's curve is applied to each channel: grey stays grey, at Little CMS's grey.
TEST(SrgbConverter, TakesGreyLevelsThroughAGreyProfilesCurve)
{
    const ProfileBytes grey = test::GreyProfile(1.8);
    std::vector<std::uint8_t> levels(256);
    // The counter is an int because a byte would wrap from 255 to 0 and the loop would not end.
    for (int v = 0; v < 256; ++v)
        levels[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(v);
    const std::vector<std::uint8_t> expected = ReferenceConvert(grey, TYPE_GRAY_DBL, levels, {}, TYPE_RGB_DBL);
    const std::optional<std::array<std::uint8_t, 256>> table = GreyToSrgbTable(Profile(grey));
    // Must stop the test here, since the table is dereferenced below.
    ASSERT_TRUE(table);
    const SrgbConverter converter(Profile(grey));
    for (std::uint32_t v = 0; v < 256; ++v) {
        EXPECT_LE(std::abs(static_cast<int>((*table)[v]) - expected[3 * v + 1]), 1) << v;
        std::uint32_t pixel = v << 16 | v << 8 | v;
        converter.Convert(&pixel, &pixel, 1);
        // The multiplication copies one level into all three channels, 0x80 becoming 0x808080.
        // Table and converter must agree exactly; only the comparison with Little CMS has a
        // tolerance.
        EXPECT_EQ(pixel, std::uint32_t{(*table)[v]} * 0x010101u) << v;
    }
    // Gamma 1.8 is lighter than sRGB's curve in the middle: the table is no identity.
    EXPECT_GT((*table)[128], 128);
    // An RGB profile has no single grey curve, so there is no table to give.
    EXPECT_FALSE(GreyToSrgbTable(Profile(test::DisplayP3Profile())));
}

// The colour chosen in sRGB, put into a wide-gamut picture's colours and shown converted back, is the
// chosen colour within a level.
TEST(ColourInProfile, ComesBackAsTheChosenColour)
{
    for (const auto& make : {test::DisplayP3Profile, test::Bt2020Profile, test::ProPhotoProfile}) {
        const ColourProfile profile = Profile(make());
        const SrgbConverter back(profile);
        for (const std::uint32_t pixel : kColours) {
            // TColor holds red in the low byte and blue in bits 16 to 23, so the outer channels
            // change places: pixel 0xC08040 becomes 0x4080C0.
            const TColor chosen = static_cast<TColor>((pixel & 0xFF) << 16 | (pixel & 0xFF00) | (pixel >> 16 & 0xFF));
            const TColor inPicture = ColourInProfile(chosen, profile);
            std::uint32_t shown = ColorToPixel(inPicture);
            back.Convert(&shown, &shown, 1);
            // This would also hold if neither direction changed anything; the inequality after the
            // loop rules that out.
            EXPECT_LE(ChannelDistance(shown, pixel), 1) << std::hex << pixel;
        }
        // Wide gamuts need smaller numbers for sRGB's saturated colours.
        EXPECT_NE(ColourInProfile(0x00FF00, profile), 0x00FF00);
    }
}

TEST(ColourInProfile, IsTheColourItselfWithoutAConvertibleProfile)
{
    // The input-only profile can be converted to sRGB but not from it, so the colour has to stay.
    // The three channels of 0x123456 differ, so swapped channels would be noticed too.
    for (const ProfileBytes& bytes : {ProfileBytes(), test::SrgbUnderAnotherName(), test::InputOnlyP3Profile()})
        EXPECT_EQ(ColourInProfile(0x123456, Profile(bytes)), 0x123456);
}

// Red follows the column, green the row and blue both, so a pixel taken from a neighbouring row or
// column is noticed. The masks wrap the values: column 40 gives 280 & 0xFF = 24.
TABitmap Ramp(int width, int height, const ColourProfile& profile)
{
    TABitmap picture(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.SetPixel(x, y,
                             static_cast<std::uint32_t>((x * 7) & 0xFF) << 16 |
                                 static_cast<std::uint32_t>((y * 3) & 0xFF) << 8 |
                                 static_cast<std::uint32_t>((x + y) & 0xFF));
    picture.SetProfile(profile);
    return picture;
}

// A large picture converts in bands on several threads, to what the conversion of each pixel gives.
TEST(ConvertToSrgb, ConvertsEveryPixelAndLeavesNoProfile)
{
    const ColourProfile p3 = Profile(test::DisplayP3Profile());
    TABitmap picture = Ramp(1200, 700, p3);
    const TABitmap original = picture;
    ConvertToSrgb(picture);
    // The pixels are sRGB now; a profile left behind would have them converted a second time.
    EXPECT_TRUE(picture.Profile().Empty());
    const SrgbConverter converter(p3);
    // Samples 19 rows and 93 columns, with steps that do not line up with round band heights.
    for (int y = 0; y < picture.Height(); y += 37)
        for (int x = 0; x < picture.Width(); x += 13) {
            std::uint32_t expected = original.Pixel(x, y);
            converter.Convert(&expected, &expected, 1);
            ASSERT_EQ(picture.Pixel(x, y), expected) << x << ", " << y;
        }
}

TEST(SrgbRowProducer, ConvertsTheRowsOfATaggedPictureOnly)
{
    const TABitmap untagged = Ramp(40, 30, {});
    const ColourProfile p3 = Profile(test::DisplayP3Profile());
    const RowProducer rows = [&](int y0, int y1, std::uint32_t* out, std::ptrdiff_t stride) {
        for (int y = y0; y < y1; ++y)
            std::copy(untagged.ScanLine(y), untagged.ScanLine(y) + untagged.Width(), out + (y - y0) * stride);
    };
    const SrgbConverter converter(p3);
    for (const ColourProfile& profile : {ColourProfile(), p3}) {
        const RowProducer produced = SrgbRowProducer(rows, untagged.Width(), profile);
        // The stride is five pixels wider than the picture: row 11 must start at 45, and a
        // producer that packed its rows would put it at 40.
        std::vector<std::uint32_t> strip(static_cast<std::size_t>(untagged.Width() + 5) * 10);
        produced(10, 20, strip.data(), untagged.Width() + 5);
        for (int y = 10; y < 20; ++y)
            for (int x = 0; x < untagged.Width(); ++x) {
                std::uint32_t expected = untagged.Pixel(x, y);
                if (!profile.Empty())
                    converter.Convert(&expected, &expected, 1);
                // Picture row 10 is row 0 of the strip, as producers write relative to y0.
                ASSERT_EQ(strip[static_cast<std::size_t>(y - 10) * (untagged.Width() + 5) + x], expected);
            }
    }
}

// What a picture keeps once loaded: its RGB profile where colours can be converted into it; else sRGB.
TEST(SettleLoadedProfile, ConvertsWhatCannotStayAndKeepsTheRest)
{
    // The flags are never both set. With both false the profile is dropped and the pixels stay, as
    // for sRGB content and unreadable bytes.
    struct Case
    {
        ProfileBytes profile;
        bool keeps;    // the profile stays
        bool converts; // the pixels are converted to sRGB
    };
    const Case cases[] = {
        {ProfileBytes(), false, false},
        {test::DisplayP3Profile(), true, false},
        {test::SrgbUnderAnotherName(), false, false},
        {test::InputOnlyP3Profile(), false, true},
        {test::GreyProfile(1.8), false, true},
        {Garbage(), false, false},
    };
    for (const Case& c : cases) {
        const ColourProfile profile = Profile(c.profile);
        TABitmap picture = Ramp(50, 20, profile);
        const TABitmap original = picture;
        SettleLoadedProfile(picture);
        EXPECT_EQ(picture.Profile(), c.keeps ? profile : ColourProfile());
        TABitmap expected = original;
        if (c.converts)
            ConvertToSrgb(expected);
        for (int y = 0; y < picture.Height(); ++y)
            for (int x = 0; x < picture.Width(); ++x)
                ASSERT_EQ(picture.Pixel(x, y), expected.Pixel(x, y));
        // Guards against a conversion that does nothing, which the comparison above would let
        // through. Pixel (30, 10) is 210, 30, 40, a strong colour that conversion moves; a neutral
        // one might stay put.
        EXPECT_EQ(c.converts, picture.Pixel(30, 10) != original.Pixel(30, 10)) << c.profile.size();
    }
}

// C, M, Y, K bytes through a CMYK profile, both ways the inks are stored, as Little CMS converts them.
TEST(CmykConverter, AgreesWithLittleCmsInBothInkOrders)
{
    const ProfileBytes cmyk = test::CmykProfile();
    const std::vector<std::uint8_t> inks = {0,   0,  0,   0,  255, 0,   0,   0,   0,  255, 0,   0,
                                            0,   0,  255, 0,  0,   0,   0,   255, 40, 80,  120, 10,
                                            200, 30, 90,  60, 128, 128, 128, 0,   10, 250, 5,   100};
    // 36 bytes make nine colours, 0 meaning no ink and 255 full ink.
    const std::size_t count = inks.size() / 4;
    const std::vector<std::uint8_t> expected = ReferenceConvert(cmyk, TYPE_CMYK_DBL, inks, {}, TYPE_RGB_DBL);
    for (const bool inverted : {false, true}) {
        // Inverted storage turns 40 into 215, yet the expected colours are the same for both
        // passes.
        std::vector<std::uint8_t> stored = inks;
        if (inverted)
            for (std::uint8_t& b : stored)
                b = static_cast<std::uint8_t>(255 - b);
        const CmykConverter converter(Profile(cmyk), inverted);
        ASSERT_TRUE(converter.Valid());
        std::vector<std::uint32_t> pixels(count);
        std::memcpy(pixels.data(), stored.data(), stored.size()); // converted in place, as the decoder does
        // Four ink bytes lie exactly under the pixel word they become, so each group has to be
        // read before its word is written.
        converter.Convert(reinterpret_cast<const std::uint8_t*>(pixels.data()), pixels.data(), count);
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t want =
                std::uint32_t{expected[3 * i]} << 16 | std::uint32_t{expected[3 * i + 1]} << 8 | expected[3 * i + 2];
            EXPECT_LE(ChannelDistance(pixels[i], want), 1) << i << (inverted ? " inverted" : "");
        }
    }
    // The plain inks: no ink is white, black ink is black.
    EXPECT_LE(ChannelDistance(std::uint32_t{expected[0]} << 16 | expected[1] << 8 | expected[2], 0xFFFFFF), 1);
    // Only a CMYK profile makes a valid converter; an RGB one or none does not.
    EXPECT_FALSE(CmykConverter(Profile(test::DisplayP3Profile()), false).Valid());
    EXPECT_FALSE(CmykConverter(ColourProfile(), false).Valid());
}

} // namespace
} // namespace kw
