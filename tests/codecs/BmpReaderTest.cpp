// SPDX-License-Identifier: GPL-3.0-or-later
#include "codecs/BmpReader.h"
#include "codecs/BitmapData.h"

#include "imaging/ABitmap.h"
#include "support/BmpBuilder.h"
#include "support/TestProfiles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kw {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies through CopyTo into a TABitmap first, so the tests compare 32-bit 0x00RRGGBB values, top
// row first, whatever bit count the bitmap holds. The vector takes PixelCount values from Bits, so
// an empty image gives an empty vector.
std::vector<std::uint32_t> PixelsOf(const BitmapData& data)
{
    TABitmap image;
    data.CopyTo(image);
    return {image.Bits(), image.Bits() + image.PixelCount()};
}

// Puts four bytes together, low byte first, whatever the machine's own byte order: 36 00 00 00
// gives 54. Each byte is widened to 32 unsigned bits before its shift, so a high byte of 0x80 or
// more does not reach the sign bit of an int. The caller makes sure that at + 3 lies inside the
// vector.
std::uint32_t Le32(const Bytes& b, std::size_t at)
{
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}

// A bitmap file as a picture-reader plug-in hands it over: information block and pixel block.
struct DibBlocks
{
    // Everything between the 14-byte file header and the pixels: the information header and, where
    // the file has them, masks and colour table.
    Bytes info;
    Bytes bits;
};

// The file header stores the offset of the pixels at byte 10. With a 40-byte header and no colour
// table it is 54, so info gets the 40 bytes from 14 to 53 and bits the rest. The offset must lie
// between 14 and the file's size, or the iterator ranges are invalid; use this only on whole files
// from the builder.
DibBlocks SplitFile(const Bytes& file)
{
    const std::size_t offset = Le32(file, 10);
    return {Bytes(file.begin() + 14, file.begin() + static_cast<std::ptrdiff_t>(offset)),
            Bytes(file.begin() + static_cast<std::ptrdiff_t>(offset), file.end())};
}

bool Read(const Bytes& file, BitmapData& out, std::string* error)
{
    return ReadBmp(file.data(), file.size(), out, error);
}

// The two blocks go in with a size each, so the reader has no pixel offset to go by: what it
// checks is the length of each block.
bool Read(const DibBlocks& dib, BitmapData& out, std::string* error)
{
    return ReadDib(dib.info.data(), dib.info.size(), dib.bits.data(), dib.bits.size(), out, error);
}

// The result becomes part of the test's name, so each case name in a suite must be unique and hold
// only characters that GoogleTest accepts there, such as letters and digits.
template <typename Case> std::string CaseName(const testing::TestParamInfo<Case>& info)
{
    return info.param.name;
}

// Test listings show a case by its name rather than its bytes.
template <typename Case>
requires requires(const Case& c)
{
    c.name;
}
// GoogleTest finds this by argument-dependent lookup. The constraint keeps it to types with a name
// member; other types in this namespace still print in the default way.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

// ---------------------------------------------------------------------------------------------------------
// BitmapData

struct StrideCase
{
    const char* name;
    int bits;
    std::size_t stride; // of a 5-pixel row: whole pixels rounded up to 4 bytes
};

class BitmapDataStride : public testing::TestWithParam<StrideCase>
{
};

// Besides the size, this fixes the memory layout the other tests rely on when they write through
// Row: rows lie one after another, row 0 first, exactly one stride apart.
TEST_P(BitmapDataStride, CreatesZeroFilledAlignedRows)
{
    BitmapData data;
    data.Create(5, 3, GetParam().bits);
    EXPECT_EQ(data.Width(), 5);
    EXPECT_EQ(data.Height(), 3);
    EXPECT_EQ(data.BitsPerPixel(), GetParam().bits);
    EXPECT_EQ(data.Stride(), GetParam().stride);
    EXPECT_FALSE(data.Empty());
    EXPECT_EQ(data.Row(1), data.Row(0) + data.Stride());
    // Runs to the stride rather than to the last pixel, so the padding must be zero too: a 5-pixel
    // row of 24 bits uses 15 bytes of its 16.
    for (int y = 0; y < 3; ++y)
        for (std::size_t i = 0; i < data.Stride(); ++i)
            ASSERT_EQ(data.Row(y)[i], 0);
}

// The strides follow from the bits in a row: 5 x 4 = 20 bits fit in 4 bytes, 5 x 8 = 40 bits need
// 5 bytes and so take 8, 5 x 16 = 80 bits need 10 and take 12.
INSTANTIATE_TEST_SUITE_P(AllBitCounts, BitmapDataStride,
                         testing::Values(StrideCase{"Bits1", 1, 4}, StrideCase{"Bits4", 4, 4},
                                         StrideCase{"Bits8", 8, 8}, StrideCase{"Bits16", 16, 12},
                                         StrideCase{"Bits24", 24, 16}, StrideCase{"Bits32", 32, 20}),
                         CaseName<StrideCase>);

TEST(BitmapData, RefusesBadFormatsAndSizes)
{
    BitmapData data;
    for (int bits : {0, 2, 15, 48})
        EXPECT_THROW(data.Create(1, 1, bits), std::invalid_argument) << bits;
    EXPECT_THROW(data.Create(-1, 1, 24), std::invalid_argument);
    EXPECT_THROW(data.Create(1, -1, 24), std::invalid_argument);
    // Zero is a permitted size, unlike a negative one: Create does not throw and the bitmap is
    // simply empty.
    data.Create(0, 0, 24);
    EXPECT_TRUE(data.Empty());
    // The image starts with 3 x 3 pixels so that the check below notices if copying an empty
    // bitmap leaves the old picture in place.
    TABitmap image(3, 3);
    data.CopyTo(image);
    EXPECT_TRUE(image.Empty());
}

// The same object goes from 16 to 32 bits, so the second half also shows that Create replaces the
// masks of the earlier format.
TEST(BitmapData, DefaultMasksFollowTheBitCount)
{
    BitmapData data;
    data.Create(1, 1, 16);
    EXPECT_EQ(data.GetMasks().red, 0x7C00u);
    EXPECT_EQ(data.GetMasks().green, 0x03E0u);
    EXPECT_EQ(data.GetMasks().blue, 0x001Fu);
    data.Create(1, 1, 32);
    EXPECT_EQ(data.GetMasks().red, 0xFF0000u);
    EXPECT_EQ(data.GetMasks().green, 0x00FF00u);
    EXPECT_EQ(data.GetMasks().blue, 0x0000FFu);
}

