// SPDX-License-Identifier: GPL-3.0-or-later
#include "AboutUnit.h"
#include "Dialogs.h"
#include "MainUnit.h"
#include "controls/SystemColors.h"
#include "platform/QtBitmap.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kaleidoweaver"));
    QApplication::setApplicationDisplayName(QStringLiteral("Kaleidoweaver"));
    QApplication::setApplicationVersion(QStringLiteral("1.01"));
    QApplication::setWindowIcon(kw::ProgramIcon());
    kw::LiftImageAllocationLimit();
    kw::InstallPaletteSystemColors();

    kw::QtDialogService dialogs;
    kw::TfrmMain window(&dialogs, QApplication::arguments().mid(1));
    kw::TAboutBox about(&window);
    window.SetAboutBox(&about);
    window.show();
    return QApplication::exec();
}
