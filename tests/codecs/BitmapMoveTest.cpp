// SPDX-License-Identifier: GPL-3.0-or-later
// A bitmap's pixels moved into the program's image: 32-bit rows stored top row first are taken over as they are
// (a plug-in's block becomes the picture without a copy), every other bitmap is converted; the image lets the
// pixels it took go when it no longer needs them.
#include "codecs/BitmapData.h"
#include "imaging/ABitmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace kw {
namespace {

// Rows held elsewhere, with a flag that tells when their owner let them go.
struct HeldRows
{
    std::shared_ptr<bool> released = std::make_shared<bool>(false);
    std::shared_ptr<std::uint8_t> owner;
    std::uint8_t* rows = nullptr;

    explicit HeldRows(std::size_t bytes)
    {
        auto* memory = new std::uint8_t[bytes];
        for (std::size_t i = 0; i < bytes; ++i)
            memory[i] = static_cast<std::uint8_t>(i * 13 + 5);
        rows = memory;
        owner = std::shared_ptr<std::uint8_t>(memory, [flag = released](std::uint8_t* p) {
            *flag = true;
            delete[] p;
        });
    }
};

TEST(BitmapMove, TopDown32BitRowsAreTakenOverAsTheyAre)
{
    constexpr int w = 5, h = 3;
    HeldRows held(w * h * 4);
    BitmapData data;
    data.Adopt(w, h, 32, true, held.owner, held.rows);
    data.SetProfile(ColourProfile(std::vector<std::uint8_t>{1, 2, 3}));
    TABitmap expected;
    data.CopyTo(expected);
    const std::weak_ptr<std::uint8_t> watch = held.owner;
    held.owner.reset();
    {
        TABitmap picture;
        data.MoveTo(picture);
        EXPECT_TRUE(data.Empty()) << "the bitmap gave its pixels up";
        EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(picture.Bits()), held.rows) << "no copy";
        EXPECT_EQ(picture.Profile(), expected.Profile());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                EXPECT_EQ(picture.Pixel(x, y) & 0xFFFFFF, expected.Pixel(x, y)) << x << ", " << y;
        // A smaller size fits in the pixels taken over; a larger one lets them go.
        picture.Reshape(2, 2);
        EXPECT_FALSE(*held.released);
        TABitmap moved = std::move(picture);
        EXPECT_FALSE(*held.released);
        moved.Reshape(w, h + 1);
        EXPECT_TRUE(*held.released);
    }
    EXPECT_TRUE(watch.expired());
}

TEST(BitmapMove, TheImageLetsTakenPixelsGoAtItsEnd)
{
    HeldRows held(4 * 4 * 4);
    {
        BitmapData data;
        data.Adopt(4, 4, 32, true, held.owner, held.rows);
        held.owner.reset();
        TABitmap picture;
        data.MoveTo(picture);
        EXPECT_FALSE(*held.released);
    }
    EXPECT_TRUE(*held.released);
}

struct ConvertedCase
{
    const char* name;
    int bits;
    bool topDown;
    bool otherMasks;
};

void PrintTo(const ConvertedCase& c, std::ostream* out)
{
    *out << c.name;
}

class BitmapMoveConverts : public testing::TestWithParam<ConvertedCase>
{
};

// Rows stored bottom-up, other bit counts and other masks are not the image's layout: converted, as CopyTo does.
TEST_P(BitmapMoveConverts, AnyOtherLayout)
{
    const ConvertedCase& c = GetParam();
    constexpr int w = 7, h = 4;
    HeldRows held(static_cast<std::size_t>((w * c.bits + 31) / 32 * 4 * h));
    BitmapData data;
    data.Adopt(w, h, c.bits, c.topDown, held.owner, held.rows);
    if (c.otherMasks)
        data.SetMasks({0x0000FF, 0x00FF00, 0xFF0000});
    held.owner.reset();
    TABitmap expected;
    data.CopyTo(expected);
    TABitmap picture;
    data.MoveTo(picture);
    EXPECT_TRUE(data.Empty());
    EXPECT_TRUE(*held.released) << "converted, the bitmap's own rows are let go at once";
    ASSERT_EQ(picture.Width(), w);
    ASSERT_EQ(picture.Height(), h);
    EXPECT_EQ(std::memcmp(picture.Bits(), expected.Bits(), picture.PixelCount() * 4), 0);
}

INSTANTIATE_TEST_SUITE_P(Layouts, BitmapMoveConverts,
                         testing::Values(ConvertedCase{"BottomUp32", 32, false, false},
                                         ConvertedCase{"TopDown24", 24, true, false},
                                         ConvertedCase{"OtherMasks32", 32, true, true},
                                         ConvertedCase{"BottomUp24", 24, false, false}),
                         [](const testing::TestParamInfo<ConvertedCase>& p) { return p.param.name; });

} // namespace
} // namespace kw