// Each copy or move is followed by a change to the source or by a look at both sides, so pixels
// shared by mistake would show up as a wrong index.
TEST(BitmapData, CopiesAndMovesPixelsPaletteAndMasks)
{
    BitmapData data;
    data.Create(3, 2, 8);
    data.Palette() = {0x112233, 0x445566};
    data.Row(1)[2] = 1;
    BitmapData copy(data);
    // Changes the source after the copy was made. The copy must still hold index 1 in its last
    // pixel, which reads as 0x445566, while its five zero pixels read as 0x112233.
    data.Row(1)[2] = 0;
    EXPECT_EQ(PixelsOf(copy), (std::vector<std::uint32_t>{0x112233, 0x112233, 0x112233, 0x112233, 0x112233, 0x445566}));
    BitmapData moved(std::move(copy));
    EXPECT_TRUE(copy.Empty()); // a moved-from bitmap is empty
    EXPECT_EQ(moved.Palette().size(), 2u);
    EXPECT_EQ(moved.Row(1)[2], 1);
    // Assigns to the object that was just moved from, which must be usable again. The next line
    // then replaces the contents of moved, and copy must keep its own 1.
    copy = moved;
    moved = std::move(data);
    EXPECT_EQ(copy.Row(1)[2], 1);
    EXPECT_EQ(moved.Row(1)[2], 0);

    // The masks set here are 5-6-5, whose green differs from the 5-5-5 default of 0x03E0, so a
    // copy that fell back to the defaults would be noticed.
    BitmapData masked;
    masked.Create(1, 1, 16);
    masked.SetMasks({0xF800, 0x07E0, 0x001F});
    const BitmapData maskedCopy = masked;
    EXPECT_EQ(maskedCopy.GetMasks().green, 0x07E0u);
}

// The colour profile goes with the pixels: copies, moves, a new size, and into the 32-bit picture.
TEST(BitmapData, TheProfileTravelsWithThePixels)
{
    const ColourProfile profile(std::vector<std::uint8_t>{5, 6, 7});
    BitmapData data;
    data.Create(2, 2, 24);
    data.SetProfile(profile);
    const BitmapData copy(data);
    EXPECT_EQ(copy.Profile(), profile);
    BitmapData moved(std::move(data));
    EXPECT_EQ(moved.Profile(), profile);
    EXPECT_TRUE(data.Profile().Empty());
    // Reshape changes both the size and the bit count here, and the profile must outlast both.
    moved.Reshape(3, 1, 8);
    EXPECT_EQ(moved.Profile(), profile);
    TABitmap image;
    copy.CopyTo(image);
    EXPECT_EQ(image.Profile(), profile);
    // The image still carries the profile of the copy before, so it ends up untagged only if
    // CopyTo overwrites the profile even when the source has none.
    BitmapData().CopyTo(image); // an untagged bitmap makes an untagged picture
    EXPECT_TRUE(image.Profile().Empty());
}

// Pixels are packed from the high bits down. 0x81 is 1000 0001, which sets pixels 0 and 7; 0x40 in
// the second byte sets its second pixel, number 9. With 4 bits, 0x21 is index 2 and then index 1.
// An index past the palette's end reads as black instead of reading outside the palette.
TEST(BitmapData, IndexedPixelsResolveThroughThePaletteLeftPixelInTheHighBits)
{
    BitmapData one;
    one.Create(10, 1, 1);
    one.Palette() = {0x000000, 0xFFFFFF};
    one.Row(0)[0] = 0x81; // pixels 0 and 7
    one.Row(0)[1] = 0x40; // pixel 9
    EXPECT_EQ(PixelsOf(one), (std::vector<std::uint32_t>{0xFFFFFF, 0, 0, 0, 0, 0, 0, 0xFFFFFF, 0, 0xFFFFFF}));

    BitmapData four;
    four.Create(3, 1, 4);
    four.Palette() = {0x000001, 0x000002, 0x000003};
    four.Row(0)[0] = 0x21;
    four.Row(0)[1] = 0xF0; // index 15: past the palette's end
    EXPECT_EQ(PixelsOf(four), (std::vector<std::uint32_t>{0x000003, 0x000002, 0}));

    BitmapData eight;
    eight.Create(2, 1, 8);
    eight.Palette() = {0xFF123456}; // the unused byte of a palette entry is dropped
    eight.Row(0)[1] = 200;
    EXPECT_EQ(PixelsOf(eight), (std::vector<std::uint32_t>{0x123456, 0}));
}

// The bytes 33 22 11 in memory are blue, green and red, and come out as 0x112233. The fourth byte
// of a 32-bit pixel, 0xEE here, must not appear in the result.
TEST(BitmapData, DirectPixelsAreBlueGreenRedWithTheFourthByteCleared)
{
    BitmapData rgb;
    rgb.Create(2, 1, 24);
    const std::uint8_t bytes24[] = {0x33, 0x22, 0x11, 0x66, 0x55, 0x44};
    std::copy(std::begin(bytes24), std::end(bytes24), rgb.Row(0));
    EXPECT_EQ(PixelsOf(rgb), (std::vector<std::uint32_t>{0x112233, 0x445566}));

    BitmapData rgbx;
    rgbx.Create(1, 1, 32);
    const std::uint8_t bytes32[] = {0x33, 0x22, 0x11, 0xEE};
    std::copy(std::begin(bytes32), std::end(bytes32), rgbx.Row(0));
    EXPECT_EQ(PixelsOf(rgbx), (std::vector<std::uint32_t>{0x112233}));
}

// One channel value through its mask, scaled to 0..255.
struct ChannelCase
{
    const char* name;
    int bits; // 16 or 32
    BitmapData::Masks masks;
    // The raw value as stored, before any mask is applied; expected is the resulting 0xRRGGBB
    // colour.
    std::uint32_t pixel;
    std::uint32_t expected;
};

class BitmapDataChannels : public testing::TestWithParam<ChannelCase>
{
};

TEST_P(BitmapDataChannels, ScaleToTheFullRange)
{
    const ChannelCase& c = GetParam();
    BitmapData data;
    data.Create(1, 1, c.bits);
    data.SetMasks(c.masks);
    // Writes the pixel byte by byte, low byte first, so the stored form is the same on every
    // machine: 0x7FFF becomes FF 7F. Only bits / 8 bytes are written, two or four.
    for (int i = 0; i < c.bits / 8; ++i)
        data.Row(0)[i] = static_cast<std::uint8_t>(c.pixel >> (8 * i));
    EXPECT_EQ(PixelsOf(data), std::vector<std::uint32_t>{c.expected});
}

// 5-5-5 leaves the top bit of the 16 unused; 5-6-5 gives it to red and has six bits of green.
constexpr BitmapData::Masks k555{0x7C00, 0x03E0, 0x001F};
constexpr BitmapData::Masks k565{0xF800, 0x07E0, 0x001F};

