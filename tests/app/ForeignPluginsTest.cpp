// SPDX-License-Identifier: GPL-3.0-or-later
// The window with plug-ins it did not ship in the program's folder: one that crashes or hangs runs in a helper
// process, so that its failure is a failed attempt of that plug-in. The window opens the picture through the next
// plug-in, or warns as for any unreadable file, and lives on. One that prints opens the picture itself.
#include "app/Dialogs.h"
#include "app/FormControls.h"
#include "app/MainUnit.h"
#include "files/PictureFiles.h"
#include "spi/HelperCommand.h"
#include "spi/HelperLibrary.h"
#include "spi/PluginFiles.h"
#include "support/PluginCrash.h"

#include "FakeDialogs.h"
#include "spi/SpiTestSupport.h"
#include "support/BmpBuilder.h"
#include "support/ScopedEnvironment.h"
#include "support/ScopedProgramDirectory.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <tuple>

namespace kw {
namespace {

using test::FixtureRecord;
using test::ScopedOwnFolders;

const QString kLongWarning = QStringLiteral("この画像ファイルは内部処理の都合で対応できないフォーマットです。");
const QString kShortWarning = QStringLiteral("この画像ファイルは対応できないフォーマットです。");

std::optional<std::string> EnvironmentValue(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

// The test plug-in's picture that every test opens (4 x 3, 24 bits).
const FixtureRecord kRecord{.width = 4, .height = 3};

// The dialogs of FakeDialogs, whose open dialog first runs `whileOpen` (the plug-ins' previews are on then).
class PreviewingDialogs : public test::FakeDialogs
{
public:
    bool OpenPicture(QWidget* parent, const QString& filter, QString* fileName) override
    {
        if (whileOpen)
            whileOpen(parent, filter);
        return FakeDialogs::OpenPicture(parent, filter, fileName);
    }

    std::function<void(QWidget*, const QString&)> whileOpen;
};

// The window's plug-ins come from a folder of the test's own that the seam makes the program's folder;
// no folder is added to the program's own, so only marked plug-ins there run in process. The Susie
// folder is none (a Wine prefix without registry) unless a test names the tests' prefix again.
class WindowPlugins : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QDir(m_dir.path()).mkpath("program"));
        ASSERT_TRUE(QDir(m_dir.path()).mkpath("pictures"));
        PictureFormatRegistry::Instance().Reset();
    }
    void TearDown() override { PictureFormatRegistry::Instance().Reset(); }

    std::string Program() const { return m_dir.filePath("program").toStdString(); }

    // Copies test plug-in `fixture` (a file of the fixture folder) into the program's folder as `name`.
    std::string AddPlugin(const std::string& fixture, const std::string& name) const
    {
        const std::string path = Program() + "/" + name;
        std::filesystem::copy_file(std::string(KW_SPI_FIXTURE_DIR) + "/" + fixture, path);
        return path;
    }

    QString FxPicture(const QString& name) const
    {
        const QString path = m_dir.filePath("pictures/" + name);
        test::WriteFile(path.toStdString(), test::RecordBytes(kRecord));
        return path;
    }

