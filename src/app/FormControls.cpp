// SPDX-License-Identifier: GPL-3.0-or-later
#include "FormControls.h"

#include "util/VB.h"

#include <QButtonGroup>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

namespace kw {

TTrackBar::TTrackBar(Qt::Orientation orientation, QWidget* parent)
    : QSlider(orientation, parent)
{
    // The range comes before the value, which QSlider would otherwise bound by its old range.
    setRange(1, 10);
    setValue(1);
    setPageStep(32);
    setSingleStep(1);
    setTickInterval(32);
    setTickPosition(orientation == Qt::Horizontal ? QSlider::TicksBelow : QSlider::TicksRight);
    if (orientation == Qt::Vertical)
        setInvertedAppearance(true); // the minimum at the top, like the picture's first row
    connect(this, &QSlider::valueChanged, this, [this] {
        if (OnChange)
            OnChange();
    });
    // Raises OnChange once more at the end of a drag, even when the value has not moved since the
    // last call, so a handler must bear being called twice for one position.
    connect(this, &QSlider::sliderReleased, this, [this] {
        if (OnChange)
            OnChange();
    });
}

// The mean of text and background, channel by channel: 0 and 240 give 120, so the ticks stay
// fainter than the text in light and dark palettes alike.
QColor TTrackBar::TickColor() const
{
    const QColor text = palette().color(QPalette::WindowText), back = palette().color(QPalette::Window);
    return QColor((text.red() + back.red()) / 2, (text.green() + back.green()) / 2, (text.blue() + back.blue()) / 2);
}

void TTrackBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QStyleOptionSlider option;
    initStyleOption(&option);
    // The style draws the groove and the handle; the ticks are drawn here, first, under the handle.
    DrawTicks(painter, option);
    // The tick marks are left out of the parts asked for; otherwise the style would draw its own
    // as well.
    option.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
    style()->drawComplexControl(QStyle::CC_Slider, &option, &painter, this);
}

void TTrackBar::DrawTicks(QPainter& painter, const QStyleOptionSlider& option) const
{
    // An interval of zero would keep the loop below from ever advancing.
    if (option.tickPosition == QSlider::NoTicks || tickInterval() <= 0)
        return;
    const bool horizontal = orientation() == Qt::Horizontal;
    const int length = style()->pixelMetric(QStyle::PM_SliderLength, &option, this);
    const int tickSize = style()->pixelMetric(QStyle::PM_SliderTickmarkOffset, &option, this);
    // The way the handle's centre can travel: a width of 200 with a handle of 20 leaves 180, so
    // the ticks run from 10 to 190.
    const int span = (horizontal ? width() : height()) - length;
    painter.setPen(TickColor());
    // Every tickInterval from the minimum, and the maximum; as the styles place them.
    for (long long v = minimum(); v <= maximum() + static_cast<long long>(tickInterval()) - 1; v += tickInterval()) {
        // The last step may pass the maximum and is pulled back to it. From 1 to 100 by 32, v
        // takes 1, 33, 65, 97 and 129, the last drawn at 100. With a maximum of 97 the bound is
        // 128, so 97 is drawn once. The wide type keeps v from overflowing near the largest int.
        const int at = static_cast<int>(std::min<long long>(v, maximum()));
        // sliderPositionFromValue gives the handle's near edge; half its length moves the tick
        // under its centre.
        const int pos = QStyle::sliderPositionFromValue(minimum(), maximum(), at, span, option.upsideDown) + length / 2;
        // The ticks at both ends start one pixel nearer the edge and so come out longer.
        const int extra = at == minimum() || at == maximum() ? 1 : 2;
        const int across = (horizontal ? height() : width()) - 1;
        auto line = [&](int from, int to) {
            if (horizontal)
                painter.drawLine(pos, from, pos, to);
            else
                painter.drawLine(from, pos, to, pos);
        };
        if (option.tickPosition & QSlider::TicksAbove) // above, or left of a vertical one
            line(extra, tickSize);
        if (option.tickPosition & QSlider::TicksBelow) // below, or right of a vertical one
            line(across - extra, across - tickSize);
    }
}

void TTrackBar::SetMax(int max)
{
    // QSlider would lower the minimum to fit such a maximum; here the call is ignored and the
    // range stays.
    if (max < minimum())
        return;
    setMaximum(max); // moves the position inside the range, raising OnChange when it moves
}

void TTrackBar::SetPosition(int position)
{
    // Setting the present position again raises no OnChange, as valueChanged comes only with a new
    // value.
    setValue(std::clamp(position, minimum(), maximum()));
}

TRadioGroup::TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent)
    : QGroupBox(caption, parent)
    , m_buttons(new QButtonGroup(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 4, 4, 4);
    layout->setSpacing(0);
    for (int i = 0; i < items.size(); ++i) {
        auto* button = new QRadioButton(items[i], this);
        // The button's id is its place in `items`, so a click hands SetItemIndex the index
        // directly.
        m_buttons->addButton(button, i);
        layout->addWidget(button);
    }
    // idClicked follows clicks but not setChecked(), so the check made in SetItemIndex does not
    // call back into it.
    connect(m_buttons, &QButtonGroup::idClicked, this, [this](int id) { SetItemIndex(id); });
}

// Serves clicks and program calls alike: OnClick is raised for both, but not when the index stays
// the same.
void TRadioGroup::SetItemIndex(int index)
{
    if (index == m_index)
        return;
    // Stored before OnClick, so that the handler already finds the new index.
    m_index = index;
    if (QAbstractButton* button = m_buttons->button(index))
        button->setChecked(true);
    if (OnClick)
        OnClick();
}