// A channel is its value times 255 over the mask's largest value, rounded to nearest. With 5 bits,
// 1 gives 255 / 31 = 8.2 and so 8. With 4 bits, 7 gives 119, which is 0x77. With 10 bits, 1 gives
// 0.25 and so 0, while 3 gives 0.75 and so 1. A zero mask has no largest value to divide by and
// must read as 0.
INSTANTIATE_TEST_SUITE_P(
    Masks, BitmapDataChannels,
    testing::Values(ChannelCase{"Five5BitMaxIsWhite", 16, k555, 0x7FFF, 0xFFFFFF},
                    ChannelCase{"Five5BitOneIsEight", 16, k555, 0x0421, 0x080808},
                    ChannelCase{"Five5BitSixteenRoundsUp", 16, k555, 16u << 10, 132u << 16}, // 131.6
                    ChannelCase{"Five5BitTopBitIgnored", 16, k555, 0x8000, 0},
                    ChannelCase{"Six565GreenMax", 16, k565, 0x07E0, 0x00FF00},
                    ChannelCase{"Six565GreenThirtyTwo", 16, k565, 32u << 5, 130u << 8}, // 129.5
                    ChannelCase{"Five565RedMax", 16, k565, 0xF800, 0xFF0000},
                    ChannelCase{"Four444", 16, {0x0F00, 0x00F0, 0x000F}, 0x0F71, 0xFF7711},
                    ChannelCase{"ZeroMaskReadsZero", 16, {0, 0x03E0, 0x001F}, 0xFFFF, 0x00FFFF},
                    ChannelCase{"EightBitUnchanged", 32, {0xFF, 0xFF00, 0xFF0000}, 0x00123456, 0x563412},
                    ChannelCase{"TenBitMax", 32, {0x3FF00000, 0x000FFC00, 0x000003FF}, 0x3FFFFFFF, 0xFFFFFF},
                    ChannelCase{"TenBitOneIsZero", 32, {0x3FF00000, 0x000FFC00, 0x000003FF}, 0x00100401, 0},
                    ChannelCase{"TenBitThreeIsOne", 32, {0x3FF00000, 0x000FFC00, 0x000003FF}, 0x00300C03, 0x010101},
                    ChannelCase{"TwentyFourBitChannel", 32, {0xFFFFFF00, 0, 0}, 0xFFFFFF00, 0xFF0000},
                    ChannelCase{"OneBitChannels", 32, {0x4, 0x2, 0x1}, 0x5, 0xFF00FF}),
    CaseName<ChannelCase>);

// ---------------------------------------------------------------------------------------------------------
// Layouts: each reads back the exact colours of a 5 x 3 picture (odd width, padded rows).

constexpr int kWidth = 5;
constexpr int kHeight = 3;
// Pixel choices, top row first; they differ at both ends of each row and from row to row for every bit count.
constexpr std::uint32_t kPattern[kWidth * kHeight] = {13, 2, 7, 0, 255, 6, 250, 1, 9, 14, 255, 3, 12, 129, 8};

// Distinct colours: an odd factor keeps multiples apart modulo 2^24.
std::uint32_t ColourOf(std::uint32_t i)
{
    // Adding 1 keeps index 0 from being black, the colour a missing palette entry reads as: index
    // 0 is 0x3A5F17 and index 1 is 0x74BE2E. Overflow of the 32-bit product does no harm, as only
    // the low 24 bits are kept.
    return (0x3A5F17u * (i + 1)) & 0xFFFFFF;
}

// Colours whose channels are 0 or 255, exact for a mask of any width.
std::uint32_t FullColour(std::uint32_t i)
{
    // The three low bits of i switch red, green and blue on: 13 is binary 1101, so red and blue
    // are on and the colour is 0xFF00FF. Higher bits are ignored, which leaves eight possible
    // colours.
    return (i & 4 ? 0xFF0000u : 0u) | (i & 2 ? 0x00FF00u : 0u) | (i & 1 ? 0x0000FFu : 0u);
}

struct LayoutCase
{
    const char* name;
    std::uint32_t headerSize;
    int bits;
    // The number as the file stores it: 0 for plain pixels, 3 for bit fields, 6 for bit fields
    // with alpha.
    std::uint32_t compression = 0;
    std::vector<std::uint32_t> masks = {}; // red, green, blue[, alpha]
    bool topDown = false;
    // Handed to the builder as it is. A stored count of 0 stands for the full palette of the bit
    // count, which Info8ColoursUsedZero relies on.
    long long colorsUsed = -1;
};

// A file description together with the colours it must read back as. The colours are in the order
// of kPattern, top row first, also when the file stores its rows bottom-up.
struct Built
{
    test::BmpLayout layout;
    std::vector<std::uint32_t> colours;
};

// Turns one case into a layout by one of three routes: palette indices up to 8 bits, masked pixels
// for 16 bits or bit fields, and direct colours for the rest. Pixels and expected colours are
// pushed in pairs, so the two lists stay in step.
Built Build(const LayoutCase& c)
{
    Built b;
    b.layout = {.width = kWidth, .height = kHeight, .bitsPerPixel = c.bits, .topDown = c.topDown};
    b.layout.headerSize = c.headerSize;
    b.layout.compression = c.compression;
    b.layout.masks = c.masks;
    b.layout.colorsUsed = c.colorsUsed;
    // Only these two compressions make the masks count. With compression 0 the case's masks still
    // go into the layout, but the pixels are drawn as 5-5-5, so a reader that used the masks
    // anyway would get other colours.
    const bool withMasks = c.compression == 3 || c.compression == 6;
    // Without bit fields, 16-bit pixels are 5-5-5 and 32-bit ones blue, green, red, unused.
    const std::vector<std::uint32_t> masks = withMasks      ? c.masks
                                             : c.bits == 16 ? std::vector<std::uint32_t>{0x7C00, 0x03E0, 0x001F}
                                                            : std::vector<std::uint32_t>{};
    for (std::uint32_t p : kPattern) {
        if (c.bits <= 8) {
            // Brings the pattern value into the palette's range: 250 becomes 0 with 1 bit, 10 with
            // 4 bits and stays 250 with 8.
            const std::uint32_t index = p % (1u << c.bits);
            b.layout.pixels.push_back(index);
            b.colours.push_back(ColourOf(index));
        } else if (!masks.empty()) {
            // A channel is either all of its mask bits or none, so scaling gives exactly 255 or 0
            // and the comparison needs no tolerance. With 5-6-5 masks, pattern value 13 is colour
            // 0xFF00FF and is stored as 0xF800 | 0x001F = 0xF81F.
            const std::uint32_t colour = FullColour(p);
            b.layout.pixels.push_back((colour & 0xFF0000 ? masks[0] : 0) | (colour & 0xFF00 ? masks[1] : 0) |
                                      (colour & 0xFF ? masks[2] : 0));
            b.colours.push_back(colour);
        } else {
            // 32-bit pixels carry a fourth byte that must not show.
            b.layout.pixels.push_back(ColourOf(p) | (c.bits == 32 ? 0xA5000000u : 0u));
            b.colours.push_back(ColourOf(p));
        }
    }
    // Fills the whole palette, 2 to the power of bits entries. The test of c.bits comes first for
    // a reason: for 32-bit pixels the shift would be as wide as the type, which is undefined, and
    // && keeps it from being evaluated.
    for (std::uint32_t i = 0; c.bits <= 8 && i < (1u << c.bits); ++i)
        b.layout.palette.push_back(ColourOf(i));
    return b;
}

class BmpLayouts : public testing::TestWithParam<LayoutCase>
{
};

TEST_P(BmpLayouts, ReadBackTheExactColours)
{
    const Built built = Build(GetParam());
    const Bytes file = test::BuildBmp(built.layout);
    BitmapData data;
    std::string error;
    ASSERT_TRUE(Read(file, data, &error)) << error;
    EXPECT_EQ(data.Width(), kWidth);
    EXPECT_EQ(data.Height(), kHeight);
    EXPECT_EQ(data.BitsPerPixel(), GetParam().bits);
    EXPECT_EQ(PixelsOf(data), built.colours);
}

