// SPDX-License-Identifier: GPL-3.0-or-later
// The About box: layout and texts, the modal result, the address click, and the program icon.

#include "app/AboutUnit.h"
#include "kw/Version.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <set>

namespace kw {
namespace {

// Gives each test a hidden box on a fresh owner widget. The opener is replaced by a lambda that
// records the address in `opened` and answers `openerResult`, so a click on the address starts no
// browser. Tests look controls up by object name through Child, and those that need real input
// call ShowModeless before ClickOn, since clicks go to the window that showing creates.
class AboutBoxTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        owner = std::make_unique<QWidget>();
        owner->setGeometry(100, 80, 500, 400);
        box = new TAboutBox(owner.get());
        box->SetUrlOpener([this](const QString& target) {
            opened.push_back(target);
            return openerResult;
        });
    }

    // Ends a dialog that a test left open, while its owner still exists; the box itself is deleted
    // when the fixture destroys `owner`. It also runs for tests that never showed the box.
    void TearDown() override { box->done(QDialog::Rejected); }

    // A missing control fails the test here and yields null. The check is an EXPECT because ASSERT
    // can only return from a void function, so a caller that must not go on with null asserts
    // again.
    template <class T> T* Child(const char* name) const
    {
        T* child = box->findChild<T*>(QLatin1String(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }

    // open() returns at once, unlike exec(), so the test itself can go on to send input. Waiting
    // for exposure matters: before it the window may not yet take clicks.
    void ShowModeless()
    {
        owner->show();
        box->open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
    }

    // Clicks through the dialog's window, as the window system delivers a click.
    void ClickOn(QWidget* widget)
    {
        // The point 3,3 lies just inside the widget's top left corner; mapTo turns it into the
        // dialog's coordinates, which are those of its window.
        QTest::mouseClick(box->windowHandle(), Qt::LeftButton, {}, widget->mapTo(box, QPoint(3, 3)));
    }

    std::unique_ptr<QWidget> owner;
    TAboutBox* box = nullptr; // owned by `owner`
    std::vector<QString> opened;
    // Read by the lambda at the time of the click, so a test may change it after SetUp.
    bool openerResult = true;
};

TEST_F(AboutBoxTest, IsCreatedHiddenAsAFixedSizeDialog)
{
    EXPECT_FALSE(box->isVisible());
    EXPECT_EQ(box->windowTitle(), QStringLiteral("バージョン情報"));
    EXPECT_EQ(box->size(), QSize(264, 164));
    EXPECT_EQ(box->minimumSize(), QSize(264, 164));
    EXPECT_EQ(box->maximumSize(), QSize(264, 164));
    const Qt::WindowFlags flags = box->windowFlags();
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_EQ(box->parentWidget(), owner.get());
}

// One control's expected place. `name` is both the object name looked up and the suffix of the
// test's name; a null `text` skips the check of the caption.
struct PlaceCase
{
    const char* name;
    QRect geometry; // in the parent's client area; width -1: sized to the caption
    const char* text;
};

// googletest finds this overload by argument type and prints the control's name in place of the
// struct's raw bytes.
void PrintTo(const PlaceCase& c, std::ostream* out)
{
    *out << c.name;
}

class AboutLayoutTest : public AboutBoxTest, public ::testing::WithParamInterface<PlaceCase>
{
};

TEST_P(AboutLayoutTest, ControlSitsWhereTheLayoutPutsIt)
{
    const PlaceCase& c = GetParam();
    QWidget* w = Child<QWidget>(c.name);
    ASSERT_NE(w, nullptr);
    // A caption's size depends on the fonts of the machine, so for these rows the table fixes the
    // position alone and the size is compared with the label's own hint.
    if (c.geometry.width() < 0) {
        EXPECT_EQ(w->pos(), c.geometry.topLeft());
        EXPECT_EQ(w->size(), w->sizeHint()) << "labels size themselves to their captions";
    } else {
        EXPECT_EQ(w->geometry(), c.geometry);
    }
    if (c.text != nullptr) {
        if (auto* label = qobject_cast<QLabel*>(w)) {
            EXPECT_EQ(label->text(), QString::fromUtf8(c.text));
        } else if (auto* button = qobject_cast<QPushButton*>(w)) {
            EXPECT_EQ(button->text(), QString::fromUtf8(c.text));
        } else {
            // A row that expects a text from another kind of widget is an error in the table, and
            // must not pass unnoticed.
            ADD_FAILURE() << c.name << " shows no text";
        }
    }
}

// Positions count from each control's own parent: ProductName at 72,16 is measured from the corner
// of Panel1, not from that of the box.
INSTANTIATE_TEST_SUITE_P(AboutBox, AboutLayoutTest,
                         ::testing::Values(PlaceCase{"Panel1", QRect(8, 8, 249, 121), nullptr},
                                           PlaceCase{"ProgramIcon", QRect(16, 16, 32, 32), nullptr},
                                           PlaceCase{"ProductName", QRect(72, 16, -1, -1), "Kaleidoweaver"},
                                           PlaceCase{"Version", QRect(72, 40, -1, -1), "Version " KW_VERSION},
                                           PlaceCase{"Copyright", QRect(8, 72, -1, -1), nullptr},
                                           PlaceCase{"OKButton", QRect(96, 136, 75, 25), "OK"}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(AboutBoxTest, LabelsSitInsideThePanel)
{
    auto* panel = Child<QFrame>("Panel1");
    ASSERT_NE(panel, nullptr);
    for (const char* name : {"ProgramIcon", "ProductName", "Version", "Copyright", "Comments"}) {
        QWidget* w = Child<QWidget>(name);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->parentWidget(), panel) << name;
        // contentsRect leaves out the panel's frame, so a label that runs over the frame fails
        // too, not just one that leaves the panel.
        EXPECT_TRUE(panel->contentsRect().contains(w->geometry())) << name;
    }
}

TEST_F(AboutBoxTest, NoticeNamesTheAuthors)
{
    auto* copyright = Child<QLabel>("Copyright");
    ASSERT_NE(copyright, nullptr);
    EXPECT_TRUE(copyright->text().contains(QStringLiteral("Kaleidoweaver authors")));
}

TEST_F(AboutBoxTest, AddressIsTheConfiguredOneInALinkColouredUnderlinedWrappingLabel)
{
    auto* comments = Child<QLabel>("Comments");
    ASSERT_NE(comments, nullptr);
    EXPECT_EQ(comments->text(), QStringLiteral(KW_HOMEPAGE_URL));
    EXPECT_EQ(comments->pos(), QPoint(8, 96));
    EXPECT_EQ(comments->width(), 228);
    EXPECT_GE(comments->height(), 12);
    EXPECT_TRUE(comments->wordWrap());
    EXPECT_TRUE(comments->font().underline());
    EXPECT_EQ(comments->font().pixelSize(), 12);
    // The palette's link colour: blue in the light palette of this test.
    EXPECT_EQ(comments->palette().color(QPalette::WindowText), box->palette().color(QPalette::Link));
    EXPECT_EQ(comments->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    EXPECT_EQ(comments->cursor().shape(), Qt::PointingHandCursor);
    // The project's address is a web address short enough for one line of the label: nothing wraps or clips.
    EXPECT_TRUE(comments->text().startsWith(QStringLiteral("https://")));
    // With word wrap on, a text wider than the 228 pixels would go on to a second line; the height
    // check after this one confirms that there is a single line.
    EXPECT_LE(QFontMetrics(comments->font()).horizontalAdvance(comments->text()), comments->width());
    EXPECT_EQ(comments->height(), QFontMetrics(comments->font()).lineSpacing());
}

TEST_F(AboutBoxTest, UsesTheGothicFaceAtTwelvePixels)
{
    // Picks the expected face in order of preference, ending with the application's default
    // family, so that the test also holds on a machine with neither Japanese font.
    const QStringList families = QFontDatabase::families();
    const QString expected = families.contains(QStringLiteral("ＭＳ Ｐゴシック")) ? QStringLiteral("ＭＳ Ｐゴシック")
                             : families.contains(QStringLiteral("IPAPGothic")) ? QStringLiteral("IPAPGothic")
                                                                               : QFont().family();
    EXPECT_EQ(box->font().family(), expected);
    EXPECT_EQ(box->font().pixelSize(), 12);
    EXPECT_EQ(Child<QLabel>("Version")->font().family(), expected);
    // The address too: the dialog's face, not a monospaced one.
    EXPECT_EQ(Child<QLabel>("Comments")->font().family(), expected);
    EXPECT_EQ(Child<QLabel>("Comments")->font().pixelSize(), 12);
}

// A dark desktop theme: the address takes the theme's link colour and the icon its light variant, so
// that its lines show on the dark background.
TEST_F(AboutBoxTest, FollowsADarkPalette)
{
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(53, 53, 53));
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Button, QColor(53, 53, 53));
    dark.setColor(QPalette::ButtonText, Qt::white);
    dark.setColor(QPalette::Link, QColor(42, 130, 218));
    // Taken before the palette changes, because the label's pixmap is replaced then. Both images
    // are converted to ARGB32 so that their pixels compare as plain, not premultiplied, colours.
    const QImage onLight = Child<QLabel>("ProgramIcon")->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
    box->setPalette(dark);
    const QColor background = box->palette().color(QPalette::Window);
    EXPECT_EQ(Child<QLabel>("Comments")->palette().color(QPalette::WindowText), QColor(42, 130, 218));
    const QImage onDark = Child<QLabel>("ProgramIcon")->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(onDark.size(), QSize(32, 32));
    // Every pixel of the motif's outline (an opaque one beside a transparent one or the edge) stands out
    // from the background, and the variant is the drawn icon with its two colours exchanged.
    int outline = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const QRgb p = onDark.pixel(x, y);
            EXPECT_EQ(qAlpha(p), qAlpha(onLight.pixel(x, y)));
            if (qAlpha(p) == 0)
                continue;
            // Exchanging two colours mirrors the grey value when their greys add up to 255: a
            // pixel of grey 0 becomes 255, and the reverse.
            EXPECT_EQ(qGray(p), 255 - qGray(onLight.pixel(x, y))) << x << "," << y;
            // The bounds are tested first, so that pixel() is not asked for a point outside the
            // image; beyond the edge counts as transparent.
            const auto clear = [&](int nx, int ny) {
                return nx < 0 || ny < 0 || nx >= 32 || ny >= 32 || qAlpha(onDark.pixel(nx, ny)) == 0;
            };
            if (clear(x - 1, y) || clear(x + 1, y) || clear(x, y - 1) || clear(x, y + 1)) {
                ++outline;
                // The background's grey is 53, so an outline pixel needs a grey above 181; no
                // darker value could be 128 away.
                EXPECT_GT(std::abs(qGray(p) - qGray(background.rgb())), 128) << "outline at " << x << "," << y;
            }
        }
    // Keeps the loop from passing on an empty or nearly empty picture, where few or no outline
    // pixels would have been compared.
    EXPECT_GT(outline, 40);
    // Back on a light palette, the icon as drawn.
    box->setPalette(QPalette(QColor(239, 239, 239)));
    EXPECT_EQ(Child<QLabel>("ProgramIcon")->pixmap().toImage().convertToFormat(QImage::Format_ARGB32), onLight);
}

TEST_F(AboutBoxTest, EnterEndsTheDialogWithResultOne)
{
    ShowModeless();
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_FALSE(box->isVisible());
    // 1 is the value of QDialog::Accepted.
    EXPECT_EQ(box->result(), 1);
}

TEST_F(AboutBoxTest, OkButtonEndsTheDialogWithResultOne)
{
    ShowModeless();
    auto* ok = Child<QPushButton>("OKButton");
    ASSERT_NE(ok, nullptr);
    EXPECT_TRUE(ok->isDefault());
    ClickOn(ok);
    EXPECT_FALSE(box->isVisible());
    EXPECT_EQ(box->result(), 1);
}

TEST_F(AboutBoxTest, ShownModallyItReturnsOneWhenEnterIsPressed)
{
    owner->show();
    QWidget* modal = nullptr;
    // exec() runs its own event loop: press Enter from inside it, once it is running.
    QTimer::singleShot(0, box, [&modal] {
        modal = QApplication::activeModalWidget();
        if (modal != nullptr)
            QTest::keyClick(modal, Qt::Key_Return);
    });
    EXPECT_EQ(box->exec(), 1);
    // Shows that the key went to this box and that it was the active modal widget while exec()
    // ran.
    EXPECT_EQ(modal, box);
}

TEST_F(AboutBoxTest, ClickingTheAddressOpensExactlyTheTextShown)
{
    ShowModeless();
    auto* comments = Child<QLabel>("Comments");
    ASSERT_NE(comments, nullptr);
    ClickOn(comments);
    // An ASSERT, since front() on an empty vector is undefined; the count also catches a click
    // that opens the address twice.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.front(), comments->text());
    EXPECT_TRUE(box->isVisible()) << "the dialog stays open";
}

TEST_F(AboutBoxTest, AFailedOpenShowsNothing)
{
    openerResult = false;
    ShowModeless();
    ClickOn(Child<QLabel>("Comments"));
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_TRUE(box->isVisible());
    // A modal message box would have taken this place; the loop below also looks for a visible one
    // that is not modal.
    EXPECT_EQ(QApplication::activeModalWidget(), box);
    for (QWidget* top : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<QMessageBox*>(top) != nullptr && top->isVisible());
}

TEST_F(AboutBoxTest, ClickingTheIconOrOtherLabelsDoesNothing)
{
    ShowModeless();
    // For Panel1 the click at 3,3 reaches the panel itself: the labels inside it start at 8 or
    // more from its left edge and 16 or more from its top.
    for (const char* name : {"ProgramIcon", "ProductName", "Version", "Copyright", "Panel1"})
        ClickOn(Child<QWidget>(name));
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(box->isVisible());
}

TEST_F(AboutBoxTest, EveryShowingIsCentredOverTheOwner)
{
    ShowModeless();
    // Halving odd sizes rounds, so the centres may differ by a pixel in each direction: 1 + 1 = 2.
    EXPECT_LE((box->frameGeometry().center() - owner->frameGeometry().center()).manhattanLength(), 2);
    // Moves the box off its place before closing it, so that the second showing passes only if the
    // position is worked out again.
    box->move(0, 0);
    box->done(1);
    ShowModeless();
    EXPECT_LE((box->frameGeometry().center() - owner->frameGeometry().center()).manhattanLength(), 2);
}

TEST_F(AboutBoxTest, IconLabelShowsTheLargeProgramIcon)
{
    auto* icon = Child<QLabel>("ProgramIcon");
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->pixmap().size(), QSize(32, 32));
    EXPECT_TRUE(icon->hasScaledContents());
}

