// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QGroupBox>
#include <QLineEdit>
#include <QSlider>
#include <QWidget>

#include <functional>

class QButtonGroup;
class QPainter;
class QStyleOptionSlider;
class QToolButton;
class QWheelEvent;

// Small controls of the main window with the behaviour its handlers rely on.

namespace kw {

// A track bar: minimum 1; a maximum below the minimum is ignored; the position is kept inside the
// range; OnChange runs on every change of position (the program's included) and at the end of every
// drag, moved or not. Its tick marks are drawn in the palette's text colour softened towards the
// background, so that they show on a dark desktop theme too (styles draw them a shade darker than
// the background, which vanishes on a dark one).
class TTrackBar : public QSlider
{
    Q_OBJECT

public:
    TTrackBar(Qt::Orientation orientation, QWidget* parent);

    int Min() const { return minimum(); }
    int Max() const { return maximum(); }
    int Position() const { return value(); }
    void SetMax(int max);
    void SetPosition(int position);

    // The colour of the tick marks: half way from the background to the text colour.
    QColor TickColor() const;

    std::function<void()> OnChange;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void DrawTicks(QPainter& painter, const QStyleOptionSlider& option) const;
};

// A group of radio buttons with an item index; OnClick runs when the chosen item changes, by a
// click or by the program.
class TRadioGroup : public QGroupBox
{
    Q_OBJECT

public:
    TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent);

    int ItemIndex() const { return m_index; }
    void SetItemIndex(int index);

    std::function<void()> OnClick;

private:
    QButtonGroup* m_buttons;
    int m_index = -1;
};

// The angle box: one line, any four characters, right-aligned. OnChange runs on every change of its
// text; OnEnter when it gains the focus.
class TAngleMemo : public QLineEdit
{
    Q_OBJECT

public:
    explicit TAngleMemo(QWidget* parent);

    std::function<void()> OnChange;
    std::function<void()> OnEnter;

protected:
    void focusInEvent(QFocusEvent* event) override;
};

// Up and down arrows attached to a text box: a click moves the position (read from the box's
// number) by one inside Min..Max without wrapping, writes it into the box, then runs OnClick. The
// box's Up and Down keys click the arrows, and so does the mouse wheel over the box or the arrows:
// one click a notch, up for a turn away from the user.
class TUpDown : public QWidget
{
    Q_OBJECT

public:
    enum class Button
    {
        Up,
        Down,
    };

    TUpDown(QLineEdit* associate, int min, int max, QWidget* parent);

    int Position() const { return m_position; }
    void Click(Button button);

    std::function<void(Button)> OnClick;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    // Clicks the arrows for the wheel's turn, keeping what is short of a notch for the next turn.
    void Wheel(QWheelEvent* event);

    QLineEdit* m_associate;
    int m_min, m_max, m_position = 0;
    int m_wheelRest = 0; // eighths of a degree of wheel turn not yet a notch
};

// A plain drawing area: OnPaint draws it, OnMouseDown gets every button press, OnMouseMove every move
// while a button is held (with the buttons held), OnMouseUp every release.
class TPaintBox : public QWidget
{
    Q_OBJECT

public:
    explicit TPaintBox(QWidget* parent);

    std::function<void(QPainter&)> OnPaint;
    std::function<void(Qt::MouseButton, int x, int y)> OnMouseDown;
    std::function<void(Qt::MouseButtons, int x, int y)> OnMouseMove;
    std::function<void(Qt::MouseButton, int x, int y)> OnMouseUp;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

} // namespace kw
