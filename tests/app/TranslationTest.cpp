// SPDX-License-Identifier: GPL-3.0-or-later
// The window's languages: the choice from the locale variables, the English catalogue against the
// texts the sources mark, and the window and the core's texts as an English-speaking user sees them.
#include "app/AboutUnit.h"
#include "app/AppSetup.h"
#include "app/CoreTextTranslation.h"
#include "app/LoadReasons.h"
#include "app/MainUnit.h"
#include "files/PictureFiles.h"
#include "files/SettingsFile.h"
#include "platform/PictureFormats.h"
#include "spi/SPIPlugin.h"
#include "util/CoreTexts.h"

#include "FakeDialogs.h"
#include "support/ScopedProgramDirectory.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTranslator>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <utility>

namespace kw {
namespace {

// Kana, kanji, the Japanese punctuation and the full- and half-width forms.
bool HasJapanese(const QString& text)
{
    // The pattern is static so that it is compiled once, since the tests call this for long lists
    // of texts. One matching character is enough: "ﾌｧｲﾙ(&F)" counts as Japanese through its
    // half-width kana although the rest is ASCII.
    static const QRegularExpression japanese(
        QStringLiteral("[\\x{3000}-\\x{30FF}\\x{4E00}-\\x{9FFF}\\x{FF00}-\\x{FFEF}]"));
    return text.contains(japanese);
}

// Runs the real choice against a map instead of the process environment, so a case can name
// exactly the variables it needs and the outcome does not depend on the machine's own settings.
WindowLanguage LanguageOf(const std::map<std::string, QByteArray>& variables)
{
    return ChooseWindowLanguage([&](const char* name) {
        const auto found = variables.find(name);
        // A variable that is not in the map reads as an empty value, the same as one that is set
        // to "". The cases "Unset" and "AllEmpty" expect one result for both.
        return found == variables.end() ? QByteArray() : found->second;
    });
}

// Puts the language of `variables` in place for the length of a scope; Japanese again afterwards, as
// the other tests expect.
class ScopedLanguage
{
public:
    // Declare it before the window under test, so that the window is built with the language in
    // place and destroyed before the language changes back.
    explicit ScopedLanguage(const std::map<std::string, QByteArray>& variables)
    {
        InstallTranslations(LanguageOf(variables));
    }
    // "C.UTF-8" is one of the values that choose Japanese. The language that was in place before
    // is not remembered, so an inner scope would leave Japanese behind for the rest of an outer
    // one.
    ~ScopedLanguage() { InstallTranslations(LanguageOf({{"LANG", "C.UTF-8"}})); }
    // A copy would switch back to Japanese at its own end, while the original scope is still
    // running.
    ScopedLanguage(const ScopedLanguage&) = delete;
    ScopedLanguage& operator=(const ScopedLanguage&) = delete;
};

const std::map<std::string, QByteArray> kEnglish = {{"LANG", "en_US.UTF-8"}};

// ---- The choice ----

struct LanguageCase
{
    // Becomes the last part of the test's name, so it must be unique and made of letters and
    // digits.
    const char* name;
    std::map<std::string, QByteArray> variables;
    bool japanese;
    // The expected locale name, without encoding or modifier: "ja_JP.eucJP" gives "ja_JP" and
    // "de_DE@euro" gives "de_DE".
    const char* locale;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure
// instead of the bytes of the struct.
void PrintTo(const LanguageCase& c, std::ostream* out)
{
    *out << c.name;
}

class LanguageChoice : public testing::TestWithParam<LanguageCase>
{
};

TEST_P(LanguageChoice, FollowsTheFirstLocaleVariableSet)
{
    const LanguageCase& c = GetParam();
    const WindowLanguage language = LanguageOf(c.variables);
    EXPECT_EQ(language.japanese, c.japanese);
    EXPECT_EQ(language.locale, QString::fromLatin1(c.locale));
}

// The order of precedence is LC_ALL, LC_MESSAGES, LANG, and an empty value is passed over: in
// "EmptyLcAllIsUnset" LC_MESSAGES decides, so "ja_JP" wins over LANG's "en_US". The value "C" is
// not passed over: in "LcAllCOverridesLang" it hides "de_DE" and gives Japanese.
INSTANTIATE_TEST_SUITE_P(
    Variables, LanguageChoice,
    testing::Values(
        LanguageCase{"Unset", {}, true, "C"},
        LanguageCase{"AllEmpty", {{"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", ""}}, true, "C"},
        LanguageCase{"C", {{"LANG", "C"}}, true, "C"}, LanguageCase{"Posix", {{"LANG", "POSIX"}}, true, "POSIX"},
        LanguageCase{"CUtf8", {{"LANG", "C.UTF-8"}}, true, "C"},
        LanguageCase{"CUtf8Lower", {{"LANG", "C.utf8"}}, true, "C"},
        LanguageCase{"Japanese", {{"LANG", "ja_JP.UTF-8"}}, true, "ja_JP"},
        LanguageCase{"JapaneseEuc", {{"LANG", "ja_JP.eucJP"}}, true, "ja_JP"},
        LanguageCase{"JapaneseLanguageOnly", {{"LANG", "ja"}}, true, "ja"},
        LanguageCase{"AmericanEnglish", {{"LANG", "en_US.UTF-8"}}, false, "en_US"},
        LanguageCase{"German", {{"LANG", "de_DE.UTF-8"}}, false, "de_DE"},
        LanguageCase{"GermanWithModifier", {{"LANG", "de_DE@euro"}}, false, "de_DE"},
        LanguageCase{"Javanese", {{"LANG", "jv_ID.UTF-8"}}, false, "jv_ID"},
        LanguageCase{"LcAllOverridesLang", {{"LC_ALL", "en_US.UTF-8"}, {"LANG", "ja_JP.UTF-8"}}, false, "en_US"},
        LanguageCase{"LcAllCOverridesLang", {{"LC_ALL", "C"}, {"LANG", "de_DE.UTF-8"}}, true, "C"},
        LanguageCase{
            "LcAllOverridesLcMessages", {{"LC_ALL", "ja_JP.UTF-8"}, {"LC_MESSAGES", "en_US.UTF-8"}}, true, "ja_JP"},
        LanguageCase{
            "LcMessagesOverridesLang", {{"LC_MESSAGES", "de_DE.UTF-8"}, {"LANG", "ja_JP.UTF-8"}}, false, "de_DE"},
        LanguageCase{"EmptyLcAllIsUnset",
                     {{"LC_ALL", ""}, {"LC_MESSAGES", "ja_JP.UTF-8"}, {"LANG", "en_US.UTF-8"}},
                     true,
                     "ja_JP"}),
    [](const testing::TestParamInfo<LanguageCase>& p) { return std::string(p.param.name); });

// The program's texts, Qt's own texts and the default locale follow the one choice.
TEST(InstalledLanguage, WindowQtAndLocaleFollowTheChoice)
{
    // Declared before programDirectory, which is built from its path, so the folder is removed
    // only after that object is gone.
    QTemporaryDir dir;
    test::ScopedProgramDirectory programDirectory{dir.path()};
    test::FakeDialogs dialogs;
    struct Case
    {
        std::map<std::string, QByteArray> variables;
        // The first text comes from the program's own catalogue, the second from Qt's. They can
        // differ in language: under "de_DE" the menu is English while Qt's button text is German.
        QString fileMenu, cancel;
        QLocale::Language locale;
    };
    // The variables reach only the choice, not the real environment. The locale expected for a
    // language other than Japanese is therefore whatever the system running the test reports, and
    // cannot be a fixed value.
    const Case cases[] = {
        {{{"LANG", "en_US.UTF-8"}}, QStringLiteral("&File"), QStringLiteral("Cancel"), QLocale::system().language()},
        {{{"LANG", "de_DE.UTF-8"}}, QStringLiteral("&File"), QStringLiteral("Abbrechen"), QLocale::system().language()},
        {{{"LANG", "ja_JP.UTF-8"}}, QStringLiteral("ﾌｧｲﾙ(&F)"), QStringLiteral("キャンセル"), QLocale::Japanese},
        {{{"LANG", "C"}}, QStringLiteral("ﾌｧｲﾙ(&F)"), QStringLiteral("キャンセル"), QLocale::Japanese},
        {{}, QStringLiteral("ﾌｧｲﾙ(&F)"), QStringLiteral("キャンセル"), QLocale::Japanese},
    };
    for (const Case& c : cases) {
        // One scope for each case: the window below is destroyed first, then Japanese is installed
        // again before the next case starts.
        const ScopedLanguage language(c.variables);
        const QString name = LanguageOf(c.variables).locale;
        const TfrmMain w(&dialogs, {});
        EXPECT_EQ(w.menuBar()->actions().value(0)->text(), c.fileMenu) << name.toStdString();
        // "QPlatformTheme" is the context under which Qt keeps its standard button texts, so this
        // lookup shows whether Qt's own translation was installed.
        EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), c.cancel) << name.toStdString();
        // A default-constructed QLocale is a copy of the application's default locale, not of the
        // system's.
        EXPECT_EQ(QLocale().language(), c.locale) << name.toStdString();
    }
    EXPECT_EQ(QLocale().language(), QLocale::Japanese) << "Japanese again after the scope";
}

// ---- The catalogue ----

struct CatalogueMessage
{
    // The type is the attribute of the translation element. Qt's tools leave it out for a finished
    // translation and write a word such as "unfinished" otherwise.
    QString context, source, translation, type;
};

// Walks the XML once and returns the messages in file order. The checks inside are EXPECT, not
// ASSERT, because ASSERT can only be used in a function that returns void.
std::vector<CatalogueMessage> ReadCatalogue(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    std::vector<CatalogueMessage> messages;
    QXmlStreamReader xml(&file);
    // A context's name comes before its messages in the file, so the last name read holds for
    // every message up to the next one.
    QString context;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("message")) {
            // The entry starts with its context alone. The source and translation elements that
            // follow fill in the last entry.
            messages.push_back({context, {}, {}, {}});
        } else if (xml.name() == QLatin1String("source") && !messages.empty()) {
            // The check for an empty list keeps back() from being called before any message
            // element was seen.
            messages.back().source = xml.readElementText();
        } else if (xml.name() == QLatin1String("translation") && !messages.empty()) {
            // The attribute has to be read before the text, because readElementText() moves the
            // reader on to the end tag, which has no attributes.
            messages.back().type = xml.attributes().value(QLatin1String("type")).toString();
            messages.back().translation = xml.readElementText();
        }
    }
    // The loop also ends when the XML is malformed, so only this check tells a complete catalogue
    // from one that was cut short.
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return messages;
}