    QString BmpPicture(const QString& name, int width, int height) const
    {
        TABitmap picture(width, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                picture.SetPixel(x, y, static_cast<std::uint32_t>((x * 7) << 16 | (y * 5) << 8 | ((x + y) & 0xFF)));
        const QString path = m_dir.filePath("pictures/" + name);
        std::string error;
        EXPECT_TRUE(SaveBmpFile(path.toStdString(), picture, &error)) << error;
        return path;
    }

    // A window past its first activation, with the given command line.
    std::unique_ptr<TfrmMain> Window(const std::vector<std::string>& arguments = {})
    {
        auto w = std::make_unique<TfrmMain>(&dialogs, arguments);
        w->resize(900, 600);
        w->FormActivate();
        return w;
    }

    void Open(TfrmMain& w, const QString& path)
    {
        dialogs.openAnswers.push_back(path);
        w.mnuFileOpenClick();
    }

    // The window shows the test plug-in's picture: the source as the plug-in decodes it, and its result.
    static void ExpectFixturePictureShown(const TfrmMain& w, const QString& path, int composedBefore)
    {
        EXPECT_EQ(w.FileName, path.toStdString());
        EXPECT_FALSE(w.NoImage);
        EXPECT_TRUE(test::SamePixels(w.SrcBitmap, test::Pixels(test::ExpectedPicture(kRecord))));
        EXPECT_GT(w.ComposeCount(), composedBefore);
        EXPECT_FALSE(w.DstBitmap.Empty());
        EXPECT_TRUE(w.paintboxSrc->isVisibleTo(&w));
        EXPECT_TRUE(w.paintboxDst->isVisibleTo(&w));
    }

    QTemporaryDir m_dir;
    const test::ScopedProgramDirectory m_programDirectory{m_dir.filePath("program")};
    const test::ScopedSpiApplicationDirectory m_applicationDirectory{m_dir.filePath("program").toStdString()};
    const ScopedOwnFolders m_own{{}};
    const test::ScopedEnvironment m_allOut{"KALEIDOWEAVER_PLUGINS_OUT_OF_PROCESS", std::nullopt};
    // The default time limit, unless a case of a misbehaving plug-in sets one (see MisbehavingPlugin).
    const test::ScopedEnvironment m_limit{"KALEIDOWEAVER_PLUGIN_TIMEOUT", std::nullopt};
    const test::ScopedEnvironment m_config{"XDG_CONFIG_HOME", m_dir.filePath("config").toStdString()};
    // The tests' Wine prefix as CTest names it, before the guard below replaces it.
    const std::optional<std::string> m_testsWinePrefix = EnvironmentValue("WINEPREFIX");
    const test::ScopedEnvironment m_wine{"WINEPREFIX", m_dir.filePath("wine").toStdString()};
    PreviewingDialogs dialogs;
};

struct Misbehaviour
{
    const char* fixture;
    const char* reason; // in the message on standard error
    const char* limit;  // the time limit of the case (seconds), for a plug-in that never answers; else none
    QString shown;      // the reason under the warning when no other plug-in reads the file
};

const Misbehaviour kMisbehaviours[] = {
    {"crash", test::kPluginCrashReason, nullptr, QStringLiteral("プラグイン 1-crash.spi が異常終了しました")},
    {"hang", "no answer within the time limit", "0.5",
     QStringLiteral("プラグイン 1-hang.spi が時間内に応答しませんでした")},
};

// A test of a misbehaving plug-in in the program's folder, beside the program's own (which runs in process).
class MisbehavingPlugin : public WindowPlugins
{
protected:
    // Copies the misbehaving plug-in into the program's folder, later in its order than any other (the first tried
    // for its extension). A case's short time limit then reaches its picture calls alone: its texts are asked and
    // cached first under the usual limit, so that no window's search starts its helper under the short one.
    std::string AddMisbehaving(const Misbehaviour& plugin) const
    {
        const std::string path =
            AddPlugin(std::string(plugin.fixture) + ".spi", std::string("1-") + plugin.fixture + ".spi");
        if (plugin.limit) {
            EXPECT_NE(HelperLibrary::Open(path, HelperKind::Native), nullptr) << path;
            m_limit.Set(plugin.limit);
        }
        return path;
    }
};

// How the user opens a file, and the warning that way gives for one that does not load.
enum class OpenBy
{
    OpenDialog,
    Drop,
    CommandLine, // read once, by a new window
};

struct OpenWay
{
    const char* name;
    OpenBy by;
    QString warning;
};

const OpenWay kOpenWays[] = {
    {"OpenDialog", OpenBy::OpenDialog, kLongWarning},
    {"Drop", OpenBy::Drop, kShortWarning},
    {"CommandLine", OpenBy::CommandLine, kLongWarning},
};

class MisbehavingPlugins : public MisbehavingPlugin,
                           public testing::WithParamInterface<std::tuple<Misbehaviour, OpenWay>>
{
protected:
    const Misbehaviour& Plugin() const { return std::get<0>(GetParam()); }
    const OpenWay& Way() const { return std::get<1>(GetParam()); }
    bool ByCommandLine() const { return Way().by == OpenBy::CommandLine; }

    // Opens `path` the case's way: in `w`, or, by the command line, in a new window put in `w`. Answers what
    // went to standard error meanwhile.
    std::string OpenTheWay(std::unique_ptr<TfrmMain>& w, const QString& path)
    {
        testing::internal::CaptureStderr();
        switch (Way().by) {
        case OpenBy::OpenDialog:
            Open(*w, path);
            break;
        case OpenBy::Drop:
            w->WMDropFiles({path.toStdString()});
            break;
        case OpenBy::CommandLine:
            w = Window({path.toStdString()});
            break;
        }
        return testing::internal::GetCapturedStderr();
    }

    void ExpectFailedAttempt(const std::string& errors, const std::string& plugin) const
    {
        EXPECT_NE(errors.find("kaleidoweaver: " + std::filesystem::canonical(plugin).native() + ": "),
                  std::string::npos)
            << errors;
        EXPECT_NE(errors.find(Plugin().reason), std::string::npos) << errors;
    }
};

// The misbehaving plug-in is tried first and fails; the picture opens through the program's plug-in, and
// the window goes on working (a crash in the window's process would have ended the test).
TEST_P(MisbehavingPlugins, TheNextPluginOpensThePictureAndTheWindowLivesOn)
{
    const std::string picture = AddPlugin("picture.spi", "0-picture.spi");
    const std::string foreign = AddMisbehaving(Plugin());
    const QString path = FxPicture("a.fx");

    std::unique_ptr<TfrmMain> w = ByCommandLine() ? nullptr : Window();
    const std::string errors = OpenTheWay(w, path);
    ASSERT_EQ(w->SPIs1->Count(), 2);
    EXPECT_TRUE(RunsInProcess(picture)) << "marked, in the program's folder";
    EXPECT_FALSE(RunsInProcess(foreign)) << "foreign: in a helper";
    ExpectFailedAttempt(errors, foreign);
    ExpectFixturePictureShown(*w, path, 0);
    EXPECT_TRUE(dialogs.messages.empty());

    // The window works on with the picture: a new axis composes again.
    const int composed = w->ComposeCount();
    w->trbHorizon->SetPosition(2);
    EXPECT_EQ(w->ComposeCount(), composed + 1);
    EXPECT_EQ(w->DstBitmap.Width(), 4);
}

// With no other plug-in for the extension the file does not open: the usual warning with the reason,
// and the window keeps the picture it showed, its result and the use of its controls (a window of the
// command line starts with none).
TEST_P(MisbehavingPlugins, AloneItFailsTheOpenWithTheWarningAndTheWindowKeepsItsPicture)
{
    const std::string foreign = AddMisbehaving(Plugin());
    const QString path = FxPicture("a.fx");

    std::unique_ptr<TfrmMain> w;
    TABitmap source, result;
    int composed = 0;
    if (!ByCommandLine()) {
        w = Window();
        Open(*w, BmpPicture("good.bmp", 20, 10));
        ASSERT_FALSE(w->NoImage);
        ASSERT_TRUE(dialogs.messages.empty());
        source = w->SrcBitmap;
        result = w->DstBitmap;
        composed = w->ComposeCount();
    }
    const std::string errors = OpenTheWay(w, path);
    ExpectFailedAttempt(errors, foreign);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].caption, QStringLiteral("警告"));
    EXPECT_EQ(dialogs.messages[0].text, Way().warning + "\r\n" + Plugin().shown);
    EXPECT_EQ(dialogs.messages[0].icon, MessageIcon::Warning);
    EXPECT_EQ(w->NoImage, ByCommandLine());
    EXPECT_TRUE(w->paintboxSrc->isVisibleTo(w.get()));
    EXPECT_EQ(w->SrcBitmap.Empty(), ByCommandLine());
    EXPECT_TRUE(test::SamePixels(w->SrcBitmap, source));
    EXPECT_TRUE(test::SamePixels(w->DstBitmap, result));
    EXPECT_EQ(w->ComposeCount(), composed);
}

