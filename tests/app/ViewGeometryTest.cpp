// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ViewGeometry.h"

#include <gtest/gtest.h>

namespace kw {
namespace {

struct FitCase
{
    const char* name;
    int iw, ih, bw, bh;
    // Offsets first, then the size: 100 x 50 in 293 x 195 stays that size at (96, 72).
    ViewRect expected;
};

void PrintTo(const FitCase& c, std::ostream* out)
{
    *out << c.name;
}

class Fit : public testing::TestWithParam<FitCase>
{
};

TEST_P(Fit, ScalesDownKeepingTheShapeAndCentres)
{
    const FitCase& c = GetParam();
    EXPECT_EQ(FitRect(c.iw, c.ih, c.bw, c.bh), c.expected);
}

// A scaled side rounds halves to even, while an offset drops the half. "Taller" shows both: 300 *
// 195 / 600 = 97.5 becomes 98, then (293 - 98) / 2 = 97.5 becomes 97. An empty image or view gives
// an empty rectangle.
INSTANTIATE_TEST_SUITE_P(ViewGeometry, Fit,
                         testing::Values(FitCase{"SmallerIsNotEnlarged", 100, 50, 293, 195, {96, 72, 100, 50}},
                                         FitCase{"WiderHalfRoundsToEven", 600, 300, 293, 195, {0, 24, 293, 146}},
                                         FitCase{"ExactSize", 293, 195, 293, 195, {0, 0, 293, 195}},
                                         FitCase{"Taller", 300, 600, 293, 195, {97, 0, 98, 195}},
                                         FitCase{"OnlyOneSideLarger", 300, 10, 293, 195, {0, 92, 293, 10}},
                                         FitCase{"EmptyImage", 0, 0, 293, 195, {}},
                                         FitCase{"ZeroWidthView", 100, 50, 0, 195, {}},
                                         FitCase{"ZeroHeightView", 100, 50, 293, 0, {}}),
                         [](const testing::TestParamInfo<FitCase>& p) { return p.param.name; });

TEST(ViewGeometry, RoundingSendsHalvesToTheEvenNeighbour)
{
    // Halves are exact in binary, so these inputs are true ties. Rounding away from zero would
    // give 147 here.
    EXPECT_EQ(RoundHalfEven(146.5L), 146);
    EXPECT_EQ(RoundHalfEven(147.5L), 148);
    EXPECT_EQ(RoundHalfEven(-1.5L), -2);
    EXPECT_EQ(RoundHalfEven(0.5L), 0);
}

TEST(ViewGeometry, AxisLineAndClickRule)
{
    // 600 x 300 drawn 293 wide: position 299 is column 146 of the drawing.
    EXPECT_EQ(AxisLineOffset(293, 299, 600), 146);
    // A total of 0 has no position to draw, so there is no value instead of a division by zero.
    EXPECT_EQ(AxisLineOffset(293, 1, 0), std::nullopt);
    // Clicks: the left edge gives 0 (the track bar makes it 1), one past the right edge the full width.
    EXPECT_EQ(ClickPosition(600, 0, 0, 293), 0);
    EXPECT_EQ(ClickPosition(600, 293, 0, 293), 600);
    // The way back from the drawing: 600 * 146 / 293 = 298.98, which rounds to 299, the position
    // that AxisLineOffset placed at 146.
    EXPECT_EQ(ClickPosition(600, 146, 0, 293), 299);
    EXPECT_EQ(ClickPosition(600, 5, 0, 0), std::nullopt);
}

} // namespace
} // namespace kw
