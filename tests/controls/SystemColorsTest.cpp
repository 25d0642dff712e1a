// SPDX-License-Identifier: GPL-3.0-or-later
// Colours as Qt sees them: plain TColor values, system colours from the palette, and the pixel
// image's colour-to-pixel rule once the palette resolver is installed.

#include "controls/SystemColors.h"

#include <QApplication>
#include <QPalette>

#include <gtest/gtest.h>

namespace kw {
namespace {

// Checks the conversion between TColor and QColor in both directions. Two tables of cases drive
// parameterised tests, one for plain colours and one for system colours, and single tests cover
// the constants, the fallback and the alpha value. These hand a palette straight to ToQColor, so
// they do not depend on the application's palette. The last test does replace that palette, which
// the whole process shares, so its fixture saves and restores it.
struct PlainCase
{
    const char* name;
    TColor color;
    QRgb expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the name for the parameter instead
// of its raw bytes.
void PrintTo(const PlainCase& c, std::ostream* out)
{
    *out << c.name;
}

class PlainColourTest : public ::testing::TestWithParam<PlainCase>
{
};

TEST_P(PlainColourTest, RedIsTheLowByte)
{
    const PlainCase& c = GetParam();
    // rgb() sets alpha to 0xFF, hence the leading FF in the table: 0x123456 has red 0x56, green
    // 0x34 and blue 0x12, giving 0xFF563412.
    EXPECT_EQ(ToQColor(c.color, QPalette()).rgb(), c.expected);
    // The way back yields no top byte, so the mask is needed for 0x01FF0000, which returns as
    // 0xFF0000.
    EXPECT_EQ(FromQColor(QColor::fromRgb(c.expected)), c.color & 0xFFFFFF);
}

INSTANTIATE_TEST_SUITE_P(SystemColors, PlainColourTest,
                         ::testing::Values(PlainCase{"Lime", clLime, 0xFF00FF00}, PlainCase{"Blue", clBlue, 0xFF0000FF},
                                           PlainCase{"Mixed", 0x123456, 0xFF563412},
                                           PlainCase{"Black", clBlack, 0xFF000000},
                                           PlainCase{"White", clWhite, 0xFFFFFFFF},
                                           PlainCase{"TopByteIgnored", 0x01FF0000, 0xFF0000FF}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// Gives each role its own shade and each group its own channel, so a wrong role shows in the
// number and a wrong group in the channel. Button, role 1, is (20, 0, 0) in Active and (0, 20, 0)
// in Inactive.
QPalette DistinctPalette()
{
    QPalette pal;
    int shade = 10;
    for (int role = 0; role < QPalette::NColorRoles; ++role) {
        const auto r = static_cast<QPalette::ColorRole>(role);
        pal.setColor(QPalette::Active, r, QColor(shade, 0, 0));
        pal.setColor(QPalette::Inactive, r, QColor(0, shade, 0));
        pal.setColor(QPalette::Disabled, r, QColor(0, 0, shade));
        // A channel ends at 255, so steps of 10 suffice for up to 25 roles.
        shade += 10;
    }
    return pal;
}

struct SystemCase
{
    const char* name;
    TColor color;
    QPalette::ColorRole role;
};

void PrintTo(const SystemCase& c, std::ostream* out)
{
    *out << c.name;
}

class ThreeDColourTest : public ::testing::TestWithParam<SystemCase>
{
};

// The five colours the button's frames use, always from the Active group.
TEST_P(ThreeDColourTest, ComesFromItsPaletteRole)
{
    const SystemCase& c = GetParam();
    const QPalette pal = DistinctPalette();
    EXPECT_EQ(ToQColor(c.color, pal), pal.color(QPalette::Active, c.role));
}

// clWindowText is paired with Text, not with the role called WindowText; their shades, 70 and 10,
// tell them apart.
INSTANTIATE_TEST_SUITE_P(SystemColors, ThreeDColourTest,
                         ::testing::Values(SystemCase{"BtnFace", clBtnFace, QPalette::Button},
                                           SystemCase{"BtnShadow", clBtnShadow, QPalette::Dark},
                                           SystemCase{"BtnHighlight", clBtnHighlight, QPalette::Light},
                                           SystemCase{"DkShadow3D", cl3DDkShadow, QPalette::Shadow},
                                           SystemCase{"Light3D", cl3DLight, QPalette::Midlight},
                                           SystemCase{"BtnText", clBtnText, QPalette::ButtonText},
                                           SystemCase{"WindowText", clWindowText, QPalette::Text}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(SystemColors, NamesAreTheNegativeIndices)
{
    EXPECT_EQ(clBtnFace, static_cast<TColor>(0xFF00000F));
    EXPECT_EQ(clBtnShadow, static_cast<TColor>(0xFF000010));
    EXPECT_EQ(clBtnHighlight, static_cast<TColor>(0xFF000014));
    EXPECT_EQ(cl3DDkShadow, static_cast<TColor>(0xFF000015));
    EXPECT_EQ(cl3DLight, static_cast<TColor>(0xFF000016));
    EXPECT_LT(clBtnFace, 0);
}

TEST(SystemColors, IndexWithoutCounterpartIsBlack)
{
    const QPalette pal = DistinctPalette();
    // No entry of this palette is black, as the shades start at 10, so black can only come from
    // the fallback.
    EXPECT_EQ(ToQColor(SystemColor(25), pal), QColor(0, 0, 0));
    EXPECT_EQ(ToQColor(SystemColor(0xFF), pal), QColor(0, 0, 0));
}

TEST(SystemColors, ResultIsOpaqueEvenForATranslucentPaletteColour)
{
    QPalette pal;
    pal.setColor(QPalette::Active, QPalette::Button, QColor(1, 2, 3, 40));
    // QColor's comparison includes alpha, so a leaked 40 would fail against the opaque 255.
    EXPECT_EQ(ToQColor(clBtnFace, pal), QColor(1, 2, 3));
}

class PaletteResolverTest : public ::testing::Test
{
protected:
    void SetUp() override { m_saved = QApplication::palette(); }
    // Runs after a failed expectation too, so later tests get the earlier palette back.
    void TearDown() override { QApplication::setPalette(m_saved); }

private:
    QPalette m_saved;
};

TEST_F(PaletteResolverTest, SystemColoursResolveThroughTheApplicationPalette)
{
    QPalette pal;
    // Three different bytes expose a red and blue swap: the TColor form is 0x332211, the pixel
    // 0x112233.
    pal.setColor(QPalette::Active, QPalette::Button, QColor(0x11, 0x22, 0x33));
    pal.setColor(QPalette::Active, QPalette::Dark, QColor(0x44, 0x55, 0x66));
    QApplication::setPalette(pal);

    // A pixel word holds red in bits 16-23, green 8-15, blue 0-7.
    EXPECT_EQ(ColorToPixel(ResolveSystemColor(clBtnFace)), 0x112233u);
    EXPECT_EQ(ColorToPixel(ResolveSystemColor(clBtnShadow)), 0x445566u);
    EXPECT_EQ(ToQColor(clBtnFace), QColor(0x11, 0x22, 0x33));
    EXPECT_EQ(ResolveSystemColor(clLime), clLime);

    // Later palette changes are followed.
    pal.setColor(QPalette::Active, QPalette::Button, QColor(0xAA, 0xBB, 0xCC));
    // Changing `pal` alone alters only the local copy; the application sees the new colour after
    // this call.
    QApplication::setPalette(pal);
    EXPECT_EQ(ColorToPixel(ResolveSystemColor(clBtnFace)), 0xAABBCCu);
}

} // namespace
} // namespace kw