std::string CaseName(const testing::TestParamInfo<std::tuple<Misbehaviour, OpenWay>>& p)
{
    return std::string(std::get<0>(p.param).fixture) + "_" + std::get<1>(p.param).name;
}

INSTANTIATE_TEST_SUITE_P(Window, MisbehavingPlugins,
                         testing::Combine(testing::ValuesIn(kMisbehaviours), testing::ValuesIn(kOpenWays)), CaseName);

// The window paints before it searches the plug-ins, and says that it searches; a picture named on the
// command line waits for the search and opens through the plug-in found (never "no plug-in reads").
TEST_F(WindowPlugins, TheWindowPaintsBeforeThePluginSearchAndTheCommandLineWaitsForIt)
{
    AddPlugin("picture.spi", "0-picture.spi"); // a foreign one: its search starts its helper
    const QString path = FxPicture("a.fx");
    auto w = std::make_unique<TfrmMain>(&dialogs, std::vector<std::string>{path.toStdString()});
    w->resize(900, 600);
    EXPECT_EQ(w->SPIs1->Count(), 0) << "nothing is searched while the window is made";
    // What the window and its status panel held when they painted.
    struct PaintWatch : QObject
    {
        TfrmMain* window = nullptr;
        std::optional<int> pluginsAtFirstPaint;
        QStringList statusTexts;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() != QEvent::Paint)
                return false;
            if (watched == window && !pluginsAtFirstPaint)
                pluginsAtFirstPaint = window->SPIs1->Count();
            if (watched == window->StatusPanel0)
                statusTexts << window->StatusPanel0->text();
            return false;
        }
    } watch;
    watch.window = w.get();
    w->installEventFilter(&watch);
    w->StatusPanel0->installEventFilter(&watch);
    w->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->NoImage; }, 30'000)) << "the command line's picture opened";
    ASSERT_TRUE(watch.pluginsAtFirstPaint.has_value());
    EXPECT_EQ(*watch.pluginsAtFirstPaint, 0) << "the first paint came before the search";
    EXPECT_TRUE(watch.statusTexts.contains(QStringLiteral("プラグイン検索中...")))
        << watch.statusTexts.join('|').toStdString();
    EXPECT_EQ(w->SPIs1->Count(), 1);
    ExpectFixturePictureShown(*w, path, 0);
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_TRUE(w->StatusPanel0->text().isEmpty());
    w->removeEventFilter(&watch);
    w->StatusPanel0->removeEventFilter(&watch);
    w->close();
}

