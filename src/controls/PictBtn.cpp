// SPDX-License-Identifier: GPL-3.0-or-later
#include "PictBtn.h"

#include "util/ScopeExit.h"

#include "SystemColors.h"

#include <QCursor>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcutEvent>

#include <utility>

namespace kw {

namespace {

// The platform draws bitmaps "transparently" by leaving out every pixel of the bottom-left pixel's
// colour; pictures with an alpha channel keep their own transparency.
QImage TransparentCopy(const QImage& picture)
{
    if (picture.isNull())
        return {};
    if (picture.hasAlphaChannel())
        return picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage copy = picture.convertToFormat(QImage::Format_ARGB32);
    // Taken as a copy before the loop, because the loop clears the bottom-left pixel itself. Alpha
    // is masked off on both sides, so only the colour decides. A picture of one single colour
    // becomes wholly transparent.
    const QRgb key = copy.pixel(0, copy.height() - 1) & RGB_MASK;
    for (int y = 0; y < copy.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(copy.scanLine(y));
        for (int x = 0; x < copy.width(); ++x) {
            if ((row[x] & RGB_MASK) == key)
                row[x] = 0;
        }
    }
    return copy;
}

// The character after the last single "&" of the caption ("&&" is a literal "&"), or a null
// character. Characters outside the Basic Multilingual Plane are skipped, as the platform skips
// double-byte characters.
QChar AcceleratorOf(const QString& caption)
{
    QChar result;
    const qsizetype n = caption.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (caption[i].isHighSurrogate()) {
            ++i;
        } else if (caption[i] == u'&' && i + 1 < n) {
            // Steps onto the character after the "&", so a "&&" pair is consumed whole: "A && &B"
            // gives B. A later mark replaces an earlier one, "&File &Open" giving O, and a lone
            // "&" at the end marks nothing.
            ++i;
            if (caption[i].isHighSurrogate())
                ++i;
            else if (caption[i] != u'&')
                result = caption[i];
        }
    }
    return result;
}

// Folds a to z only, so an accented accelerator matches just in the case it was written in.
QChar FoldAsciiCase(QChar c)
{
    if (c >= u'a' && c <= u'z')
        return QChar(c.unicode() - u'a' + u'A');
    return c;
}

// For enter and leave, which reach the handlers without a mouse event to read: the modifiers and
// buttons are asked from the application at that moment.
TShiftState CurrentShiftState()
{
    return TShiftState{QGuiApplication::queryKeyboardModifiers() &
                           (Qt::ShiftModifier | Qt::AltModifier | Qt::ControlModifier),
                       QGuiApplication::mouseButtons() & (Qt::LeftButton | Qt::RightButton | Qt::MiddleButton)};
}

// On a release Qt has already taken the released button out of buttons(), so OnMouseUp does not
// find it in this state.
TShiftState MouseShiftState(const QMouseEvent* e)
{
    return TShiftState{e->modifiers() & (Qt::ShiftModifier | Qt::AltModifier | Qt::ControlModifier),
                       e->buttons() & (Qt::LeftButton | Qt::RightButton | Qt::MiddleButton)};
}

TShiftState KeyShiftState(const QKeyEvent* e)
{
    return TShiftState{e->modifiers() & (Qt::ShiftModifier | Qt::AltModifier | Qt::ControlModifier), {}};
}

// Window activation and popups move Qt's focus away and back, but the control stays its window's
// active control meanwhile.
bool KeepsActiveControl(const QFocusEvent* e)
{
    return e->reason() == Qt::ActiveWindowFocusReason || e->reason() == Qt::PopupFocusReason;
}

} // namespace

TPictureButton::TPictureButton(QWidget* parent)
    : QWidget(parent)
    , m_color(clBtnFace)
    , m_inColor(cl3DLight)
    , m_displayColor(clBtnFace)
{
    // Every pixel is painted by paintEvent, so Qt need not erase first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    // OnMouseMove fires without a button held too.
    setMouseTracking(true);
    // The left button takes the focus itself (LeftButtonPressed); other buttons must not.
    setFocusPolicy(Qt::NoFocus);
    resize(36, 36);
}