TAngleMemo::TAngleMemo(QWidget* parent)
    : QLineEdit(parent)
{
    setMaxLength(4);
    setAlignment(Qt::AlignRight);
    // textChanged, unlike textEdited, also follows setText(), so a number that TUpDown writes into
    // this box raises OnChange too.
    connect(this, &QLineEdit::textChanged, this, [this] {
        if (OnChange)
            OnChange();
    });
}

void TAngleMemo::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    // After the click that gave the focus has placed the caret.
    QTimer::singleShot(0, this, [this] {
        // The box is the timer's context, so a call still waiting is dropped if the box is
        // destroyed first.
        if (OnEnter)
            OnEnter();
    });
}

// `associate` must not be null: it is used here and at every step without a check.
TUpDown::TUpDown(QLineEdit* associate, int min, int max, QWidget* parent)
    : QWidget(parent)
    , m_associate(associate)
    , m_min(min)
    , m_max(max)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* up = new QToolButton(this);
    auto* down = new QToolButton(this);
    up->setArrowType(Qt::UpArrow);
    down->setArrowType(Qt::DownArrow);
    up->setObjectName("udRotateUp");
    down->setObjectName("udRotateDown");
    for (QToolButton* b : {up, down}) {
        // An arrow held down goes on sending clicked, and each one is a step.
        b->setAutoRepeat(true);
        // Clicking an arrow leaves the keyboard focus where it was, for instance in the box.
        b->setFocusPolicy(Qt::NoFocus);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        layout->addWidget(b);
    }
    connect(up, &QToolButton::clicked, this, [this] { Click(Button::Up); });
    connect(down, &QToolButton::clicked, this, [this] { Click(Button::Down); });
    // The box's keys and wheel reach eventFilter before the box handles them; the arrows are
    // watched for the wheel.
    m_associate->installEventFilter(this);
    up->installEventFilter(this);
    down->installEventFilter(this);
}

bool TUpDown::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Wheel) { // over the box or an arrow
        Wheel(static_cast<QWheelEvent*>(event));
        // True ends the event here, so the box or arrow does not handle it as well.
        return true;
    }
    // Attached to its box: the box's Up and Down keys (without Ctrl or Alt) step as the arrows do.
    if (watched == m_associate && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Shift does not count as a modifier here, so Shift+Up still steps.
        const bool plain = !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
        if (plain && (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down)) {
            Click(key->key() == Qt::Key_Up ? Button::Up : Button::Down);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// For the wheel over this widget itself; over the arrows and the box eventFilter takes it.
void TUpDown::wheelEvent(QWheelEvent* event)
{
    Wheel(event);
}

void TUpDown::Wheel(QWheelEvent* event)
{
    // A notch is 120 eighths of a degree; finer wheels send parts of one.
    constexpr int kNotch = 120;
    // The rest carries over between events: three turns of 50 make 150, which is one step with 30
    // left, and a single turn of 240 is two steps. Downward turns count the same way below zero.
    m_wheelRest += event->angleDelta().y();
    event->accept();
    while (m_wheelRest >= kNotch || m_wheelRest <= -kNotch) {
        const bool up = m_wheelRest > 0;
        m_wheelRest += up ? -kNotch : kNotch;
        Click(up ? Button::Up : Button::Down);
    }
}

void TUpDown::Click(Button button)
{
    // The arrows take up from the number the box shows.
    try {
        // A typed number outside the limits is first brought to the nearest one: between 0 and 10,
        // "25" becomes 10, and Down then gives 9. When the conversion overflows, m_position keeps
        // its last value and the step starts from there.
        m_position = std::clamp(Val(m_associate->text().toStdString()).ToInt32(), m_min, m_max);
    } catch (const EVariantOverflow&) {
    }
    m_position = std::clamp(m_position + (button == Button::Up ? 1 : -1), m_min, m_max);
    // Written before OnClick, so the handler reads the new number from the box. At a limit the
    // number stays, but OnClick is still raised.
    m_associate->setText(QString::number(m_position));
    if (OnClick)
        OnClick(button);
}

TPaintBox::TPaintBox(QWidget* parent)
    : QWidget(parent)
{
    // Qt fills the background before each paint, so OnPaint need not cover the whole widget.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void TPaintBox::paintEvent(QPaintEvent*)
{
    // The painter lives only for this call; a handler must not keep it.
    QPainter painter(this);
    if (OnPaint)
        OnPaint(painter);
}

void TPaintBox::mousePressEvent(QMouseEvent* event)
{
    // Positions are fractional and are cut to whole pixels. The base class is not called, so the
    // press stays accepted and does not go on to the parent.
    if (OnMouseDown)
        OnMouseDown(event->button(), static_cast<int>(event->position().x()), static_cast<int>(event->position().y()));
}

void TPaintBox::mouseMoveEvent(QMouseEvent* event)
{
    // Moves count only while a button is held. The whole set of held buttons is passed, since a
    // move has no single button of its own.
    if (OnMouseMove && event->buttons() != Qt::NoButton)
        OnMouseMove(event->buttons(), static_cast<int>(event->position().x()), static_cast<int>(event->position().y()));
}

void TPaintBox::mouseReleaseEvent(QMouseEvent* event)
{
    // Qt sends the release to the widget that got the press, so the position can lie outside it,
    // even below zero.
    if (OnMouseUp)
        OnMouseUp(event->button(), static_cast<int>(event->position().x()), static_cast<int>(event->position().y()));
}

} // namespace kw
