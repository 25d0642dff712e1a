// SPDX-License-Identifier: GPL-3.0-or-later
#include "imaging/ABitmap.h"
#include "util/LargeMemory.h"

#include "support/TestPictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace kw {
namespace {

using test::Numbered;

// The tests fix the bitmap's rules for changing size, keeping its pixel area, converting colours
// and clipping copies. Numbered pictures hold 0x1000 * y + x at (x, y) and new pixels are white,
// so comparing whole rows shows both where a pixel came from and which ones were left alone. Later
// tests follow the colour profile through copies, moves and new sizes, and check that a picture
// placed in memory given back by another starts white.
std::vector<std::uint32_t> Row(const TABitmap& image, int y)
{
    // Pointers cannot become pixel values, so the braces pick the range constructor. The result is
    // a copy that stays valid when the image changes.
    return {image.ScanLine(y), image.ScanLine(y) + image.Width()};
}

constexpr std::uint32_t W = kWhitePixel;

TEST(ABitmap, NewImageIsEmpty)
{
    TABitmap image;
    EXPECT_EQ(image.Width(), 0);
    EXPECT_EQ(image.Height(), 0);
    EXPECT_TRUE(image.Empty());
}

TEST(ABitmap, ResizingKeepsTopLeftAndAddsWhite)
{
    TABitmap image = Numbered(2, 2);
    image.SetWidth(3);
    EXPECT_EQ(Row(image, 0), (std::vector<std::uint32_t>{0x0000, 0x0001, W}));
    EXPECT_EQ(Row(image, 1), (std::vector<std::uint32_t>{0x1000, 0x1001, W}));
    // Row 1 must still start with 0x1000, so narrowing has to take the pixels row by row and not
    // just cut the end of the area.
    image.SetWidth(1);
    EXPECT_EQ(Row(image, 0), std::vector<std::uint32_t>{0x0000});
    EXPECT_EQ(Row(image, 1), std::vector<std::uint32_t>{0x1000});
    image.SetHeight(3);
    EXPECT_EQ(Row(image, 2), std::vector<std::uint32_t>{W});
    image.SetHeight(0);
    EXPECT_TRUE(image.Empty());
    image.SetHeight(2); // width 1 was kept: a white column comes back
    EXPECT_EQ(image.Width(), 1);
    EXPECT_EQ(Row(image, 1), std::vector<std::uint32_t>{W});
}

TEST(ABitmap, SettingTheSameSizeChangesNoPixelNotEvenTheFourthByte)
{
    TABitmap image(2, 1);
    // The top byte is set on purpose: a resize that rewrote the pixels could clear it unnoticed if
    // it were 0.
    image.SetPixel(0, 0, 0xAB123456);
    image.SetPixel(1, 0, 0xCD000000);
    const std::uint32_t* before = image.Bits();
    image.SetWidth(2);
    image.SetHeight(1);
    image.SetSize(2, 1);
    // The same address shows that no new area was taken for a size that did not change.
    EXPECT_EQ(image.Bits(), before);
    EXPECT_EQ(Row(image, 0), (std::vector<std::uint32_t>{0xAB123456, 0xCD000000}));
}

TEST(ABitmap, NegativeSizesCountAsZero)
{
    TABitmap image(3, 3);
    image.SetWidth(-4);
    EXPECT_EQ(image.Width(), 0);
    // The height was 3 and is not touched, so a zero in one dimension is enough to make the image
    // empty.
    EXPECT_TRUE(image.Empty());
}

TEST(ABitmap, ColourBecomesPixelWithRedAndBlueExchanged)
{
    // A colour has red in its lowest byte, a pixel has it in bits 16 to 23. Green is in the middle
    // of both, so lime stays the same.
    EXPECT_EQ(ColorToPixel(0x0000FF), 0xFF0000u); // red
    EXPECT_EQ(ColorToPixel(clLime), 0x00FF00u);
    EXPECT_EQ(ColorToPixel(0x123456), 0x563412u);
}

TEST(ABitmap, FillIsClippedAndZeroesTheFourthByte)
{
    TABitmap image(3, 2);
    image.SetPixel(0, 0, 0xFF000000);
    // The last two coordinates are the right and bottom edges, not included. Clipped to 3 x 2, the
    // rectangle covers columns 0 and 1 of row 0.
    image.FillRect(-5, -5, 2, 1, 0x0000FF);
    EXPECT_EQ(Row(image, 0), (std::vector<std::uint32_t>{0xFF0000, 0xFF0000, W}));
    EXPECT_EQ(Row(image, 1), (std::vector<std::uint32_t>{W, W, W}));
    // The right edge 1 lies left of the left edge 2. Black would show if the edges were swapped
    // into order.
    image.FillRect(2, 0, 1, 2, 0); // empty rectangle
    EXPECT_EQ(image.Pixel(2, 1), W);
}

struct CopyCase
{
    const char* name;
    int dx, dy, w, h, sx, sy;
    bool reversed;
    // Read only when reversed is true; the rows for plain block copies leave it at {}.
    Reversal how;
    std::vector<std::uint32_t> row0; // destination row 0 afterwards (destination starts white, 6 x 2)
    std::vector<std::uint32_t> row1;
};

// Lets gtest show the row's name in messages in place of the raw bytes.
void PrintTo(const CopyCase& c, std::ostream* out)
{
    *out << c.name;
}

class Copies : public testing::TestWithParam<CopyCase>
{
};

TEST_P(Copies, WriteOnlyInsideBothImages)
{
    const CopyCase& c = GetParam();
    const TABitmap source = Numbered(4, 2);
    TABitmap target(6, 2);
    // In a reversed copy dx or dy is where writing begins and runs backwards, while the source is
    // still read forwards.
    if (c.reversed)
        ReversedCopy(target, c.dx, c.dy, c.w, c.h, source, c.sx, c.sy, c.how);
    else
        BlockCopy(target, c.dx, c.dy, c.w, c.h, source, c.sx, c.sy);
    EXPECT_EQ(Row(target, 0), c.row0);
    EXPECT_EQ(Row(target, 1), c.row1);
}

// A clipped copy drops pixels without shifting the others. BlockNegativeOrigin starts at (-1, -1),
// so target (0, 0) gets source (1, 1), 0x1001, and row 1 would need source row 2, which does not
// exist. HorizontalPastLeftEdge writes columns 1, 0, -1 and -2, of which the first two exist,
// giving 1, 0.
INSTANTIATE_TEST_SUITE_P(
    ABitmap, Copies,
    testing::Values(
        CopyCase{"BlockWhole", 0, 0, 4, 2, 0, 0, false, {}, {0, 1, 2, 3, W, W}, {0x1000, 0x1001, 0x1002, 0x1003, W, W}},
        CopyCase{"BlockPastRightEdge", 4, 0, 4, 1, 0, 0, false, {}, {W, W, W, W, 0, 1}, {W, W, W, W, W, W}},
        CopyCase{"BlockSourcePastEdge", 0, 1, 4, 1, 2, 0, false, {}, {W, W, W, W, W, W}, {2, 3, W, W, W, W}},
        CopyCase{
            "BlockNegativeOrigin", -1, -1, 3, 3, 0, 0, false, {}, {0x1001, 0x1002, W, W, W, W}, {W, W, W, W, W, W}},
        // Three columns with dx = 5 write columns 5, 4 and 3 from source columns sx, sx + 1, sx + 2.
        CopyCase{"HorizontalThreeColumns",
                 5,
                 0,
                 3,
                 1,
                 1,
                 0,
                 true,
                 Reversal::Horizontal,
                 {W, W, W, 3, 2, 1},
                 {W, W, W, W, W, W}},
        CopyCase{"HorizontalPastLeftEdge",
                 1,
                 0,
                 4,
                 2,
                 0,
                 0,
                 true,
                 Reversal::Horizontal,
                 {1, 0, W, W, W, W},
                 {0x1001, 0x1000, W, W, W, W}},
        CopyCase{"VerticalUpwards",
                 0,
                 1,
                 2,
                 2,
                 0,
                 0,
                 true,
                 Reversal::Vertical,
                 {0x1000, 0x1001, W, W, W, W},
                 {0, 1, W, W, W, W}},
        CopyCase{"BothWays",
                 3,
                 1,
                 4,
                 2,
                 0,
                 0,
                 true,
                 Reversal::Both,
                 {0x1003, 0x1002, 0x1001, 0x1000, W, W},
                 {3, 2, 1, 0, W, W}},
        CopyCase{"NothingWhenSourceOutside", 0, 0, 2, 2, 4, 0, false, {}, {W, W, W, W, W, W}, {W, W, W, W, W, W}}),
    [](const testing::TestParamInfo<CopyCase>& p) { return p.param.name; });

} // namespace
} // namespace kw