TPictureButton::~TPictureButton() = default;

void TPictureButton::SetButtonStyle(TButtonStyle value)
{
    if (value == m_buttonStyle)
        return;
    switch (value) {
    // These rest without bevels. bsIELike and bsSpBtnLike get a raised one while hovered, bsNone a
    // lowered one while pressed, and bsStdButton has a frame of its own that PaintButtonFace
    // draws.
    case TButtonStyle::bsNone:
    case TButtonStyle::bsIELike:
    case TButtonStyle::bsSpBtnLike:
    case TButtonStyle::bsStdButton:
        SetBevelOuter(Bevel::None);
        SetBevelInner(Bevel::None);
        break;
    case TButtonStyle::bsLowered:
        SetBevelOuter(Bevel::Lowered);
        SetBevelInner(Bevel::None);
        break;
    case TButtonStyle::bsRaised:
        SetBevelOuter(Bevel::Raised);
        SetBevelInner(Bevel::None);
        break;
    case TButtonStyle::bsFrame:
        SetBevelOuter(Bevel::Raised);
        SetBevelInner(Bevel::Lowered);
        break;
    case TButtonStyle::bsGroove:
        SetBevelOuter(Bevel::Lowered);
        SetBevelInner(Bevel::Raised);
        break;
    }
    m_buttonStyle = value;
}

void TPictureButton::SetColorChange(bool value)
{
    if (value == m_colorChange)
        return;
    m_colorChange = value;
    update();
}

// The displayed colour follows at once, so a hover colour set by DoMouseEnter gives way until the
// pointer enters again.
void TPictureButton::SetColor(TColor value)
{
    if (value == m_color)
        return;
    m_color = value;
    m_displayColor = value;
    update();
}

void TPictureButton::SetFocusStyle(TFocusStyle value)
{
    if (value == m_focusStyle)
        return;
    m_focusStyle = value;
    update();
}

// The transparent copy is made once here, so a repaint need not search the pixels again. FaceState
// hands out that copy, which must therefore change together with m_picture.
void TPictureButton::SetPicture(const QImage& picture)
{
    m_picture = picture;
    m_drawnPicture = TransparentCopy(picture);
    update();
}

void TPictureButton::SetStretch(bool value)
{
    if (value == m_stretch)
        return;
    m_stretch = value;
    update();
}

void TPictureButton::SetPictureLeft(int value)
{
    if (value == m_pictureLeft)
        return;
    m_pictureLeft = value;
    update();
}

void TPictureButton::SetPictureTop(int value)
{
    if (value == m_pictureTop)
        return;
    m_pictureTop = value;
    update();
}

void TPictureButton::SetCaptionLeft(int value)
{
    if (value == m_captionLeft)
        return;
    m_captionLeft = value;
    update();
}

void TPictureButton::SetCaptionTop(int value)
{
    if (value == m_captionTop)
        return;
    m_captionTop = value;
    update();
}

void TPictureButton::SetCaption(const QString& value)
{
    if (value == m_caption)
        return;
    m_caption = value;
    GrabAccelerator();
    update();
}

void TPictureButton::SetTabStop(bool value)
{
    setFocusPolicy(value ? Qt::TabFocus : Qt::NoFocus);
}

// The old shortcut is released first; otherwise the previous caption's letter would stay grabbed.
// An id of 0 stands for no shortcut, which event() relies on.
void TPictureButton::GrabAccelerator()
{
    if (m_acceleratorShortcut != 0) {
        releaseShortcut(m_acceleratorShortcut);
        m_acceleratorShortcut = 0;
    }
    const QChar accelerator = AcceleratorOf(m_caption);
    // mnemonic() looks for a marked letter, hence the "&" put in front: "&x" gives Alt+X where the
    // platform has mnemonics.
    if (!accelerator.isNull())
        m_acceleratorShortcut = grabShortcut(QKeySequence::mnemonic(QStringLiteral("&") + accelerator));
}

