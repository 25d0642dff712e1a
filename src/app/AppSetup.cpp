// SPDX-License-Identifier: GPL-3.0-or-later
#include "AppSetup.h"

#include "AboutUnit.h"
#include "kw/Version.h"

#include <QApplication>
#include <QImageReader>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace kw {

void ConfigureApplication(QApplication& app)
{
    QApplication::setApplicationName(QStringLiteral("Kaleidoweaver"));
    QApplication::setApplicationDisplayName(QString());
    QApplication::setApplicationVersion(QStringLiteral(KW_VERSION));
    QApplication::setWindowIcon(ProgramIcon());
    QImageReader::setAllocationLimit(0); // clipboard pictures as large as memory allows
    const QString translations = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    for (const char* catalogue : {"qtbase_ja", "qt_ja"}) {
        auto* translator = new QTranslator(&app);
        if (translator->load(QLatin1String(catalogue), translations))
            QApplication::installTranslator(translator);
        else
            delete translator;
    }
    QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
}

std::optional<std::string> CommandLineInformation(const std::vector<std::string>& arguments)
{
    if (arguments.size() != 1)
        return std::nullopt;
    if (arguments.front() == "--help")
        return "Usage: kaleidoweaver [PICTURE]\n"
               "Turns a picture into a mirror-symmetric one, in a window.\n"
               "PICTURE is opened at start (blanks in its name need no quotes);\n"
               "a file named like an option is opened as ./--help.\n"
               "  --help     Show this help.\n"
               "  --version  Show the version.\n";
    if (arguments.front() == "--version")
        return std::string("kaleidoweaver ") + KW_VERSION + "\n";
    return std::nullopt;
}

} // namespace kw
