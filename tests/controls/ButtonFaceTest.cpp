// SPDX-License-Identifier: GPL-3.0-or-later
// The face painting on its own: rings, fill, picture placement, stretching and the focus mark, each
// from a plain state, no widget involved.

#include "controls/ButtonFace.h"

#include "PictBtnTestSupport.h"

#include <cstring>
#include <string>

namespace kw::test {
namespace {

constexpr FaceBevel kFlat = FaceBevel::None;
constexpr FaceBevel kLowered = FaceBevel::Lowered;
constexpr FaceBevel kRaised = FaceBevel::Raised;
constexpr QRgb kYellow = 0xFFFF00;
constexpr TColor kYellowColor = 0x00FFFF; // yellow in the TColor byte order

// The three fill colours told apart: lime at rest, yellow for a press the pointer has left, red for
// a press and for the InColor focus. None of them has any blue, which marks pictures below.
ButtonFace ColouredFace(int width, int height)
{
    ButtonFace face;
    face.width = width;
    face.height = height;
    face.displayColor = clLime;
    face.color = kYellowColor;
    face.inColor = kRedColor;
    return face;
}

QImage Paint(const ButtonFace& face)
{
    return PaintButtonFace(face, TestPalette());
}

TEST(ButtonFace, AFaceWithoutPixelsIsANullImage)
{
    for (const QSize size : {QSize(0, 17), QSize(21, 0), QSize(-1, 5)})
        EXPECT_TRUE(Paint(ColouredFace(size.width(), size.height())).isNull()) << size.width() << "x" << size.height();
}

// Each style's bevels at rest and while pressed (the control chooses them), with the press state and the
// focus look that decide the frame and the fill.
struct LookCase
{
    const char* name;
    FaceBevel outer;
    FaceBevel inner;
    bool standardFrame;
    bool pressed;
    int pressCancel;
    FaceFocus focus;
    const char* rings; // from the edge in, as Rings() reads them
    QRgb fill;
};

void PrintTo(const LookCase& c, std::ostream* out)
{
    *out << c.name;
}

class FaceLookTest : public ::testing::TestWithParam<LookCase>
{
};

TEST_P(FaceLookTest, RingsFromTheEdgeThenTheFillColour)
{
    const LookCase& c = GetParam();
    ButtonFace face = ColouredFace(36, 36);
    face.outerBevel = c.outer;
    face.innerBevel = c.inner;
    face.standardFrame = c.standardFrame;
    face.pressed = c.pressed;
    face.pressCancel = c.pressCancel;
    face.focus = c.focus;
    const QImage image = Paint(face);
    ASSERT_EQ(image.size(), QSize(36, 36));
    ASSERT_EQ(image.format(), QImage::Format_RGB32);
    EXPECT_EQ(Rings(image, {c.fill}), c.rings);
    // Every ring is one pixel wide and the fill covers all that they leave.
    const int rings = static_cast<int>((std::strlen(c.rings) + 1) / 3);
    EXPECT_TRUE(AllOf(image, QRect(QPoint(rings, rings), QPoint(35 - rings, 35 - rings)), c.fill));
}

constexpr FaceFocus kNoFocus = FaceFocus::None;
constexpr FaceFocus kInColor = FaceFocus::InColor;

INSTANTIATE_TEST_SUITE_P(
    ButtonFace, FaceLookTest,
    ::testing::Values(
        // The standard frame: raised at rest, sunken whenever the press depth is not 0.
        LookCase{"StdButtonAtRest", kFlat, kFlat, true, false, 0, kNoFocus, "LD HS", kLime},
        LookCase{"StdButtonPressed", kFlat, kFlat, true, true, 0, kNoFocus, "SS FF", kRed},
        LookCase{"StdButtonPressLeft", kFlat, kFlat, true, true, -1, kNoFocus, "LD HS", kYellow},
        LookCase{"StdButtonOnlyCancelLeft", kFlat, kFlat, true, false, -1, kNoFocus, "SS FF", kLime},
        LookCase{"StdButtonInColorFocus", kFlat, kFlat, true, false, 0, kInColor, "LD HS", kRed},
        LookCase{"StdButtonPressLeftInColorFocus", kFlat, kFlat, true, true, -1, kInColor, "LD HS", kRed},
        // The bevel styles: outer ring first, then the inner one.
        LookCase{"NoneAtRest", kFlat, kFlat, false, false, 0, kNoFocus, "", kLime},
        LookCase{"NonePressed", kLowered, kFlat, false, true, 0, kNoFocus, "SH", kRed},
        LookCase{"LoweredAtRest", kLowered, kFlat, false, false, 0, kNoFocus, "SH", kLime},
        LookCase{"LoweredPressed", kLowered, kLowered, false, true, 0, kNoFocus, "SH SH", kRed},
        LookCase{"RaisedAtRest", kRaised, kFlat, false, false, 0, kNoFocus, "HS", kLime},
        LookCase{"RaisedPressed", kLowered, kFlat, false, true, 0, kNoFocus, "SH", kRed},
        LookCase{"FrameAtRest", kRaised, kLowered, false, false, 0, kNoFocus, "HS SH", kLime},
        LookCase{"FramePressed", kFlat, kLowered, false, true, 0, kNoFocus, "SH", kRed},
        LookCase{"FrameInColorFocus", kRaised, kLowered, false, false, 0, kInColor, "HS SH", kRed},
        LookCase{"GrooveAtRest", kLowered, kRaised, false, false, 0, kNoFocus, "SH HS", kLime},
        LookCase{"GroovePressed", kLowered, kFlat, false, true, 0, kNoFocus, "SH", kRed},
        LookCase{"IELikeHovered", kRaised, kFlat, false, false, 0, kNoFocus, "HS", kLime},
        LookCase{"IELikePressLeft", kFlat, kFlat, false, true, -1, kNoFocus, "", kYellow},
        LookCase{"SpBtnLikePressLeft", kRaised, kFlat, false, true, -1, kNoFocus, "HS", kYellow}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

struct PlacementCase
{
    const char* name;
    QSize picture;
    int left;
    int top;
    bool pressed;
    int pressCancel;
    QPoint expected;
};

void PrintTo(const PlacementCase& c, std::ostream* out)
{
    *out << c.name;
}

class FacePlacementTest : public ::testing::TestWithParam<PlacementCase>
{
};

TEST_P(FacePlacementTest, PlacesThePictureOnA21By17Face)
{
    const PlacementCase& c = GetParam();
    ButtonFace face = ColouredFace(21, 17);
    face.picture = CodedPicture(c.picture.width(), c.picture.height());
    face.pictureLeft = c.left;
    face.pictureTop = c.top;
    face.pressed = c.pressed;
    face.pressCancel = c.pressCancel;
    EXPECT_EQ(PictureCorner(Paint(face)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(ButtonFace, FacePlacementTest,
                         ::testing::Values(
                             // Centred: (21 - w) x 0.5 and (17 - h) x 0.5 rounded with halves to even.
                             PlacementCase{"Width6RoundsUp", {6, 6}, -1, -1, false, 0, {8, 6}},   // 7.5 -> 8, 5.5 -> 6
                             PlacementCase{"Width8RoundsDown", {8, 4}, -1, -1, false, 0, {6, 6}}, // 6.5 -> 6, 6.5 -> 6
                             PlacementCase{
                                 "Width24Negative", {24, 20}, -1, -1, false, 0, {-2, -2}}, // -1.5 -> -2, -1.5 -> -2
                             PlacementCase{"Width26NegativeToEven", {26, 4}, -1, -1, false, 0, {-2, 6}}, // -2.5 -> -2
                             PlacementCase{"ExactFit", {21, 17}, -1, -1, false, 0, {0, 0}},
                             PlacementCase{"Width7NoHalf", {7, 5}, -1, -1, false, 0, {7, 6}},
                             // Any other position is used as it is, negative ones included; each axis on its own.
                             PlacementCase{"LeftAndTopZero", {6, 6}, 0, 0, false, 0, {0, 0}},
                             PlacementCase{"NegativeUsed", {6, 6}, -5, -3, false, 0, {-5, -3}},
                             PlacementCase{"OnlyLeftGiven", {6, 6}, 3, -1, false, 0, {3, 6}},
                             // The press depth moves the picture right and down; a press the pointer left does not.
                             PlacementCase{"CentredPressed", {6, 6}, -1, -1, true, 0, {9, 7}},
                             PlacementCase{"LeftZeroPressed", {6, 6}, 0, 0, true, 0, {1, 1}},
                             PlacementCase{"PressLeft", {6, 6}, -1, -1, true, -1, {8, 6}},
                             PlacementCase{"OnlyCancelLeft", {6, 6}, 3, 3, false, -1, {2, 2}}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

struct StretchCase
{
    const char* name;
    QSize size;
    bool pressed;
    int pressCancel;
    QRect expected; // where the picture lands; empty when it is not drawn
};

void PrintTo(const StretchCase& c, std::ostream* out)
{
    *out << c.name;
}

class FaceStretchTest : public ::testing::TestWithParam<StretchCase>
{
};

TEST_P(FaceStretchTest, FillsFromTheMarginPlusDepthToFourBeforeTheEdge)
{
    const StretchCase& c = GetParam();
    ButtonFace face = ColouredFace(c.size.width(), c.size.height());
    face.pressed = c.pressed;
    face.pressCancel = c.pressCancel;
    face.picture = QImage(10, 10, QImage::Format_ARGB32_Premultiplied);
    face.picture.fill(Qt::white);
    face.stretch = true;
    const QImage image = Paint(face);
    EXPECT_EQ(BoundsOf(image, 0xFFFFFF), c.expected);
    if (!c.expected.isEmpty()) {
        EXPECT_TRUE(AllOf(image, c.expected, 0xFFFFFF));
    }
}

INSTANTIATE_TEST_SUITE_P(
    ButtonFace, FaceStretchTest,
    ::testing::Values(
        // (2, 2) to (32, 32) and (3, 3) to (32, 32), right and bottom exclusive: the far edges stay.
        StretchCase{"AtRest", {36, 36}, false, 0, QRect(QPoint(2, 2), QPoint(31, 31))},
        StretchCase{"Pressed", {36, 36}, true, 0, QRect(QPoint(3, 3), QPoint(31, 31))},
        StretchCase{"OnlyCancelLeft", {36, 36}, false, -1, QRect(QPoint(1, 1), QPoint(31, 31))},
        StretchCase{"Oblong", {40, 21}, false, 0, QRect(QPoint(2, 2), QPoint(35, 16))},
        // Nothing is left between the margin and the far edges.
        StretchCase{"TooSmall", {6, 6}, false, 0, QRect()},
        StretchCase{"TooSmallWhenPressed", {7, 7}, true, 0, QRect()}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

struct FocusCase
{
    const char* name;
    QSize size;
    bool standardFrame;
    FaceBevel outer;
    FaceBevel inner;
    bool pressed;
    int pressCancel;
    QRect rect; // the inverted rectangle's border; empty when the face has no room for it
};

void PrintTo(const FocusCase& c, std::ostream* out)
{
    *out << c.name;
}

class FaceFocusMarkTest : public ::testing::TestWithParam<FocusCase>
{
};

TEST_P(FaceFocusMarkTest, InvertsEveryOtherPixelOfTheBorderAndNothingElse)
{
    const FocusCase& c = GetParam();
    ButtonFace face = ColouredFace(c.size.width(), c.size.height());
    face.standardFrame = c.standardFrame;
    face.outerBevel = c.outer;
    face.innerBevel = c.inner;
    face.pressed = c.pressed;
    face.pressCancel = c.pressCancel;
    const QImage plain = Paint(face);
    face.focus = FaceFocus::DottedRectangle;
    const QImage focused = Paint(face);

    for (int y = 0; y < plain.height(); ++y) {
        for (int x = 0; x < plain.width(); ++x) {
            const bool onBorder = c.rect.contains(x, y) && (x == c.rect.left() || x == c.rect.right() ||
                                                            y == c.rect.top() || y == c.rect.bottom());
            const QRgb expected = onBorder && (x + y) % 2 == 0 ? Rgb(plain, x, y) ^ RGB_MASK : Rgb(plain, x, y);
            ASSERT_EQ(Rgb(focused, x, y), expected) << x << "," << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    ButtonFace, FaceFocusMarkTest,
    ::testing::Values(
        // The background swatch: (4, 4) to (17, 13), right and bottom exclusive, pressed or not.
        FocusCase{"SwatchAtRest", {21, 17}, true, kFlat, kFlat, false, 0, QRect(QPoint(4, 4), QPoint(16, 12))},
        FocusCase{"SwatchPressed", {21, 17}, true, kFlat, kFlat, true, 0, QRect(QPoint(4, 4), QPoint(16, 12))},
        // Without the standard frame: 2 inside the face moved in by the press depth; bevels do not count.
        FocusCase{"NoFrameAtRest", {21, 17}, false, kFlat, kFlat, false, 0, QRect(QPoint(2, 2), QPoint(18, 14))},
        FocusCase{"NoFramePressed", {21, 17}, false, kLowered, kFlat, true, 0, QRect(QPoint(3, 3), QPoint(17, 13))},
        FocusCase{"BevelsIgnored", {21, 17}, false, kRaised, kLowered, false, 0, QRect(QPoint(2, 2), QPoint(18, 14))},
        FocusCase{"OnlyCancelLeft", {21, 17}, false, kFlat, kFlat, false, -1, QRect(QPoint(1, 1), QPoint(19, 15))},
        // One pixel wide: a single column, each pixel inverted once.
        FocusCase{"OneColumn", {9, 12}, true, kFlat, kFlat, false, 0, QRect(QPoint(4, 4), QPoint(4, 7))},
        FocusCase{"NoRoom", {8, 8}, true, kFlat, kFlat, false, 0, QRect()}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

} // namespace
} // namespace kw::test
