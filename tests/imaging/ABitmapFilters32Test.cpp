// SPDX-License-Identifier: GPL-3.0-or-later
#include "imaging/ABitmapFilters32.h"

#include "support/LiteralEngine.h"

#include "support/TestPictures.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace kw {
namespace {

using test::Numbered;

using literal::SameTurnAsLiteral;

// The tests check the rotation filter against fixed factors, against small results worked out by
// hand and against a literal per-pixel reference. Numbered pictures hold 0x1000 * y + x at (x, y),
// so a moved pixel tells where it came from. The filter leaves target pixels without a source as
// they were, so the target's content before the call is part of each expected result.
struct FactorCase
{
    std::int32_t angle;
    // fs is -1024 times the sine and fc 1024 times the cosine, cut towards zero. For 45 degrees
    // 1024 * 0.7071 = 724.08, which gives -724 and 724.
    std::int32_t fs, fc;
};

void PrintTo(const FactorCase& c, std::ostream* out)
{
    *out << "angle " << c.angle;
}

class Factors : public testing::TestWithParam<FactorCase>
{
};

TEST_P(Factors, AreTheTruncatedScaledSineAndCosine)
{
    const auto f = RotationFactorsFor(GetParam().angle);
    EXPECT_EQ(f.fs, GetParam().fs);
    EXPECT_EQ(f.fc, GetParam().fc);
}

// Angles beyond one turn reduce to the same factors: 9990 = 27 * 360 + 270 gives the pair of 270,
// and 9999 leaves 279, hence 1011 and 160.
INSTANTIATE_TEST_SUITE_P(ABitmapFilters32, Factors,
                         testing::Values(FactorCase{0, 0, 1024}, FactorCase{90, -1024, 0}, FactorCase{180, 0, -1024},
                                         FactorCase{270, 1024, 0}, FactorCase{45, -724, 724}, FactorCase{360, 0, 1024},
                                         FactorCase{-360, 0, 1024}, FactorCase{-270, -1024, 0},
                                         FactorCase{-90, 1024, 0}, FactorCase{9990, 1024, 0},
                                         FactorCase{-990, -1024, 0}, FactorCase{9999, 1011, 160},
                                         FactorCase{INT32_MIN, -806, -630}, FactorCase{INT32_MAX, -817, -616}),
                         [](const testing::TestParamInfo<FactorCase>& p) {
                             // "Angle90", "AngleMinus360": gtest names allow letters, digits and '_' only.
                             const std::int64_t angle = p.param.angle;
                             // The minus sign is spelled out as a word. The 64-bit copy is needed
                             // because negating INT32_MIN does not fit in 32 bits.
                             return (angle < 0 ? "AngleMinus" : "Angle") + std::to_string(angle < 0 ? -angle : angle);
                         });

TEST(ABitmapFilters32, FactorsMatchTheUnreducedAngleEverywhereButAtHalves)
{
    for (std::int32_t angle = -999; angle <= 9999; ++angle) {
        // Angles that this helper turns down are left out, so that the rest can be compared
        // exactly and not within a tolerance.
        if (!SameTurnAsLiteral(angle))
            continue;
        std::int32_t fs, fc;
        literal::Factors(angle, fs, fc);
        const auto f = RotationFactorsFor(angle);
        // Fatal, so that a wrong formula stops at the first angle instead of reporting thousands.
        ASSERT_EQ(f.fs, fs) << angle;
        ASSERT_EQ(f.fc, fc) << angle;
    }
}

TEST(ABitmapFilters32, QuarterTurnOfFourByFourIsTheWorkedExample)
{
    const TABitmap source = Numbered(4, 4);
    TABitmap target(4, 4); // white
    Rotate(source, target, 90);
    // Target (0, 0) takes source (1, 3), which is 0x3001. Row i reads source column i + 1, so only
    // rows 0 to 2 have a source.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(target.Pixel(j, i), source.Pixel(i + 1, 3 - j)) << j << "," << i;
    // Row 3 would need source column 4, which does not exist, so it keeps the white of the new
    // bitmap.
    for (int j = 0; j < 4; ++j)
        EXPECT_EQ(target.Pixel(j, 3), kWhitePixel);
}

TEST(ABitmapFilters32, NoTurnMovesUpAndLeftByOnePixel)
{
    const TABitmap source = Numbered(4, 4);
    for (const std::int32_t angle : {0, 360, -360}) {
        TABitmap target(4, 4);
        Rotate(source, target, angle);
        // Even at angle 0 the result is not a plain copy: target (0, 0) gets 0x1001 from source
        // (1, 1), and the last row and column stay white.
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                EXPECT_EQ(target.Pixel(j, i), i < 3 && j < 3 ? source.Pixel(j + 1, i + 1) : kWhitePixel) << angle;
    }
}

TEST(ABitmapFilters32, OneByOneTargetIsNeverWritten)
{
    TABitmap source(1, 1), target(1, 1);
    source.SetPixel(0, 0, 0x123456);
    // Differs from the source's pixel, so that any write would show.
    target.SetPixel(0, 0, 0xABCDEF);
    for (const std::int32_t angle : {0, 1, 45, 90, 180, 270, 359, -999, 9999}) {
        Rotate(source, target, angle);
        EXPECT_EQ(target.Pixel(0, 0), 0xABCDEFu) << angle;
    }
}

TEST(ABitmapFilters32, EighthTurnKeepsTheCorners)
{
    const TABitmap source = Numbered(8, 8);
    TABitmap target(8, 8);
    // A marker that is neither white nor a value in the numbered source, so an untouched corner is
    // recognisable.
    target.FillPixel(0xEEEEEE);
    Rotate(source, target, 45);
    for (const auto& [x, y] : {std::pair{0, 0}, {7, 0}, {0, 7}, {7, 7}})
        EXPECT_EQ(target.Pixel(x, y), 0xEEEEEEu);
}

TEST(ABitmapFilters32, EquivalentAnglesGiveIdenticalTargets)
{
    const TABitmap source = Numbered(7, 5);
    // Starts from a new white target each time; otherwise pixels left by an earlier turn could
    // differ or hide a difference.
    auto turned = [&](std::int32_t angle) {
        TABitmap target(7, 5);
        Rotate(source, target, angle);
        return std::vector<std::uint32_t>(target.Bits(), target.Bits() + target.PixelCount());
    };
    EXPECT_EQ(turned(90), turned(-270));
    EXPECT_EQ(turned(270), turned(-90));
    EXPECT_EQ(turned(0), turned(360));
    EXPECT_EQ(turned(0), turned(-360));
    // 9999 - 27 * 360 = 279.
    EXPECT_EQ(turned(9999), turned(279));
}

TEST(ABitmapFilters32, EmptyBlockChangesNothing)
{
    const TABitmap source = Numbered(3, 3);
    TABitmap target = Numbered(3, 3);
    // A zero extent in either direction must end the call early. The target is numbered too, so
    // its corners would show a write.
    RotateBlock(source, target, 0, 3, 45);
    RotateBlock(source, target, 3, 0, 45);
    EXPECT_EQ(target.Pixel(0, 0), 0u);
    EXPECT_EQ(target.Pixel(2, 2), 0x2002u);
}

// The tiled, table-driven filter against the per-pixel formula, over many sizes and angles
// (sizes past one tile and band, odd and even, and angles far outside one turn).
TEST(ABitmapFilters32, MatchesThePerPixelFormula)
{
    // The fixed seed repeats the same pictures and angles, so a failure can be run again.
    std::mt19937 rng(12345);
    const std::pair<int, int> sizes[] = {{1, 1},  {2, 1},   {1, 2},   {2, 2},    {3, 5},   {5, 3},
                                         {16, 9}, {31, 17}, {40, 40}, {130, 70}, {7, 300}, {300, 7}};
    std::uniform_int_distribution<std::int32_t> anyAngle(-999, 9999);
    for (const auto& [w, h] : sizes) {
        const TABitmap source = literal::RandomImage(rng, w, h);
        for (int k = 0; k < 24; ++k) {
            // The first eight rounds take the multiples of 45 from 0 to 315, the other sixteen a
            // random angle.
            std::int32_t angle = k < 8 ? k * 45 : anyAngle(rng);
            // Moves on by one degree instead of skipping, which keeps 24 comparisons for each
            // size.
            if (!SameTurnAsLiteral(angle))
                ++angle;
            TABitmap fast = literal::RandomImage(rng, w, h);
            // Both targets start with the same random pixels, so the comparison also covers which
            // pixels are left unwritten.
            TABitmap slow = fast;
            Rotate(source, fast, angle);
            literal::Rotate(source, slow, angle);
            ASSERT_TRUE(std::equal(fast.Bits(), fast.Bits() + fast.PixelCount(), slow.Bits()))
                << w << "x" << h << " angle " << angle;
        }
    }
}

} // namespace
} // namespace kw