// A picture dropped while the search runs (a plug-in that hangs while it loads holds the search for its time
// limit) waits for the search's end and opens through the plug-in found after the hanging one.
TEST_F(WindowPlugins, ADropDuringThePluginSearchWaitsForIt)
{
    AddPlugin("hangloading.spi", "0-hangloading.spi");
    AddPlugin("picture.spi", "1-picture.spi");
    m_limit.Set("0.5");
    const QString path = FxPicture("a.fx");
    auto w = std::make_unique<TfrmMain>(&dialogs, std::vector<std::string>{});
    w->resize(900, 600);
    // Once the status panel shows the search, a drop is delivered among the events the search lets run.
    struct SearchWatch : QObject
    {
        TfrmMain* window = nullptr;
        QString path;
        std::optional<QString> statusAtTheDrop;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint && !statusAtTheDrop &&
                window->StatusPanel0->text() == QStringLiteral("プラグイン検索中...")) {
                statusAtTheDrop = QString();
                QTimer::singleShot(0, window, [this] {
                    statusAtTheDrop = window->StatusPanel0->text();
                    window->WMDropFiles({path.toStdString()});
                });
            }
            return false;
        }
    } watch;
    watch.window = w.get();
    watch.path = path;
    w->StatusPanel0->installEventFilter(&watch);
    testing::internal::CaptureStderr();
    w->show();
    const bool ended = QTest::qWaitFor([&] { return !w->NoImage || !dialogs.messages.empty(); }, 30'000);
    const std::string errors = testing::internal::GetCapturedStderr();
    w->StatusPanel0->removeEventFilter(&watch);
    ASSERT_TRUE(ended) << errors;
    EXPECT_TRUE(dialogs.messages.empty()) << dialogs.messages.front().text.toStdString();
    ASSERT_TRUE(watch.statusAtTheDrop.has_value());
    EXPECT_EQ(*watch.statusAtTheDrop, QStringLiteral("プラグイン検索中...")) << "dropped during the search";
    EXPECT_NE(errors.find("did not load within the time limit"), std::string::npos) << errors;
    EXPECT_EQ(w->SPIs1->Count(), 1);
    ExpectFixturePictureShown(*w, path, 0);
    w->close();
}