// Compares the two ways in with each other, using the same bytes cut at the pixel offset. The
// masks and the colour table then sit at the end of the information block and have to be found
// there.
TEST_P(BmpLayouts, ReadAsDibBlocksGiveTheSamePicture)
{
    const Bytes file = test::BuildBmp(Build(GetParam()).layout);
    BitmapData fromFile, fromDib;
    std::string error;
    ASSERT_TRUE(Read(file, fromFile, &error)) << error;
    ASSERT_TRUE(Read(SplitFile(file), fromDib, &error)) << error;
    EXPECT_EQ(fromDib.BitsPerPixel(), fromFile.BitsPerPixel());
    EXPECT_EQ(PixelsOf(fromDib), PixelsOf(fromFile));
}

// The same masks as k565, as a vector because the layouts take a list that may also hold an alpha
// mask.
const std::vector<std::uint32_t> kMasks565 = {0xF800, 0x07E0, 0x001F};

// Runs over the header sizes with the bit counts and compressions that go with them. In
// V4Of108Bytes16RgbIgnoresMasks the masks are present but must not be used: full 5-5-5 green,
// 0x03E0, would read as 31 of 63 through the 5-6-5 mask, about 125 instead of 255. The top-down
// cases expect the same colours in the same order, so the reader must take the row order from the
// header.
INSTANTIATE_TEST_SUITE_P(
    Headers, BmpLayouts,
    testing::Values(
        LayoutCase{"Core1", 12, 1}, LayoutCase{"Core4", 12, 4}, LayoutCase{"Core8", 12, 8},
        LayoutCase{"Core24", 12, 24}, LayoutCase{"Os2Of16Bytes8", 16, 8}, LayoutCase{"Os2Of24Bytes4", 24, 4},
        LayoutCase{"Os2Of64Bytes1", 64, 1}, LayoutCase{"Os2Of64Bytes16", 64, 16}, LayoutCase{"Os2Of64Bytes24", 64, 24},
        LayoutCase{"Info1", 40, 1}, LayoutCase{"Info4", 40, 4}, LayoutCase{"Info8", 40, 8},
        LayoutCase{"Info8ColoursUsedZero", 40, 8, 0, {}, false, 0}, LayoutCase{"Info16", 40, 16},
        LayoutCase{"Info24", 40, 24}, LayoutCase{"Info32", 40, 32},
        LayoutCase{"Info16BitFields565", 40, 16, 3, kMasks565},
        LayoutCase{"Info32BitFieldsBlueHigh", 40, 32, 3, {0x0000FF, 0x00FF00, 0xFF0000}},
        LayoutCase{"Info16AlphaBitFields", 40, 16, 6, {0x0F00, 0x00F0, 0x000F, 0xF000}},
        LayoutCase{"Info32AlphaBitFields10Bit", 40, 32, 6, {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000}},
        LayoutCase{"V2Of52Bytes16BitFields", 52, 16, 3, kMasks565},
        LayoutCase{"V3Of56Bytes32AlphaBitFields", 56, 32, 6, {0xFF00, 0xFF0000, 0xFF000000, 0xFF}},
        LayoutCase{"V4Of108Bytes8", 108, 8}, LayoutCase{"V4Of108Bytes16BitFields", 108, 16, 3, kMasks565},
        LayoutCase{"V4Of108Bytes16RgbIgnoresMasks", 108, 16, 0, kMasks565}, LayoutCase{"V5Of124Bytes24", 124, 24},
        LayoutCase{"V5Of124Bytes32BitFields", 124, 32, 3, {0xFF00, 0xFF0000, 0xFF000000}},
        LayoutCase{"Info1TopDown", 40, 1, 0, {}, true}, LayoutCase{"Info4TopDown", 40, 4, 0, {}, true},
        LayoutCase{"Info8TopDown", 40, 8, 0, {}, true}, LayoutCase{"Info24TopDown", 40, 24, 0, {}, true},
        LayoutCase{"Info32TopDown", 40, 32, 0, {}, true},
        LayoutCase{"V5Of124Bytes16BitFieldsTopDown", 124, 16, 3, kMasks565, true}),
    CaseName<LayoutCase>);

// The reader keeps the palette at its two entries instead of padding it to 256; index 2 becomes
// black only when the pixels are copied out.
TEST(BmpReader, ShortPaletteReadsMissingIndicesAsBlack)
{
    const Bytes file = test::BuildBmp(
        {.width = 3, .height = 1, .bitsPerPixel = 8, .pixels = {0, 1, 2}, .palette = {0x123456, 0xABCDEF}});
    BitmapData data;
    std::string error;
    ASSERT_TRUE(Read(file, data, &error)) << error;
    EXPECT_EQ(data.Palette().size(), 2u);
    EXPECT_EQ(PixelsOf(data), (std::vector<std::uint32_t>{0x123456, 0xABCDEF, 0}));
}

TEST(BmpReader, FiveBitChannelsReachFullRange)
{
    // 5-5-5: white, 1 in every channel, and pure red; 5-6-5 green at its top.
    const Bytes file555 =
        test::BuildBmp({.width = 3, .height = 1, .bitsPerPixel = 16, .pixels = {0x7FFF, 0x0421, 0x7C00}});
    const Bytes file565 = test::BuildBmp(
        {.width = 1, .height = 1, .bitsPerPixel = 16, .pixels = {0x07E0}, .compression = 3, .masks = kMasks565});
    // One bitmap takes both pictures, so the second read must replace the size, pixels and 5-5-5
    // masks of the first. Green 0x07E0 reaches 255 only through the 5-6-5 mask.
    BitmapData data;
    std::string error;
    ASSERT_TRUE(Read(file555, data, &error)) << error;
    EXPECT_EQ(PixelsOf(data), (std::vector<std::uint32_t>{0xFFFFFF, 0x080808, 0xFF0000}));
    ASSERT_TRUE(Read(file565, data, &error)) << error;
    EXPECT_EQ(PixelsOf(data), (std::vector<std::uint32_t>{0x00FF00}));
}

// ---------------------------------------------------------------------------------------------------------
// Run-length data. The palette maps index i to colour i, so pixels read back as their indices.

struct RleCase
{
    const char* name;
    int bits; // 8 or 4
    int width;
    int height;
    Bytes data;                      // bottom row first, as stored
    std::vector<std::uint32_t> rows; // indices, top row first
};

class BmpRle : public testing::TestWithParam<RleCase>
{
};

// Takes the run-length bytes as they are to be stored, so a case can hold codes that no encoder
// would write. Palette entry i is the colour i, which is why PixelsOf returns plain indices.
// Compression 1 goes with 8 bits and 2 with 4 bits.
test::BmpLayout RleLayout(int bits, int width, int height, const Bytes& data)
{
    test::BmpLayout layout{.width = width, .height = height, .bitsPerPixel = bits};
    layout.compression = bits == 8 ? 1 : 2;
    layout.pixelData = data;
    for (std::uint32_t i = 0; i < (1u << bits); ++i)
        layout.palette.push_back(i);
    return layout;
}