void TPictureButton::SetBevelOuter(Bevel value)
{
    if (value == m_bevelOuter)
        return;
    m_bevelOuter = value;
    update();
}

void TPictureButton::SetBevelInner(Bevel value)
{
    if (value == m_bevelInner)
        return;
    m_bevelInner = value;
    update();
}

// Changes only the one bevel that shows a press in the current style; the other keeps what
// SetButtonStyle gave it. bsFrame, for example, drops its raised outer ring while pressed and
// keeps the lowered inner one.
void TPictureButton::ApplyPressBevel(bool pressed)
{
    switch (m_buttonStyle) {
    case TButtonStyle::bsNone:
        SetBevelOuter(pressed ? Bevel::Lowered : Bevel::None);
        break;
    case TButtonStyle::bsLowered:
        SetBevelInner(pressed ? Bevel::Lowered : Bevel::None);
        break;
    case TButtonStyle::bsRaised:
        SetBevelOuter(pressed ? Bevel::Lowered : Bevel::Raised);
        break;
    case TButtonStyle::bsFrame:
        SetBevelOuter(pressed ? Bevel::None : Bevel::Raised);
        break;
    case TButtonStyle::bsGroove:
        SetBevelInner(pressed ? Bevel::None : Bevel::Raised);
        break;
    // At rest this style is raised only under the pointer, so a release has to consult
    // m_pointerInside, which PointerEntered and PointerLeft keep current.
    case TButtonStyle::bsIELike:
        if (pressed)
            SetBevelOuter(Bevel::Lowered);
        else
            SetBevelOuter(m_pointerInside ? Bevel::Raised : Bevel::None);
        break;
    // A release here depends on the bevel it finds: Lowered or None turns into Raised, Raised into
    // None. Unlike in the other styles, a second release call does not repeat the result of the
    // first.
    case TButtonStyle::bsSpBtnLike:
        if (pressed)
            SetBevelOuter(Bevel::Lowered);
        else
            SetBevelOuter(m_bevelOuter == Bevel::Raised ? Bevel::None : Bevel::Raised);
        break;
    case TButtonStyle::bsStdButton:
        // Its frame follows the press depth when painting.
        break;
    }
}

void TPictureButton::SetDisplayColor(TColor value)
{
    if (value == m_displayColor)
        return;
    m_displayColor = value;
    update();
}

// True for a press this control holds and also for a left button that went down elsewhere.
bool TPictureButton::LeftButtonDown() const
{
    return m_captured || QGuiApplication::mouseButtons().testFlag(Qt::LeftButton);
}

// The pressed state is taken back before OnClick runs, so a handler that opens a dialog does not
// leave the button looking held. The callers go on using the control after the handler returns, so
// a handler must not delete it directly.
void TPictureButton::Click()
{
    m_pressed = false;
    ApplyPressBevel(false);
    update();
    if (OnClick)
        OnClick(this);
}

// Answers true only when the character was used for a click; on false keyPressEvent passes the key
// on. With the caption "&Save" both s and S match.
bool TPictureButton::DialogChar(QChar ch)
{
    const QChar accelerator = AcceleratorOf(m_caption);
    if (accelerator.isNull() || FoldAsciiCase(ch) != FoldAsciiCase(accelerator))
        return false;
    // Visible is the control's own flag; the parent must actually be on screen.
    if (!isEnabled() || isHidden() || parentWidget() == nullptr || !parentWidget()->isVisible())
        return false;
    Click();
    return true;
}

