// SPDX-License-Identifier: GPL-3.0-or-later
// The program's results for a source with a colour profile, run from outside: the profile kept in JPEG and PNG,
// BMP and --profile srgb converted to sRGB, and the background colour in the picture's colours.
#include "codecs/ColourManagement.h"
#include "files/PictureFiles.h"
#include "support/FileContents.h"
#include "support/PngFiles.h"
#include "support/RunCli.h"
#include "support/TestPictures.h"
#include "support/TestProfiles.h"

#include <gtest/gtest.h>

#include <algorithm>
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

using test::SamePixels;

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

// A copy of the JPEG file `from` with an EXIF segment (orientation 6) after its start marker.
std::vector<std::uint8_t> WithExifOrientation(const std::string& from)
{
    const std::string exif("Exif\0\0MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0", 32);
    const std::string segment = std::string("\xFF\xE1\0", 3) + static_cast<char>(exif.size() + 2) + exif;
    std::vector<std::uint8_t> bytes = test::ReadFile(from);
    bytes.insert(bytes.begin() + 2, segment.begin(), segment.end());
    return bytes;
}

// libexif, libspng and Little CMS are opened only when a picture needs them (the loader's report of what it
// opens, LD_DEBUG=files, names them): a plain JPEG written as JPEG needs none of them.
TEST_F(CliColour, OpensTheLibrariesThatThePictureNeedsAlone)
{
    const std::string plain = Source("plain.jpg", {}),
                      tagged = Source("p3.jpg", ColourProfile(test::DisplayP3Profile()));
    test::WriteFile(Path("turned.jpg"), WithExifOrientation(plain));
    struct Case
    {
        std::string input;
        const char* output;
        std::vector<const char*> opened;
    };
    const Case cases[] = {
        {plain, "plain.jpg.jpg", {}},
        {plain, "plain.png", {KW_LIBSPNG_SONAME}},
        {tagged, "p3.jpg.jpg", {KW_LCMS2_SONAME}},
        {Path("turned.jpg"), "turned.jpg.jpg", {KW_LIBEXIF_SONAME}},
    };
    for (const Case& c : cases) {
        test::RunOptions options;
        options.setEnvironment = {"LD_DEBUG=files"};
        const test::RunResult run = RunCli({c.input, Path(c.output)}, options);
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        for (const char* soname : {KW_LIBEXIF_SONAME, KW_LIBSPNG_SONAME, KW_LCMS2_SONAME}) {
            const bool wanted = std::find(c.opened.begin(), c.opened.end(), std::string(soname)) != c.opened.end();
            EXPECT_EQ(run.err.find(std::string("file=") + soname) != std::string::npos, wanted)
                << c.output << ": " << soname;
        }
    }
    // The EXIF orientation was read: the 48 x 32 source stood upright, 48 rows high, before it was mirrored.
    EXPECT_EQ(Load("plain.jpg.jpg").Height(), 32);
    EXPECT_EQ(Load("turned.jpg.jpg").Height(), 48);
}

} // namespace
} // namespace kw