// Decodes the same data from a whole file and from two blocks. The bitmap keeps its bit count, so
// the runs are expanded to indices and not to colours.
TEST_P(BmpRle, DecodesToTheIndices)
{
    const RleCase& c = GetParam();
    const Bytes file = test::BuildBmp(RleLayout(c.bits, c.width, c.height, c.data));
    BitmapData data;
    std::string error;
    ASSERT_TRUE(Read(file, data, &error)) << error;
    EXPECT_EQ(data.BitsPerPixel(), c.bits);
    EXPECT_EQ(PixelsOf(data), c.rows);
    BitmapData fromDib;
    ASSERT_TRUE(Read(SplitFile(file), fromDib, &error)) << error;
    EXPECT_EQ(PixelsOf(fromDib), c.rows);
}

// In Rle8DeltaSkipsPixels, 1 9 puts a 9 at the left of the bottom row, 0 2 2 1 moves two right and
// one up to x = 3, 1 7 puts a 7 there and 0 1 ends the picture; skipped pixels stay 0. Absolute
// runs take a padding byte when their data has an odd length. Runs past the width are clipped, but
// their bytes must still be consumed, or the next code would be read from the wrong place.
INSTANTIATE_TEST_SUITE_P(
    Runs, BmpRle,
    testing::Values(
        RleCase{"Rle8Runs", 8, 4, 2, {4, 1, 0, 0, 2, 2, 2, 3, 0, 1}, {2, 2, 3, 3, 1, 1, 1, 1}},
        RleCase{"Rle8AbsoluteRunsPaddedTo16Bits",
                8,
                4,
                2,
                {0, 3, 5, 6, 7, 0, 1, 8, 0, 0, 0, 4, 1, 2, 3, 4, 0, 1},
                {1, 2, 3, 4, 5, 6, 7, 8}},
        RleCase{"Rle8DeltaSkipsPixels", 8, 4, 2, {1, 9, 0, 2, 2, 1, 1, 7, 0, 1}, {0, 0, 0, 7, 9, 0, 0, 0}},
        RleCase{"Rle8EndOfLineLeavesZeros", 8, 4, 2, {2, 5, 0, 0, 1, 6, 0, 1}, {6, 0, 0, 0, 5, 5, 0, 0}},
        RleCase{"Rle8EndOfBitmapLeavesZeros", 8, 3, 2, {1, 4, 0, 1}, {0, 0, 0, 4, 0, 0}},
        RleCase{"Rle8RunPastTheWidthIsClipped", 8, 3, 2, {3, 4, 0, 0, 6, 7, 0, 1}, {7, 7, 7, 4, 4, 4}},
        RleCase{"Rle8AbsoluteRunPastTheWidthIsClipped",
                8,
                3,
                2,
                {3, 4, 0, 0, 0, 5, 1, 2, 3, 9, 9, 0, 0, 1},
                {1, 2, 3, 4, 4, 4}},
        RleCase{"Rle8DeltaPastTheWidthIsClipped", 8, 3, 2, {0, 2, 9, 0, 2, 5, 0, 0, 1, 6, 0, 1}, {6, 0, 0, 0, 0, 0}},
        RleCase{"Rle8DataMayEndOnceEveryRowIsDone", 8, 2, 2, {2, 1, 0, 0, 2, 2}, {2, 2, 1, 1}},
        RleCase{"Rle8DeltaBelowTheLastRowEnds", 8, 2, 2, {1, 3, 0, 2, 0, 9}, {0, 0, 3, 0}},
        RleCase{"Rle4RunsAlternateNibbles", 4, 5, 2, {5, 0x12, 0, 0, 3, 0x34, 0, 1}, {3, 4, 3, 0, 0, 1, 2, 1, 2, 1}},
        RleCase{"Rle4AbsoluteRuns",
                4,
                5,
                2,
                {0, 5, 0x12, 0x34, 0x50, 0, 0, 0, 0, 3, 0x67, 0x80, 0, 1},
                {6, 7, 8, 0, 0, 1, 2, 3, 4, 5}},
        RleCase{"Rle4DeltaAndClippedRun",
                4,
                5,
                2,
                {1, 0xF0, 0, 2, 3, 1, 2, 0xAB, 0, 1},
                {0, 0, 0, 0, 0xA, 0xF, 0, 0, 0, 0}}),
    CaseName<RleCase>);

// ---------------------------------------------------------------------------------------------------------
// Refusals: the message, and the output left alone.

struct BadCase
{
    const char* name;
    Bytes file;
    // The full text, compared for equality, so a change of wording in the reader has to be made in
    // the constants below as well.
    const char* message;
};

class BmpRefusals : public testing::TestWithParam<BadCase>
{
};

TEST_P(BmpRefusals, SayWhyAndLeaveTheOutputAlone)
{
    // A picture is already in place before the read. Its width of 7 and its 24 bits do not occur
    // together in the bad files, so any replacement or clearing of the output shows.
    BitmapData out;
    out.Create(7, 1, 24);
    std::string error;
    EXPECT_FALSE(Read(GetParam().file, out, &error));
    EXPECT_EQ(error, GetParam().message);
    EXPECT_EQ(out.Width(), 7);
    EXPECT_EQ(out.BitsPerPixel(), 24);
}

// The plain message is for data that cannot be taken for a bitmap at all: nothing there, a wrong
// signature, or fewer bytes than the two smallest headers, 14 + 12 = 26. The longer messages each
// name the check that failed.
constexpr const char* kNotValid = "Bitmap image is not valid";
constexpr const char* kUnknownHeader = "Bitmap image is not valid: unknown header size";
constexpr const char* kHeaderCut = "Bitmap image is not valid: the header is cut off";
constexpr const char* kBadSize = "Bitmap image is not valid: bad size";
constexpr const char* kBadFormat = "Bitmap image is not valid: bad pixel format";
constexpr const char* kBadPalette = "Bitmap image is not valid: bad palette size";
constexpr const char* kBadCompression = "Bitmap image is not valid: unsupported compression";
constexpr const char* kTableCut = "Bitmap image is not valid: the colour table is cut off";
constexpr const char* kBadOffset = "Bitmap image is not valid: bad pixel data offset";
constexpr const char* kPixelsCut = "Bitmap image is not valid: the pixel data is cut off";

const std::vector<std::uint32_t> kFour = {1, 2, 3, 4};

// A small 2 x 2 picture from which each refusal case spoils a detail. At 24 bits a row is 6 bytes
// padded to 8, so the pixels take 16 bytes from offset 54; the cuts in BadCases count on these
// numbers. Up to 8 bits it has a full palette, 256 entries at 8 bits.
test::BmpLayout Plain(int bits = 24)
{
    test::BmpLayout layout{.bitsPerPixel = bits, .pixels = kFour};
    if (bits <= 8)
        layout.palette.assign(std::size_t{1} << bits, 0x808080);
    return layout;
}

// Takes the layout by value, so the change stays in this copy. The change is a plain function
// pointer, which means the lambdas passed in must not capture anything.
test::BmpLayout With(test::BmpLayout layout, void (*change)(test::BmpLayout&))
{
    change(layout);
    return layout;
}

