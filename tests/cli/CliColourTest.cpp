// SPDX-License-Identifier: GPL-3.0-or-later
// The program's results for a source with a colour profile, run from outside: the profile kept in JPEG and PNG,
// BMP and --profile srgb converted to sRGB, and the background colour in the picture's colours.
#include "codecs/ColourManagement.h"
#include "files/PictureFiles.h"
#include "support/PngFiles.h"
#include "support/RunCli.h"
#include "support/TestPictures.h"
#include "support/TestProfiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace kw {
namespace {

class CliColour : public test::TempDirTest
{
protected:
    static test::RunResult RunCli(const std::vector<std::string>& arguments, const test::RunOptions& options = {})
    {
        return test::RunCli(KW_CLI_PATH, arguments, options);
    }
    // The source: a photo-like JPEG, in Display P3 or without a profile.
    std::string Source(const std::string& name, const ColourProfile& profile)
    {
        TABitmap picture = test::Numbered(48, 32);
        for (std::size_t i = 0; i < picture.PixelCount(); ++i)
            picture.Bits()[i] = picture.Bits()[i] * 2654435761u & 0xFFFFFF;
        picture.SetProfile(profile);
        std::string error;
        EXPECT_TRUE(SaveJpegFile(Path(name), picture, 95, &error)) << error;
        return Path(name);
    }
    test::PngFile Png(const std::string& name) { return test::ReadPng(test::ReadFile(Path(name))); }
    TABitmap Load(const std::string& name)
    {
        TABitmap picture;
        std::string error;
        EXPECT_TRUE(LoadPictureFile(Path(name), picture, &error)) << error;
        return picture;
    }
};

bool SamePixels(const TABitmap& a, const TABitmap& b)
{
    if (a.Width() != b.Width() || a.Height() != b.Height())
        return false;
    for (std::size_t i = 0; i < a.PixelCount(); ++i)
        if ((a.Bits()[i] & 0xFFFFFF) != (b.Bits()[i] & 0xFFFFFF))
            return false;
    return true;
}

// The result of a Display P3 source keeps its pixels and its profile in JPEG and PNG; in BMP, and with
// --profile srgb in any format, it is those pixels converted to sRGB, without a profile.
TEST_F(CliColour, TheResultKeepsTheSourcesProfileOrIsConvertedToSrgb)
{
    const ColourProfile p3(test::DisplayP3Profile());
    const std::string tagged = Source("p3.jpg", p3), untagged = Source("plain.jpg", {});
    for (const auto& [input, output] : {std::pair{tagged, "p3.png"}, std::pair{untagged, "plain.png"},
                                        std::pair{tagged, "p3.jpg.jpg"}, std::pair{tagged, "p3.bmp"}}) {
        const test::RunResult run = RunCli({"--turn", "right", input, Path(output)});
        ASSERT_EQ(run.exitStatus, 0) << run.err;
    }
    const test::RunResult srgb = RunCli({"--turn", "right", "--profile", "srgb", tagged, Path("srgb.png")});
    ASSERT_EQ(srgb.exitStatus, 0) << srgb.err;

    const test::PngFile plain = Png("plain.png"), kept = Png("p3.png");
    EXPECT_TRUE(plain.profile.empty());
    EXPECT_EQ(ColourProfile(kept.profile), p3);
    EXPECT_TRUE(SamePixels(kept.pixels, plain.pixels)); // the same pixels: the profile changes none
    EXPECT_EQ(Load("p3.jpg.jpg").Profile(), p3);

    TABitmap converted = plain.pixels;
    converted.SetProfile(p3);
    ConvertToSrgb(converted);
    const test::PngFile inSrgb = Png("srgb.png");
    EXPECT_TRUE(inSrgb.profile.empty());
    EXPECT_TRUE(SamePixels(inSrgb.pixels, converted));
    EXPECT_FALSE(SamePixels(inSrgb.pixels, plain.pixels));
    const TABitmap bmp = Load("p3.bmp");
    EXPECT_TRUE(bmp.Profile().Empty());
    EXPECT_TRUE(SamePixels(bmp, converted));
}

// The corners a rotation uncovers show the chosen background colour: in a Display P3 result the colour in
// P3's numbers, which shown in sRGB is the chosen one within a level; with --profile srgb the chosen numbers.
TEST_F(CliColour, TheBackgroundShowsTheChosenColourInEveryProfile)
{
    const ColourProfile p3(test::DisplayP3Profile());
    const std::string tagged = Source("p3.jpg", p3);
    const std::pair<const char*, TColor> colours[] = {{"lime", 0x00FF00}, {"#c08040", 0x4080C0}, {"navy", 0x800000}};
    for (const auto& [colour, colourValue] : colours) {
        for (const char* profile : {"keep", "srgb"}) {
            const std::string out = std::string(profile) + ".png";
            const test::RunResult run =
                RunCli({"--angle", "30", "--background", colour, "--profile", profile, tagged, Path(out)});
            ASSERT_EQ(run.exitStatus, 0) << run.err;
            const test::PngFile png = Png(out);
            std::uint32_t corner = png.pixels.Pixel(0, 0);
            const std::uint32_t chosen = ColorToPixel(colourValue);
            if (std::string(profile) == "srgb") {
                EXPECT_EQ(corner, chosen) << colour;
                continue;
            }
            EXPECT_NE(corner, chosen) << colour; // P3's numbers for the colour differ from sRGB's
            SrgbConverter(ColourProfile(png.profile)).Convert(&corner, &corner, 1);
            for (int shift = 0; shift < 24; shift += 8)
                EXPECT_LE(std::abs(static_cast<int>(corner >> shift & 0xFF) - static_cast<int>(chosen >> shift & 0xFF)),
                          1)
                    << colour;
        }
    }
}

} // namespace
} // namespace kw