namespace kw {
namespace {

TEST(ABitmap, ReshapeReusesItsAreaWhileTheSizeFits)
{
    TABitmap image(8, 4);
    // The area taken for 8 x 4 holds 32 pixels, and that number, not the current size, decides
    // whether a later shape fits.
    const std::uint32_t* area = image.Bits();
    image.Reshape(4, 6); // 24 of 32 pixels
    EXPECT_EQ(image.Bits(), area);
    EXPECT_EQ(image.Width(), 4);
    EXPECT_EQ(image.Height(), 6);
    // Row 5, column 3 is pixel 5 * 4 + 3 = 23, the last of 24.
    image.ScanLine(5)[3] = 7; // the last pixel lies inside the area
    // Going back to 32 pixels must still fit, so the smaller shape in between did not give up the
    // rest of the area.
    image.Reshape(8, 4);
    EXPECT_EQ(image.Bits(), area);
    // 36 pixels exceed the 32, so the address is no longer compared, only the size.
    image.Reshape(9, 4);
    EXPECT_EQ(image.PixelCount(), 36u);
    TABitmap copy = image; // a copy holds just its own size
    EXPECT_EQ(copy.PixelCount(), 36u);
}

// The colour profile goes wherever the pixels go, and no change of size loses it.
TEST(ABitmap, TheProfileTravelsWithThePixels)
{
    const ColourProfile profile(std::vector<std::uint8_t>{1, 2, 3, 4});
    TABitmap image(3, 2);
    EXPECT_TRUE(image.Profile().Empty());
    image.SetProfile(profile);
    // Three ways of changing the size in a row, each of which could drop the profile.
    image.SetSize(5, 4);
    image.Reshape(2, 2);
    image.SetWidth(9);
    EXPECT_EQ(image.Profile(), profile);
    TABitmap copy(image);
    EXPECT_EQ(copy.Profile(), profile);
    TABitmap assigned(1, 1);
    assigned = image;
    EXPECT_EQ(assigned.Profile(), profile);
    TABitmap moved(std::move(copy));
    EXPECT_EQ(moved.Profile(), profile);
    // The standard would allow a moved-from object any valid state; here an empty profile is a
    // promise, and the move assignment below has to keep it too.
    EXPECT_TRUE(copy.Profile().Empty());
    TABitmap moveAssigned;
    moveAssigned = std::move(moved);
    EXPECT_EQ(moveAssigned.Profile(), profile);
    EXPECT_TRUE(moved.Profile().Empty());
    // An untagged picture assigned over a tagged one leaves it untagged.
    assigned = TABitmap(2, 2);
    EXPECT_TRUE(assigned.Profile().Empty());
}

TEST(ColourProfile, IsEqualByItsBytesAndEmptyWithoutAny)
{
    const std::vector<std::uint8_t> bytes = {9, 8, 7};
    // Both constructors, from a vector and from a pointer with a length, must give equal profiles.
    EXPECT_EQ(ColourProfile(bytes), ColourProfile(bytes.data(), bytes.size()));
    EXPECT_NE(ColourProfile(bytes), ColourProfile(std::vector<std::uint8_t>{9, 8}));
    EXPECT_NE(ColourProfile(bytes), ColourProfile());
    EXPECT_EQ(ColourProfile(std::vector<std::uint8_t>()), ColourProfile());
    // A null pointer wins over the length: the result is empty and the five bytes are not read.
    EXPECT_TRUE(ColourProfile(nullptr, 5).Empty());
    const ColourProfile profile(bytes);
    const ColourProfile copy = profile;
    EXPECT_EQ(copy.Data(), profile.Data()); // copies share the bytes
    EXPECT_EQ(std::vector<std::uint8_t>(copy.Bytes().begin(), copy.Bytes().end()), bytes);
    EXPECT_EQ(ColourProfile().Size(), 0u);
    EXPECT_EQ(ColourProfile().Data(), nullptr);
}

TEST(LargeMemory, APictureInATakenBackBlockStartsWhite)
{
    // Declared before both pictures so that it outlives them; the test relies on the first one's
    // block being handed to the second.
    const LargeBlockReuse reuse;
    const std::uint32_t* first = nullptr;
    {
        TABitmap old(1000, 700);
        // Rows lie one after another without gaps, so one run over the pixel count fills the whole
        // picture with a value that is not white.
        std::fill(old.ScanLine(0), old.ScanLine(0) + old.PixelCount(), 0x00123456u);
        // Kept only to compare addresses; the picture it points into ends with this scope.
        first = old.ScanLine(0);
    }
    const TABitmap next(1000, 700);
    // Without the same address, the check for white would say nothing about memory that still held
    // old pixels.
    EXPECT_EQ(next.ScanLine(0), first);
    EXPECT_TRUE(std::all_of(next.ScanLine(0), next.ScanLine(0) + next.PixelCount(),
                            [](std::uint32_t p) { return p == kWhitePixel; }));
}

} // namespace
} // namespace kw