// The result is a set, so a translation may reorder or repeat placeholders: "%1 of %2" and "%2:
// %1" both give {%1, %2}. Dropping or adding one changes the set.
std::set<QString> Placeholders(const QString& text)
{
    static const QRegularExpression placeholder(QStringLiteral("%[1-9]"));
    std::set<QString> found;
    for (const QRegularExpressionMatch& m : placeholder.globalMatch(text))
        found.insert(m.captured());
    return found;
}

// Every text of the catalogue has a finished English translation, built into the program: without
// Japanese, keeping the placeholders and, on menu texts, an access key.
TEST(EnglishCatalogue, EveryTextHasItsEnglishTranslation)
{
    const std::vector<CatalogueMessage> messages = ReadCatalogue(QStringLiteral(KW_TS_FILE));
    // Without a lower bound, a catalogue read as empty would pass the loop below without a single
    // check.
    ASSERT_GT(messages.size(), 40u);
    QTranslator built;
    // The compiled catalogue is loaded from the program's resources and compared with the .ts
    // file, so a resource built from older texts shows up as a difference.
    ASSERT_TRUE(built.load(QStringLiteral(":/translations/kaleidoweaver_en.qm")));
    for (const CatalogueMessage& m : messages) {
        const std::string where = (m.context + " / " + m.source).toStdString();
        EXPECT_TRUE(m.type.isEmpty()) << where << ": " << m.type.toStdString();
        EXPECT_FALSE(m.translation.isEmpty()) << where;
        EXPECT_EQ(built.translate(m.context.toUtf8().constData(), m.source.toUtf8().constData()), m.translation)
            << where;
        EXPECT_FALSE(HasJapanese(m.translation)) << where;
        // A source without Japanese may read the same in English, so only a Japanese source must
        // differ from its translation.
        if (HasJapanese(m.source)) {
            EXPECT_NE(m.translation, m.source) << where;
        }
        EXPECT_EQ(Placeholders(m.translation), Placeholders(m.source)) << where;
        // Only the presence of an access key is compared, not its letter or place: "ﾌｧｲﾙ(&F)" and
        // "&File" both have one. A key that is lost fails, and so does one that is added.
        EXPECT_EQ(m.source.contains(QRegularExpression(QStringLiteral("&\\w"))),
                  m.translation.contains(QRegularExpression(QStringLiteral("&\\w"))))
            << where;
    }
}