// While a plug-in works in its helper, Escape stops the call (the load ends without a warning, the window
// keeps its picture), other input waits (a shortcut pressed meanwhile runs after the load, once), and a
// close request takes effect once the load has ended.
class WhileAPluginWorks : public MisbehavingPlugin
{
protected:
    void SetUp() override
    {
        MisbehavingPlugin::SetUp();
        AddMisbehaving(kMisbehaviours[1]); // the plug-in that never answers, under the usual time limit
        m_limit.Set(std::nullopt);
        m_fx = FxPicture("a.fx");
        m_w = Window();
        m_w->show();
        QApplication::setActiveWindow(m_w.get());
        Open(*m_w, BmpPicture("good.bmp", 20, 10));
        ASSERT_FALSE(m_w->NoImage);
        m_source = m_w->SrcBitmap;
    }

    // Opens the picture that the hanging plug-in takes, `during` running 0.3 s into its call.
    std::string OpenWhileItHangs(const std::function<void()>& during)
    {
        QTimer::singleShot(300, m_w.get(), during);
        testing::internal::CaptureStderr();
        Open(*m_w, m_fx);
        return testing::internal::GetCapturedStderr();
    }

    void ExpectTheEarlierPictureKept() const
    {
        EXPECT_FALSE(m_w->NoImage);
        EXPECT_TRUE(test::SamePixels(m_w->SrcBitmap, m_source));
        EXPECT_TRUE(m_w->StatusPanel0->text().isEmpty());
        EXPECT_EQ(m_w->cursor().shape(), Qt::ArrowCursor);
    }

    QString m_fx;
    std::unique_ptr<TfrmMain> m_w;
    TABitmap m_source;
};

TEST_F(WhileAPluginWorks, EscapeStopsTheCallAndOtherInputWaits)
{
    std::size_t savesDuringTheCall = 99;
    const std::string errors = OpenWhileItHangs([&] {
        QTest::keyClick(m_w->windowHandle(), Qt::Key_S, Qt::ControlModifier); // waits for the call's end
        QApplication::processEvents();
        savesDuringTheCall = dialogs.saveSettings.size();
        QTest::keyClick(m_w->windowHandle(), Qt::Key_Escape);
    });
    EXPECT_EQ(savesDuringTheCall, 0u) << "no save dialog in the middle of the plug-in's call";
    EXPECT_EQ(errors.find("no answer within the time limit"), std::string::npos) << errors;
    EXPECT_TRUE(dialogs.messages.empty()) << "a load the user stopped ends without a warning";
    ExpectTheEarlierPictureKept();
    QApplication::processEvents();
    EXPECT_EQ(dialogs.saveSettings.size(), 1u) << "the shortcut pressed meanwhile ran once, afterwards";
}

TEST_F(WhileAPluginWorks, ACloseStopsTheCallAndTakesEffectAfterTheLoad)
{
    bool stillShownAfterTheRequest = false;
    const std::string errors = OpenWhileItHangs([&] {
        m_w->close();
        stillShownAfterTheRequest = m_w->isVisible();
    });
    EXPECT_TRUE(stillShownAfterTheRequest) << "the close waits for the load sequence";
    EXPECT_EQ(errors.find("no answer within the time limit"), std::string::npos) << errors;
    EXPECT_TRUE(dialogs.messages.empty());
    ExpectTheEarlierPictureKept();
    EXPECT_FALSE(m_w->isVisible()) << "closed once the load ended";
    EXPECT_TRUE(QFile::exists(m_dir.filePath("program/Kaleidoweaver.bak"))) << "the close query saved the settings";
}

// The open dialog previews the selected file with the plug-ins' previews: the misbehaving plug-in fails
// there too, the preview comes from the next one, and the window keeps what it shows.
class MisbehavingPreview : public MisbehavingPlugin, public testing::WithParamInterface<Misbehaviour>
{
};

