// SPDX-License-Identifier: GPL-3.0-or-later
#include "BusyHelpers.h"

#include <QCoreApplication>
#include <QWidget>

namespace kw {

// Thin Qt helpers: one drains waiting events, the other pushes a cursor one level down.
void DoEvents()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void SetBusyCursor(QWidget* form, TCursor cursor)
{
    if (!form)
        return;
    const QCursor shape(cursor == crHourGlass ? Qt::WaitCursor : Qt::ArrowCursor);
    form->setCursor(shape);
    // Layouts among the children fail the cast; a child that is a window keeps its cursor.
    for (QObject* child : form->children())
        if (auto* widget = qobject_cast<QWidget*>(child); widget && !widget->isWindow())
            widget->setCursor(shape);
}

} // namespace kw