// One English spelling, Qt's own (its dialogs say "Select Color"): American, in every text.
TEST(EnglishCatalogue, SpellsAsQtsOwnDialogsDo)
{
    // The word boundary stands only in front, so longer forms such as "colours" and "greyed" are
    // found too.
    static const QRegularExpression british(QStringLiteral("\\b(colour|grey|centre|behaviour|licence|dialogue)"),
                                            QRegularExpression::CaseInsensitiveOption);
    for (const CatalogueMessage& m : ReadCatalogue(QStringLiteral(KW_TS_FILE)))
        EXPECT_FALSE(m.translation.contains(british)) << m.translation.toStdString();
}

// The catalogue holds exactly the texts that the sources mark: lupdate, run over the same sources with
// the same options, finds no text missing from it and none too many.
TEST(EnglishCatalogue, HoldsEveryTextTheSourcesMark)
{
    QFile list(QStringLiteral(KW_LUPDATE_ARGUMENTS_FILE));
    ASSERT_TRUE(list.open(QIODevice::ReadOnly | QIODevice::Text));
    // The file holds one argument per line, so an argument with spaces stays whole. Empty parts
    // are skipped because a final newline would otherwise hand lupdate an empty argument.
    QStringList arguments = QString::fromUtf8(list.readAll()).split('\n', Qt::SkipEmptyParts);
    QTemporaryDir dir;
    // lupdate merges into a .ts file that already exists. Writing to a new file in an empty folder
    // makes the result depend on the sources alone.
    const QString fresh = dir.filePath(QStringLiteral("fresh_en.ts"));
    arguments << QStringLiteral("-ts") << fresh;
    QProcess lupdate;
    lupdate.start(QStringLiteral(KW_LUPDATE), arguments);
    // This is false both when the time runs out and when lupdate could not be started, and the
    // exit code is read only after it has held.
    ASSERT_TRUE(lupdate.waitForFinished(120'000));
    ASSERT_EQ(lupdate.exitCode(), 0) << lupdate.readAllStandardError().toStdString();

    // Texts are compared by context and source only, since the fresh file has no translations. The
    // same source in two contexts counts as two texts.
    const auto keys = [](const std::vector<CatalogueMessage>& messages) {
        std::set<std::pair<QString, QString>> found;
        for (const CatalogueMessage& m : messages)
            found.insert({m.context, m.source});
        return found;
    };
    const auto marked = keys(ReadCatalogue(fresh));
    const auto catalogue = keys(ReadCatalogue(QStringLiteral(KW_TS_FILE)));
    // The two sets are compared in both directions, so that each failure names the text and says
    // whether it is missing or left over.
    for (const auto& [context, source] : marked)
        EXPECT_TRUE(catalogue.count({context, source})) << "missing: " << (context + " / " + source).toStdString();
    for (const auto& [context, source] : catalogue)
        EXPECT_TRUE(marked.count({context, source}))
            << "no longer marked: " << (context + " / " + source).toStdString();
    // Texts that Qt translates itself (its dialogs' messages) stay out of the program's catalogue.
    for (const auto& [context, source] : marked)
        EXPECT_TRUE(context == QLatin1String("CoreTexts") || context.startsWith(QLatin1String("kw::")))
            << context.toStdString();
}

// ---- The window in English ----

class EnglishWindow : public testing::Test
{
protected:
    // A fixture's constructor cannot use ASSERT, so the folder is checked here. A failure skips
    // the test's body.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // Every text that a widget or an action of `root` shows.
    static std::vector<QString> ShownTexts(QWidget* root)
    {
        // findChildren() returns descendants only, so the root's own title and tooltip are put in
        // first. Empty texts may stay in the list, as they contain no Japanese.
        std::vector<QString> texts{root->windowTitle(), root->toolTip()};
        for (QWidget* widget : root->findChildren<QWidget*>()) {
            texts.push_back(widget->toolTip());
            texts.push_back(widget->windowTitle());
            if (auto* label = qobject_cast<QLabel*>(widget))
                texts.push_back(label->text());
            if (auto* button = qobject_cast<QAbstractButton*>(widget))
                texts.push_back(button->text());
            if (auto* group = qobject_cast<QGroupBox*>(widget))
                texts.push_back(group->title());
            if (auto* edit = qobject_cast<QLineEdit*>(widget))
                texts.push_back(edit->text());
            if (auto* menu = qobject_cast<QMenu*>(widget))
                texts.push_back(menu->title());
        }
        // Actions are not widgets, so the loop above does not meet them and they need a search of
        // their own.
        for (QAction* action : root->findChildren<QAction*>()) {
            texts.push_back(action->text());
            texts.push_back(action->toolTip());
            texts.push_back(action->statusTip());
        }
        return texts;
    }

    // The order of these members matters: m_programDirectory is initialised from this folder's
    // path and must be destroyed before it.
    QTemporaryDir m_dir;
    test::ScopedProgramDirectory m_programDirectory{m_dir.path()};
    test::FakeDialogs dialogs;
};

// Collects the texts of both windows, then runs commands against the fake dialogs and checks what
// those recorded. The command order fixes the indexes used below: messages[0] is the failed load,
// [1] the settings file and [2] the exception.
TEST_F(EnglishWindow, ShowsNoJapaneseText)
{
    const ScopedLanguage english(kEnglish);
    TfrmMain w(&dialogs, {});
    TAboutBox about(&w);
    w.resize(900, 600);
    w.FormActivate();
    std::vector<QString> texts = ShownTexts(&w);
    const std::vector<QString> aboutTexts = ShownTexts(&about);
    texts.insert(texts.end(), aboutTexts.begin(), aboutTexts.end());
    EXPECT_GT(texts.size(), 40u);
    for (const QString& text : texts)
        EXPECT_FALSE(HasJapanese(text)) << text.toStdString();
    EXPECT_EQ(w.mnuFileEnd->text(), QStringLiteral("E&xit"));
    EXPECT_EQ(about.windowTitle(), QStringLiteral("About"));

    // The boxes and dialogs the commands show: save options, a failed load, the open and save dialogs'
    // filters, a settings file that cannot be written.
    dialogs.inputAnswers.push_back(std::nullopt);
    w.mnuFileSaveOptClick();
    // The file exists and has contents, so that the load fails for its extension, not as an
    // unreadable or empty file, which have reasons of their own.
    const QString notAPicture = m_dir.filePath(QStringLiteral("notes.txt"));
    QFile notes(notAPicture);
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("not a picture");
    notes.close();
    dialogs.openAnswers.push_back(notAPicture);
    w.mnuFileOpenClick();
    // The folder "missing" is never created, so writing the file must fail.
    w.SaveSettings(m_dir.filePath(QStringLiteral("missing/Kaleidoweaver.bak")).toStdString());
    // An exception thrown inside Guarded() is expected to come out as a message, the third one.
    w.Guarded([] {
        throw ESPIInvalidAPI(CoreTexts::FillPlaceholders(CoreTexts::kPluginApiMissing, {"IsSupported", "x.spi"}));
    });

    // These are ASSERT because the lines below index into the lists.
    ASSERT_EQ(dialogs.inputs.size(), 1u);
    ASSERT_EQ(dialogs.openFilters.size(), 1u);
    ASSERT_EQ(dialogs.messages.size(), 3u);
    std::vector<QString> asked{dialogs.inputs[0].caption, dialogs.inputs[0].prompt, dialogs.openFilters[0]};
    for (const test::ShownMessage& m : dialogs.messages) {
        asked.push_back(m.caption);
        asked.push_back(m.text);
    }
    for (const QString& text : asked)
        EXPECT_FALSE(HasJapanese(text)) << text.toStdString();
    EXPECT_EQ(dialogs.messages[0].caption, QStringLiteral("Warning"));
    EXPECT_EQ(
        dialogs.messages[0].text,
        QStringLiteral("This picture file's format cannot be handled by the program.\r\nNo plug-in reads .txt files"));
    EXPECT_EQ(dialogs.messages[1].caption, QStringLiteral("Error"));
    // Only the beginning is compared, because the temporary path that follows differs from run to
    // run.
    EXPECT_TRUE(dialogs.messages[1].text.startsWith(QStringLiteral("Settings file save error\r\nCannot write to ")))
        << dialogs.messages[1].text.toStdString();
    EXPECT_EQ(dialogs.messages[2].text,
              QStringLiteral("IsSupported is a Susie plug-in API that [x.spi] does not provide."));
}

// The reason under the warning of a failed load, for each kind, in English with its parts in place.
TEST_F(EnglishWindow, LoadReasonsAreWordedForEachKind)
{
    struct Case
    {
        LoadFailure failure;
        QString english;
    };
    using K = LoadFailureKind;
    // The parts go in by position, which need not be the order in the sentence: TooLarge lists the
    // available memory last, yet its text names it before the pixels. Damaged and OutOfMemory each
    // have two wordings, one with parts and one without.
    const Case cases[] = {
        {{K::Unreadable, {"Permission denied"}, ""}, QStringLiteral("The file cannot be read (Permission denied)")},
        {{K::EmptyFile, {}, ""}, QStringLiteral("The file is empty")},
        {{K::NoExtension, {}, ""}, QStringLiteral("The file name has no extension, so its format is unknown")},
        {{K::NoReader, {".ico"}, ""}, QStringLiteral("No plug-in reads .ico files")},
        {{K::NotThisFormat, {"JPEG"}, ""}, QStringLiteral("The file is not a JPEG file")},
        {{K::Damaged, {}, ""}, QStringLiteral("The file is damaged or ends before the picture does")},
        {{K::Damaged, {"Bogus marker length"}, ""}, QStringLiteral("The file is damaged (Bogus marker length)")},
        {{K::TooLarge, {"63.9 GiB", "131000", "131000", "20.3 GiB"}, ""},
         QStringLiteral("The picture needs 63.9 GiB of memory; 20.3 GiB is available (131000 x 131000 pixels)")},
        {{K::OutOfMemory, {}, ""}, QStringLiteral("Memory ran out while the picture was read")},
        {{K::OutOfMemory, {"48 bytes", "3", "2", "1.0 GiB"}, ""},
         QStringLiteral("Memory ran out while the picture was read (it needed more than the 48 bytes estimated for 3 x "
                        "2 pixels; 1.0 GiB is available)")},
        {{K::PluginCrashed, {"x.spi"}, ""}, QStringLiteral("The plug-in x.spi crashed")},
        {{K::PluginTimedOut, {"x.spi"}, ""}, QStringLiteral("The plug-in x.spi did not answer in time")},
        {{K::NotDecoded, {}, ""}, QStringLiteral("No plug-in could read the file")},
        {{K::Other, {}, "Something the reader said"}, QStringLiteral("Something the reader said")},
    };
    const ScopedLanguage english(kEnglish);
    for (const Case& c : cases)
        EXPECT_EQ(LoadReasons::Text(c.failure), c.english);
    EXPECT_EQ(LoadReasons::DamagedWarning(),
              QStringLiteral("This picture file is damaged. What could be read is shown."));
}

// The core's composed texts: the known parts in English, the system's reasons and the paths as they
// were; under the Japanese texts nothing changes.
TEST_F(EnglishWindow, CoreTextsAreTranslatedWhereTheWindowShowsThem)
{
    const std::string missing = m_dir.filePath(QStringLiteral("missing")).toStdString();
    const TABitmap picture(2, 2);
    std::string bmpError, jpegError, settingsError;
    // The save has to fail, since the error text it leaves is the input of the cases below.
    ASSERT_FALSE(SaveResultPicture(missing + "/result.bmp", picture, 75, &bmpError));
    ASSERT_FALSE(SaveResultPicture(missing + "/result.jpg", picture, 75, &jpegError));
    // The "%1" in the file name checks that a path is inserted as it stands and not taken for a
    // placeholder to fill.
    ASSERT_FALSE(SaveSettingsFile(missing + "/%1 settings.bak", Settings{}, &settingsError));
    // Takes everything after the first parenthesis, including the closing one, so the expected
    // text below adds only the opening one.
    const std::string settingsReason = settingsError.substr(settingsError.find('(') + 1);
    // No known core text, so it must come back unchanged even in English.
    const std::string otherText = "Susie Plugins could not decode";
    const std::string filter = PictureFormatRegistry::Instance().OpenDialogFilter();

    struct Case
    {
        std::string core;
        QString english;
    };
    const Case cases[] = {
        {bmpError, QStringLiteral("BMP save error\r\nCannot write to ") + QString::fromStdString(missing) +
                       QStringLiteral("/result.bmp (No such file or directory)")},
        {jpegError, QStringLiteral("JPEG save error\r\nCannot write to ") + QString::fromStdString(missing) +
                        QStringLiteral("/result.jpg (No such file or directory)")},
        {settingsError, QStringLiteral("Settings file save error\r\nCannot write to ") +
                            QString::fromStdString(missing) + QStringLiteral("/%1 settings.bak (") +
                            QString::fromStdString(settingsReason)},
        {CoreTexts::FillPlaceholders(CoreTexts::kPluginNotLoaded, {"/p/a b.spi"}),
         QStringLiteral("/p/a b.spi: the Susie plug-in could not be loaded")},
        {CoreTexts::kSecondCollection, QStringLiteral("Only one TSPIs can be created")},
        {otherText, QString::fromStdString(otherText)},
    };
    {
        // The inner block ends the English scope, so the same cases run again below under Japanese
        // and must come back as they were.
        const ScopedLanguage english(kEnglish);
        for (const Case& c : cases)
            EXPECT_EQ(TranslateCoreText(c.core), c.english) << c.core;
        const QString englishFilter = TranslateOpenFilter(filter);
        EXPECT_FALSE(HasJapanese(englishFilter)) << englishFilter.toStdString();
        EXPECT_TRUE(englishFilter.startsWith(QStringLiteral("All files (*.")));
        EXPECT_TRUE(englishFilter.contains(QStringLiteral("|BMP (*.bmp)|*.bmp")));
        // The '|' separates labels from patterns, so an equal count means that translating the
        // labels neither lost nor added an entry.
        EXPECT_EQ(englishFilter.count('|'), QString::fromStdString(filter).count('|'));
    }
    for (const Case& c : cases)
        EXPECT_EQ(TranslateCoreText(c.core), QString::fromStdString(c.core)) << c.core;
    EXPECT_EQ(TranslateOpenFilter(filter), QString::fromStdString(filter));
}

} // namespace
} // namespace kw
