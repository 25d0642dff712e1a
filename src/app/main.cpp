// SPDX-License-Identifier: GPL-3.0-or-later
#include "AboutUnit.h"
#include "AppSetup.h"
#include "Dialogs.h"
#include "MainUnit.h"
#include "util/LargeMemory.h"
#include "util/StandardDescriptors.h"

#include <QApplication>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char* argv[])
{
    // Before anything is opened: a closed standard error would be the number of the next file saved.
    kw::OpenClosedStandardDescriptors();
    kw::KeepFreedHeapForReuse();
    // The arguments as the system's bytes: a picture's name reaches open() unchanged.
    const std::vector<std::string> early(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (const auto information = kw::CommandLineInformation(early)) {
        std::fputs(information->c_str(), stdout);
        return 0;
    }
    QApplication app(argc, argv); // takes its own options (-platform ...) out of argv
    kw::ConfigureApplication(app);
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);

    kw::QtDialogService dialogs;
    kw::TfrmMain window(&dialogs, arguments);
    kw::TAboutBox about(&window);
    window.SetAboutBox(&about);
    window.show();
    return QApplication::exec();
}