// `maxColours` bounds the distinct colours among the opaque pixels; transparent ones are not
// counted.
struct IconCase
{
    int size;
    int maxColours;
};

void PrintTo(const IconCase& c, std::ostream* out)
{
    *out << c.size << " pixels";
}

class ProgramIconTest : public ::testing::TestWithParam<IconCase>
{
};

TEST_P(ProgramIconTest, IsAMirrorSymmetricPictureWithFewColours)
{
    const IconCase& c = GetParam();
    const QIcon icon = ProgramIcon();
    // Asks for a picture of exactly this size: without the check, the 16 pixel one could be the 32
    // pixel one scaled down.
    ASSERT_TRUE(icon.availableSizes().contains(QSize(c.size, c.size)));
    const QImage image = icon.pixmap(QSize(c.size, c.size)).toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(image.size(), QSize(c.size, c.size));
    std::set<QRgb> colours;
    int opaque = 0;
    for (int y = 0; y < c.size; ++y) {
        for (int x = 0; x < c.size; ++x) {
            const QRgb p = image.pixel(x, y);
            // Compares each pixel with its mirror across the vertical middle: at 32 pixels, column
            // 0 with 31 and column 15 with 16.
            ASSERT_EQ(p, image.pixel(c.size - 1 - x, y)) << x << "," << y;
            // No half-transparent pixels, so each one is either motif or background and the counts
            // below are exact.
            ASSERT_TRUE(qAlpha(p) == 0 || qAlpha(p) == 255);
            if (qAlpha(p) == 255) {
                colours.insert(p);
                ++opaque;
            }
        }
    }
    EXPECT_LE(static_cast<int>(colours.size()), c.maxColours);
    // More than a quarter: above 256 of the 1024 pixels at size 32, above 64 of the 256 at size
    // 16.
    EXPECT_GT(opaque, c.size * c.size / 4) << "the motif fills a good part of the icon";
    EXPECT_LT(opaque, c.size * c.size) << "the corners are transparent";
}

INSTANTIATE_TEST_SUITE_P(AboutBox, ProgramIconTest, ::testing::Values(IconCase{32, 2}, IconCase{16, 16}),
                         [](const auto& testCase) { return "Size" + std::to_string(testCase.param.size); });

} // namespace
} // namespace kw
