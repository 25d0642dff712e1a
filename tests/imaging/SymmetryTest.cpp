// SPDX-License-Identifier: GPL-3.0-or-later
#include "imaging/Symmetry.h"

#include "imaging/EngineKernels.h"

#include "support/LiteralEngine.h"

#include "support/ScopedSeams.h"
#include "support/TestPictures.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>

namespace kw {
namespace {

using test::Numbered;

std::vector<std::uint32_t> Pixels(const TABitmap& image)
{
    return {image.Bits(), image.Bits() + image.PixelCount()};
}

std::vector<std::uint32_t> Row(const TABitmap& image, int y)
{
    return {image.ScanLine(y), image.ScanLine(y) + image.Width()};
}

using literal::SameTurnAsLiteral;

struct MirrorCase
{
    const char* name;
    int width, height;
    SymDir dir;
    int axis;
    std::vector<std::uint32_t> row0; // first row of the result
};

void PrintTo(const MirrorCase& c, std::ostream* out)
{
    *out << c.name;
}

class Mirror : public testing::TestWithParam<MirrorCase>
{
};

TEST_P(Mirror, KeepsThePartOnTheChosenSideAndReflectsIt)
{
    const MirrorCase& c = GetParam();
    TABitmap result;
    MirrorResult(Numbered(c.width, c.height), c.dir, c.axis, result);
    EXPECT_EQ(Row(result, 0), c.row0);
}

INSTANTIATE_TEST_SUITE_P(Symmetry, Mirror,
                         testing::Values(MirrorCase{"LeftAtOne", 4, 1, SymDir::FromLeft, 1, {0, 0}},
                                         MirrorCase{"LeftAtThree", 4, 1, SymDir::FromLeft, 3, {0, 1, 2, 2, 1, 0}},
                                         MirrorCase{"RightAtOne", 4, 1, SymDir::FromRight, 1, {3, 2, 1, 1, 2, 3}},
                                         MirrorCase{"RightAtLast", 4, 1, SymDir::FromRight, 3, {3, 3}},
                                         MirrorCase{"TopAtOne", 1, 4, SymDir::FromTop, 1, {0}},
                                         MirrorCase{"BottomAtOne", 1, 4, SymDir::FromBottom, 1, {0x3000}}),
                         [](const testing::TestParamInfo<MirrorCase>& p) { return p.param.name; });

// Whether the axis lies strictly inside the picture (1 .. size - 1), the size being the width for the
// horizontal directions and the height for the vertical ones: the window shows no result otherwise.
TEST(Symmetry, AxisInsideIsOneToSizeLessOneAlongTheDirection)
{
    const struct
    {
        const char* name;
        int width, height;
        SymDir dir;
        int axis;
        bool inside;
    } cases[] = {
        // A picture one pixel wide has no axis across it; two pixels wide, only 1.
        {"width 1, axis 0", 1, 5, SymDir::FromLeft, 0, false},
        {"width 1, axis 1", 1, 5, SymDir::FromLeft, 1, false},
        {"width 1, axis 1 from the right", 1, 5, SymDir::FromRight, 1, false},
        {"width 2, axis 0", 2, 5, SymDir::FromLeft, 0, false},
        {"width 2, axis 1", 2, 5, SymDir::FromLeft, 1, true},
        {"width 2, axis 2 from the right", 2, 5, SymDir::FromRight, 2, false},
        // The edges of a wider picture: 0 and the width are outside, 1 and the width - 1 inside.
        {"width 10, axis 0", 10, 5, SymDir::FromLeft, 0, false},
        {"width 10, axis 1", 10, 5, SymDir::FromLeft, 1, true},
        {"width 10, axis 5", 10, 5, SymDir::FromLeft, 5, true},
        {"width 10, axis 9", 10, 5, SymDir::FromLeft, 9, true},
        {"width 10, axis 10", 10, 5, SymDir::FromLeft, 10, false},
        {"width 10, axis 11", 10, 5, SymDir::FromLeft, 11, false},
        {"width 10, axis 1 from the right", 10, 5, SymDir::FromRight, 1, true},
        {"width 10, axis 9 from the right", 10, 5, SymDir::FromRight, 9, true},
        {"width 10, axis 10 from the right", 10, 5, SymDir::FromRight, 10, false},
        {"width 10, axis -1", 10, 5, SymDir::FromLeft, -1, false},
        {"width 10, the smallest axis", 10, 5, SymDir::FromRight, INT_MIN, false},
        {"width 10, the largest axis", 10, 5, SymDir::FromLeft, INT_MAX, false},
        // The vertical directions measure the height, whatever the width, and the horizontal ones the width.
        {"height 5, axis 1 from the top", 10, 5, SymDir::FromTop, 1, true},
        {"height 5, axis 4 from the top", 10, 5, SymDir::FromTop, 4, true},
        {"height 5, axis 5 from the top", 10, 5, SymDir::FromTop, 5, false},
        {"height 5, axis 4 from the bottom", 10, 5, SymDir::FromBottom, 4, true},
        {"height 5, axis 7 from the bottom (inside the width)", 10, 5, SymDir::FromBottom, 7, false},
        {"height 5, axis 0 from the bottom", 10, 5, SymDir::FromBottom, 0, false},
        {"height 1, axis 1", 5, 1, SymDir::FromTop, 1, false},
        {"height 2, axis 1", 5, 2, SymDir::FromBottom, 1, true},
        {"width 5, axis 7 (inside the height)", 5, 10, SymDir::FromLeft, 7, false},
        // An empty picture has no axis at all.
        {"empty, axis 0", 0, 0, SymDir::FromLeft, 0, false},
        {"empty, axis 1", 0, 0, SymDir::FromTop, 1, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AxisInside(c.width, c.height, c.dir, c.axis), c.inside) << c.name;
}

TEST(Symmetry, VerticalMirrorResultRowsReflect)
{
    TABitmap result;
    MirrorResult(Numbered(2, 4), SymDir::FromBottom, 1, result);
    ASSERT_EQ(result.Height(), 6);
    for (const auto& [y, sourceRow] : {std::pair{0, 3}, {1, 2}, {2, 1}, {3, 1}, {4, 2}, {5, 3}})
        EXPECT_EQ(result.Pixel(1, y), static_cast<std::uint32_t>(0x1000 * sourceRow + 1)) << y;
}

TEST(Symmetry, EveryResultIsExactlySymmetric)
{
    std::mt19937 rng(7);
    const TABitmap rot = literal::RandomImage(rng, 9, 6);
    for (int d = 0; d < 4; ++d) {
        const int size = d < 2 ? 9 : 6;
        for (int axis = 1; axis < size; ++axis) {
            TABitmap r;
            MirrorResult(rot, static_cast<SymDir>(d), axis, r);
            for (int y = 0; y < r.Height(); ++y)
                for (int x = 0; x < r.Width(); ++x) {
                    const std::uint32_t mirrored =
                        d < 2 ? r.Pixel(r.Width() - 1 - x, y) : r.Pixel(x, r.Height() - 1 - y);
                    ASSERT_EQ(r.Pixel(x, y), mirrored) << d << " axis " << axis;
                }
        }
    }
}

TEST(Symmetry, AxisOutsideThePictureLeavesUncoveredPixelsAsTheyWere)
{
    // A picture one pixel wide mirrored from the left at 3: columns 1, 2 of the first copy and 3, 4
    // of the reversed one have no source; they keep the old result where it overlaps, else white.
    TABitmap rot(1, 2);
    rot.SetPixel(0, 0, 0xA);
    rot.SetPixel(0, 1, 0xB);
    TABitmap result(2, 1);
    result.SetPixel(1, 0, 0x77);
    MirrorResult(rot, SymDir::FromLeft, 3, result);
    const std::uint32_t W = kWhitePixel;
    EXPECT_EQ(Row(result, 0), (std::vector<std::uint32_t>{0xA, 0x77, W, W, W, 0xA}));
    EXPECT_EQ(Row(result, 1), (std::vector<std::uint32_t>{0xB, W, W, W, W, 0xB}));
    // From the right, no axis fits: the result is empty, not a crash.
    MirrorResult(rot, SymDir::FromRight, 1, result);
    EXPECT_TRUE(result.Empty());
}

TEST(Symmetry, QuarterTurnOfFourByTwo)
{
    // Turned right, row y of the 2 x 4 result is column y of the result read from the bottom row up;
    // no row is lost and nothing white is added.
    TABitmap result = Numbered(4, 2);
    TurnResult(result, ResultTurn::Right90);
    ASSERT_EQ(result.Width(), 2);
    ASSERT_EQ(result.Height(), 4);
    for (int y = 0; y < 4; ++y)
        EXPECT_EQ(Row(result, y),
                  (std::vector<std::uint32_t>{static_cast<std::uint32_t>(0x1000 + y), static_cast<std::uint32_t>(y)}));
}

TEST(Symmetry, HalfTurnSwapsEveryPixelWithItsPointReflection)
{
    TABitmap result = Numbered(3, 2);
    TurnResult(result, ResultTurn::Half);
    EXPECT_EQ(Row(result, 0), (std::vector<std::uint32_t>{0x1002, 0x1001, 0x1000}));
    EXPECT_EQ(Row(result, 1), (std::vector<std::uint32_t>{2, 1, 0}));
}

TEST(Symmetry, ItemIndicesOutsideTheChoicesMeanNoTurn)
{
    for (const int index : {0, 4, -1, 1000})
        EXPECT_EQ(ResultTurnFromIndex(index), ResultTurn::None) << index;
    EXPECT_EQ(ResultTurnFromIndex(1), ResultTurn::Right90);
    EXPECT_EQ(ResultTurnFromIndex(2), ResultTurn::Left90);
    EXPECT_EQ(ResultTurnFromIndex(3), ResultTurn::Half);
    TABitmap result = Numbered(3, 2);
    TurnResult(result, ResultTurn::None);
    EXPECT_EQ(Pixels(result), Pixels(Numbered(3, 2)));
}

// The tests below run on every set of pixel loops the processor has: the portable ones, the AVX2
// ones (gathers, block transposes) and those with AVX-512 gathers, whichever the automatic choice
// would take on this machine.
class EnginePaths : public testing::TestWithParam<EnginePath>
{
protected:
    void SetUp() override
    {
        if (GetParam() != EnginePath::Scalar && !CpuHasAvx2())
            GTEST_SKIP() << "this processor has no AVX2";
        if (GetParam() == EnginePath::Avx512 && !CpuHasAvx512())
            GTEST_SKIP() << "this processor has no AVX-512";
        m_path.emplace(GetParam());
    }
    std::optional<test::ScopedEnginePath> m_path;
};

// The turns against their formulas for every shape up to 13 x 13 and some long thin ones: a turn keeps
// every pixel, four quarter turns (or two half turns) give the picture back, and a symmetric result
// stays symmetric across the turned axis.
TEST_P(EnginePaths, TurnsFollowTheirFormulasAndKeepTheSymmetry)
{
    std::mt19937 rng(99);
    std::vector<std::pair<int, int>> shapes;
    for (int w = 0; w <= 13; ++w)
        for (int h = 0; h <= 13; ++h)
            shapes.emplace_back(w, h);
    for (const auto& shape : {std::pair{40, 3}, {3, 40}, {200, 150}, {151, 201}, {1, 300}})
        shapes.push_back(shape);
    for (const auto& [w, h] : shapes) {
        const TABitmap unturned = literal::RandomImage(rng, w, h);
        for (const ResultTurn turn : {ResultTurn::Right90, ResultTurn::Left90, ResultTurn::Half}) {
            const auto label = testing::Message() << w << "x" << h << " turn " << static_cast<int>(turn);
            TABitmap fast = unturned, slow = unturned;
            TurnResult(fast, turn);
            literal::Turn(slow, static_cast<int>(turn));
            ASSERT_EQ(fast.Width(), slow.Width()) << label;
            ASSERT_EQ(fast.Height(), slow.Height()) << label;
            ASSERT_EQ(Pixels(fast), Pixels(slow)) << label;
            TABitmap back = fast;
            for (int i = 0; i < (turn == ResultTurn::Half ? 1 : 3); ++i)
                TurnResult(back, turn);
            ASSERT_EQ(Pixels(back), Pixels(unturned)) << label;
        }
        if (w < 2)
            continue;
        // Mirrored from the left, then turned right: the symmetry runs between rows y and H' - 1 - y.
        TABitmap symmetric;
        MirrorResult(unturned, SymDir::FromLeft, w / 2, symmetric);
        TurnResult(symmetric, ResultTurn::Right90);
        for (int y = 0; y < symmetric.Height(); ++y)
            ASSERT_EQ(Row(symmetric, y), Row(symmetric, symmetric.Height() - 1 - y)) << w << "x" << h << " row " << y;
    }
}

// Every result the engine makes is in its source's colours and carries its profile, through every path:
// the rotated source, the mirror (covering or not), the turn, the one-pass composition and the plan.
TEST(Symmetry, ResultsCarryTheSourcesProfile)
{
    const ColourProfile profile(std::vector<std::uint8_t>{0x10, 0x20, 0x30});
    TABitmap source = Numbered(7, 5);
    source.SetProfile(profile);
    TABitmap rot;
    BuildRotatedSource(source, 30, clLime, rot);
    EXPECT_EQ(rot.Profile(), profile);
    for (const int axis : {3, 0, 9}) { // inside, and outside (the mirror that leaves pixels uncovered)
        for (const ResultTurn turn : {ResultTurn::None, ResultTurn::Right90, ResultTurn::Half}) {
            TABitmap dst;
            ComposeResult(rot, SymDir::FromLeft, axis, turn, dst);
            EXPECT_EQ(dst.Profile(), profile) << axis;
            TABitmap stepwise;
            MirrorResult(rot, SymDir::FromTop, axis, stepwise);
            TurnResult(stepwise, turn);
            EXPECT_EQ(stepwise.Profile(), profile) << axis;
        }
    }
    CompositionSettings settings;
    settings.angle = 45;
    settings.axis = 3;
    EXPECT_EQ(PlanComposition(source, settings).Profile(), profile);
    // An untagged source makes untagged results, also in an image that carried a profile before.
    TABitmap dst = rot;
    ComposeResult(Numbered(7, 5), SymDir::FromRight, 3, ResultTurn::Left90, dst);
    EXPECT_TRUE(dst.Profile().Empty());
}

TEST(Symmetry, RotatedSourceIsRebuiltOnlyWhenAngleOrColourChanges)
{
    const TABitmap source = Numbered(5, 4);
    TABitmap rot = source;
    RotationKey key{0, clLime};
    EXPECT_FALSE(UpdateRotatedSource(source, 0, clLime, key, rot));

    // Angle 0 with another colour: rebuilt as a plain copy, the colour playing no part.
    rot.FillPixel(0);
    EXPECT_TRUE(UpdateRotatedSource(source, 0, 0x0000FF, key, rot));
    EXPECT_EQ(Pixels(rot), Pixels(source));
    EXPECT_EQ(key.color, 0x0000FF);

    EXPECT_TRUE(UpdateRotatedSource(source, 30, 0x0000FF, key, rot));
    TABitmap expected;
    literal::BuildRotated(source, 30, 0x0000FF, expected);
    EXPECT_EQ(Pixels(rot), Pixels(expected));
    EXPECT_FALSE(UpdateRotatedSource(source, 30, 0x0000FF, key, rot));
    EXPECT_EQ(key.angle, 30);
}

// Everything at once: the fused pass from the source, and the window's path (rotated source, then
// mirror and turn), both against the plain step-by-step composer, on random pictures and choices.
TEST_P(EnginePaths, ComposedResultsMatchTheStepByStepComposer)
{
    std::mt19937 rng(2024);
    std::uniform_int_distribution<int> size(1, 40);
    std::uniform_int_distribution<std::int32_t> angles(-999, 9999);
    for (int round = 0; round < 400; ++round) {
        const int w = size(rng), h = size(rng);
        const TABitmap source = literal::RandomImage(rng, w, h);
        CompositionSettings s;
        s.angle = round % 4 == 0 ? 0 : angles(rng);
        if (!SameTurnAsLiteral(s.angle))
            ++s.angle;
        s.background = static_cast<TColor>(rng() & 0xFFFFFF);
        s.dir = static_cast<SymDir>(round % 4);
        const int along = IsHorizontal(s.dir) ? w : h;
        s.axis = along > 1 ? 1 + static_cast<int>(rng() % static_cast<unsigned>(along - 1)) : 1;
        s.turn = ResultTurnFromIndex((round / 4) % 4);

        TABitmap rotSlow, expected;
        literal::BuildRotated(source, s.angle, s.background, rotSlow);
        literal::Mirror(rotSlow, static_cast<int>(s.dir), s.axis, expected);
        literal::Turn(expected, static_cast<int>(s.turn));

        const SamplePlan plan = PlanComposition(source, s);
        TABitmap fused;
        fused.Reshape(plan.Width(), plan.Height());
        plan.Render(fused);
        const auto label = testing::Message()
                           << w << "x" << h << " angle " << s.angle << " dir " << static_cast<int>(s.dir) << " axis "
                           << s.axis << " turn " << static_cast<int>(s.turn);
        ASSERT_EQ(fused.Width(), expected.Width()) << label;
        ASSERT_EQ(fused.Height(), expected.Height()) << label;
        ASSERT_EQ(Pixels(fused), Pixels(expected)) << label;
        const ComposedSize composed = ComposedSizeOf(w, h, s);
        ASSERT_EQ(composed.width, expected.Width()) << label;
        ASSERT_EQ(composed.height, expected.Height()) << label;

        TABitmap rot, windowResult;
        BuildRotatedSource(source, s.angle, s.background, rot);
        ASSERT_EQ(Pixels(rot), Pixels(rotSlow)) << label;
        ComposeResult(rot, s.dir, s.axis, s.turn, windowResult);
        ASSERT_EQ(Pixels(windowResult), Pixels(expected)) << label;
    }
}

TEST_P(EnginePaths, LargePicturesMatchTheStepByStepComposer)
{
    // Past the parallel threshold, so that bands run on several cores.
    std::mt19937 rng(5);
    const TABitmap source = literal::RandomImage(rng, 301, 257);
    for (const auto& [angle, dir, turn] :
         {std::tuple{33, SymDir::FromLeft, ResultTurn::Right90},
          std::tuple{-45, SymDir::FromBottom, ResultTurn::Left90}, std::tuple{0, SymDir::FromRight, ResultTurn::Half},
          std::tuple{200, SymDir::FromTop, ResultTurn::None}}) {
        CompositionSettings s{angle, 0x123456, dir, IsHorizontal(dir) ? 100 : 200, turn};
        TABitmap rot, expected;
        literal::BuildRotated(source, s.angle, s.background, rot);
        literal::Mirror(rot, static_cast<int>(s.dir), s.axis, expected);
        literal::Turn(expected, static_cast<int>(s.turn));
        const SamplePlan plan = PlanComposition(source, s);
        TABitmap fused;
        fused.Reshape(plan.Width(), plan.Height());
        plan.Render(fused);
        ASSERT_EQ(Pixels(fused), Pixels(expected)) << angle;
    }
}

// The result's size without the pixels, for sizes no test could compose: the kept side doubled, the
// sides exchanged by a quarter turn, an axis outside the picture giving nothing along it.
TEST(ComposedSizes, FollowTheAxisAndTheTurn)
{
    struct Case
    {
        int width, height;
        SymDir dir;
        int axis;
        ResultTurn turn;
        int resultWidth, resultHeight;
    };
    const Case cases[] = {
        {65500, 65500, SymDir::FromLeft, 32749, ResultTurn::None, 65498, 65500},
        {65500, 65500, SymDir::FromRight, 1, ResultTurn::None, 130998, 65500},
        {65500, 30000, SymDir::FromRight, 1, ResultTurn::Right90, 30000, 130998},
        {6000, 4000, SymDir::FromTop, 1999, ResultTurn::Left90, 3998, 6000},
        {6000, 4000, SymDir::FromBottom, 1000, ResultTurn::Half, 6000, 6000},
        {6000, 4000, SymDir::FromLeft, 0, ResultTurn::None, 0, 4000},
        {6000, 4000, SymDir::FromRight, 7000, ResultTurn::None, 0, 4000},
        {2000000000, 1, SymDir::FromRight, 1, ResultTurn::None, 0x7fffffff, 1},
    };
    for (const Case& c : cases) {
        const ComposedSize size = ComposedSizeOf(c.width, c.height, {0, clLime, c.dir, c.axis, c.turn});
        EXPECT_EQ(size.width, c.resultWidth) << c.width << "x" << c.height << " axis " << c.axis;
        EXPECT_EQ(size.height, c.resultHeight) << c.width << "x" << c.height << " axis " << c.axis;
    }
}

// Whole large pictures are written with streaming stores; strips are not. Both give the same pixels.
TEST_P(EnginePaths, WholePictureAndStripRenderingAgree)
{
    std::mt19937 rng(77);
    const TABitmap source = literal::RandomImage(rng, 2100, 2050);
    for (const auto& [angle, turn] :
         {std::pair{33, ResultTurn::Right90}, {0, ResultTurn::Left90}, {-120, ResultTurn::None}}) {
        const CompositionSettings s{angle, 0x336699, SymDir::FromRight, 700, turn};
        const SamplePlan plan = PlanComposition(source, s);
        TABitmap whole, strips;
        whole.Reshape(plan.Width(), plan.Height());
        strips.Reshape(plan.Width(), plan.Height());
        plan.Render(whole);
        for (int y = 0; y < plan.Height(); y += 64)
            plan.RenderRows(y, std::min(y + 64, plan.Height()), strips.ScanLine(y), strips.Width());
        ASSERT_TRUE(std::equal(whole.Bits(), whole.Bits() + whole.PixelCount(), strips.Bits())) << angle;
    }
}

INSTANTIATE_TEST_SUITE_P(Symmetry, EnginePaths,
                         testing::Values(EnginePath::Scalar, EnginePath::Avx2, EnginePath::Avx512),
                         [](const testing::TestParamInfo<EnginePath>& p) { return testing::PrintToString(p.param); });

} // namespace
} // namespace kw