// OnMouseEnter runs first, so a style it sets already counts in the switch below.
void TPictureButton::DoMouseEnter(TShiftState Shift, int X, int Y)
{
    if (OnMouseEnter)
        OnMouseEnter(this, Shift, X, Y);
    switch (m_buttonStyle) {
    case TButtonStyle::bsIELike:
    case TButtonStyle::bsSpBtnLike:
        // A held press that comes back inside looks pressed again: the depth goes from 1 - 1 = 0
        // to 1 + 0 = 1.
        SetBevelOuter(LeftButtonDown() ? Bevel::Lowered : Bevel::Raised);
        m_pressCancel = 0;
        repaint();
        break;
    case TButtonStyle::bsStdButton:
        // Hovering does not alter the standard frame, so only a held press needs its depth
        // restored.
        if (m_captured) {
            m_pressCancel = 0;
            repaint();
        }
        break;
    default:
        break;
    }
    if (m_colorChange)
        SetDisplayColor(m_inColor);
}

void TPictureButton::DoMouseLeave(TShiftState Shift, int X, int Y)
{
    if (OnMouseLeave)
        OnMouseLeave(this, Shift, X, Y);
    switch (m_buttonStyle) {
    case TButtonStyle::bsIELike:
        SetBevelOuter(Bevel::None);
        // The press depth is 1 for a press plus this value, so a held press outside draws at 1 - 1
        // = 0, its resting place. Without the m_pressed test an idle button would be drawn at
        // depth -1.
        m_pressCancel = m_pressed ? -1 : 0;
        repaint();
        break;
    case TButtonStyle::bsSpBtnLike:
        // While held from outside this style stays raised, where bsIELike goes flat.
        SetBevelOuter(LeftButtonDown() ? Bevel::Raised : Bevel::None);
        m_pressCancel = m_pressed ? -1 : 0;
        repaint();
        break;
    case TButtonStyle::bsStdButton:
        m_pressCancel = m_pressed ? -1 : 0;
        repaint();
        break;
    // The remaining styles keep their pressed bevel and depth while a held pointer is outside.
    default:
        break;
    }
    if (m_colorChange)
        SetDisplayColor(m_color);
}

// Reached from enterEvent, from mouseMoveEvent during a hold and from LeftButtonPressed. The flag
// lets only a real crossing through, so OnMouseEnter and OnMouseLeave alternate.
void TPictureButton::PointerEntered()
{
    if (m_pointerInside)
        return;
    // Set before the handlers run, so a nested call from one of them returns at once.
    m_pointerInside = true;
    const QPoint pos = mapFromGlobal(QCursor::pos());
    DoMouseEnter(CurrentShiftState(), pos.x(), pos.y());
}

void TPictureButton::PointerLeft()
{
    if (!m_pointerInside)
        return;
    m_pointerInside = false;
    // After a leave the position usually lies outside the control, so X and Y may be negative or
    // beyond its size.
    const QPoint pos = mapFromGlobal(QCursor::pos());
    DoMouseLeave(CurrentShiftState(), pos.x(), pos.y());
}

bool TPictureButton::event(QEvent* e)
{
    if (e->type() == QEvent::Shortcut) {
        auto* se = static_cast<QShortcutEvent*>(e);
        // The id is compared because other shortcuts can arrive here as well. The event counts as
        // handled even when DialogChar refuses the click, for instance because the parent is not
        // visible.
        if (m_acceleratorShortcut != 0 && se->shortcutId() == m_acceleratorShortcut) {
            DialogChar(AcceleratorOf(m_caption));
            return true;
        }
    }
    return QWidget::event(e);
}

void TPictureButton::LeftButtonPressed(bool armClick)
{
    // Qt grabs the mouse for the control until the button is released.
    m_captured = true;
    m_clickArmed = armClick;
    // A press is always inside; make sure the control knows the pointer is there.
    PointerEntered();
    // Taken before the pressed look is set, so OnEnter, when the focus change fires it here, still
    // finds the button unpressed.
    setFocus(Qt::MouseFocusReason);
    ApplyPressBevel(true);
    m_pressed = true;
    // repaint() draws immediately, so the pressed face is on screen before OnMouseDown runs,
    // however long that handler takes.
    repaint();
}

