// SPDX-License-Identifier: GPL-3.0-or-later
#include "HeldInput.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QThread>

namespace kw {

HeldInput::HeldInput(std::function<void()> onEscape)
    : m_onEscape(std::move(onEscape))
    , m_loopLevel(QThread::currentThread()->loopLevel())
{
    QCoreApplication::instance()->installEventFilter(this);
}

HeldInput::~HeldInput()
{
    QCoreApplication::instance()->removeEventFilter(this);
    for (auto& [receiver, event] : m_held)
        if (receiver)
            QCoreApplication::postEvent(receiver, event.release());
}

void HeldInput::LetEventsRun()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool HeldInput::IsHeldKind(const QEvent& event)
{
    switch (event.type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
    case QEvent::NativeGesture:
        return true;
    default:
        return false;
    }
}

bool HeldInput::eventFilter(QObject* watched, QEvent* event)
{
    // A modal box opened meanwhile runs an event loop of its own: its input is its own.
    if (QThread::currentThread()->loopLevel() > m_loopLevel || !IsHeldKind(*event))
        return false;
    // Input reaches a window first, then its widgets; a shortcut reaches its action. Each is held
    // where it arrives first.
    if (event->type() != QEvent::Shortcut && !watched->isWindowType() && !watched->isWidgetType())
        return false;
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        if (m_onEscape)
            m_onEscape();
        return true;
    }
    m_held.emplace_back(watched, event->clone());
    return true;
}

} // namespace kw
