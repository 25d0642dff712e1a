// SPDX-License-Identifier: GPL-3.0-or-later
// Colour profiles through the files: every output format with a tagged result, and what a load keeps.
#include "files/PictureFiles.h"

#include "codecs/ColourManagement.h"
#include "codecs/JpegCodec.h"
#include "platform/Streams.h"
#include "support/PngFiles.h"
#include "support/TestPictures.h"
#include "support/TestProfiles.h"
#include "util/FileBytes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kw {
namespace {

TABitmap Gradient(int w, int h, const ColourProfile& profile)
{
    TABitmap picture(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            picture.SetPixel(x, y,
                             static_cast<std::uint32_t>(x * 255 / (w - 1)) << 16 |
                                 static_cast<std::uint32_t>(y * 255 / (h - 1)) << 8 |
                                 static_cast<std::uint32_t>((x * y) & 0xFF));
    picture.SetProfile(profile);
    return picture;
}

using test::SamePixels;

class ColourFiles : public test::TempDirTest
{
protected:
    std::vector<std::uint8_t> Bytes(const std::string& path)
    {
        std::vector<std::uint8_t> bytes;
        EXPECT_TRUE(ReadFileBytes(path, bytes, nullptr));
        return bytes;
    }
    TABitmap Load(const std::string& path)
    {
        TABitmap picture;
        std::string error;
        EXPECT_TRUE(LoadPictureFile(path, picture, &error)) << error;
        return picture;
    }
    std::string Save(const std::string& name, const TABitmap& picture)
    {
        const std::string path = Path(name);
        std::string error;
        EXPECT_TRUE(SaveResultPicture(path, picture, 90, &error)) << error;
        return path;
    }
};

// A result in Display P3 (or without a profile) written in every format: JPEG and PNG carry the profile and
// the pixels as they are, BMP (54-byte header, no profile) the pixels converted to sRGB; without a profile
// every format writes the pixels as they are and no profile.
TEST_F(ColourFiles, EveryFormatWritesTheProfileOrSrgb)
{
    const ColourProfile p3(test::DisplayP3Profile());
    for (const ColourProfile& profile : {p3, ColourProfile()}) {
        const TABitmap result = Gradient(37, 21, profile);
        const TABitmap untagged = Gradient(37, 21, {});

        const TABitmap jpeg = Load(Save("result.jpg", result));
        EXPECT_EQ(jpeg.Profile(), profile);
        EXPECT_TRUE(SamePixels(jpeg, Load(Save("untagged.jpg", untagged)))); // the profile changes no pixel

        const test::PngFile png = test::ReadPng(Bytes(Save("result.png", result)));
        EXPECT_EQ(ColourProfile(png.profile), profile);
        EXPECT_TRUE(SamePixels(png.pixels, result));

        const std::string bmpPath = Save("result.bmp", result);
        EXPECT_EQ(Bytes(bmpPath).size(), 54u + 37u * 21u * 4u);
        const TABitmap bmp = Load(bmpPath);
        EXPECT_TRUE(bmp.Profile().Empty());
        TABitmap shown = result;
        ConvertToSrgb(shown);
        EXPECT_TRUE(SamePixels(bmp, shown));
        EXPECT_EQ(SamePixels(bmp, result), profile.Empty());
    }
}

// A picture whose profile cannot be a conversion's destination is converted to sRGB as it loads, from a file
// and from standard input's bytes; an ordinary profile stays, the pixels as stored.
TEST_F(ColourFiles, ALoadConvertsWhatCannotStayTagged)
{
    const ColourProfile inputOnly(test::InputOnlyP3Profile());
    const TABitmap stored = Gradient(24, 16, inputOnly);
    std::vector<std::uint8_t> tagged = Bytes(Save("scanner.jpg", stored));
    TABitmap decoded;
    std::string error;
    ASSERT_TRUE(DecodeUprightJpeg(tagged.data(), tagged.size(), decoded, &error)) << error;
    EXPECT_EQ(decoded.Profile(), inputOnly); // the reader keeps it; the load does not
    TABitmap expected = decoded;
    ConvertToSrgb(expected);

    const TABitmap loaded = Load(Path("scanner.jpg"));
    EXPECT_TRUE(loaded.Profile().Empty());
    EXPECT_TRUE(SamePixels(loaded, expected));
    EXPECT_FALSE(SamePixels(loaded, decoded));
    TMemoryStream input;
    input.Bytes().assign(tagged.begin(), tagged.end());
    TABitmap fromBytes;
    ASSERT_TRUE(LoadPictureBytes(input, nullptr, fromBytes, &error)) << error;
    EXPECT_TRUE(fromBytes.Profile().Empty());
    EXPECT_TRUE(SamePixels(fromBytes, expected));

    const ColourProfile p3(test::DisplayP3Profile());
    const TABitmap kept = Load(Save("phone.jpg", Gradient(24, 16, p3)));
    EXPECT_EQ(kept.Profile(), p3);
}

} // namespace
} // namespace kw
