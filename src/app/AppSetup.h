// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QApplication;
class QByteArray;
class QFont;

// The program's start: what the application object is told before the window is made.

namespace kw {

// The language of the window's texts. The program's own texts are Japanese; they are shown as they
// are under a Japanese locale and under the C/POSIX locale, and in English under every other one.
struct WindowLanguage
{
    bool japanese = true;
    QString locale; // the locale the variables name, without codeset or modifier ("de_DE"); "C" when none
};

// The language that the locale variables choose, read through `variable` (name in, value out, empty
// when unset) in POSIX order: LC_ALL, then LC_MESSAGES, then LANG, the first one set and not empty.
WindowLanguage ChooseWindowLanguage(const std::function<QByteArray(const char*)>& variable);

// The language of this process's environment.
WindowLanguage SystemWindowLanguage();

// Puts the window's texts and Qt's own (its dialogs and buttons) in `language`, replacing the
// catalogues an earlier call installed: Japanese keeps the program's texts, loads Qt's Japanese
// catalogues and makes the default locale Japanese; any other language loads the program's English
// catalogue and Qt's catalogues for that language when there are any, and the default locale is the
// system's.
void InstallTranslations(const WindowLanguage& language);

// Whether the font's Latin letters are all of one width ("i" as wide as "M").
bool HasMonospacedLetters(const QFont& font);

// Qt's own dialogs and message boxes take the application's font, which under a Japanese locale is the
// system's Japanese face with monospaced letters: a proportional face (the window's) in its place, at its
// size. A proportional application font, or no proportional face, leaves it as it is.
void KeepApplicationFontProportional();

// Names the application, gives it its icon, lifts Qt's image size limit, installs the translations
// of the environment's language (above) and keeps the application's font proportional. The display
// name stays empty: Qt would append it to every dialog's caption.
void ConfigureApplication(QApplication& app);

// "--help" or "--version" alone on the command line: the text to print before exiting; nothing for
// any other command line (a file of such a name is still opened as "./--help").
std::optional<std::string> CommandLineInformation(const std::vector<std::string>& arguments);

} // namespace kw
