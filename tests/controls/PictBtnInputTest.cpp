// SPDX-License-Identifier: GPL-3.0-or-later
// The picture button under the mouse and the keyboard: looks per style, clicks, events and focus.

#include "PictBtnTestSupport.h"

#include <QCursor>

#include <stdexcept>
#include <string>
#include <vector>

namespace kw::test {
namespace {

// Records the button's events as short words, in the order they fire.
struct EventLog
{
    // The order matters: tests compare this whole vector with an expected one, so an extra,
    // missing or swapped event fails them.
    std::vector<std::string> events;
    // Counted apart from the words, so a keyboard test can check clicks without also listing the
    // focus events around them.
    int clicks = 0;

    // The handlers capture the address of this log, so a copy of it would receive nothing. Each
    // slot is assigned, not added to, so attaching a second log replaces the first. OnKeyDown and
    // OnKeyUp are left alone for tests that install their own.
    void Attach(TPictureButton& b)
    {
        b.OnClick = [this](TPictureButton*) {
            ++clicks;
            events.push_back("Click");
        };
        b.OnDblClick = [this](TPictureButton*) { events.push_back("DblClick"); };
        // Left presses and releases get the plain words and the other buttons share the "Other"
        // ones, so one log shows which kind fired.
        b.OnMouseDown = [this](TPictureButton*, Qt::MouseButton button, TShiftState, int, int) {
            events.push_back(button == Qt::LeftButton ? "Down" : "OtherDown");
        };
        b.OnMouseUp = [this](TPictureButton*, Qt::MouseButton button, TShiftState, int, int) {
            events.push_back(button == Qt::LeftButton ? "Up" : "OtherUp");
        };
        b.OnMouseEnter = [this](TPictureButton*, TShiftState, int, int) { events.push_back("MouseEnter"); };
        b.OnMouseLeave = [this](TPictureButton*, TShiftState, int, int) { events.push_back("MouseLeave"); };
        // Enter and Exit are about keyboard focus; MouseEnter and MouseLeave above are about the
        // pointer. Expected sequences mix both pairs.
        b.OnEnter = [this](TPictureButton*) { events.push_back("Enter"); };
        b.OnExit = [this](TPictureButton*) { events.push_back("Exit"); };
    }
};

using Events = std::vector<std::string>;

// The look of one style through a whole mouse press: what the table of styles gives at rest, on
// entering, on pressing, on leaving while held, on coming back, on releasing and on leaving.
struct StyleCase
{
    const char* name;
    TButtonStyle style;
    // This and the six strings below are what Rings returns at each step; an empty string means no
    // bevel is drawn.
    const char* rest;
    const char* hovered;
    const char* pressed;
    const char* outsideHeld;
    const char* back;
    const char* released;
    const char* left;
    bool outsideShowsColor; // leaving while held cancels the pressed fill
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case by name in a
// failure. Without it the struct would appear as raw bytes.
void PrintTo(const StyleCase& c, std::ostream* out)
{
    *out << c.name;
}

class StyleTableTest : public ButtonFixture, public ::testing::WithParamInterface<StyleCase>
{
};

// Walks one button through a single press, checking bevels and fill after each step. The steps
// depend on one another: the pointer must start outside for the entry to count, and the left
// button stays down from Press to Release.
TEST_P(StyleTableTest, LookFollowsThePointerAndTheLeftButton)
{
    const StyleCase& c = GetParam();
    button->SetButtonStyle(c.style);
    // Two distinct colours let the middle pixel tell the normal fill (lime) from the pressed fill
    // (red).
    button->SetColor(clLime);
    button->SetInColor(kRedColor);
    // With colour change on, hovering would already show the InColor, and red would no longer
    // prove a press.
    button->SetColorChange(false);
    button->SetFocusStyle(TFocusStyle::bfsNone); // the mouse press focuses; keep the face plain
    EventLog log;
    log.Attach(*button);
    ShowActive();
    // Pixel (18, 18) is the middle of the default 36 by 36 face, clear of the bevels. Rings gets
    // both colours because either may be the fill at the time. The check is an EXPECT, since an
    // ASSERT cannot be used in a lambda that returns a value.
    const auto look = [this](QRgb fill) {
        const QImage face = Face();
        EXPECT_EQ(Rgb(face, 18, 18), fill);
        return Rings(face, {kLime, kRed});
    };

    MoveTo(Away());
    EXPECT_EQ(look(kLime), c.rest);
    MoveTo(Inside());
    EXPECT_EQ(look(kLime), c.hovered);
    Press(Inside());
    EXPECT_EQ(look(kRed), c.pressed);
    MoveTo(Away());
    // The left button is still down here. Styles that cancel the press show lime again, the others
    // stay red.
    EXPECT_EQ(look(c.outsideShowsColor ? kLime : kRed), c.outsideHeld);
    MoveTo(Inside(1));
    EXPECT_EQ(look(kRed), c.back);
    Release(Inside(1));
    EXPECT_EQ(look(kLime), c.released);
    // Leaving and coming back during the press neither loses the click nor adds a second one.
    EXPECT_EQ(log.clicks, 1);
    MoveTo(Away(1));
    EXPECT_EQ(look(kLime), c.left);
}

// The first five styles ignore hovering and keep the pressed look when the pointer is dragged out.
// The last three drop it: IELike goes HS on hover, SH pressed, nothing outside, SH back inside, HS
// released. SpBtnLike shows its hover bevel outside instead. The lambda at the end turns the case
// name into the test name, which must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    PictureButton, StyleTableTest,
    ::testing::Values(
        StyleCase{"None", TButtonStyle::bsNone, "", "", "SH", "SH", "SH", "", "", false},
        StyleCase{"Lowered", TButtonStyle::bsLowered, "SH", "SH", "SH SH", "SH SH", "SH SH", "SH", "SH", false},
        StyleCase{"Raised", TButtonStyle::bsRaised, "HS", "HS", "SH", "SH", "SH", "HS", "HS", false},
        StyleCase{"Frame", TButtonStyle::bsFrame, "HS SH", "HS SH", "SH", "SH", "SH", "HS SH", "HS SH", false},
        StyleCase{"Groove", TButtonStyle::bsGroove, "SH HS", "SH HS", "SH", "SH", "SH", "SH HS", "SH HS", false},
        StyleCase{"IELike", TButtonStyle::bsIELike, "", "HS", "SH", "", "SH", "HS", "", true},
        // The click and the mouse release both apply the release look: lowered -> raised -> none.
        StyleCase{"SpBtnLike", TButtonStyle::bsSpBtnLike, "", "HS", "SH", "HS", "SH", "", "", true},
        StyleCase{"StdButton", TButtonStyle::bsStdButton, "LD HS", "LD HS", "SS FF", "LD HS", "SS FF", "LD HS", "LD HS",
                  true}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// Covers dragging out of a held swatch and letting go there. The pressed look has to follow the
// pointer in and out while the button is down, and the release outside must end the press without
// a click.
TEST_F(ButtonFixture, SwatchHeldShowsInColorAndLooksUnpressedOutsideAndReleasedOutsideDoesNotClick)
{
    MakeSwatch(*button);
    EventLog log;
    log.Attach(*button);
    ShowActive();
    // Inside the frame and the focus rectangle.
    const QRect inner(QPoint(5, 5), QPoint(15, 11));

    MoveTo(Inside());
    Press(Inside());
    QImage face = Face();
    EXPECT_EQ(Rings(face, {kLight}), "SS FF");
    // The checked area starts one pixel inside the focus mark, which runs along (4, 4) to (16, 12)
    // on this 21 by 17 face; the mark's inverted pixels would otherwise break the match.
    EXPECT_TRUE(AllOf(face, inner, kLight)); // the default InColor, cl3DLight
    EXPECT_TRUE(button->hasFocus());

    MoveTo(Away());
    face = Face();
    EXPECT_EQ(Rings(face, {kLime}), "LD HS");
    EXPECT_TRUE(AllOf(face, inner, kLime));

    MoveTo(Inside(1));
    EXPECT_EQ(Rings(Face(), {kLight}), "SS FF");

    // Qt keeps sending mouse events to the widget that took the press, so the button still gets
    // this release and logs "Up", with no "Click" before it.
    MoveTo(Away());
    Release(Away());
    face = Face();
    EXPECT_EQ(Rings(face, {kLime}), "LD HS");
    EXPECT_EQ(log.clicks, 0);
    // The swatch is a tab stop, so it became the active control when the window was activated.
    EXPECT_EQ(log.events, (Events{"Enter", "MouseEnter", "Down", "MouseLeave", "MouseEnter", "MouseLeave", "Up"}));
}

// This button is not a tab stop, so activating the window does not focus it: the press does, which
// puts "Enter" after "MouseEnter" and before "Down". A mouse-up handler can rely on the click
// handler having run.
TEST_F(ButtonFixture, ClickFiresBetweenMouseDownAndMouseUp)
{
    EventLog log;
    log.Attach(*button);
    ShowActive();
    MoveTo(Inside());
    Press(Inside());
    Release(Inside());
    EXPECT_EQ(log.events, (Events{"MouseEnter", "Enter", "Down", "Click", "Up"}));
    EXPECT_EQ(Rings(Face(), {kLight}), "LD HS"); // hovered: the default InColor shows
}

// The second press fires DblClick before its own Down, and the second release fires Up without
// another Click. Sending the events to the window handle leaves it to Qt to find the widget and
// recognise the double click.
TEST_F(ButtonFixture, DoubleClickClicksOnceThenFiresDblClick)
{
    EventLog log;
    log.Attach(*button);
    ShowActive();
    MoveTo(Inside());
    QTest::mouseDClick(window->windowHandle(), Qt::LeftButton, {}, Inside());
    EXPECT_EQ(log.events, (Events{"MouseEnter", "Enter", "Down", "Click", "Up", "DblClick", "Down", "Up"}));
    EXPECT_EQ(log.clicks, 1);
}

TEST_F(ButtonFixture, OtherMouseButtonsOnlyFireTheirEvents)
{
    button->SetColorChange(false);
    EventLog log;
    log.Attach(*button);
    ShowActive();
    MoveTo(Inside());
    // Grabbed with the pointer already inside, so the right press is the one thing that could
    // change the face.
    const QImage before = Face();
    Press(Inside(), Qt::RightButton);
    EXPECT_EQ(Face(), before);
    Release(Inside(), Qt::RightButton);
    EXPECT_EQ(log.events, (Events{"MouseEnter", "OtherDown", "OtherUp"}));
    // Agrees with the log, which has no "Enter": a right press does not take focus.
    EXPECT_FALSE(button->hasFocus());
}

// Each handler paints the button while it runs, so seenInEvent holds the colour at the moment the
// event fires. On entry it is still lime and turns red afterwards; on leaving it is still red and
// turns lime afterwards.
TEST_F(ButtonFixture, HoverColourChangesAfterTheEnterEventAndReturnsOnLeaving)
{
    button->SetButtonStyle(TButtonStyle::bsNone);
    button->SetColor(clLime);
    button->SetInColor(kRedColor);
    ShowActive();
    // Zero is neither of the two colours, so a handler that never runs fails the first check.
    QRgb seenInEvent = 0;
    TShiftState shift{};
    QPoint at;
    button->OnMouseEnter = [&](TPictureButton* sender, TShiftState s, int x, int y) {
        seenInEvent = Rgb(Grab(*sender), 18, 18);
        shift = s;
        at = QPoint(x, y);
    };
    button->OnMouseLeave = [&](TPictureButton* sender, TShiftState, int x, int y) {
        seenInEvent = Rgb(Grab(*sender), 18, 18);
        at = QPoint(x, y);
    };

    // The pointer position comes from the cursor, in client coordinates.
    QCursor::setPos(window->mapToGlobal(QPoint(15, 17)));
    // Moving the cursor just queues the change; the button hears of it when events are processed.
    QApplication::processEvents();
    EXPECT_EQ(seenInEvent, kLime);
    // The button sits at (10, 10) in the window, so (15, 17) becomes (5, 7).
    EXPECT_EQ(at, QPoint(5, 7));
    EXPECT_EQ(shift.Buttons, Qt::NoButton);
    EXPECT_EQ(Rgb(Face(), 18, 18), kRed);

    QCursor::setPos(window->mapToGlobal(QPoint(100, 90)));
    QApplication::processEvents();
    EXPECT_EQ(seenInEvent, kRed);
    // (100, 90) less (10, 10). The leave event reports where the pointer went, so the values can
    // lie beyond the 36 by 36 face.
    EXPECT_EQ(at, QPoint(90, 80));
    EXPECT_EQ(Rgb(Face(), 18, 18), kLime);

    // With colour change off the same entry leaves the fill lime.
    button->SetColorChange(false);
    QCursor::setPos(window->mapToGlobal(QPoint(15, 17)));
    QApplication::processEvents();
    EXPECT_EQ(Rgb(Face(), 18, 18), kLime);
}

// Press lowers the face, real release clicks and raises it. Repeats in between must change
// nothing.
TEST_F(ButtonFixture, HeldSpaceClicksOnceOnRelease)
{
    MakeSwatch(*button);
    EventLog log;
    log.Attach(*button);
    ShowActive();
    button->setFocus();

    Key(QEvent::KeyPress, Qt::Key_Space, QStringLiteral(" "));
    EXPECT_EQ(Rings(Face(), {kLight}), "SS FF");
    // The key repeats while held: the window system sends release/press pairs marked as repeats.
    for (int i = 0; i < 3; ++i) {
        // The last argument marks the event as a repeat. If such a release counted as a real one,
        // this loop would produce three clicks and the face would rise between them.
        Key(QEvent::KeyRelease, Qt::Key_Space, QStringLiteral(" "), true);
        Key(QEvent::KeyPress, Qt::Key_Space, QStringLiteral(" "), true);
        EXPECT_EQ(Rings(Face(), {kLight}), "SS FF");
    }
    EXPECT_EQ(log.clicks, 0);
    Key(QEvent::KeyRelease, Qt::Key_Space, QStringLiteral(" "));
    EXPECT_EQ(log.clicks, 1);
    EXPECT_EQ(Rings(Face(), {kLime}), "LD HS");
}

// Pressing X while space is down raises the button at once and forgets the press, so the later
// space release finds nothing to complete.
TEST_F(ButtonFixture, AnotherKeyAbandonsTheSpacePress)
{
    MakeSwatch(*button);
    EventLog log;
    log.Attach(*button);
    ShowActive();
    button->setFocus();

    Key(QEvent::KeyPress, Qt::Key_Space, QStringLiteral(" "));
    Key(QEvent::KeyPress, Qt::Key_X, QStringLiteral("x"));
    EXPECT_EQ(Rings(Face(), {kLime}), "LD HS");
    Key(QEvent::KeyRelease, Qt::Key_X, QStringLiteral("x"));
    Key(QEvent::KeyRelease, Qt::Key_Space, QStringLiteral(" "));
    EXPECT_EQ(log.clicks, 0);
    EXPECT_EQ(Rings(Face(), {kLime}), "LD HS");
}

// The handler gets the key by reference and the button acts on the value it leaves. Set to 0, the
// key is no longer space, so the face stays up and the release has no press to finish.
TEST_F(ButtonFixture, KeyHandlerThatClearsTheKeyMakesSpaceAnOtherKey)
{
    MakeSwatch(*button);
    EventLog log;
    log.Attach(*button);
    std::vector<int> seen;
    button->OnKeyDown = [&](TPictureButton*, int& key, TShiftState) {
        seen.push_back(key);
        key = 0;
    };
    ShowActive();
    button->setFocus();

    Key(QEvent::KeyPress, Qt::Key_Space, QStringLiteral(" "));
    EXPECT_EQ(Rings(Face(), {kLime}), "LD HS");
    Key(QEvent::KeyRelease, Qt::Key_Space, QStringLiteral(" "));
    EXPECT_EQ(log.clicks, 0);
    // The handler saw the original key, once; the release does not go through OnKeyDown.
    EXPECT_EQ(seen, std::vector<int>{Qt::Key_Space});
}

// The counterpart for key up: the cleared key hides the release from the button, so it neither
// clicks nor rises and stays lowered until another key arrives.
TEST_F(ButtonFixture, KeyUpHandlerThatClearsTheKeyKeepsTheSpacePressHeld)
{
    MakeSwatch(*button);
    EventLog log;
    log.Attach(*button);
    button->OnKeyUp = [](TPictureButton*, int& key, TShiftState) { key = 0; };
    ShowActive();
    button->setFocus();

    Key(QEvent::KeyPress, Qt::Key_Space, QStringLiteral(" "));
    Key(QEvent::KeyRelease, Qt::Key_Space, QStringLiteral(" "));
    EXPECT_EQ(log.clicks, 0);
    EXPECT_EQ(Rings(Face(), {kLight}), "SS FF");
    // The next other key abandons the press.
    Key(QEvent::KeyPress, Qt::Key_Escape);
    EXPECT_EQ(Rings(Face(), {kLime}), "LD HS");
    EXPECT_EQ(log.clicks, 0);
}

// Both the main Return key and the keypad Enter click, once per press and release, giving 2 in
// all. Unlike space, no lowered face remains afterwards.
TEST_F(ButtonFixture, EnterClicksOnceAndLeavesTheButtonUnpressed)
{
    MakeSwatch(*button);
    EventLog log;
    log.Attach(*button);
    ShowActive();
    button->setFocus();

    for (const int key : {Qt::Key_Return, Qt::Key_Enter}) {
        Key(QEvent::KeyPress, key, QStringLiteral("\r"));
        Key(QEvent::KeyRelease, key, QStringLiteral("\r"));
    }
    EXPECT_EQ(log.clicks, 2);
    EXPECT_EQ(Rings(Face(), {kLime}), "LD HS");
}

// Calls the key handlers directly, past Qt's own filtering, to see the button's guards.
class DirectKeys : public TPictureButton
{
public:
    using TPictureButton::keyPressEvent;
    using TPictureButton::keyReleaseEvent;
};

// The event can live on the stack because the handler returns before it goes away. It has no text
// and no modifiers, so the handlers have just the key code to go by.
void DirectKey(DirectKeys& b, QEvent::Type type, int key)
{
    QKeyEvent e(type, key, Qt::NoModifier);
    if (type == QEvent::KeyPress)
        b.keyPressEvent(&e);
    else
        b.keyReleaseEvent(&e);
}

// Return clicks on the key press, so the exception leaves through keyPressEvent while the button
// is being pressed. The face must be at rest afterwards. Calling the handler directly also keeps
// the exception out of Qt's event loop, which does not support exceptions passing through it.
TEST(PictureButtonKeys, PressIsUndoneWhenTheEnterClickHandlerThrows)
{
    // There is no fixture in this test, so the palette that decides the bevel and fill colours is
    // set here, before the button exists.
    QApplication::setPalette(TestPalette());
    DirectKeys b;
    MakeSwatch(b);
    int clicks = 0;
    b.OnClick = [&](TPictureButton*) {
        // Counted before throwing, so the total shows the handler ran exactly once.
        ++clicks;
        throw std::runtime_error("handler failed");
    };
    EXPECT_THROW(DirectKey(b, QEvent::KeyPress, Qt::Key_Return), std::runtime_error);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(Rings(Grab(b), {kLime}), "LD HS");
    // Nothing is left held: a later space release does not click.
    DirectKey(b, QEvent::KeyRelease, Qt::Key_Space);
    EXPECT_EQ(clicks, 1);
}

// Qt does not deliver key events to a disabled widget, so the direct calls are what reach the
// button's own check. The key handler still runs; the press look and the click do not follow.
TEST(PictureButtonKeys, DisabledButtonIgnoresSpaceAndEnterButFiresKeyEvents)
{
    QApplication::setPalette(TestPalette());
    DirectKeys b;
    MakeSwatch(b);
    int clicks = 0;
    int keyDowns = 0;
    b.OnClick = [&](TPictureButton*) { ++clicks; };
    b.OnKeyDown = [&](TPictureButton*, int&, TShiftState) { ++keyDowns; };
    b.setEnabled(false);

    DirectKey(b, QEvent::KeyPress, Qt::Key_Space);
    EXPECT_EQ(Rings(Grab(b), {kLime}), "LD HS");
    DirectKey(b, QEvent::KeyRelease, Qt::Key_Space);
    DirectKey(b, QEvent::KeyPress, Qt::Key_Return);
    EXPECT_EQ(clicks, 0);
    // One for the space press and one for the Return press; the space release is not a key down.
    EXPECT_EQ(keyDowns, 2);
}

struct AcceleratorCase
{
    const char* name;
    const char* caption;
    char typed;
    bool clicks;
};

void PrintTo(const AcceleratorCase& c, std::ostream* out)
{
    *out << c.name;
}

class AcceleratorTest : public ButtonFixture, public ::testing::WithParamInterface<AcceleratorCase>
{
};

// DialogChar tells its caller whether the character was taken, and that answer must agree with the
// click count: true with one click, false with none.
TEST_P(AcceleratorTest, ClicksOnlyForTheCharacterAfterTheLastSingleAmpersand)
{
    const AcceleratorCase& c = GetParam();
    EventLog log;
    log.Attach(*button);
    // The table holds UTF-8, which the Japanese caption needs.
    button->SetCaption(QString::fromUtf8(c.caption));
    ShowActive();
    EXPECT_EQ(button->DialogChar(QChar(c.typed)), c.clicks);
    EXPECT_EQ(log.clicks, c.clicks ? 1 : 0);
}

// In "A&&B &C" the doubled ampersand is literal text, so the mark is the later one and 'c' clicks.
// In "&Open &Save" the last mark wins, so 's' clicks and 'o' does not. "Go&" has no character
// after its ampersand, so nothing matches, not even '&' itself.
INSTANTIATE_TEST_SUITE_P(PictureButton, AcceleratorTest,
                         ::testing::Values(AcceleratorCase{"Marked", "&Apply", 'a', true},
                                           AcceleratorCase{"AsciiCaseIgnored", "&apply", 'A', true},
                                           AcceleratorCase{"OtherLetter", "&Apply", 'p', false},
                                           AcceleratorCase{"LastAmpersandWins", "&Open &Save", 's', true},
                                           AcceleratorCase{"EarlierMarkLoses", "&Open &Save", 'o', false},
                                           AcceleratorCase{"DoubledIsLiteral", "Fish&&Chips", 'c', false},
                                           AcceleratorCase{"AfterDoubled", "A&&B &C", 'c', true},
                                           AcceleratorCase{"TrailingAmpersand", "Go&", '&', false},
                                           AcceleratorCase{"NoMark", "Apply", 'a', false},
                                           AcceleratorCase{"JapaneseCaption", "背景(&B)", 'b', true}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

struct AcceleratorStateCase
{
    const char* name;
    bool enabled;
    bool visible;
    // False means the window is never shown; the button's own visible flag can still be true.
    bool parentShowing;
    bool clicks;
};

void PrintTo(const AcceleratorStateCase& c, std::ostream* out)
{
    *out << c.name;
}

class AcceleratorStateTest : public ButtonFixture, public ::testing::WithParamInterface<AcceleratorStateCase>
{
};

TEST_P(AcceleratorStateTest, ClicksOnlyWhileEnabledVisibleAndOnAShowingParent)
{
    const AcceleratorStateCase& c = GetParam();
    EventLog log;
    log.Attach(*button);
    button->SetCaption(QStringLiteral("&Colour"));
    if (c.parentShowing)
        ShowActive();
    button->setEnabled(c.enabled);
    // Making a child visible under a window that is not shown does not put it on screen, which is
    // what ParentNotShowing relies on.
    button->setVisible(c.visible);
    EXPECT_EQ(button->DialogChar(u'c'), c.clicks);
    EXPECT_EQ(log.clicks, c.clicks ? 1 : 0);
}

// Each failing case switches off a single condition, so a failure names the check that broke.
INSTANTIATE_TEST_SUITE_P(PictureButton, AcceleratorStateTest,
                         ::testing::Values(AcceleratorStateCase{"AllSet", true, true, true, true},
                                           AcceleratorStateCase{"Disabled", false, true, true, false},
                                           AcceleratorStateCase{"Hidden", true, false, true, false},
                                           AcceleratorStateCase{"ParentNotShowing", true, true, false, false}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(ButtonFixture, AltWithTheAcceleratorClicksFromAnywhereInTheWindow)
{
    // The window owns the new button and deletes it. It is created before ShowActive because a
    // child added to a window already on screen stays hidden until shown itself.
    auto* other = new TPictureButton(window.get());
    other->move(60, 10);
    EventLog log;
    log.Attach(*button);
    button->SetCaption(QStringLiteral("&Colour"));
    ShowActive();
    other->setFocus();
    // Sent to the window while the other button has focus, so the click has to come through the
    // accelerator and not through the button's own key handling.
    QTest::keyClick(window.get(), Qt::Key_C, Qt::AltModifier);
    EXPECT_EQ(log.clicks, 1);

    button->setEnabled(false);
    QTest::keyClick(window.get(), Qt::Key_C, Qt::AltModifier);
    // Still the one click from before: disabling the button turns its accelerator off.
    EXPECT_EQ(log.clicks, 1);
}

// The plain letter is enough when the button has focus, without Alt. D is not the marked character
// and adds no click.
TEST_F(ButtonFixture, TypingTheAcceleratorWhileFocusedClicks)
{
    EventLog log;
    log.Attach(*button);
    button->SetCaption(QStringLiteral("&Colour"));
    ShowActive();
    button->setFocus();
    Key(QEvent::KeyPress, Qt::Key_C, QStringLiteral("c"));
    Key(QEvent::KeyPress, Qt::Key_D, QStringLiteral("d"));
    EXPECT_EQ(log.clicks, 1);
}

// Just the first button is logged, so the other one's own focus events stay out. Not being a tab
// stop, it also gets no early "Enter" on activation.
TEST_F(ButtonFixture, FocusChangesFireEnterAndExit)
{
    auto* other = new TPictureButton(window.get());
    other->move(60, 10);
    EventLog log;
    log.Attach(*button);
    ShowActive();
    button->setFocus(Qt::OtherFocusReason);
    other->setFocus(Qt::OtherFocusReason);
    EXPECT_EQ(log.events, (Events{"Enter", "Exit"}));
}

TEST_F(ButtonFixture, TabReachesOnlyTabStops)
{
    // Tab order is creation order: button, first, last.
    auto* first = new TPictureButton(window.get());
    first->move(60, 10);
    first->SetTabStop(true);
    auto* last = new TPictureButton(window.get());
    last->move(60, 50);
    last->SetTabStop(true);
    ASSERT_FALSE(button->TabStop());
    ShowActive();
    last->setFocus(Qt::TabFocusReason);
    // Tab on the last button wraps to the start of the order, passes over the first-created
    // button, which is no tab stop, and lands on the next.
    QTest::keyClick(last, Qt::Key_Tab);
    EXPECT_TRUE(first->hasFocus());

    // Once it is a tab stop, the same wrap stops at it.
    button->SetTabStop(true);
    last->setFocus(Qt::TabFocusReason);
    QTest::keyClick(last, Qt::Key_Tab);
    EXPECT_TRUE(button->hasFocus());
}

} // namespace
} // namespace kw::test
