// SPDX-License-Identifier: GPL-3.0-or-later
// Plug-in bitmaps with a colour profile: the V4 and V5 headers the host takes from a plug-in, the checks a
// V5 header's profile passes, and the profile's way through the plug-in picture into the program's picture
// and into the bitmap file the picture writes.
#include "SpiTestSupport.h"

#include "codecs/LittleEndian.h"
#include "files/PictureFiles.h"
#include "platform/Streams.h"
#include "spi/SPIBmp.h"
#include "support/TestProfiles.h"

namespace kw::test {
namespace {

struct HeaderCase
{
    const char* name;
    FixtureRecord record;
    bool located;                                 // the header's profile passes the checks (TSPIGraphic::ProfileSize)
    bool kept;                                    // and the picture keeps it
    ProfileBytes (*profile)() = DisplayP3Profile; // what the plug-in hands over
};

void PrintTo(const HeaderCase& c, std::ostream* out)
{
    *out << c.name;
}

class ColourHeaders : public SpiTest, public testing::WithParamInterface<HeaderCase>
{
protected:
    void SetUp() override
    {
        SpiTest::SetUp();
        m_dir.AddFixture("picture", "plugins/picture.spi");
        m_collection = CollectionOf(m_dir.File("plugins"));
    }
    std::string Write(const std::string& name, const ByteVector& bytes)
    {
        return m_dir.Write("pictures/" + name, bytes);
    }

    TempDir m_dir;
    std::unique_ptr<TSPIs> m_collection;
};

// What the record hands over after itself: the profile, or for a linked profile the name of a file that
// holds one, which the host must never open.
ByteVector DataAfterRecord(const HeaderCase& c, const TempDir& dir, const ByteVector& profile)
{
    if (c.record.colourFault != 4)
        return profile;
    const std::string file = dir.Write("linked.icc", profile);
    return ByteVector(file.begin(), file.end() + 1);
}

TEST_P(ColourHeaders, AreTakenAndTheirProfileCheckedNeverFailingThePicture)
{
    const HeaderCase& c = GetParam();
    const FixtureRecord& record = c.record;
    const ByteVector profile = c.profile();
    const std::string path = Write("a.fx", RecordWithProfile(record, DataAfterRecord(c, m_dir, profile)));
    const ColourProfile expected = c.kept ? ColourProfile(profile) : ColourProfile();

    TSPIGraphic graphic;
    graphic.LoadFromFile(path);
    EXPECT_EQ(graphic.ProfileSize() != 0, c.located);
    TABitmap pixels;
    graphic.CopyTo(pixels);
    EXPECT_TRUE(SamePixels(pixels, Pixels(ExpectedPicture(record))));
    EXPECT_EQ(pixels.Profile(), expected);

    // The loader takes the same way, with the plug-in's pixel block taken over.
    TABitmap loaded;
    std::string error;
    ASSERT_TRUE(LoadPictureFile(path, loaded, &error)) << error;
    EXPECT_TRUE(SamePixels(loaded, Pixels(ExpectedPicture(record))));
    EXPECT_EQ(loaded.Profile(), expected);

    // The bitmap file the picture writes: the profile after the colour table, the header saying where, or sRGB
    // when there is none; read back, the same pixels and profile.
    TMemoryStream file;
    graphic.SaveToStream(file);
    const std::uint32_t profileBytes = graphic.ProfileSize();
    ASSERT_EQ(file.Size(), 14 + graphic.InfoSize() + profileBytes + graphic.ImageSize());
    EXPECT_EQ(ReadLE32(file.Memory(), 2), file.Size());
    EXPECT_EQ(ReadLE32(file.Memory(), 10), 14 + graphic.InfoSize() + profileBytes);
    const std::uint32_t headerSize = ReadLE32(file.Memory(), 14);
    if (headerSize >= KW_SPI_BITMAP_V4_HEADER_SIZE) {
        EXPECT_EQ(ReadLE32(file.Memory(), 14 + 56), profileBytes ? KW_SPI_PROFILE_EMBEDDED : KW_SPI_COLOUR_SPACE_SRGB);
    }
    if (headerSize >= KW_SPI_BITMAP_V5_HEADER_SIZE) {
        EXPECT_EQ(ReadLE32(file.Memory(), 14 + 112), profileBytes ? graphic.InfoSize() : 0);
        EXPECT_EQ(ReadLE32(file.Memory(), 14 + 116), profileBytes);
    }
    BitmapData reread;
    ASSERT_TRUE(ReadBmp(file.Memory(), static_cast<std::size_t>(file.Size()), reread, &error)) << error;
    EXPECT_TRUE(SamePixels(Pixels(reread), Pixels(ExpectedPicture(record))));
    EXPECT_EQ(reread.Profile(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, ColourHeaders,
    testing::Values(HeaderCase{"Plain40Bytes", {}, false, false}, HeaderCase{"V4", {.header = 1}, false, false},
                    HeaderCase{"V4Palette", {.bits = 8, .colours = 12, .header = 1}, false, false},
                    HeaderCase{"V5", {.header = 2}, true, true},
                    HeaderCase{"V5TopDown", {.bits = 32, .height = -3, .header = 2}, true, true},
                    HeaderCase{"V5Palette", {.bits = 8, .colours = 12, .header = 2}, true, true},
                    HeaderCase{"V5FullPalette", {.bits = 4, .width = 7, .header = 2}, true, true},
                    HeaderCase{"V5BitFields", {.bits = 32, .compression = 3, .header = 2}, true, true},
                    HeaderCase{
                        "V5ProfileInsideTheColourTable", {.bits = 8, .header = 2, .colourFault = 1}, false, false},
                    HeaderCase{"V5ProfileInsideTheHeader", {.header = 2, .colourFault = 1}, false, false},
                    HeaderCase{"V5ProfilePastTheBlock", {.header = 2, .colourFault = 2}, false, false},
                    HeaderCase{"V5ProfileOver4MiB", {.header = 2, .colourFault = 3}, false, false},
                    HeaderCase{"V5LinkedProfile", {.header = 2, .colourFault = 4}, false, false},
                    HeaderCase{"V5ColourSpaceSrgb", {.header = 2, .colourFault = 5}, false, false},
                    HeaderCase{"V5WindowsColourSpace", {.header = 2, .colourFault = 6}, false, false},
                    HeaderCase{"V5OffsetThatWrapsIn32Bits", {.header = 2, .colourFault = 7}, false, false},
                    HeaderCase{"V5CalibratedColourSpace", {.header = 2, .colourFault = 8}, false, false},
                    // The profile passes the checks, but it is sRGB's under another name: the picture is plain sRGB.
                    HeaderCase{"V5SrgbByContent", {.header = 2}, true, false, SrgbUnderAnotherName}),
    [](const testing::TestParamInfo<HeaderCase>& param) { return std::string(param.param.name); });

} // namespace
} // namespace kw::test
