// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <vector>

class QApplication;

// The program's start: what the application object is told before the window is made.

namespace kw {

// Names the application, gives it its icon, lifts Qt's image size limit and installs Qt's own
// Japanese translations, so that Qt's dialogs speak the window's language. The display name stays
// empty: Qt would append it to every dialog's caption.
void ConfigureApplication(QApplication& app);

// "--help" or "--version" alone on the command line: the text to print before exiting; nothing for
// any other command line (a file of such a name is still opened as "./--help").
std::optional<std::string> CommandLineInformation(const std::vector<std::string>& arguments);

} // namespace kw