Bytes File(const test::BmpLayout& layout)
{
    return test::BuildBmp(layout);
}

Bytes Rle8(const Bytes& data, int width = 4, int height = 2)
{
    return test::BuildBmp(RleLayout(8, width, height, data));
}

// Most cuts stop just short of a limit, so a check that is off by one fails: 25 is one byte under
// 14 + 12, 14 + 39 one under a 40-byte header, and 54 + 15 one under the 16 pixel bytes. The
// expected message also fixes which check answers when later ones would fail too.
std::vector<BadCase> BadCases()
{
    Bytes noMagic = File(Plain());
    noMagic[0] = 'X';
    return {
        {"Empty", {}, kNotValid},
        {"NoMagic", noMagic, kNotValid},
        {"ShorterThanTheSmallestHeader", File(With(Plain(), [](auto& l) { l.truncateTo = 25; })), kNotValid},
        {"HeaderSize13", File(With(Plain(), [](auto& l) { l.headerSize = 13; })), kUnknownHeader},
        {"HeaderSize65", File(With(Plain(), [](auto& l) { l.headerSize = 65; })), kUnknownHeader},
        {"HeaderSize100", File(With(Plain(), [](auto& l) { l.headerSize = 100; })), kUnknownHeader},
        {"HeaderSize125", File(With(Plain(), [](auto& l) { l.headerSize = 125; })), kUnknownHeader},
        {"HeaderCut", File(With(Plain(), [](auto& l) { l.truncateTo = 14 + 39; })), kHeaderCut},
        {"V5HeaderCut",
         File(With(Plain(),
                   [](auto& l) {
                       l.headerSize = 124;
                       // 100 bytes would be enough for a 40-byte header but not for 14 + 124 =
                       // 138, so the length has to be checked against the size the header itself
                       // gives.
                       l.truncateTo = 100;
                   })),
         kHeaderCut},
        {"WidthZero", File(With(Plain(), [](auto& l) { l.headerWidth = 0; })), kBadSize},
        {"WidthNegative", File(With(Plain(), [](auto& l) { l.headerWidth = 0xFFFFFFFF; })), kBadSize},
        {"HeightZero", File(With(Plain(), [](auto& l) { l.headerHeight = 0; })), kBadSize},
        {"HeightMostNegative", File(With(Plain(), [](auto& l) { l.headerHeight = 0x80000000; })), kBadSize},
        {"CoreWidthZero",
         File(With(Plain(),
                   [](auto& l) {
                       // The 12-byte header stores its width in a 16-bit field, apart from the
                       // 32-bit one of the larger headers, so zero is tested for it separately.
                       l.headerSize = 12;
                       l.headerWidth = 0;
                   })),
         kBadSize},
        {"Bits2", File(With(Plain(), [](auto& l) { l.bitsPerPixel = 2; })), kBadFormat},
        {"Bits0", File(With(Plain(), [](auto& l) { l.bitsPerPixel = 0; })), kBadFormat},
        {"Bits48", File(With(Plain(), [](auto& l) { l.bitsPerPixel = 48; })), kBadFormat},
        {"Bits8With257Colours", File(With(Plain(8), [](auto& l) { l.colorsUsed = 257; })), kBadPalette},
        {"Bits1With3Colours", File(With(Plain(1), [](auto& l) { l.colorsUsed = 3; })), kBadPalette},
        {"Jpeg", File(With(Plain(), [](auto& l) { l.compression = 4; })), kBadCompression},
        {"Png", File(With(Plain(), [](auto& l) { l.compression = 5; })), kBadCompression},
        {"Compression7", File(With(Plain(), [](auto& l) { l.compression = 7; })), kBadCompression},
        {"Rle8Of24Bits", File(With(Plain(), [](auto& l) { l.compression = 1; })), kBadCompression},
        {"Rle4Of8Bits", File(With(Plain(8), [](auto& l) { l.compression = 2; })), kBadCompression},
        {"BitFieldsOf24Bits",
         File(With(Plain(),
                   [](auto& l) {
                       l.compression = 3;
                       l.masks = {1, 2, 4};
                   })),
         kBadCompression},
        {"BitFieldsInAnOs2Header",
         File(With(Plain(16),
                   [](auto& l) {
                       // Plain 16-bit pixels are accepted under a 64-byte header, as
                       // Os2Of64Bytes16 shows; it is compression 3 together with this header that
                       // is refused.
                       l.headerSize = 64;
                       l.compression = 3;
                   })),
         kBadCompression},
        {"Rle8TopDown", File(With(RleLayout(8, 4, 2, {0, 1}), [](auto& l) { l.topDown = true; })), kBadCompression},
        {"CutInTheColourTable", File(With(Plain(8), [](auto& l) { l.truncateTo = 54 + 100; })), kTableCut},
        {"CutInThe3ByteColourTable",
         File(With(Plain(4),
                   [](auto& l) {
                       l.headerSize = 12;
                       // After the 12-byte header the table starts at 14 + 12 = 26 and has 3 bytes
                       // for each of its 16 colours, 48 in all. This leaves it one byte short.
                       l.truncateTo = 26 + 47;
                   })),
         kTableCut},
        {"CutInTheMasks",
         File(With(Plain(16),
                   [](auto& l) {
                       l.compression = 3;
                       l.masks = {1, 2, 4};
                       // The three masks follow the 40-byte header and take bytes 54 to 65. The
                       // cut at 64 goes through the third one.
                       l.truncateTo = 54 + 10;
                   })),
         kTableCut},
        {"OffsetPastTheEnd", File(With(Plain(), [](auto& l) { l.dataOffset = 1 << 30; })), kBadOffset},
        {"OffsetAtTheEnd", File(With(Plain(), [](auto& l) { l.dataOffset = 54 + 16; })), kBadOffset},
        {"OffsetInsideTheHeader", File(With(Plain(), [](auto& l) { l.dataOffset = 50; })), kBadOffset},
        {"PlainDataOneByteShort", File(With(Plain(), [](auto& l) { l.truncateTo = 54 + 15; })), kPixelsCut},
        {"HugeSizeInATinyFile",
         File(With(Plain(),
                   [](auto& l) {
                       // A row needs 3,000,000 bytes and the picture 3,000,000,000,000, far more
                       // than 32 bits can count. The size must be worked out without wrapping
                       // round and then compared with the 16 bytes that are there.
                       l.headerWidth = 1000000;
                       l.headerHeight = 1000000;
                   })),
         kPixelsCut},
        {"Rle8EndsInARun", Rle8({4, 1, 0, 0, 2}), kPixelsCut},
        {"Rle8EndsBeforeTheLastRow", Rle8({4, 1, 0, 0}), kPixelsCut},
        {"Rle8EndsInAnAbsoluteRun", Rle8({0, 4, 1, 2}), kPixelsCut},
        {"Rle8EndsInADelta", Rle8({0, 2, 1}), kPixelsCut},
    };
}

INSTANTIATE_TEST_SUITE_P(Checks, BmpRefusals, testing::ValuesIn(BadCases()), CaseName<BadCase>);