void TPictureButton::mousePressEvent(QMouseEvent* e)
{
    // Only the left button presses the control; OnMouseDown reports the others too, after the
    // control's own state has changed.
    if (e->button() == Qt::LeftButton)
        LeftButtonPressed(true);
    if (OnMouseDown)
        OnMouseDown(this, e->button(), MouseShiftState(e), e->position().toPoint().x(), e->position().toPoint().y());
}

void TPictureButton::mouseDoubleClickEvent(QMouseEvent* e)
{
    // The second press of a double click fires OnDblClick and presses again; its release does not
    // click a second time.
    if (e->button() == Qt::LeftButton && OnDblClick)
        OnDblClick(this);
    if (e->button() == Qt::LeftButton)
        LeftButtonPressed(false);
    if (OnMouseDown)
        OnMouseDown(this, e->button(), MouseShiftState(e), e->position().toPoint().x(), e->position().toPoint().y());
}

void TPictureButton::mouseReleaseEvent(QMouseEvent* e)
{
    const QPoint pos = e->position().toPoint();
    if (e->button() == Qt::LeftButton) {
        // Cleared before Click, so an OnClick handler finds the hold already over.
        m_captured = false;
        // Disarms and tests in one step, so one press gives at most one click. At the initial 36 x
        // 36 size a release at (35, 35) clicks and one at (36, 10) does not.
        const bool clicks = std::exchange(m_clickArmed, false) && rect().contains(pos);
        if (clicks)
            Click();
        // Needed for a release outside or after a double click, where Click did not run.
        ApplyPressBevel(false);
        m_pressed = false;
        // A release outside finds -1 here. It has to be back at 0 before the repaint, or the
        // unpressed face would be drawn at depth -1.
        m_pressCancel = 0;
        repaint();
    }
    if (OnMouseUp)
        OnMouseUp(this, e->button(), MouseShiftState(e), pos.x(), pos.y());
}

void TPictureButton::mouseMoveEvent(QMouseEvent* e)
{
    const QPoint pos = e->position().toPoint();
    // A release that went elsewhere (a popup, a hidden control) ended the hold.
    if (m_captured && !e->buttons().testFlag(Qt::LeftButton)) {
        m_captured = false;
        m_clickArmed = false;
    }
    // While the left button holds the control Qt sends no enter or leave, so the crossings are
    // found here.
    if (m_captured) {
        // Tested on each move during a hold; the guards in PointerEntered and PointerLeft drop the
        // repeats.
        const bool inside = rect().contains(pos);
        if (inside)
            PointerEntered();
        else
            PointerLeft();
    }
    if (OnMouseMove)
        OnMouseMove(this, MouseShiftState(e), pos.x(), pos.y());
}

void TPictureButton::enterEvent(QEnterEvent* e)
{
    QWidget::enterEvent(e);
    PointerEntered();
}

void TPictureButton::leaveEvent(QEvent* e)
{
    QWidget::leaveEvent(e);
    PointerLeft();
}

void TPictureButton::keyPressEvent(QKeyEvent* e)
{
    int key = e->key();
    if (OnKeyDown)
        OnKeyDown(this, key, KeyShiftState(e));
    // Checked after OnKeyDown, since that handler may itself disable the button.
    if (!isEnabled())
        return;
    // Space only presses here; the click waits for keyReleaseEvent, so another key in between can
    // still call it off.
    if (key == Qt::Key_Space) {
        // Auto-repeated presses find the button already down.
        if (!m_pressed) {
            m_pressed = true;
            ApplyPressBevel(true);
            update();
        }
        return;
    }
    // Enter clicks on the press itself and does not wait for the release.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        ApplyPressBevel(true);
        m_pressed = true;
        update();
        // Set up before Click, so it runs after OnClick has returned or thrown and also ends a
        // press that began while the handler ran.
        const ScopeExit release([this] {
            ApplyPressBevel(false);
            m_pressed = false;
            update();
        });
        Click();
        return;
    }
    if (m_pressed) {
        // Any other key abandons a press without a click.
        m_pressed = false;
        ApplyPressBevel(false);
        update();
    }
    // With the focus here the bare accelerator letter clicks too; together with Alt it arrives as
    // a shortcut in event().
    if (!e->text().isEmpty() && DialogChar(e->text().front()))
        return;
    // Let the window see keys the control does not use (Escape, the dialog's Enter, ...).
    e->ignore();
}

