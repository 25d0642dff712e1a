// SPDX-License-Identifier: GPL-3.0-or-later
#include "AppSetup.h"

#include "AboutUnit.h"
#include "kw/Version.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QImageReader>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <cmath>
#include <memory>

namespace kw {

namespace {

// The catalogues that InstallTranslations put in place, removed by its next call.
std::vector<std::unique_ptr<QTranslator>>& InstalledTranslators()
{
    static std::vector<std::unique_ptr<QTranslator>> translators;
    return translators;
}

// Qt keeps only the pointer and does not take ownership, so the list has to hold the translator
// for as long as it is installed.
void Install(std::unique_ptr<QTranslator> translator)
{
    QCoreApplication::installTranslator(translator.get());
    InstalledTranslators().push_back(std::move(translator));
}

} // namespace

WindowLanguage ChooseWindowLanguage(const std::function<QByteArray(const char*)>& variable)
{
    QByteArray name;
    // A variable that is set but empty is passed over: with LC_ALL="" and LANG="de_DE.UTF-8" the
    // name comes from LANG.
    for (const char* category : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        name = variable(category);
        if (!name.isEmpty())
            break;
    }
    // "language_TERRITORY.codeset@modifier": the codeset and the modifier do not change the language.
    for (const char end : {'.', '@'})
        if (const qsizetype at = name.indexOf(end); at >= 0)
            name.truncate(at);
    WindowLanguage language;
    // Tested after the cuts: "de_DE.UTF-8" has become "de_DE", and a name with nothing before its
    // codeset is empty by now and counts as "C".
    language.locale = name.isEmpty() ? QStringLiteral("C") : QString::fromLatin1(name);
    // The part before the first underscore, or the whole name when there is none, so both "ja_JP"
    // and "ja" give "ja".
    const QString code = language.locale.section('_', 0, 0);
    language.japanese = language.locale == QLatin1String("C") || language.locale == QLatin1String("POSIX") ||
                        code == QLatin1String("ja");
    return language;
}

WindowLanguage SystemWindowLanguage()
{
    return ChooseWindowLanguage([](const char* name) { return qgetenv(name); });
}

void InstallTranslations(const WindowLanguage& language)
{
    // Each translator is taken out of the application before clear() destroys it.
    for (const auto& translator : InstalledTranslators())
        QCoreApplication::removeTranslator(translator.get());
    InstalledTranslators().clear();

    const QString qtTranslations = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // Under "C" or "POSIX" the locale's name would lead to no Japanese catalogue, so the flag
    // decides and Japanese is named outright.
    const QLocale locale = language.japanese ? QLocale(QLocale::Japanese, QLocale::Japan) : QLocale(language.locale);
    for (const char* catalogue : {"qtbase", "qt"}) {
        auto translator = std::make_unique<QTranslator>();
        // load() tries shorter names too, such as "qtbase_de" after "qtbase_de_DE". When nothing
        // is found, the translator is simply freed at the end of the round.
        if (translator->load(locale, QLatin1String(catalogue), QStringLiteral("_"), qtTranslations))
            Install(std::move(translator));
    }
    if (language.japanese) {
        QLocale::setDefault(locale);
        return;
    }
    // Installed after Qt's catalogues because Qt asks the latest translator first: where both have
    // a text, the program's wins.
    auto own = std::make_unique<QTranslator>();
    if (own->load(QStringLiteral(":/translations/kaleidoweaver_en.qm")))
        Install(std::move(own));
    // Also undoes the Japanese default that an earlier call may have set.
    QLocale::setDefault(QLocale::system());
}

bool HasMonospacedLetters(const QFont& font)
{
    // Told by the letters' widths: the font database calls a face whose Latin letters are all of one width
    // but whose Japanese ones are twice as wide ("dual" spacing, the Japanese default face) proportional.
    const QFontMetricsF metrics(font);
    // Widths are fractional, so less than half a pixel counts as equal: 7.0 and 7.2 are one width,
    // 4.0 and 12.0 are not.
    return std::abs(metrics.horizontalAdvance(QLatin1Char('i')) - metrics.horizontalAdvance(QLatin1Char('M'))) < 0.5;
}

void KeepApplicationFontProportional()
{
    QFont font = QApplication::font();
    if (!HasMonospacedLetters(font))
        return;
    // The replacement goes through the same test, since a monospaced window face would gain
    // nothing.
    const QFont face = WindowFont();
    if (HasMonospacedLetters(face))
        return;
    // Only the family changes on this copy of the font; its size, weight and style stay.
    font.setFamilies({face.family()});
    QApplication::setFont(font);
}

// The settings go through static functions, but an application object must already exist:
// installing translators and reading the font depend on it.
void ConfigureApplication(QApplication& /*app*/)
{
    QApplication::setApplicationName(QStringLiteral("Kaleidoweaver"));
    QApplication::setApplicationDisplayName(QString());
    QApplication::setApplicationVersion(QStringLiteral(KW_VERSION));
    QApplication::setWindowIcon(ProgramIcon());
    QImageReader::setAllocationLimit(0); // clipboard pictures as large as memory allows
    InstallTranslations(SystemWindowLanguage());
    KeepApplicationFontProportional();
}

std::optional<std::string> CommandLineInformation(const std::vector<std::string>& arguments)
{
    // The list must come without the program's name, since an option is recognised only as the
    // sole element.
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