// Each call shortens one block of a good picture: 3 bytes cannot hold even the 4-byte header size,
// 39 cut the header, one byte less cuts the colour table, and one pixel byte less leaves 7 of the
// 8 needed. A null pixel pointer with size 0 counts as pixel data cut off.
TEST(BmpReader, DibBlocksAreCheckedLikeAFile)
{
    const Bytes file = File(Plain(8));
    const DibBlocks whole = SplitFile(file);
    BitmapData out;
    std::string error;
    EXPECT_FALSE(ReadDib(whole.info.data(), 3, whole.bits.data(), whole.bits.size(), out, &error));
    EXPECT_EQ(error, kNotValid);
    EXPECT_FALSE(ReadDib(whole.info.data(), 39, whole.bits.data(), whole.bits.size(), out, &error));
    EXPECT_EQ(error, kHeaderCut);
    EXPECT_FALSE(ReadDib(whole.info.data(), whole.info.size() - 1, whole.bits.data(), whole.bits.size(), out, &error));
    EXPECT_EQ(error, kTableCut);
    EXPECT_FALSE(ReadDib(whole.info.data(), whole.info.size(), whole.bits.data(), whole.bits.size() - 1, out, &error));
    EXPECT_EQ(error, kPixelsCut);
    EXPECT_FALSE(ReadDib(whole.info.data(), whole.info.size(), nullptr, 0, out, &error));
    EXPECT_EQ(error, kPixelsCut);
    // None of the five refusals may have put anything into the output. The last call then succeeds
    // with a null error pointer, so a caller that does not want the message can leave it out.
    EXPECT_TRUE(out.Empty());
    EXPECT_TRUE(ReadDib(whole.info.data(), whole.info.size(), whole.bits.data(), whole.bits.size(), out, nullptr));
    EXPECT_EQ(out.Width(), 2);
}

// ---------------------------------------------------------------------------------------------------------
// Sizes beyond the old reader's 16,384-pixel limit; only cheap ones are built here.

TEST(BmpReader, ReadsAWideTwoRowPicture)
{
    constexpr int w = 20000;
    // Both rows have one colour except for their ends, which all differ. Rows in the wrong order,
    // a mirrored row or a width cut short would each move or lose one of the four.
    std::vector<std::uint32_t> pixels(2 * w, 0x102030);
    pixels[0] = 0xFF0000;
    pixels[w - 1] = 0x00FF00;
    pixels[w] = 0x0000FF;
    pixels[2 * w - 1] = 0xFFFFFF;
    const Bytes file = test::BuildBmp({.width = w, .height = 2, .pixels = pixels});
    BitmapData data;
    std::string error;
    ASSERT_TRUE(Read(file, data, &error)) << error;
    EXPECT_EQ(PixelsOf(data), pixels);
}

TEST(BmpReader, ReadsASeventeenThousandSquareOneBitPicture)
{
    constexpr int side = 17000;
    // 17,000 bits are 2,125 bytes, rounded up to 2,128 for alignment, so the pixel data is about
    // 36 million bytes.
    const std::size_t rowBytes = test::BmpRowBytes(side, 1);
    test::BmpLayout layout{.width = side, .height = side, .bitsPerPixel = 1, .palette = {0x000000, 0xFFFFFF}};
    layout.pixelData.assign(rowBytes * side, 0);
    // Stored bottom-up: the first stored row is the bottom one. Set the bottom-left and top-right pixels.
    layout.pixelData[0] = 0x80;
    // The top row is stored last. Its last pixel, 16,999, is in byte 2,124 at bit position 7 from
    // the left, so the byte there is 0x80 >> 7 = 0x01.
    layout.pixelData[rowBytes * (side - 1) + (side - 1) / 8] = static_cast<std::uint8_t>(0x80 >> ((side - 1) % 8));
    const Bytes file = test::BuildBmp(layout);
    BitmapData data;
    std::string error;
    ASSERT_TRUE(Read(file, data, &error)) << error;
    // These stop the test on failure because the rows are indexed by side below.
    ASSERT_EQ(data.Width(), side);
    ASSERT_EQ(data.Height(), side);
    // Looks at the packed rows directly. PixelsOf would expand the picture to 32 bits a pixel,
    // more than 1.1 billion bytes. The check of the top-left byte fails if the rows were not
    // turned over, since the 0x80 would then be in row 0.
    EXPECT_EQ(data.Row(side - 1)[0], 0x80);
    EXPECT_EQ(data.Row(0)[(side - 1) / 8], 0x80 >> ((side - 1) % 8));
    EXPECT_EQ(data.Row(0)[0], 0);
}

TEST(BmpReader, APictureTooLargeForMemoryIsRefusedBeforeAllocating)
{
    // Run-length data cannot be checked against the file's size: two bytes may describe any size.
    // The available memory can: the header's size is refused with the sizes, nothing allocated.
    test::BmpLayout layout = RleLayout(8, 2, 2, {0, 1});
    // Only the recorded size is huge; the data stays the two bytes of an end code. At 8 bits the
    // picture would take 4 x 10^18 bytes, which needs 64-bit arithmetic.
    layout.headerWidth = 2000000000;
    layout.headerHeight = 2000000000;
    BitmapData out;
    std::string error;
    EXPECT_FALSE(Read(test::BuildBmp(layout), out, &error));
    // Only the start and the dimensions are compared, because the amount of available memory named
    // in the message differs between machines.
    EXPECT_EQ(error.rfind("The picture needs ", 0), 0u) << error;
    EXPECT_NE(error.find("(2000000000 x 2000000000 pixels); only "), std::string::npos) << error;
    EXPECT_TRUE(out.Empty());
}

// ---------------------------------------------------------------------------------------------------------
// Every cut of a few small files: a refusal with a message or a picture, never a read past the data.

struct CutCase
{
    const char* name;
    test::BmpLayout layout;
};

class BmpCuts : public testing::TestWithParam<CutCase>
{
};