void TPictureButton::keyReleaseEvent(QKeyEvent* e)
{
    // Holding a key down makes Qt send release/press pairs; only the real release counts.
    if (e->isAutoRepeat())
        return;
    // OnKeyDown fires again for each automatic repeat, whereas OnKeyUp fires once when the key
    // really comes up.
    int key = e->key();
    if (OnKeyUp)
        OnKeyUp(this, key, KeyShiftState(e));
    // m_pressed is false when another key abandoned the press, or when Space went down while a
    // different control had the focus; neither case clicks.
    if (key == Qt::Key_Space && m_pressed) {
        m_pressed = false;
        ApplyPressBevel(false);
        update();
        const ScopeExit repaintAfter([this] { update(); });
        Click();
        return;
    }
    e->ignore();
}

void TPictureButton::focusInEvent(QFocusEvent*)
{
    // Comes before the early return, because the focus mark must reappear even when OnEnter is not
    // due.
    update();
    // OnEnter fires when the control becomes its window's active control, not when the window
    // comes back to the front with the control still active.
    if (m_activeControl)
        return;
    // Set before the handler, so focus returning while OnEnter runs does not fire it a second
    // time.
    m_activeControl = true;
    if (OnEnter)
        OnEnter(this);
}

void TPictureButton::focusOutEvent(QFocusEvent* e)
{
    update();
    // The flag stays set when the window or a popup caused the loss, which is what keeps the
    // matching focusInEvent silent.
    if (KeepsActiveControl(e) || !m_activeControl)
        return;
    m_activeControl = false;
    if (OnExit)
        OnExit(this);
}

void TPictureButton::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    if (OnResize)
        OnResize(this);
}

void TPictureButton::paintEvent(QPaintEvent*)
{
    // Null when the control has no width or no height, and then there is nothing to draw.
    const QImage face = RenderFace();
    if (face.isNull())
        return;
    QPainter p(this);
    p.drawImage(0, 0, face);
}

// Gathers everything the painting depends on into one value. A new property that affects the look
// has to be copied here, or PaintButtonFace will not see it.
ButtonFace TPictureButton::FaceState() const
{
    ButtonFace face;
    face.width = width();
    face.height = height();
    face.outerBevel = m_bevelOuter;
    face.innerBevel = m_bevelInner;
    face.standardFrame = m_buttonStyle == TButtonStyle::bsStdButton;
    face.displayColor = m_displayColor;
    face.color = m_color;
    face.inColor = m_inColor;
    face.pressed = m_pressed;
    face.pressCancel = m_pressCancel;
    face.focus = FocusShown();
    face.picture = m_drawnPicture;
    face.stretch = m_stretch;
    face.pictureLeft = m_pictureLeft;
    face.pictureTop = m_pictureTop;
    face.caption = m_caption;
    face.font = font();
    face.captionLeft = m_captionLeft;
    face.captionTop = m_captionTop;
    return face;
}

FaceFocus TPictureButton::FocusShown() const
{
    // Asks Qt's focus and not m_activeControl, so the mark goes away while the window is inactive
    // although the control stays its active one.
    if (!hasFocus())
        return FaceFocus::None;
    switch (m_focusStyle) {
    case TFocusStyle::bfsNone:
        return FaceFocus::None;
    case TFocusStyle::bfsStdButton:
        return FaceFocus::DottedRectangle;
    case TFocusStyle::bfsInColor:
        return FaceFocus::InColor;
    }
    // Reached only by a value without a case above, which is undefined behaviour; a new focus
    // style needs its own case.
    Q_UNREACHABLE();
}

QImage TPictureButton::RenderFace() const
{
    return PaintButtonFace(FaceState(), palette());
}

} // namespace kw