TEST_P(MisbehavingPreview, FailsOnlyThePreviewAttemptAndTheWindowKeepsItsPicture)
{
    AddPlugin("picture.spi", "0-picture.spi");
    const std::string foreign = AddMisbehaving(GetParam());
    const QString fx = FxPicture("a.fx");

    std::unique_ptr<TfrmMain> w = Window();
    const QString bmp = BmpPicture("good.bmp", 20, 10);
    Open(*w, bmp);
    ASSERT_FALSE(w->NoImage);
    const TABitmap source = w->SrcBitmap;
    const TABitmap result = w->DstBitmap;
    const int composed = w->ComposeCount();

    std::string errors;
    QPixmap previewed;
    QString sizeText;
    dialogs.whileOpen = [&](QWidget* parent, const QString& filter) {
        ASSERT_TRUE(w->SPIs1->GraphicPreview()) << "the dialog's previews take the plug-ins' preview pictures";
        const std::unique_ptr<QFileDialog> dialog = MakeOpenPictureDialog(parent, filter);
        dialog->setDirectory(QFileInfo(fx).absolutePath());
        testing::internal::CaptureStderr();
        // What the dialog does when the user selects the file.
        Q_EMIT dialog->currentChanged(fx);
        errors = testing::internal::GetCapturedStderr();
        for (const QLabel* label : dialog->findChildren<QLabel*>()) {
            if (label->minimumSize() == QSize(160, 160) && label->maximumSize() == QSize(160, 160))
                previewed = label->pixmap();
            if (label->text().contains(" x "))
                sizeText = label->text();
        }
    };
    dialogs.openAnswers.push_back(std::nullopt); // then the user cancels
    w->mnuFileOpenClick();

    EXPECT_NE(errors.find("kaleidoweaver: " + std::filesystem::canonical(foreign).native() + ": "), std::string::npos)
        << errors;
    EXPECT_NE(errors.find(GetParam().reason), std::string::npos) << errors;
    // The test plug-in's preview is one red pixel, told apart from its picture.
    ASSERT_FALSE(previewed.isNull()) << "the next plug-in gave the preview";
    EXPECT_EQ(previewed.toImage().pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(sizeText, "1 x 1");
    EXPECT_FALSE(w->SPIs1->GraphicPreview());
    EXPECT_EQ(w->FileName, bmp.toStdString());
    EXPECT_FALSE(w->NoImage);
    EXPECT_TRUE(test::SamePixels(w->SrcBitmap, source));
    EXPECT_TRUE(test::SamePixels(w->DstBitmap, result));
    EXPECT_EQ(w->ComposeCount(), composed);
    EXPECT_TRUE(dialogs.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(Window, MisbehavingPreview, testing::ValuesIn(kMisbehaviours),
                         [](const testing::TestParamInfo<Misbehaviour>& p) { return std::string(p.param.fixture); });

// A foreign plug-in that prints opens the picture as any other: its lines reach standard error, marked with its
// name, and the window shows no warning.
TEST_F(WindowPlugins, APluginThatPrintsOpensThePicture)
{
    const std::string chatty = AddPlugin("print.spi", "chatty.spi");
    const QString path = FxPicture("a.fx");
    std::unique_ptr<TfrmMain> w = Window();
    EXPECT_FALSE(RunsInProcess(chatty));
    testing::internal::CaptureStderr();
    Open(*w, path);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("[chatty.spi] Fixture plug-in in GetPicture\n"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("kaleidoweaver: "), std::string::npos) << errors;
    EXPECT_TRUE(dialogs.messages.empty());
    ExpectFixturePictureShown(*w, path, 0);
}

// A Windows plug-in in the program's folder runs under Wine in its helper and opens the picture. The
// tests' Wine prefix stays in place (its Susie folder may hold the same plug-in; the copy here comes later
// in the collection and is tried first).
TEST_F(WindowPlugins, AWindowsPluginInTheProgramsFolderOpensThePicture)
{
    const std::string windowsPicture = std::string(KW_SPI_FIXTURE_DIR) + "/windows/picture.sph";
    if (HelperCommandFor(HelperKind::Windows64).program.empty())
        GTEST_SKIP() << "skipped: Wine or the Windows helper is not installed";
    if (!std::filesystem::exists(windowsPicture))
        GTEST_SKIP() << "skipped: no MinGW compiler built the Windows test plug-ins";
    // Never the user's own prefix: only the one made for the tests.
    if (!m_testsWinePrefix)
        GTEST_SKIP() << "skipped: no Wine prefix of the tests' own (CTest names it in WINEPREFIX)";
    m_wine.Set(m_testsWinePrefix);

    const std::string copy = AddPlugin("windows/picture.sph", "0-picture.sph");
    const QString path = FxPicture("a.fx");
    std::unique_ptr<TfrmMain> w = Window();
    Open(*w, path); // the window's first load searches the plug-ins
    EXPECT_NE(w->SPIs1->IndexOfFileName(std::filesystem::canonical(copy).native()), -1);
    EXPECT_FALSE(RunsInProcess(copy));
    EXPECT_TRUE(dialogs.messages.empty());
    ExpectFixturePictureShown(*w, path, 0);
}

} // namespace
} // namespace kw