// Cuts the file at every length below its full size. A cut that still holds a complete picture may
// be read, and then it must have the right width; otherwise there must be a message and an empty
// output. At length 0 the vector is empty and its data pointer may be null.
TEST_P(BmpCuts, EveryPrefixIsRefusedCleanlyOrRead)
{
    const Bytes file = test::BuildBmp(GetParam().layout);
    int refused = 0;
    for (std::size_t n = 0; n < file.size(); ++n) {
        // A buffer of exactly n bytes, so that the sanitizer sees any read past it.
        const Bytes prefix(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
        // A new bitmap for every length, so Empty says something about this read alone and not
        // about an earlier one.
        BitmapData out;
        std::string error;
        if (Read(prefix, out, &error)) {
            EXPECT_EQ(out.Width(), GetParam().layout.width) << n;
        } else {
            EXPECT_FALSE(error.empty()) << n;
            EXPECT_TRUE(out.Empty()) << n;
            ++refused;
        }
    }
    // Keeps the loop from passing if every prefix were accepted.
    EXPECT_GT(refused, 0);
    const DibBlocks whole = SplitFile(file);
    // With complete pixels, every cut of the information block must be refused: in these cases the
    // header, the masks and the colour table are needed to their last byte.
    for (std::size_t n = 0; n < whole.info.size(); ++n) {
        const Bytes info(whole.info.begin(), whole.info.begin() + static_cast<std::ptrdiff_t>(n));
        BitmapData out;
        std::string error;
        EXPECT_FALSE(ReadDib(info.data(), info.size(), whole.bits.data(), whole.bits.size(), out, &error)) << n;
    }
    // Cut pixel data may still give a picture, since run-length data can end once the rows are
    // done, so only a refusal is checked here, for its message.
    for (std::size_t n = 0; n < whole.bits.size(); ++n) {
        const Bytes bits(whole.bits.begin(), whole.bits.begin() + static_cast<std::ptrdiff_t>(n));
        BitmapData out;
        std::string error;
        if (!ReadDib(whole.info.data(), whole.info.size(), bits.data(), bits.size(), out, &error)) {
            EXPECT_FALSE(error.empty()) << n;
        }
    }
}

// The choice covers colour tables of 4-byte and 3-byte entries, masks inside the header and after
// it, and both run-length forms with absolute runs. The names given to Build are empty because
// only the layout is used.
std::vector<CutCase> CutCases()
{
    return {
        {"Info8", Build({"", 40, 8}).layout},
        {"Core4", Build({"", 12, 4}).layout},
        {"V5Of124Bytes16BitFields", Build({"", 124, 16, 3, kMasks565}).layout},
        {"Info32AlphaBitFields", Build({"", 40, 32, 6, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}}).layout},
        {"Rle8", RleLayout(8, 4, 2, {0, 3, 5, 6, 7, 0, 1, 8, 0, 0, 0, 2, 1, 0, 2, 9, 0, 1})},
        {"Rle4", RleLayout(4, 5, 2, {0, 5, 0x12, 0x34, 0x50, 0, 0, 0, 3, 0x67, 0, 1})},
    };
}

INSTANTIATE_TEST_SUITE_P(SmallFiles, BmpCuts, testing::ValuesIn(CutCases()), CaseName<CutCase>);

} // namespace
} // namespace kw

namespace kw {
namespace {

// A V5 bitmap file with a profile placed as Windows writes it, after the pixel data (`afterPixels`), or
// right after the colour table, and colour space `space`; `offsetShift` moves the recorded offset.
struct ProfileFileCase
{
    const char* name;
    int bitsPerPixel;
    bool afterPixels;
    // Written into the header's colour space field. Only kEmbedded makes the profile bytes in the
    // file count.
    std::uint32_t space;
    // Changes the offset in the header but not the place of the profile, so a nonzero shift makes
    // the header point at the wrong bytes.
    long long offsetShift;
    // Whether the profile must arrive in the bitmap. The pixels are expected to arrive either way.
    bool kept;
};

// As a non-template it is preferred to the constrained template above, which would match this type
// as well.
void PrintTo(const ProfileFileCase& c, std::ostream* os)
{
    *os << c.name;
}

class BmpProfiles : public testing::TestWithParam<ProfileFileCase>
{
};

// Builds a normal file first, inserts the profile and then corrects the header. The order matters:
// the positions are taken from the file before the insertion, and the recorded file size must
// include the profile.
Bytes WithProfile(const ProfileFileCase& c, const Bytes& profile)
{
    test::BmpLayout layout;
    layout.width = 3;
    layout.height = 2;
    layout.bitsPerPixel = c.bitsPerPixel;
    layout.headerSize = 124;
    layout.pixels = {0x102030, 0x405060, 0x708090, 0xA0B0C0, 0xD0E0F0, 0x010203};
    if (c.bitsPerPixel == 8) {
        layout.palette = {0x102030, 0x405060, 0x708090, 0xA0B0C0, 0xD0E0F0, 0x010203};
        layout.pixels = {0, 1, 2, 3, 4, 5};
    }
    Bytes file = test::BuildBmp(layout);
    const std::size_t tableEnd = 14 + 124 + layout.palette.size() * 4;
    const std::size_t at = c.afterPixels ? file.size() : tableEnd;
    file.insert(file.begin() + static_cast<std::ptrdiff_t>(at), profile.begin(), profile.end());
    // Inserting before the pixels pushes them back by the profile's size, so the pixel offset at
    // byte 10 has to grow by the same amount. After the pixels nothing moves.
    if (!c.afterPixels)
        test::Put(file, 10, static_cast<std::uint32_t>(Le32(file, 10) + profile.size()), 4);
    test::Put(file, 2, static_cast<std::uint32_t>(file.size()), 4);
    test::Put(file, 14 + 56, c.space, 4);
    // The profile offset counts from the start of the information header and not of the file,
    // hence the 14 taken off. For the 8-bit file the table ends at 14 + 124 + 24 = 162, and 148 is
    // recorded.
    test::Put(file, 14 + 112, static_cast<std::uint32_t>(static_cast<long long>(at - 14) + c.offsetShift), 4);
    test::Put(file, 14 + 116, static_cast<std::uint32_t>(profile.size()), 4);
    return file;
}

// A profile that fails its checks is dropped without refusing the file: the read must succeed and
// give the same six colours in every case, and only the profile is then present or empty.
TEST_P(BmpProfiles, AreReadWhereTheHeaderSaysAndIgnoredWhenTheyFailTheChecks)
{
    const ProfileFileCase& c = GetParam();
    const Bytes p3 = test::DisplayP3Profile();
    const Bytes file = WithProfile(c, p3);
    BitmapData data;
    std::string error;
    ASSERT_TRUE(ReadBmp(file.data(), file.size(), data, &error)) << error;
    EXPECT_EQ(PixelsOf(data), (std::vector<std::uint32_t>{0x102030, 0x405060, 0x708090, 0xA0B0C0, 0xD0E0F0, 0x010203}));
    EXPECT_EQ(data.Profile(), c.kept ? ColourProfile(p3) : ColourProfile());
}

constexpr std::uint32_t kEmbedded = 0x4D424544; // 'MBED'

// The shifts are chosen to land in a particular part. Without a table the profile starts at 124
// from the header, so -24 gives 100, inside the header. With six colours it starts at 148, so -8
// gives 140, inside the table. A shift of +1 for a profile at the end of the file makes its last
// byte fall just outside.
INSTANTIATE_TEST_SUITE_P(V5Files, BmpProfiles,
                         testing::Values(ProfileFileCase{"AfterThePixels", 24, true, kEmbedded, 0, true},
                                         ProfileFileCase{"AfterTheColourTable", 8, false, kEmbedded, 0, true},
                                         ProfileFileCase{"PaletteAfterThePixels", 8, true, kEmbedded, 0, true},
                                         ProfileFileCase{"Linked", 24, true, 0x4C494E4B, 0, false},
                                         ProfileFileCase{"ColourSpaceSrgb", 24, true, 0x73524742, 0, false},
                                         ProfileFileCase{"OffsetIntoTheHeader", 24, false, kEmbedded, -24, false},
                                         ProfileFileCase{"OffsetIntoTheColourTable", 8, false, kEmbedded, -8, false},
                                         ProfileFileCase{"OneBytePastTheFile", 24, true, kEmbedded, 1, false}),
                         [](const testing::TestParamInfo<ProfileFileCase>& p) { return std::string(p.param.name); });

} // namespace
} // namespace kw
