// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QEvent;

// The window's events while a plug-in works in its helper process: the window keeps painting and
// takes only Escape (handed to a handler) and the requests that are no input (a close request, a
// drop's data, timers). Every other input of the user (keys, shortcuts, mouse, wheel, touch) is held
// and posted again, in its order, when the holder goes: it waits instead of entering a handler in the
// middle of the call, and nothing is lost. A modal box that something opens meanwhile takes its own
// input as usual.

namespace kw {

class HeldInput : public QObject
{
public:
    // `onEscape` runs for each Escape pressed meanwhile.
    explicit HeldInput(std::function<void()> onEscape);
    // Posts what was held, to the same receivers, in its order.
    ~HeldInput() override;
    HeldInput(const HeldInput&) = delete;
    HeldInput& operator=(const HeldInput&) = delete;

    // Lets the waiting events run once, the user's input held.
    void LetEventsRun();

    // Whether the event is the user's input that is held.
    static bool IsHeldKind(const QEvent& event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> m_onEscape;
    int m_loopLevel;
    std::vector<std::pair<QPointer<QObject>, std::unique_ptr<QEvent>>> m_held;
};

} // namespace kw
