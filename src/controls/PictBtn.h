// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ButtonFace.h"

#include "imaging/ABitmap.h"

#include <QImage>
#include <QString>
#include <QWidget>

#include <functional>

// Unit PictBtn: a self-painting push button with a fill colour, an optional picture and caption,
// eight looks and a hover colour.

namespace kw {

// The look at rest and how pressing, releasing and the pointer change it.
enum class TButtonStyle
{
    bsNone,
    bsLowered,
    bsRaised,
    bsFrame,
    bsGroove,
    bsIELike,
    bsSpBtnLike,
    bsStdButton,
};

// How keyboard focus is shown.
enum class TFocusStyle
{
    bfsNone,      // not at all
    bfsStdButton, // a dotted rectangle inside the frame
    bfsInColor,   // the face is filled with InColor
};

// The keys and mouse buttons held when an event happens: only Shift, Alt and Ctrl, and the left,
// right and middle buttons are reported.
struct TShiftState
{
    Qt::KeyboardModifiers Keys;
    Qt::MouseButtons Buttons;
};

// A panel-like control that behaves as a push button and paints itself completely: every paint
// renders the face on an off-screen image and copies it to the control.
//
// Where the toolkit already has the property, the control uses it unchanged: the hint is the
// widget's tool tip, Enabled, Visible and Font are the widget's own, and the caption is drawn in
// the palette's button-text colour. Events are plain callbacks, called with the control as sender
// when set; they run on the GUI thread and may throw (the press is undone all the same).
class TPictureButton : public QWidget
{
    Q_OBJECT

public:
    using TNotifyEvent = std::function<void(TPictureButton* Sender)>;
    using TMouseEvent =
        std::function<void(TPictureButton* Sender, Qt::MouseButton Button, TShiftState Shift, int X, int Y)>;
    using TMouseMoveEvent = std::function<void(TPictureButton* Sender, TShiftState Shift, int X, int Y)>;
    // A handler may set Key to 0; the control then treats the key as one it does not know.
    using TKeyEvent = std::function<void(TPictureButton* Sender, int& Key, TShiftState Shift)>;

    // 36 x 36, colour clBtnFace, in-colour cl3DLight, style bsStdButton, no picture, no caption,
    // not a tab stop.
    explicit TPictureButton(QWidget* parent = nullptr);
    ~TPictureButton() override;

    TButtonStyle ButtonStyle() const { return m_buttonStyle; }
    // Puts the bevels in the style's rest position.
    void SetButtonStyle(TButtonStyle value);

    // While the pointer is over the control, the face shows InColor.
    bool ColorChange() const { return m_colorChange; }
    void SetColorChange(bool value);

    TColor Color() const { return m_color; }
    void SetColor(TColor value);

    // Colour of the hover state, of the pressed face and of the bfsInColor focus. Takes effect at
    // the next paint.
    TColor InColor() const { return m_inColor; }
    void SetInColor(TColor value) { m_inColor = value; }

    TFocusStyle FocusStyle() const { return m_focusStyle; }
    void SetFocusStyle(TFocusStyle value);

    // The picture on the face; the control keeps its own copy. It is drawn transparently: through
    // its alpha channel when it has one, otherwise with the colour of its bottom-left pixel as the
    // transparent colour. A null image removes the picture.
    const QImage& Picture() const { return m_picture; }
    void SetPicture(const QImage& picture);

    // Stretch the picture over the face (2 pixels from the edges) instead of placing it.
    bool Stretch() const { return m_stretch; }
    void SetStretch(bool value);

    // Positions in pixels from the top-left corner; -1 centres on that axis, any other value
    // (negative ones included) is used as it is.
    int PictureLeft() const { return m_pictureLeft; }
    void SetPictureLeft(int value);
    int PictureTop() const { return m_pictureTop; }
    void SetPictureTop(int value);
    int CaptionLeft() const { return m_captionLeft; }
    void SetCaptionLeft(int value);
    int CaptionTop() const { return m_captionTop; }
    void SetCaptionTop(int value);

    // "&" marks the accelerator character ("&&" shows one "&"); Alt with that character clicks the
    // control, and so does the character alone while the control has the focus.
    const QString& Caption() const { return m_caption; }
    void SetCaption(const QString& value);

    // A tab stop is reached with Tab; any control takes the focus when clicked with the left button.
    bool TabStop() const { return (focusPolicy() & Qt::TabFocus) != 0; }
    void SetTabStop(bool value);

    // Clicks the control: the press is released, the face repainted, then OnClick fires.
    // Overrides must call the base to keep the look and the event.
    virtual void Click();

    // A dialog character for the control: when `ch` is the caption's accelerator (ASCII case
    // ignored) and the control is enabled, visible, has a parent and the parent is showing, clicks
    // and returns true; otherwise returns false.
    bool DialogChar(QChar ch);

    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;
    TNotifyEvent OnEnter; // gained the keyboard focus
    TNotifyEvent OnExit;  // lost the keyboard focus
    TNotifyEvent OnResize;
    TMouseEvent OnMouseDown;
    TMouseEvent OnMouseUp;
    TMouseMoveEvent OnMouseMove;
    TMouseMoveEvent OnMouseEnter;
    TMouseMoveEvent OnMouseLeave;
    TKeyEvent OnKeyDown;
    TKeyEvent OnKeyUp;

protected:
    // The pointer has entered the control (also when it comes back while the left button holds the
    // control). Fires OnMouseEnter, applies the style's enter look, then the hover colour. X and Y
    // are the pointer position in client coordinates. Overrides must call the base.
    virtual void DoMouseEnter(TShiftState Shift, int X, int Y);
    // The pointer has left the control (also while the left button holds it). Fires OnMouseLeave,
    // applies the style's leave look, then restores Color. Overrides must call the base.
    virtual void DoMouseLeave(TShiftState Shift, int X, int Y);

    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    using Bevel = FaceBevel;

    void SetBevelOuter(Bevel value);
    void SetBevelInner(Bevel value);
    // Sets the bevels for a press (true) or a release (false) as the button style says.
    void ApplyPressBevel(bool pressed);
    void SetDisplayColor(TColor value);
    bool LeftButtonDown() const;
    void LeftButtonPressed(bool armClick);
    void PointerEntered();
    void PointerLeft();
    void GrabAccelerator();
    // What the face shows now, and the focus mark it carries.
    ButtonFace FaceState() const;
    FaceFocus FocusShown() const;
    QImage RenderFace() const;

    TButtonStyle m_buttonStyle = TButtonStyle::bsStdButton;
    bool m_colorChange = true;
    TColor m_color;
    TColor m_inColor;
    TColor m_displayColor; // the colour the face shows at rest: Color, or InColor while hovered
    TFocusStyle m_focusStyle = TFocusStyle::bfsStdButton;
    QImage m_picture;      // as given
    QImage m_drawnPicture; // with its transparency applied
    bool m_stretch = false;
    int m_pictureLeft = -1;
    int m_pictureTop = -1;
    int m_captionLeft = -1;
    int m_captionTop = -1;
    QString m_caption;
    int m_acceleratorShortcut = 0;

    Bevel m_bevelOuter = Bevel::None;
    Bevel m_bevelInner = Bevel::None;
    bool m_pressed = false;    // FPressed
    int m_pressCancel = 0;     // FPressCancel: -1 while held with the pointer outside
    bool m_captured = false;   // the left button went down on the control and is still held
    bool m_clickArmed = false; // a single left press that clicks when released inside
    bool m_pointerInside = false;
    bool m_activeControl = false; // has the focus, or will have it again when its window is active
};

} // namespace kw
