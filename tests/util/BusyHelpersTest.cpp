// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/BusyHelpers.h"

#include <QCoreApplication>
#include <QSplitter>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

namespace kw {
namespace {

// Checks on real widgets how far SetBusyCursor reaches, and that DoEvents delivers waiting events
// without a running event loop. The nested widget is a child of the panel, not of the form, so its
// cross cursor must survive both calls.
TEST(BusyHelpers, CursorGoesOnTheFormAndItsDirectChildrenOnly)
{
    QWidget form;
    auto* splitter = new QSplitter(&form);
    splitter->setCursor(Qt::SplitHCursor);
    auto* panel = new QWidget(&form);
    auto* nested = new QWidget(panel);
    nested->setCursor(Qt::CrossCursor);

    SetBusyCursor(&form, crHourGlass);
    EXPECT_EQ(form.cursor().shape(), Qt::WaitCursor);
    EXPECT_EQ(splitter->cursor().shape(), Qt::WaitCursor);
    EXPECT_EQ(panel->cursor().shape(), Qt::WaitCursor);
    EXPECT_EQ(nested->cursor().shape(), Qt::CrossCursor);

    // Nothing is remembered: the splitter ends with the default cursor, not its own.
    SetBusyCursor(&form, crDefault);
    EXPECT_EQ(form.cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(splitter->cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(nested->cursor().shape(), Qt::CrossCursor);
}

TEST(BusyHelpers, DoEventsRunsWhatIsWaitingAndReturns)
{
    int ran = 0;
    // A zero-delay timer fires only when events are processed, so the count stays 0 until
    // DoEvents; being single-shot, it must not fire again.
    QTimer::singleShot(0, [&] { ++ran; });
    DoEvents();
    EXPECT_EQ(ran, 1);
    DoEvents(); // nothing waiting: returns at once
    EXPECT_EQ(ran, 1);
}

} // namespace
} // namespace kw
