// SPDX-License-Identifier: GPL-3.0-or-later
#include "BusyHelpers.h"

#include <QCoreApplication>
#include <QWidget>

namespace kw {

void DoEvents()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void SetBusyCursor(QWidget* form, TCursor cursor)
{
    if (!form)
        return;
    const QCursor shape(cursor == crHourGlass ? Qt::WaitCursor : Qt::ArrowCursor);
    auto apply = [&](QWidget* widget) {
        if (cursor == crDefault)
            widget->setCursor(Qt::ArrowCursor);
        else
            widget->setCursor(shape);
    };
    apply(form);
    for (QObject* child : form->children())
        if (auto* widget = qobject_cast<QWidget*>(child); widget && !widget->isWindow())
            apply(widget);
}

} // namespace kw
