// SPDX-License-Identifier: GPL-3.0-or-later
// The picture button's face as the user sees it: rings, fill, picture, caption and focus mark.

#include "PictBtnTestSupport.h"

#include <QFontMetrics>

namespace kw::test {
namespace {

// Pins the first and last values at compile time. The style test below prints a failing style as a
// number, and these fix what 0 and 7 mean there.
static_assert(static_cast<int>(TButtonStyle::bsNone) == 0 && static_cast<int>(TButtonStyle::bsStdButton) == 7);
static_assert(static_cast<int>(TFocusStyle::bfsNone) == 0 && static_cast<int>(TFocusStyle::bfsInColor) == 2);

// Checks the getters first and then the painted face, so a default that is stored but not applied
// to the first paint also fails.
TEST_F(ButtonFixture, ConstructorSetsEveryDefault)
{
    EXPECT_EQ(button->size(), QSize(36, 36));
    EXPECT_EQ(button->ButtonStyle(), TButtonStyle::bsStdButton);
    EXPECT_TRUE(button->ColorChange());
    EXPECT_EQ(button->Color(), clBtnFace);
    EXPECT_EQ(button->InColor(), cl3DLight);
    EXPECT_EQ(button->FocusStyle(), TFocusStyle::bfsStdButton);
    EXPECT_TRUE(button->Picture().isNull());
    EXPECT_FALSE(button->Stretch());
    // For the four positions -1 means centred. Other negative numbers are real coordinates, as the
    // placement cases below show.
    EXPECT_EQ(button->PictureLeft(), -1);
    EXPECT_EQ(button->PictureTop(), -1);
    EXPECT_EQ(button->CaptionLeft(), -1);
    EXPECT_EQ(button->CaptionTop(), -1);
    EXPECT_TRUE(button->Caption().isEmpty());
    EXPECT_FALSE(button->TabStop());

    const QImage face = Face();
    EXPECT_EQ(Rings(face, {kFace}), "LD HS");
    // Two rings on each side leave 36 - 4 = 32 pixels each way.
    EXPECT_TRUE(AllOf(face, QRect(2, 2, 32, 32), kFace));
}

TEST_F(ButtonFixture, SwatchAtRestShowsItsColourInARaisedTwoPixelFrame)
{
    MakeSwatch(*button);
    const QImage face = Face();
    // An ASSERT, because the coordinates below make sense for this size alone.
    ASSERT_EQ(face.size(), QSize(21, 17));
    EXPECT_EQ(Rings(face, {kLime}), "LD HS");
    // These QRect corners are inclusive: two rings in from the far edges gives 21 - 1 - 2 = 18 and
    // 17 - 1 - 2 = 14.
    EXPECT_TRUE(AllOf(face, QRect(QPoint(2, 2), QPoint(18, 14)), kLime));
}

// One button goes through all the styles in turn, so bevels left over from the previous style
// would show up in the next check.
TEST_F(ButtonFixture, SettingAStyleSetsItsRestBevels)
{
    button->SetColor(clLime);
    const std::pair<TButtonStyle, const char*> rest[] = {
        {TButtonStyle::bsNone, ""},        {TButtonStyle::bsLowered, "SH"},
        {TButtonStyle::bsRaised, "HS"},    {TButtonStyle::bsFrame, "HS SH"},
        {TButtonStyle::bsGroove, "SH HS"}, {TButtonStyle::bsIELike, ""},
        {TButtonStyle::bsSpBtnLike, ""},   {TButtonStyle::bsStdButton, "LD HS"},
        {TButtonStyle::bsLowered, "SH"}, // back from a style without bevels
    };
    for (const auto& [style, rings] : rest) {
        button->SetButtonStyle(style);
        const QImage face = Face();
        EXPECT_EQ(Rings(face, {kLime}), rings) << static_cast<int>(style);
        EXPECT_EQ(Rgb(face, 18, 18), kLime);
    }
}

// The focus mark: every other pixel of a one-pixel rectangle inverted, nothing else touched.
struct FocusCase
{
    const char* name;
    TButtonStyle style;
    bool pressed;
    QRect rect; // right and bottom exclusive, as QRect(QPoint, QPoint) below adds the - 1
};

void PrintTo(const FocusCase& c, std::ostream* out)
{
    *out << c.name;
}

class FocusRectangleTest : public ButtonFixture, public ::testing::WithParamInterface<FocusCase>
{
};

// Takes two pictures of the same focused button, with the mark switched off and on, and compares
// them pixel by pixel. Since nothing else differs, any changed pixel belongs to the mark.
TEST_P(FocusRectangleTest, InvertsEveryOtherPixelOfTheInsetRectangle)
{
    const FocusCase& c = GetParam();
    MakeSwatch(*button);
    button->SetButtonStyle(c.style);
    ShowActive();
    button->setFocus();
    ASSERT_TRUE(button->hasFocus());
    // Space holds the button down without the pointer, so no hover look gets mixed in.
    if (c.pressed)
        Key(QEvent::KeyPress, Qt::Key_Space, QStringLiteral(" "));

    button->SetFocusStyle(TFocusStyle::bfsNone);
    const QImage plain = Face();
    button->SetFocusStyle(TFocusStyle::bfsStdButton);
    const QImage focused = Face();

    int inverted = 0;
    for (int y = 0; y < plain.height(); ++y) {
        for (int x = 0; x < plain.width(); ++x) {
            const bool onBorder = c.rect.contains(x, y) && (x == c.rect.left() || x == c.rect.right() ||
                                                            y == c.rect.top() || y == c.rect.bottom());
            // A border pixel is inverted when x + y is even: (4, 4) sums to 8 and flips, (5, 4)
            // sums to 9 and does not. XOR with RGB_MASK flips red, green and blue and leaves alpha
            // alone, so lime turns magenta.
            const QRgb expected = onBorder && (x + y) % 2 == 0 ? Rgb(plain, x, y) ^ RGB_MASK : Rgb(plain, x, y);
            ASSERT_EQ(Rgb(focused, x, y), expected) << x << "," << y;
            inverted += expected != Rgb(plain, x, y) ? 1 : 0;
        }
    }
    // Guards the table rather than the painting: a rectangle with no border on the face would
    // expect no change and pass the loop. The two cases expect 20 and 24 inverted pixels, half of
    // their 40 and 48 border pixels.
    EXPECT_GT(inverted, 10);
    if (c.pressed)
        Key(QEvent::KeyRelease, Qt::Key_Space, QStringLiteral(" "));
}

// In the pressed case bsNone has gained one ring, so the mark is inset by 1 + 2 = 3 and ends at 21
// - 1 - 3 = 17 and 17 - 1 - 3 = 13, both inclusive.
INSTANTIATE_TEST_SUITE_P(
    PictureButton, FocusRectangleTest,
    ::testing::Values(
        // From (4, 4) to (17, 13), right and bottom exclusive: two frame rings plus the inset of 2. The
        // other cases of the mark are tabled in ButtonFaceTest; these check that the focus reaches it.
        FocusCase{"SwatchAtRest", TButtonStyle::bsStdButton, false, QRect(QPoint(4, 4), QPoint(16, 12))},
        FocusCase{"NoBevelPressed", TButtonStyle::bsNone, true, QRect(QPoint(3, 3), QPoint(17, 13))}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(ButtonFixture, InColorFocusFillsTheFaceAndDrawsNoRectangle)
{
    MakeSwatch(*button);
    button->SetInColor(kRedColor);
    button->SetFocusStyle(TFocusStyle::bfsInColor);
    // Grabbed before the window is activated, while the button has no focus yet.
    const QImage unfocused = Face();
    EXPECT_TRUE(AllOf(unfocused, QRect(QPoint(2, 2), QPoint(18, 14)), kLime));

    ShowActive();
    button->setFocus();
    ASSERT_TRUE(button->hasFocus());
    const QImage focused = Face();
    EXPECT_EQ(Rings(focused, {kRed}), "LD HS");
    // Covers the whole area inside the frame, including the pixels where a focus rectangle would
    // run, so a stray mark fails it.
    EXPECT_TRUE(AllOf(focused, QRect(QPoint(2, 2), QPoint(18, 14)), kRed));
}

// Compares complete images, so a change of fill, bevel or any single pixel caused by focus is
// caught.
TEST_F(ButtonFixture, NoFocusStyleLooksTheSameWithFocus)
{
    MakeSwatch(*button);
    button->SetFocusStyle(TFocusStyle::bfsNone);
    const QImage unfocused = Face();
    ShowActive();
    button->setFocus();
    ASSERT_TRUE(button->hasFocus());
    EXPECT_EQ(Face(), unfocused);
}

struct PlacementCase
{
    const char* name;
    QSize picture;
    int left;
    int top;
    bool pressed;
    // The picture's top left corner in button coordinates, which may lie off the face.
    QPoint expected;
};

void PrintTo(const PlacementCase& c, std::ostream* out)
{
    *out << c.name;
}

class PicturePlacementTest : public ButtonFixture, public ::testing::WithParamInterface<PlacementCase>
{
};

TEST_P(PicturePlacementTest, PlacesThePictureOnA21By17Button)
{
    const PlacementCase& c = GetParam();
    MakeSwatch(*button);
    button->SetButtonStyle(TButtonStyle::bsNone);
    // A focus mark would invert some of the picture's pixels, and PictureCorner reads the position
    // from those.
    button->SetFocusStyle(TFocusStyle::bfsNone);
    button->SetPicture(CodedPicture(c.picture.width(), c.picture.height()));
    button->SetPictureLeft(c.left);
    button->SetPictureTop(c.top);
    if (c.pressed) {
        ShowActive();
        button->setFocus();
        Key(QEvent::KeyPress, Qt::Key_Space, QStringLiteral(" "));
    }
    EXPECT_EQ(PictureCorner(Face()), c.expected);
    if (c.pressed)
        Key(QEvent::KeyRelease, Qt::Key_Space, QStringLiteral(" "));
}

// The pressed case is the first one moved by a pixel each way, (8, 6) to (9, 7). At (-5, -3) just
// one column and three rows of the 6 by 6 picture remain visible, and the corner is worked out
// from them.
INSTANTIATE_TEST_SUITE_P(PictureButton, PicturePlacementTest,
                         ::testing::Values(
                             // The control hands its positions and press state to the face painting,
                             // whose rounding and offsets ButtonFaceTest tables.
                             PlacementCase{"Width6RoundsUp", {6, 6}, -1, -1, false, {8, 6}}, // 7.5 -> 8, 5.5 -> 6
                             PlacementCase{"NegativeUsed", {6, 6}, -5, -3, false, {-5, -3}},
                             PlacementCase{"CentredPressed", {6, 6}, -1, -1, true, {9, 7}}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// Lime is the displayed colour and red the pressed fill, so holding the button shows which one
// lies behind the picture and which around it.
TEST_F(ButtonFixture, StretchedTransparentPartsShowTheDisplayedColourEvenWhilePressed)
{
    button->SetButtonStyle(TButtonStyle::bsNone);
    button->SetColor(clLime);
    button->SetColorChange(false);
    button->SetInColor(kRedColor);
    button->SetFocusStyle(TFocusStyle::bfsNone);
    // A bitmap without alpha: its bottom-left colour (yellow) is transparent.
    QImage picture(10, 10, QImage::Format_RGB32);
    picture.fill(Qt::yellow);
    // Blue fills the top half, so the bottom left pixel, which sets the transparent colour, stays
    // yellow.
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 10; ++x)
            picture.setPixel(x, y, qRgb(0, 0, 255));
    }
    button->SetPicture(picture);
    button->SetStretch(true);
    ShowActive();
    button->setFocus();
    Key(QEvent::KeyPress, Qt::Key_Space, QStringLiteral(" "));
    const QImage face = Face();
    EXPECT_EQ(Rgb(face, 10, 5), kBlue);
    EXPECT_EQ(Rgb(face, 10, 28), kLime); // transparent part of the picture: the displayed colour
    EXPECT_EQ(Rgb(face, 34, 34), kRed);  // outside the picture: the pressed fill
    // An empty rectangle means no yellow pixel was found anywhere on the face.
    EXPECT_EQ(BoundsOf(face, 0xFFFF00), QRect());
    Key(QEvent::KeyRelease, Qt::Key_Space, QStringLiteral(" "));
}

struct TransparencyCase
{
    const char* name;
    QImage::Format format;
    QRgb background; // the picture's outer pixels
};

void PrintTo(const TransparencyCase& c, std::ostream* out)
{
    *out << c.name;
}

class PictureTransparencyTest : public ButtonFixture, public ::testing::WithParamInterface<TransparencyCase>
{
};

// Runs the same check for both sources of transparency: the bottom left colour when the format has
// no alpha, and the alpha channel when it has one.
TEST_P(PictureTransparencyTest, BackgroundOfThePictureShowsTheFill)
{
    const TransparencyCase& c = GetParam();
    QImage picture(8, 8, c.format);
    // fromRgba keeps the alpha of the value; building a QColor straight from the QRgb would make
    // it opaque and spoil the alpha case.
    picture.fill(QColor::fromRgba(c.background));
    // The square stays two pixels off each edge, so the bottom left corner keeps the background
    // colour.
    for (int y = 2; y < 6; ++y) {
        for (int x = 2; x < 6; ++x)
            picture.setPixel(x, y, qRgb(0, 0, 255));
    }
    button->SetButtonStyle(TButtonStyle::bsNone);
    button->SetColor(clLime);
    button->SetPicture(picture);
    const QImage face = Face();
    // Centred at (14, 14): the opaque square covers (16, 16) to (20, 20).
    EXPECT_EQ(BoundsOf(face, kBlue), QRect(16, 16, 4, 4));
    EXPECT_TRUE(AllOf(face, QRect(14, 14, 8, 2), kLime));
    // Transparency is applied in painting; the stored picture still returns its original
    // background.
    EXPECT_TRUE(button->Picture().pixel(0, 0) == c.background);
}

INSTANTIATE_TEST_SUITE_P(PictureButton, PictureTransparencyTest,
                         ::testing::Values(TransparencyCase{"BitmapBottomLeftColour", QImage::Format_RGB32, 0xFFFF00FF},
                                           TransparencyCase{"AlphaChannel", QImage::Format_ARGB32, 0x00000000}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(ButtonFixture, ANullPictureRemovesThePicture)
{
    button->SetButtonStyle(TButtonStyle::bsNone);
    button->SetColor(clLime);
    button->SetPicture(CodedPicture(6, 6));
    // Shows the picture was really drawn, without which its absence afterwards would prove
    // nothing.
    ASSERT_TRUE(PictureCorner(Face()).has_value());
    button->SetPicture(QImage());
    EXPECT_TRUE(button->Picture().isNull());
    EXPECT_TRUE(AllOf(Face(), QRect(0, 0, 36, 36), kLime));
}

class CaptionPlacementTest : public ButtonFixture, public ::testing::WithParamInterface<int>
{
};

// A caption `delta` pixels narrower than the button starts at delta / 2, the fraction dropped
// toward zero: 15 narrower -> 7, 15 wider -> -7.
TEST_P(CaptionPlacementTest, CentredCaptionStartsAtHalfTheSpareWidthTruncated)
{
    const int delta = GetParam();
    const QString caption = QStringLiteral("Kaleido");
    // Measured at run time, so the spare width is exactly delta whatever font is installed.
    const int textWidth = QFontMetrics(button->font()).size(Qt::TextShowMnemonic, caption).width();
    button->SetButtonStyle(TButtonStyle::bsNone);
    button->SetColor(clLime);
    button->resize(textWidth + delta, 30);
    button->SetCaption(caption);
    button->SetCaptionTop(2);
    const QImage centred = Face();
    EXPECT_NE(BoundsOf(centred, 0x000000), QRect()) << "the caption is drawn";

    // The first image used the default centring. An explicit delta / 2 must reproduce it exactly,
    // and one pixel more must not, which pins the rounding: -15 gives -7, where rounding down
    // would give -8.
    button->SetCaptionLeft(delta / 2);
    EXPECT_EQ(Face(), centred);
    button->SetCaptionLeft(delta / 2 + 1);
    EXPECT_NE(Face(), centred);
}

// Avoid deltas from -2 to -5 here: for them delta / 2 or delta / 2 + 1 is -1, which asks for
// centring instead of a position.
INSTANTIATE_TEST_SUITE_P(PictureButton, CaptionPlacementTest, ::testing::Values(15, -15, 16, 0),
                         [](const auto& testCase) {
                             // The sign becomes a word because a test name cannot hold a minus,
                             // and 15 and -15 would otherwise share a name.
                             return (testCase.param < 0 ? "Wider" : "Narrower") +
                                    std::to_string(std::abs(testCase.param));
                         });

TEST_F(ButtonFixture, AcceleratorCharacterIsUnderlined)
{
    button->SetButtonStyle(TButtonStyle::bsNone);
    button->SetColor(clLime);
    button->resize(80, 30);
    // A fixed position keeps the letters in place, so the two captions can be compared pixel by
    // pixel.
    button->SetCaptionLeft(4);
    button->SetCaptionTop(4);
    button->SetCaption(QStringLiteral("Save"));
    const QImage plain = Face();
    button->SetCaption(QStringLiteral("&Save"));
    const QImage marked = Face();
    EXPECT_NE(marked, plain);
    // The marked caption only adds pixels (the underline) below the letters.
    const QRect letters = BoundsOf(plain, 0x000000);
    // Without any letters the rectangle's bottom would be -1 and the loop below would check no
    // rows.
    EXPECT_TRUE(letters.isValid());
    for (int y = 0; y <= letters.bottom(); ++y) {
        for (int x = 0; x < plain.width(); ++x)
            ASSERT_EQ(Rgb(marked, x, y), Rgb(plain, x, y)) << x << "," << y;
    }
}

// The button has a caption with an accelerator, a picture and bevels, so greying any of them when
// disabled would change the image.
TEST_F(ButtonFixture, DisabledButtonIsDrawnLikeAnEnabledOne)
{
    button->SetColor(clLime);
    button->resize(60, 30);
    button->SetCaption(QStringLiteral("&Go"));
    button->SetPicture(CodedPicture(6, 6));
    button->SetPictureLeft(3);
    const QImage enabled = Face();
    button->setEnabled(false);
    EXPECT_EQ(Face(), enabled);
}

} // namespace
} // namespace kw::test
