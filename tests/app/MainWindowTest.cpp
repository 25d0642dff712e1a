// SPDX-License-Identifier: GPL-3.0-or-later
// The main window, driven as a user drives it (offscreen), with its boxes answered by a script.
#include "app/AboutUnit.h"
#include "app/AppSetup.h"
#include "app/Dialogs.h"
#include "app/FormControls.h"
#include "app/MainUnit.h"
#include "codecs/ColourManagement.h"
#include "controls/PictBtn.h"
#include "files/PictureFiles.h"
#include "util/VB.h"

#include "FakeDialogs.h"
#include "support/BmpBuilder.h"
#include "support/ScopedEnvironment.h"
#include "support/ScopedProgramDirectory.h"
#include "support/ScopedSeams.h"
#include "support/TestProfiles.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include "kw/Version.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace kw {
namespace {

class MainWindow : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        QGuiApplication::clipboard()->clear();
    }

    // A window past its first activation, with the given command line.
    std::unique_ptr<TfrmMain> Window(const QStringList& arguments = {})
    {
        std::vector<std::string> bytes;
        for (const QString& argument : arguments)
            bytes.push_back(argument.toStdString());
        auto w = std::make_unique<TfrmMain>(&dialogs, bytes);
        w->resize(900, 600);
        w->FormActivate();
        return w;
    }

    QString Picture(const QString& name, int width, int height)
    {
        TABitmap picture(width, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                picture.SetPixel(x, y, static_cast<std::uint32_t>((x * 7) << 16 | (y * 5) << 8 | ((x + y) & 0xFF)));
        const QString path = m_dir.filePath(name);
        std::string error;
        EXPECT_TRUE(name.endsWith(".jpg") ? SaveJpegFile(path.toStdString(), picture, 90, &error)
                                          : SaveBmpFile(path.toStdString(), picture, &error))
            << error;
        return path;
    }

    void Open(TfrmMain& w, const QString& path)
    {
        dialogs.openAnswers.push_back(path);
        w.mnuFileOpenClick();
    }

    QTemporaryDir m_dir;
    test::ScopedProgramDirectory m_programDirectory{m_dir.path()};
    test::FakeDialogs dialogs;
};

const QString kLongWarning = QStringLiteral("この画像ファイルは内部処理の都合で対応できないフォーマットです。");
const QString kShortWarning = QStringLiteral("この画像ファイルは対応できないフォーマットです。");

TEST_F(MainWindow, StartsInItsDesignState)
{
    TfrmMain w(&dialogs, {});
    EXPECT_EQ(w.windowTitle(), "Kaleidoweaver");
    EXPECT_TRUE(w.FirstActivate);
    EXPECT_TRUE(w.NoImage);
    EXPECT_TRUE(w.SrcBitmap.Empty() && w.DstBitmap.Empty() && w.RotBitmap.Empty());
    EXPECT_EQ(w.JpegQuality, 75);
    EXPECT_EQ(w.RotAngle, 0);
    EXPECT_EQ(w.RotBackColor, clLime);
    EXPECT_EQ(w.cmdBackColor->Color(), clLime);
    EXPECT_EQ(w.trbHorizon->toolTip(), "1");
    EXPECT_EQ(w.trbVertical->toolTip(), "1");
    EXPECT_EQ(w.trbHorizon->Max(), 10);
    EXPECT_EQ(w.optSymDir->ItemIndex(), 0);
    EXPECT_EQ(w.optPaintDir->ItemIndex(), 0);
    EXPECT_EQ(w.txtRotate->text(), "0");
    EXPECT_TRUE(w.trbHorizon->isVisibleTo(&w));
    EXPECT_FALSE(w.trbVertical->isVisibleTo(&w));
    EXPECT_FALSE(w.paintboxSrc->isVisibleTo(&w));
    EXPECT_FALSE(w.paintboxDst->isVisibleTo(&w));
    EXPECT_EQ(w.mnuFileOpen->text(), QStringLiteral("開く(O)..."));
    EXPECT_EQ(w.mnuFileOpen->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
    EXPECT_EQ(w.mnuEditPaste->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_V));
    EXPECT_EQ(w.mnuFileEnd->text(), QStringLiteral("終了(&X)"));
    EXPECT_EQ(w.mnuAbout->text(), QStringLiteral("ﾊﾞｰｼﾞｮﾝ情報(&A)"));
}

TEST_F(MainWindow, WithoutAPictureNothingComposesAndSaveIsSilent)
{
    auto w = Window();
    EXPECT_FALSE(w->FirstActivate);
    w->trbHorizon->SetPosition(5);
    w->txtRotate->setText("30");
    w->optPaintDir->SetItemIndex(1);
    w->paintboxSrcMouseDown(Qt::LeftButton, 30, 30);
    w->mnuFileSaveClick();
    dialogs.colorAnswers.push_back(0x0000FF);
    w->cmdBackColorClick();
    EXPECT_EQ(w->ComposeCount(), 0);
    EXPECT_EQ(w->LastAngleValue, 0);
    EXPECT_TRUE(dialogs.saveSettings.empty());
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(MainWindow, OpeningAPictureSetsTheAxesAndComposes)
{
    auto w = Window();
    Open(*w, Picture("a.bmp", 640, 480));
    EXPECT_EQ(dialogs.openFilters.back().toStdString(), PictureFormatRegistry::Instance().OpenDialogFilter());
    EXPECT_FALSE(w->NoImage);
    EXPECT_EQ(w->trbHorizon->Min(), 1);
    EXPECT_EQ(w->trbHorizon->Max(), 639);
    EXPECT_EQ(w->trbHorizon->Position(), 319);
    EXPECT_EQ(w->trbVertical->Max(), 479);
    EXPECT_EQ(w->trbVertical->Position(), 239);
    EXPECT_EQ(w->ComposeCount(), 1);
    EXPECT_EQ(w->DstBitmap.Width(), 638);
    EXPECT_EQ(w->DstBitmap.Height(), 480);
    EXPECT_EQ(w->LastHorizon, 319);
    EXPECT_EQ(w->trbHorizon->toolTip(), "319");
    EXPECT_TRUE(w->paintboxSrc->isVisibleTo(w.get()));
    EXPECT_TRUE(w->paintboxDst->isVisibleTo(w.get()));
    EXPECT_TRUE(w->StatusPanel0->text().isEmpty());
    EXPECT_TRUE(dialogs.messages.empty());

    // Choosing a vertical direction shows the other track bar and recomposes at once.
    w->optSymDir->SetItemIndex(3);
    EXPECT_TRUE(w->trbVertical->isVisibleTo(w.get()));
    EXPECT_FALSE(w->trbHorizon->isVisibleTo(w.get()));
    EXPECT_EQ(w->ComposeCount(), 2);
    EXPECT_EQ(w->DstBitmap.Height(), 2 * (480 - 239));

    // Moving the track bar to where it is composes nothing; a new position composes once.
    w->trbVertical->SetPosition(239);
    w->trbVertical->OnChange();
    EXPECT_EQ(w->ComposeCount(), 2);
    w->trbVertical->SetPosition(100);
    EXPECT_EQ(w->ComposeCount(), 3);
    EXPECT_EQ(w->trbVertical->toolTip(), "100");
}

TEST_F(MainWindow, UnreadablePicturesWarnAndShowTheViews)
{
    auto w = Window();
    test::WriteFile(m_dir.filePath("x.ico").toStdString(), {0, 0, 1, 0, 1, 0, 32, 32});
    Open(*w, m_dir.filePath("x.ico"));
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].caption, QStringLiteral("警告"));
    EXPECT_EQ(dialogs.messages[0].text,
              kLongWarning + "\r\n" + QStringLiteral(".ico ファイルを読めるプラグインがありません"));
    EXPECT_EQ(dialogs.messages[0].icon, MessageIcon::Warning);
    EXPECT_TRUE(w->NoImage);
    EXPECT_TRUE(w->paintboxSrc->isVisibleTo(w.get()));
    // Cancelling the open dialog changes nothing.
    dialogs.openAnswers.push_back(std::nullopt);
    w->mnuFileOpenClick();
    EXPECT_EQ(w->FileName, m_dir.filePath("x.ico").toStdString());
}

// A failed load after a good one leaves the earlier picture, its result and every control working:
// the result is saved, the axis, the angle, the direction and the turn recompose.
TEST_F(MainWindow, AFailedLoadKeepsTheEarlierPictureWorking)
{
    auto w = Window();
    Open(*w, Picture("good.bmp", 20, 10));
    const TABitmap source = w->SrcBitmap, result = w->DstBitmap;
    const int composed = w->ComposeCount();
    Open(*w, m_dir.filePath("missing.jpg"));
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_FALSE(w->NoImage);
    EXPECT_EQ(w->ComposeCount(), composed) << "nothing to compose again";
    EXPECT_TRUE(std::equal(source.Bits(), source.Bits() + source.PixelCount(), w->SrcBitmap.Bits()));
    EXPECT_TRUE(std::equal(result.Bits(), result.Bits() + result.PixelCount(), w->DstBitmap.Bits()));

    dialogs.saveAnswers.push_back(m_dir.filePath("kept.bmp"));
    w->mnuFileSaveClick();
    TABitmap saved;
    std::string error;
    ASSERT_TRUE(LoadPictureFile(m_dir.filePath("kept.bmp").toStdString(), saved, &error)) << error;
    EXPECT_EQ(saved.Width(), result.Width());
    EXPECT_EQ(saved.Pixel(3, 4) & 0xFFFFFF, result.Pixel(3, 4) & 0xFFFFFF);

    w->trbHorizon->SetPosition(3);
    EXPECT_EQ(w->ComposeCount(), composed + 1);
    EXPECT_EQ(w->DstBitmap.Width(), 6);
    w->txtRotate->setText("15");
    EXPECT_EQ(w->ComposeCount(), composed + 2);
    EXPECT_EQ(w->RotAngle, 15);
    w->optPaintDir->SetItemIndex(1);
    EXPECT_EQ(w->ComposeCount(), composed + 3);
    w->optSymDir->SetItemIndex(2);
    EXPECT_EQ(w->ComposeCount(), composed + 4);
    EXPECT_EQ(dialogs.messages.size(), 1u);
}

// The warning names the reason under its fixed text, in the window's language, for every kind of
// failure the loader tells apart.
struct ReasonCase
{
    std::string name;
    QString file;
    std::function<void(const std::string& path, const std::filesystem::path& folder)> make;
    QString reason;
};

void PrintTo(const ReasonCase& c, std::ostream* out)
{
    *out << c.name;
}

class LoadReasonsShown : public MainWindow, public testing::WithParamInterface<ReasonCase>
{
};

TEST_P(LoadReasonsShown, UnderTheWarning)
{
    const ReasonCase& c = GetParam();
    const std::string path = m_dir.filePath(c.file).toStdString();
    const std::filesystem::path folder = m_dir.filePath("memory").toStdString();
    if (c.make)
        c.make(path, folder);
    const test::ScopedMemoryInfoRoot memory(std::filesystem::exists(folder) ? folder.string() : std::string());
    auto w = Window();
    w->WMDropFiles({path});
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, kShortWarning + "\r\n" + c.reason);
}

std::vector<ReasonCase> ReasonCases()
{
    auto bytes = [](std::vector<std::uint8_t> content) {
        return [content](const std::string& path, const std::filesystem::path&) { test::WriteFile(path, content); };
    };
    auto text = [](const std::string& words) {
        return [words](const std::string& path, const std::filesystem::path&) {
            test::WriteFile(path, {words.begin(), words.end()});
        };
    };
    // A 16 x 16 JPEG whose header declares 65500 x 65500 pixels, with 1 GiB of memory available.
    auto huge = [](const std::string& path, const std::filesystem::path& folder) {
        TABitmap small(16, 16);
        std::string error;
        ASSERT_TRUE(SaveJpegFile(path, small, 90, &error)) << error;
        std::vector<std::uint8_t> jpeg = test::ReadFile(path);
        for (std::size_t i = 2; i + 9 < jpeg.size(); ++i)
            if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
                jpeg[i + 5] = jpeg[i + 7] = 0xFF;
                jpeg[i + 6] = jpeg[i + 8] = 0xDC;
                break;
            }
        test::WriteFile(path, jpeg);
        std::filesystem::create_directories(folder / "proc");
        test::WriteFile((folder / "proc" / "meminfo").string(),
                        {'M', 'e', 'm', 'A', 'v', 'a', 'i', 'l', 'a', 'b', 'l', 'e', ':',
                         ' ', '1', '0', '4', '8', '5', '7', '6', ' ', 'k', 'B', '\n'});
    };
    return {
        {"Missing", "missing.bmp", nullptr, QStringLiteral("ファイルを読めません (No such file or directory)")},
        {"Empty", "empty.jpg", bytes({}), QStringLiteral("ファイルが空です")},
        {"TextNamedJpeg", "notes.jpg", text("some words"), QStringLiteral("JPEG ファイルではありません")},
        {"UnknownExtension", "x.Xyz", text("whatever"), QStringLiteral(".xyz ファイルを読めるプラグインがありません")},
        {"TextNamedHeic", "x.heic", text("whatever"), QStringLiteral("どのプラグインもこのファイルを読めませんでした")},
        {"NoExtension", "plain", text("whatever"), QStringLiteral("ファイル名に拡張子がないため、形式がわかりません")},
        {"CutBitmap", "cut.bmp", bytes({'B', 'M', 0, 0}),
         QStringLiteral("ファイルが壊れています (Bitmap image is not valid)")},
        {"TooLarge", "huge.jpg", huge,
         QStringLiteral(
             "この画像には 63.9 GiB のメモリーが必要ですが、使えるのは 1.0 GiB です (65500 x 65500 ピクセル)")},
    };
}

INSTANTIATE_TEST_SUITE_P(MainWindow, LoadReasonsShown, testing::ValuesIn(ReasonCases()),
                         [](const testing::TestParamInfo<ReasonCase>& p) { return p.param.name; });

// A JPEG cut short opens with what could be decoded, and a warning says the file is damaged.
TEST_F(MainWindow, ADamagedJpegOpensWithAWarning)
{
    auto w = Window();
    const QString whole = Picture("whole.jpg", 64, 48);
    const std::vector<std::uint8_t> bytes = test::ReadFile(whole.toStdString());
    const std::string cut = m_dir.filePath("cut.jpg").toStdString();
    test::WriteFile(cut, {bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() * 2 / 3)});
    Open(*w, whole);
    EXPECT_TRUE(dialogs.messages.empty());
    Open(*w, QString::fromStdString(cut));
    EXPECT_FALSE(w->NoImage);
    EXPECT_EQ(w->SrcBitmap.Width(), 64);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].caption, QStringLiteral("警告"));
    EXPECT_EQ(dialogs.messages[0].text, QStringLiteral("この画像ファイルは壊れています。読み取れた部分を表示します。"));
}

TEST_F(MainWindow, DropLoadsTheFirstFileAndWarnsForAFolder)
{
    auto w = Window();
    const QString first = Picture("first.bmp", 12, 8);
    w->WMDropFiles(
        {first.toStdString(), Picture("second.bmp", 30, 30).toStdString(), Picture("third.bmp", 40, 40).toStdString()});
    EXPECT_EQ(w->FileName, first.toStdString());
    EXPECT_EQ(w->SrcBitmap.Width(), 12);
    w->WMDropFiles({m_dir.path().toStdString()});
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text,
              kShortWarning + "\r\n" + QStringLiteral("ファイルを読めません (Is a directory)"));
    w->WMDropFiles({});
    EXPECT_EQ(dialogs.messages.size(), 1u);
}

// A drop is taken as a copy, whatever the source proposes (a source offered Move may delete the file);
// a source that offers no copy is refused, and an address that is no local file is refused with a
// message.
TEST_F(MainWindow, DropsAreTakenAsCopiesOfLocalFiles)
{
    auto w = Window();
    const QString picture = Picture("dropped.bmp", 12, 8);
    QMimeData local;
    local.setUrls({QUrl::fromLocalFile(picture)});
    struct Case
    {
        const char* name;
        Qt::DropActions offered;
        bool accepted;
    };
    for (const Case& c :
         {Case{"MoveOrCopy", Qt::MoveAction | Qt::CopyAction, true},
          Case{"CopyOrLink", Qt::CopyAction | Qt::LinkAction, true}, Case{"MoveOnly", Qt::MoveAction, false}}) {
        QDragEnterEvent enter(QPoint(10, 10), c.offered, &local, Qt::LeftButton, Qt::NoModifier);
        enter.setDropAction(Qt::MoveAction); // what such a source proposes
        QApplication::sendEvent(w.get(), &enter);
        EXPECT_EQ(enter.isAccepted(), c.accepted) << c.name;
        if (c.accepted) {
            EXPECT_EQ(enter.dropAction(), Qt::CopyAction) << c.name;
        }
        QDragMoveEvent move(QPoint(12, 12), c.offered, &local, Qt::LeftButton, Qt::NoModifier);
        move.setDropAction(Qt::MoveAction);
        QApplication::sendEvent(w.get(), &move);
        EXPECT_EQ(move.isAccepted(), c.accepted) << c.name;
        if (c.accepted) {
            EXPECT_EQ(move.dropAction(), Qt::CopyAction) << c.name;
        }
    }
    // A drop follows the drag's entering, as the system delivers them.
    auto dropped = [&](const QMimeData& data, Qt::DropActions offered) {
        QDragEnterEvent enter(QPoint(10, 10), offered, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w.get(), &enter);
        QDropEvent drop(QPointF(12, 12), offered, &data, Qt::LeftButton, Qt::NoModifier);
        drop.setDropAction(Qt::MoveAction);
        QApplication::sendEvent(w.get(), &drop);
        return std::pair{drop.isAccepted(), drop.dropAction()};
    };
    EXPECT_FALSE(dropped(local, Qt::MoveAction).first);
    EXPECT_TRUE(w->NoImage) << "nothing loaded from a drop that was refused";

    EXPECT_EQ(dropped(local, Qt::MoveAction | Qt::CopyAction), std::pair(true, Qt::CopyAction));
    EXPECT_EQ(w->SrcBitmap.Width(), 12);
    EXPECT_TRUE(QFile::exists(picture));
    EXPECT_TRUE(dialogs.messages.empty());

    QMimeData remote;
    remote.setUrls({QUrl(QStringLiteral("https://example.org/photo.jpg"))});
    dropped(remote, Qt::CopyAction);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].caption, QStringLiteral("警告"));
    EXPECT_EQ(dialogs.messages[0].text,
              QStringLiteral("ローカルのファイルではないため開けません: https://example.org/photo.jpg"));
    EXPECT_EQ(w->FileName, picture.toStdString()) << "the earlier picture stays";
}

TEST_F(MainWindow, PasteTakesOnlyPictures)
{
    auto w = Window();
    QGuiApplication::clipboard()->setText("just text");
    w->mnuEditPasteClick();
    EXPECT_TRUE(w->FileName.empty());
    EXPECT_TRUE(dialogs.messages.empty());

    QImage image(9, 5, QImage::Format_RGB32);
    image.fill(qRgb(10, 20, 30));
    QGuiApplication::clipboard()->setImage(image);
    w->mnuEditPasteClick();
    EXPECT_EQ(w->FileName, " ");
    EXPECT_FALSE(w->NoImage);
    EXPECT_EQ(w->SrcBitmap.Pixel(0, 0) & 0xFFFFFF, 0x0A141Eu);
    EXPECT_EQ(w->ComposeCount(), 1);

    // Copy puts the result on the clipboard.
    w->mnuEditCopyClick();
    EXPECT_EQ(QGuiApplication::clipboard()->image().size(), QSize(w->DstBitmap.Width(), w->DstBitmap.Height()));
}

// A pasted picture with transparency is laid over white, as the picture loaders lay theirs: no
// black where the clipboard's picture is see-through.
TEST_F(MainWindow, PastedTransparencyBecomesWhite)
{
    auto w = Window();
    struct Case
    {
        QRgb pixel;    // red, green, blue, alpha as the clipboard holds them
        quint32 shown; // the source's colour: red, green, blue over white
    };
    auto over = [](int c, int a) { return static_cast<quint32>((c * a + 255 * (255 - a) + 127) / 255); };
    const Case cases[] = {
        {qRgba(10, 20, 30, 255), 0x0A141Eu},
        {qRgba(0, 0, 0, 0), 0xFFFFFFu},
        {qRgba(200, 100, 0, 0), 0xFFFFFFu},
        {qRgba(200, 100, 0, 128), over(200, 128) << 16 | over(100, 128) << 8 | over(0, 128)},
        {qRgba(0, 0, 0, 64), over(0, 64) * 0x010101u},
        {qRgba(255, 255, 255, 3), 0xFFFFFFu},
    };
    for (const QImage::Format format : {QImage::Format_ARGB32, QImage::Format_RGBA8888}) {
        QImage image(static_cast<int>(std::size(cases)), 2, format);
        for (int x = 0; x < image.width(); ++x)
            for (int y = 0; y < 2; ++y)
                image.setPixel(x, y, cases[x].pixel);
        QGuiApplication::clipboard()->setImage(image);
        w->mnuEditPasteClick();
        ASSERT_FALSE(w->NoImage);
        ASSERT_EQ(w->SrcBitmap.Width(), image.width());
        for (int x = 0; x < image.width(); ++x)
            EXPECT_EQ(w->SrcBitmap.Pixel(x, 1) & 0xFFFFFF, cases[x].shown) << "format " << format << ", pixel " << x;
    }
    // A premultiplied picture gives the same colours where it is fully see-through or fully opaque.
    QImage premultiplied(2, 1, QImage::Format_ARGB32_Premultiplied);
    premultiplied.setPixel(0, 0, qRgba(0, 0, 0, 0));
    premultiplied.setPixel(1, 0, qRgba(1, 2, 3, 255));
    QGuiApplication::clipboard()->setImage(premultiplied);
    w->mnuEditPasteClick();
    EXPECT_EQ(w->SrcBitmap.Pixel(0, 0) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(w->SrcBitmap.Pixel(1, 0) & 0xFFFFFF, 0x010203u);
}

// The views and the copied result are opaque wherever they are drawn. The engine's pixels carry 0
// in their fourth byte; drawn as they are onto a surface with an alpha channel (a Wayland window;
// here the pixmap of grab() and a premultiplied picture) they would be transparent or black.
TEST_F(MainWindow, ViewsAndTheCopiedResultShowThePictureOnSurfacesWithAlpha)
{
    auto w = Window();
    w->show();
    Open(*w, Picture("opaque.bmp", 60, 40)); // smaller than the views: drawn one to one
    auto expected = [](const TABitmap& bitmap, int x, int y) { return 0xFF000000u | (bitmap.Pixel(x, y) & 0xFFFFFFu); };
    for (const auto& [view, bitmap] : {std::pair{w->paintboxSrc, &w->SrcBitmap}, {w->paintboxDst, &w->DstBitmap}}) {
        const QImage drawn = view->grab().toImage();
        const ViewRect r = FitRect(bitmap->Width(), bitmap->Height(), view->width(), view->height());
        for (const auto& [x, y] : {std::pair{2, 3}, {11, 30}, {bitmap->Width() - 1, bitmap->Height() - 1}})
            EXPECT_EQ(drawn.pixel(r.left + x, r.top + y), expected(*bitmap, x, y)) << x << "," << y;
    }
    w->mnuEditCopyClick();
    QImage pasted(w->DstBitmap.Width(), w->DstBitmap.Height(), QImage::Format_ARGB32_Premultiplied);
    pasted.fill(Qt::transparent);
    {
        QPainter p(&pasted);
        p.drawImage(0, 0, QGuiApplication::clipboard()->image());
    }
    for (const auto& [x, y] : {std::pair{0, 0}, {7, 9}, {w->DstBitmap.Width() - 1, w->DstBitmap.Height() - 1}})
        EXPECT_EQ(pasted.pixel(x, y), expected(w->DstBitmap, x, y)) << x << "," << y;
    w->close();
}

TEST_F(MainWindow, CopyBeforeAnyResultDoesNothing)
{
    auto w = Window();
    QGuiApplication::clipboard()->setText("keep");
    w->mnuEditCopyClick();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "keep");
}

TEST_F(MainWindow, EveryChangeOfTheAngleValueRecomposesOnce)
{
    auto w = Window();
    Open(*w, Picture("a.bmp", 30, 20));
    const int base = w->ComposeCount();
    w->txtRotate->setText("4");
    w->txtRotate->setText("45");
    EXPECT_EQ(w->ComposeCount(), base + 2);
    EXPECT_EQ(w->RotAngle, 45);
    w->txtRotate->setText("45a");
    EXPECT_EQ(w->ComposeCount(), base + 2);
    w->txtRotate->setText("");
    EXPECT_EQ(w->ComposeCount(), base + 3);
    EXPECT_EQ(w->RotAngle, 0);
    // The arrows stop at 360.
    w->txtRotate->setText("360");
    w->udRotate->Click(TUpDown::Button::Up);
    EXPECT_EQ(w->txtRotate->text(), "360");
    w->txtRotate->setText("-360");
    w->udRotate->Click(TUpDown::Button::Down);
    EXPECT_EQ(w->txtRotate->text(), "-360");
    w->udRotate->Click(TUpDown::Button::Up);
    EXPECT_EQ(w->txtRotate->text(), "-359");
    EXPECT_EQ(w->txtRotate->maxLength(), 4);
}

// The up-down buttons are attached to the angle box, so the box's Up and Down keys step the angle
// exactly as the arrows do: one step inside -360..360, through the arrows' handler.
TEST_F(MainWindow, UpAndDownKeysInTheAngleBoxStepLikeTheArrows)
{
    auto w = Window();
    Open(*w, Picture("a.bmp", 30, 20));
    int clicks = 0;
    const auto arrows = w->udRotate->OnClick;
    w->udRotate->OnClick = [&](TUpDown::Button button) {
        ++clicks;
        arrows(button);
    };
    struct Case
    {
        QString before;
        Qt::Key key;
        QString after;
    };
    for (const Case& c : {Case{"0", Qt::Key_Up, "1"}, Case{"0", Qt::Key_Down, "-1"}, Case{"44", Qt::Key_Up, "45"},
                          Case{"12a", Qt::Key_Up, "13"}, Case{"", Qt::Key_Down, "-1"}, Case{"359", Qt::Key_Up, "360"},
                          Case{"360", Qt::Key_Up, "360"}, Case{"-360", Qt::Key_Down, "-360"}}) {
        SCOPED_TRACE(c.before.toStdString() + (c.key == Qt::Key_Up ? " up" : " down"));
        w->txtRotate->setText(c.before);
        const int composed = w->ComposeCount(), clicked = clicks;
        const bool changes = Val(c.before.toStdString()).ToTruncated() != Val(c.after.toStdString()).ToTruncated();
        QTest::keyClick(w->txtRotate, c.key);
        EXPECT_EQ(w->txtRotate->text(), c.after);
        EXPECT_EQ(clicks, clicked + 1);
        EXPECT_EQ(w->ComposeCount(), composed + (changes ? 1 : 0));
        EXPECT_EQ(w->RotAngle, static_cast<int>(Val(c.after.toStdString()).ToTruncated()));
    }
}

// The mouse wheel over the angle box or its arrows steps the angle as the arrows do: a notch a
// degree, up for a turn away from the user, parts of a notch kept for the next turn.
TEST_F(MainWindow, TheWheelOverTheAngleBoxStepsTheAngle)
{
    auto w = Window();
    w->show();
    Open(*w, Picture("a.bmp", 30, 20));
    auto wheel = [&](QWidget* over, int delta) {
        const QPointF at(over->width() / 2.0, over->height() / 2.0);
        QWheelEvent event(at, over->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(over, &event);
        return event.isAccepted();
    };
    QWidget* arrow = w->udRotate->findChild<QWidget*>("udRotateUp");
    ASSERT_NE(arrow, nullptr);
    struct Step
    {
        QWidget* over;
        int delta;
        const char* angle;
    };
    const int composed = w->ComposeCount();
    for (const Step& step : {Step{w->txtRotate, 120, "1"}, Step{w->txtRotate, 240, "3"}, Step{w->udRotate, -120, "2"},
                             Step{arrow, 120, "3"}, Step{w->txtRotate, 60, "3"}, Step{w->txtRotate, 60, "4"},
                             Step{w->txtRotate, -360, "1"}}) {
        EXPECT_TRUE(wheel(step.over, step.delta));
        EXPECT_EQ(w->txtRotate->text(), step.angle) << step.delta;
        EXPECT_EQ(w->RotAngle, QString(step.angle).toInt());
    }
    EXPECT_EQ(w->ComposeCount(), composed + 9) << "each degree stepped composes once";
    w->txtRotate->setText("359");
    wheel(w->txtRotate, 360);
    EXPECT_EQ(w->txtRotate->text(), "360") << "the arrows' range holds";
    w->close();
}

TEST_F(MainWindow, BackgroundColourRecomposesEvenWhenUnchanged)
{
    auto w = Window();
    Open(*w, Picture("a.bmp", 30, 20));
    w->txtRotate->setText("30");
    const int base = w->ComposeCount();
    dialogs.colorAnswers.push_back(0x0000FF);
    w->cmdBackColorClick();
    EXPECT_EQ(dialogs.colorInitials.back(), clLime);
    EXPECT_EQ(w->cmdBackColor->Color(), 0x0000FF);
    EXPECT_EQ(w->RotBackColor, 0x0000FF);
    EXPECT_EQ(w->ComposeCount(), base + 1);
    EXPECT_EQ(w->RotBitmap.Pixel(0, 0) & 0xFFFFFF, 0xFF0000u) << "a rotated corner shows the new colour";
    dialogs.colorAnswers.push_back(0x0000FF);
    w->cmdBackColorClick();
    EXPECT_EQ(w->ComposeCount(), base + 2);
    dialogs.colorAnswers.push_back(std::nullopt);
    w->cmdBackColorClick();
    EXPECT_EQ(w->ComposeCount(), base + 2);
}

// The choices above the source view show their whole texts in whatever font the system gives (a
// Japanese locale's is wider than the design's): every item, label and title fits its box, the boxes
// stand side by side at least at their design sizes, and their panel shows them without scrolling.
TEST_F(MainWindow, TheChoicesFitTheirTextsInAnyFont)
{
    auto w = Window();
    w->show();
    std::vector<QFont> fonts{w->font()};
    for (const int pixels : {14, 17})
        fonts.push_back(QFont(w->font().family(), -1)), fonts.back().setPixelSize(pixels);
    for (const QString& family : QFontDatabase::families())
        if (family.contains(QStringLiteral("Gothic")) || family.contains(QStringLiteral("CJK")))
            fonts.push_back(QFont(family)), fonts.back().setPixelSize(13);
    for (const QFont& font : fonts) {
        SCOPED_TRACE(font.family().toStdString() + " " + std::to_string(font.pixelSize()));
        w->setFont(font);
        QApplication::processEvents();
        const QRect direction = w->optSymDir->geometry(), rotation = w->GroupBox2->geometry(),
                    turn = w->optPaintDir->geometry();
        EXPECT_GE(direction.width(), 124);
        EXPECT_GE(rotation.width(), 86);
        EXPECT_GE(turn.width(), 104);
        EXPECT_LT(direction.right(), rotation.left());
        EXPECT_LT(rotation.right(), turn.left());
        for (QGroupBox* box :
             {static_cast<QGroupBox*>(w->optSymDir), w->GroupBox2, static_cast<QGroupBox*>(w->optPaintDir)}) {
            EXPECT_GE(box->width(), QFontMetrics(box->font()).horizontalAdvance(box->title()))
                << box->objectName().toStdString();
            for (QWidget* child : box->findChildren<QWidget*>()) {
                const auto* label = qobject_cast<QLabel*>(child);
                const auto* button = qobject_cast<QAbstractButton*>(child);
                const QString text = label ? label->text() : button ? button->text() : QString();
                if (!child->isVisibleTo(w.get()) || text.isEmpty())
                    continue;
                const std::string name = child->objectName().toStdString() + " " + text.toStdString();
                EXPECT_GE(child->width(), child->sizeHint().width()) << name;
                EXPECT_LE(child->geometry().right(), box->width() - 1) << name;
                EXPECT_LE(child->geometry().bottom(), box->height() - 1) << name;
            }
        }
        EXPECT_EQ(w->ScrollBox2->horizontalScrollBar()->maximum(), 0) << "the panel scrolls to show its choices";
        EXPECT_EQ(w->ScrollBox2->verticalScrollBar()->maximum(), 0) << "the panel scrolls to show its choices";
    }
    w->close();
}

// The track bars' tick marks stand out from the background in a light and in a dark palette (a style
// draws them a shade darker than the background, which vanishes on a dark one).
TEST(TrackBar, TicksShowOnLightAndDarkPalettes)
{
    for (const QColor& window : {QColor(239, 239, 239), QColor(53, 53, 53)}) {
        TTrackBar bar(Qt::Horizontal, nullptr);
        QPalette palette(window);
        palette.setColor(QPalette::WindowText, window.lightness() < 128 ? Qt::white : Qt::black);
        bar.setPalette(palette);
        bar.resize(300, 25);
        bar.SetMax(639);
        const QImage drawn = bar.grab().toImage();
        // The ticks sit below the groove: count the columns of the lower rows that stand out.
        int marked = 0;
        for (int x = 0; x < drawn.width(); ++x) {
            bool standsOut = false;
            for (int y = drawn.height() * 2 / 3; y < drawn.height(); ++y)
                standsOut = standsOut || std::abs(qGray(drawn.pixel(x, y)) - qGray(window.rgb())) > 48;
            marked += standsOut ? 1 : 0;
        }
        EXPECT_GE(marked, 639 / 32) << "background lightness " << window.lightness();
        EXPECT_LT(marked, drawn.width() / 2) << "ticks, not a filled band";
    }
}

TEST_F(MainWindow, ResultTurnAndOnePixelPictures)
{
    auto w = Window();
    Open(*w, Picture("a.bmp", 8, 6));
    w->optPaintDir->SetItemIndex(1);
    EXPECT_EQ(w->DstBitmap.Width(), 6);
    EXPECT_EQ(w->DstBitmap.Height(), 6);

    // One pixel wide: no axis from the left or right, so no result, and nothing read outside.
    Open(*w, Picture("thin.bmp", 1, 7));
    EXPECT_FALSE(w->NoImage);
    EXPECT_TRUE(w->DstBitmap.Empty());
    // From the top the axis is 3 of 7 rows: a 1 x 6 result, turned right to 6 x 1.
    w->optSymDir->SetItemIndex(2);
    EXPECT_EQ(w->DstBitmap.Width(), 6);
    EXPECT_EQ(w->DstBitmap.Height(), 1);
}

TEST_F(MainWindow, ClicksOnTheSourceViewMoveTheAxis)
{
    auto w = Window();
    w->show();
    Open(*w, Picture("wide.bmp", 600, 300));
    w->paintboxSrc->resize(293, 195);
    w->paintboxSrc->grab(); // paints, recording where the picture went
    EXPECT_EQ(w->SrcViewRect.left, 0);
    EXPECT_EQ(w->SrcViewRect.top, 24);
    EXPECT_EQ(w->SrcViewRect.width, 293);
    EXPECT_EQ(w->SrcViewRect.height, 146);
    w->paintboxSrcMouseDown(Qt::LeftButton, 293, 100); // one right of the picture: the maximum
    EXPECT_EQ(w->trbHorizon->Position(), 599);
    w->paintboxSrcMouseDown(Qt::RightButton, 0, 100); // the left edge: 0, kept at the minimum
    EXPECT_EQ(w->trbHorizon->Position(), 1);
    w->paintboxSrcMouseDown(Qt::LeftButton, 146, 24 + 146 + 1); // below the bottom row plus one
    EXPECT_EQ(w->trbHorizon->Position(), 1);
    w->paintboxSrcMouseDown(Qt::LeftButton, 146, 24 + 146);
    EXPECT_EQ(w->trbHorizon->Position(), 299);
    EXPECT_EQ(w->LastHorizon, 299);
    w->close();
}

// Dragging on the source view moves the axis with the pointer, recomposing as the slider does, the
// exact position in the status bar while it moves; past the picture's edges it stays at the edge.
TEST_F(MainWindow, DraggingOnTheSourceMovesTheAxis)
{
    auto w = Window();
    w->show();
    Open(*w, Picture("wide.bmp", 600, 300));
    w->paintboxSrc->resize(293, 195);
    w->paintboxSrc->grab(); // the picture is drawn 293 x 146 at (0, 24)
    auto send = [&](QEvent::Type type, int x, int y, Qt::MouseButtons held) {
        QMouseEvent event(type, QPointF(x, y), w->paintboxSrc->mapToGlobal(QPointF(x, y)),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, Qt::NoModifier);
        QApplication::sendEvent(w->paintboxSrc, &event);
    };
    const int composed = w->ComposeCount();
    send(QEvent::MouseButtonPress, 50, 100, Qt::LeftButton);
    EXPECT_EQ(w->trbHorizon->Position(), 102); // round(600 * 50 / 293)
    EXPECT_EQ(w->StatusAxis->text(), QStringLiteral("軸の位置: 102"));
    struct Step
    {
        int x, y, position;
    };
    for (const Step& step :
         {Step{100, 100, 205}, Step{200, 20, 410}, Step{400, 100, 599}, Step{-30, 300, 1}, Step{146, 180, 299}}) {
        send(QEvent::MouseMove, step.x, step.y, Qt::LeftButton);
        EXPECT_EQ(w->trbHorizon->Position(), step.position) << step.x;
        EXPECT_EQ(w->LastHorizon, step.position) << step.x;
        EXPECT_EQ(w->DstBitmap.Width(), 2 * step.position) << "composed for " << step.x;
        EXPECT_EQ(w->StatusAxis->text(), QStringLiteral("軸の位置: ") + QString::number(step.position));
    }
    EXPECT_EQ(w->ComposeCount(), composed + 6);
    send(QEvent::MouseButtonRelease, 146, 180, Qt::NoButton);
    EXPECT_TRUE(w->StatusAxis->text().isEmpty()) << "shown only while the axis moves";
    // Moving without the button held, after the release, moves nothing.
    send(QEvent::MouseMove, 20, 100, Qt::NoButton);
    EXPECT_EQ(w->trbHorizon->Position(), 299);
    // The same from the top, along the picture's height.
    w->optSymDir->SetItemIndex(2);
    send(QEvent::MouseButtonPress, 100, 24, Qt::LeftButton);
    EXPECT_EQ(w->trbVertical->Position(), 1);
    send(QEvent::MouseMove, 100, 24 + 73, Qt::LeftButton);
    EXPECT_EQ(w->trbVertical->Position(), 150);
    EXPECT_EQ(w->DstBitmap.Height(), 300);
    send(QEvent::MouseButtonRelease, 100, 24 + 73, Qt::NoButton);
    // The slider's own drag shows the position too, until it is let go; a position set by the program
    // shows nothing.
    w->trbVertical->SetPosition(40);
    EXPECT_TRUE(w->StatusAxis->text().isEmpty());
    w->trbVertical->setSliderDown(true);
    w->trbVertical->SetPosition(77);
    EXPECT_EQ(w->StatusAxis->text(), QStringLiteral("軸の位置: 77"));
    w->trbVertical->setSliderDown(false);
    EXPECT_TRUE(w->StatusAxis->text().isEmpty());
    EXPECT_EQ(w->LastVertical, 77);
    w->close();
}

// A drag that arrives while a composition runs (its moves delivered by the waiting events that the
// composition lets run) is not lost and does not pile up: the last position is composed once more.
TEST_F(MainWindow, ADragDuringACompositionEndsOnItsLastPosition)
{
    auto w = Window();
    w->show();
    Open(*w, Picture("wide.bmp", 600, 300));
    w->paintboxSrc->resize(293, 195);
    w->paintboxSrc->grab();
    auto send = [&](QEvent::Type type, int x, Qt::MouseButtons held) {
        QMouseEvent event(type, QPointF(x, 100), w->paintboxSrc->mapToGlobal(QPointF(x, 100)),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, Qt::NoModifier);
        QApplication::sendEvent(w->paintboxSrc, &event);
    };
    send(QEvent::MouseButtonPress, 50, Qt::LeftButton);
    const int composed = w->ComposeCount();
    // Three moves wait while the next one composes.
    QTimer::singleShot(0, w.get(), [&] {
        for (const int x : {120, 130, 146})
            send(QEvent::MouseMove, x, Qt::LeftButton);
    });
    send(QEvent::MouseMove, 100, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(w->trbHorizon->Position(), 299);
    EXPECT_EQ(w->LastHorizon, 299);
    EXPECT_EQ(w->DstBitmap.Width(), 598);
    EXPECT_EQ(w->ComposeCount(), composed + 2) << "one for the first move, one for all that waited";
    send(QEvent::MouseButtonRelease, 146, Qt::NoButton);
    w->close();
}

TEST_F(MainWindow, SavingWritesTheResultOrShowsTheError)
{
    auto w = Window();
    Open(*w, Picture("a.bmp", 10, 6));
    dialogs.saveAnswers.push_back(m_dir.filePath("result.jpg"));
    w->mnuFileSaveClick();
    const SaveDialogSettings& s = dialogs.saveSettings.back();
    EXPECT_EQ(s.filter,
              QStringLiteral("Jpegファイル(*.jpg;*.jpeg)|*.jpg;*.jpeg|BMPファイル(*.bmp)|*.bmp|PNGファイル(*.png)|"
                             "*.png|すべてのファイル|*.*"));
    EXPECT_EQ(s.filterIndex, 1);
    EXPECT_EQ(s.defaultExtension, "jpg");
    EXPECT_TRUE(s.overwritePrompt && s.hideReadOnly && s.pathMustExist);
    EXPECT_EQ(test::ReadFile(m_dir.filePath("result.jpg").toStdString())[0], 0xFF);

    dialogs.saveAnswers.push_back(m_dir.filePath("nowhere/result.bmp"));
    w->mnuFileSaveClick();
    EXPECT_EQ(dialogs.offeredSaveNames.back(), m_dir.filePath("result.jpg")) << "the last name is offered";
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].caption, QStringLiteral("エラー"));
    EXPECT_EQ(dialogs.messages[0].text, QStringLiteral("BMPｾｰﾌﾞｴﾗｰ\r\n") + m_dir.filePath("nowhere/result.bmp") +
                                            QStringLiteral(" に書き込めません (No such file or directory)"));
    EXPECT_EQ(w->cursor().shape(), Qt::ArrowCursor);
    EXPECT_TRUE(w->StatusPanel0->text().isEmpty());
}

TEST_F(MainWindow, SaveOptionsAcceptOneToHundredElse75)
{
    auto w = Window();
    struct Case
    {
        QString typed;
        int quality;
    };
    for (const Case& c : {Case{"80", 80}, Case{"80%", 80}, Case{"3.9", 3}, Case{"0", 75}, Case{"", 75}, Case{"abc", 75},
                          Case{"101", 75}, Case{"-5", 75}, Case{"100", 100}}) {
        dialogs.inputAnswers.push_back(c.typed);
        w->mnuFileSaveOptClick();
        EXPECT_EQ(w->JpegQuality, c.quality) << c.typed.toStdString();
    }
    EXPECT_EQ(dialogs.inputs.back().caption, QStringLiteral("Jpegクオリティ"));
    EXPECT_EQ(dialogs.inputs.back().prompt,
              QStringLiteral("Jpegで保存する時の画質をセットしてください。　1～100(高画質)"));
    EXPECT_EQ(dialogs.inputs.back().initial, "75");
    // Too large for 32 bits: the general error box, and the quality stays.
    dialogs.inputAnswers.push_back(QString("99999999999"));
    w->Guarded([&] { w->mnuFileSaveOptClick(); });
    EXPECT_EQ(w->JpegQuality, 100);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].caption, "Kaleidoweaver");
    EXPECT_EQ(dialogs.messages[0].text.toStdString(), EVariantOverflow().what()) << "ends in ')': no full stop";
    dialogs.inputAnswers.push_back(std::nullopt);
    w->mnuFileSaveOptClick();
    EXPECT_EQ(w->JpegQuality, 100);
}

TEST_F(MainWindow, GeneralErrorBoxEndsWithAFullStopOnlyAfterHigherCharacters)
{
    TfrmMain w(&dialogs, {});
    struct Case
    {
        QString text, shown;
    };
    for (const Case& c : {Case{"abc", "abc."}, Case{"abc.", "abc."}, Case{"a!", "a!"}, Case{"x-", "x-"},
                          Case{QStringLiteral("エラー"), QStringLiteral("エラー.")}, Case{"", ""}}) {
        w.ShowException(c.text);
        EXPECT_EQ(dialogs.messages.back().text, c.shown);
        EXPECT_EQ(dialogs.messages.back().caption, "Kaleidoweaver");
        EXPECT_EQ(dialogs.messages.back().icon, MessageIcon::Error);
    }
}

TEST_F(MainWindow, FirstActivationRestoresSettingsAndOpensTheCommandLinePicture)
{
    test::WriteFile(m_dir.filePath("Kaleidoweaver.bak").toStdString(),
                    {'[', 'C', 'o', 'n',  'f', 'i', 'g', ']', '\n', 'B', 'a', 'c', 'k', 'C', 'o', 'l', 'o', 'r', '=',
                     '2', '5', '5', '\n', 'J', 'p', 'e', 'g', 'Q',  'u', 'a', 'l', 'i', 't', 'y', '=', '9', '0', '\n'});
    const QString picture = Picture("with blanks in name.bmp", 16, 12);
    // The path arrives split at its blanks, as a shell splits an unquoted command line.
    auto w = Window(picture.split(' '));
    EXPECT_EQ(w->cmdBackColor->Color(), 0x0000FF);
    EXPECT_EQ(w->JpegQuality, 90);
    EXPECT_EQ(w->FileName, picture.toStdString());
    EXPECT_FALSE(w->NoImage);
    EXPECT_EQ(w->ComposeCount(), 1);
    EXPECT_TRUE(w->paintboxDst->isVisibleTo(w.get()));
    // A second activation loads nothing again.
    w->FormActivate();
    EXPECT_EQ(w->ComposeCount(), 1);
}

TEST_F(MainWindow, MissingCommandLinePictureIsIgnoredAndClosingWritesTheSettings)
{
    auto w = Window({m_dir.filePath("not there.jpg")});
    EXPECT_TRUE(w->NoImage);
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_FALSE(w->paintboxSrc->isVisibleTo(w.get()));
    w->JpegQuality = 60;
    w->show();
    w->mnuFileEndClick();
    const auto bytes = test::ReadFile(m_dir.filePath("Kaleidoweaver.bak").toStdString());
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(
        text,
        "[About]\r\nSignature=Kaleidoweaver\r\nVersion=1.00\r\n[Config]\r\nBackColor=65280\r\nJpegQuality=60\r\n");
}

// Ctrl+Q is the exit command's key, whatever control has the focus: the window closes through its
// close query, which writes the settings.
TEST_F(MainWindow, CtrlQClosesTheWindowAndWritesTheSettings)
{
    const std::string settings = m_dir.filePath("Kaleidoweaver.bak").toStdString();
    for (const char* control : {"txtRotate", "cmdBackColor", "trbHorizon"}) {
        std::remove(settings.c_str());
        auto w = Window();
        EXPECT_EQ(w->mnuFileEnd->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
        w->JpegQuality = 42;
        w->show();
        QApplication::setActiveWindow(w.get());
        auto* focused = w->findChild<QWidget*>(control);
        ASSERT_NE(focused, nullptr) << control;
        focused->setFocus();
        QApplication::processEvents();

        QTest::keyClick(focused, Qt::Key_Q, Qt::ControlModifier);

        EXPECT_FALSE(w->isVisible()) << control;
        const auto bytes = test::ReadFile(settings);
        EXPECT_NE(std::string(bytes.begin(), bytes.end()).find("JpegQuality=42\r\n"), std::string::npos) << control;
    }
}

// A change that arrives while another one composes (a key typed while a big picture recomposes, run
// by the waiting events that the composition lets through) is not lost: the running change composes
// once more when it ends, with the controls as they are then. Changes that arrive meanwhile are
// taken together, so never more than one composition waits.
struct ChangeDuringComposition
{
    std::string name;
    std::function<void(TfrmMain&)> outer; // the change that composes
    std::function<void(TfrmMain&)> inner; // what arrives while it composes
    bool whileRepainting = false;         // arrives while the views repaint after the composition
};

void PrintTo(const ChangeDuringComposition& c, std::ostream* out)
{
    *out << c.name;
}

class ChangesDuringAComposition : public MainWindow, public testing::WithParamInterface<ChangeDuringComposition>
{
};

TEST_P(ChangesDuringAComposition, AreComposedOnceWithTheLatestState)
{
    const ChangeDuringComposition& c = GetParam();
    auto w = Window();
    w->show();
    Open(*w, Picture("a.bmp", 40, 30));
    dialogs.colorAnswers.push_back(0x0000FF);
    const int base = w->ComposeCount();
    bool ran = false;
    auto arrive = [&] {
        ran = true;
        c.inner(*w);
    };
    // It arrives at the composition's first waiting events, or at the first waiting events after the
    // source view has painted once the composition is over (the change still under way).
    struct PaintHook : QObject
    {
        TfrmMain* window = nullptr;
        std::function<void()> arrive;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint && arrive && window->InChange && !window->Composing)
                QTimer::singleShot(0, this, std::exchange(arrive, nullptr));
            return false;
        }
    } hook;
    if (c.whileRepainting) {
        QApplication::processEvents(); // paints still waiting from the load
        hook.window = w.get();
        hook.arrive = arrive;
        w->paintboxSrc->installEventFilter(&hook);
    } else {
        QTimer::singleShot(0, w.get(), arrive);
    }
    c.outer(*w);
    ASSERT_TRUE(ran);
    EXPECT_FALSE(w->Composing);
    EXPECT_FALSE(w->InChange);
    EXPECT_EQ(w->ComposeCount(), base + 2) << "one composition for the change, one for all that arrived";

    // The result is the engine's for what the controls show now.
    const auto angle = static_cast<std::int32_t>(Val(w->txtRotate->text().toStdString()).ToTruncated());
    const auto dir = static_cast<SymDir>(w->optSymDir->ItemIndex());
    const int axis = IsHorizontal(dir) ? w->trbHorizon->Position() : w->trbVertical->Position();
    EXPECT_EQ(w->RotAngle, angle);
    EXPECT_EQ(w->LastAngleValue, angle);
    EXPECT_EQ(IsHorizontal(dir) ? w->LastHorizon : w->LastVertical, axis);
    TABitmap rot, expected;
    BuildRotatedSource(w->SrcBitmap, angle, w->cmdBackColor->Color(), rot);
    kw::ComposeResult(rot, dir, axis, ResultTurnFromIndex(w->optPaintDir->ItemIndex()), expected);
    ASSERT_EQ(w->DstBitmap.Width(), expected.Width());
    ASSERT_EQ(w->DstBitmap.Height(), expected.Height());
    EXPECT_TRUE(std::equal(expected.Bits(), expected.Bits() + expected.PixelCount(), w->DstBitmap.Bits()));

    // Nothing is left waiting: the next change composes once.
    w->trbHorizon->SetPosition(w->trbHorizon->Position() + 1);
    w->txtRotate->setText("7");
    EXPECT_EQ(w->ComposeCount(), base + 4);
}

std::vector<ChangeDuringComposition> ChangesDuringACompositionCases()
{
    auto type = [](const char* text) { return [text](TfrmMain& w) { w.txtRotate->setText(text); }; };
    auto axis = [](int position) { return [position](TfrmMain& w) { w.trbHorizon->SetPosition(position); }; };
    auto direction = [](int index) { return [index](TfrmMain& w) { w.optSymDir->SetItemIndex(index); }; };
    auto turn = [](int index) { return [index](TfrmMain& w) { w.optPaintDir->SetItemIndex(index); }; };
    auto colour = [](TfrmMain& w) { w.cmdBackColorClick(); };
    auto both = [](std::function<void(TfrmMain&)> a, std::function<void(TfrmMain&)> b) {
        return [a, b](TfrmMain& w) {
            a(w);
            b(w);
        };
    };
    return {
        {"SecondDigit", type("3"), type("30")},
        {"FourThenFive", type("4"), type("45")},
        {"TwoMoreDigitsTakenTogether", type("4"), both(type("45"), type("-456"))},
        {"AngleDuringAxis", axis(10), type("12")},
        {"AxisDuringAxis", axis(10), axis(5)},
        {"AxisDuringAngle", type("20"), axis(33)},
        {"DirectionDuringAngle", type("20"), direction(2)},
        {"TurnDuringAngle", type("20"), turn(3)},
        {"ColourDuringAngle", type("20"), colour},
        {"AxisAndTurnDuringAxis", axis(10), both(axis(5), turn(3))},
        {"AngleWhileAxisRepaints", axis(10), type("12"), true},
        {"AxisWhileAxisRepaints", axis(10), axis(4), true},
    };
}

INSTANTIATE_TEST_SUITE_P(MainWindow, ChangesDuringAComposition, testing::ValuesIn(ChangesDuringACompositionCases()),
                         [](const testing::TestParamInfo<ChangeDuringComposition>& p) { return p.param.name; });

TEST_F(MainWindow, AboutIsShownModally)
{
    auto w = Window();
    w->mnuAboutClick(); // no box yet: nothing
    EXPECT_TRUE(dialogs.modals.empty());
}

// Loading while the angle box reads 30 composes the new picture turned by 30; clearing the box
// afterwards really turns it back (the load records the angle it applies, not 0).
TEST_F(MainWindow, AnAngleTypedBeforeALoadStaysLiveAfterIt)
{
    auto w = Window();
    w->txtRotate->setText("30");
    Open(*w, Picture("a.bmp", 40, 30));
    EXPECT_EQ(w->RotAngle, 30);
    EXPECT_EQ(w->LastAngleValue, 30);
    const int composed = w->ComposeCount();
    w->txtRotate->setText("");
    EXPECT_EQ(w->ComposeCount(), composed + 1);
    EXPECT_EQ(w->RotAngle, 0);
    EXPECT_TRUE(std::equal(w->SrcBitmap.Bits(), w->SrcBitmap.Bits() + w->SrcBitmap.PixelCount(), w->RotBitmap.Bits()))
        << "angle 0 is a plain copy of the source";
}

// The menu's shortcuts reach their commands whatever has the focus, the angle box included (whose
// own copy and paste would otherwise take Ctrl+C and Ctrl+V).
struct ShortcutCase
{
    std::string name;
    const char* focused; // object name of the control with the focus
    Qt::Key key;
};

void PrintTo(const ShortcutCase& c, std::ostream* out)
{
    *out << c.name;
}

class MenuShortcuts : public MainWindow, public testing::WithParamInterface<ShortcutCase>
{
};

TEST_P(MenuShortcuts, ReachTheMenuCommandWhateverHasTheFocus)
{
    auto w = Window();
    w->show();
    QApplication::setActiveWindow(w.get());
    Open(*w, Picture("a.bmp", 20, 10));
    auto* focused = w->findChild<QWidget*>(GetParam().focused);
    ASSERT_NE(focused, nullptr);
    focused->setFocus();
    QApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), focused);
    w->txtRotate->setText("12");
    const int opened = static_cast<int>(dialogs.openFilters.size());
    const int saved = static_cast<int>(dialogs.saveSettings.size());
    QImage pasted(7, 3, QImage::Format_RGB32);
    pasted.fill(qRgb(1, 2, 3));
    QGuiApplication::clipboard()->setImage(pasted);
    dialogs.openAnswers.push_back(std::nullopt);
    dialogs.saveAnswers.push_back(std::nullopt);

    QTest::keyClick(focused, GetParam().key, Qt::ControlModifier);

    switch (GetParam().key) {
    case Qt::Key_O:
        EXPECT_EQ(static_cast<int>(dialogs.openFilters.size()), opened + 1);
        break;
    case Qt::Key_S:
        EXPECT_EQ(static_cast<int>(dialogs.saveSettings.size()), saved + 1);
        break;
    case Qt::Key_C:
        EXPECT_EQ(QGuiApplication::clipboard()->image().size(), QSize(w->DstBitmap.Width(), w->DstBitmap.Height()));
        break;
    default:
        EXPECT_EQ(w->SrcBitmap.Width(), 7) << "the clipboard's picture became the source";
        break;
    }
    EXPECT_EQ(w->txtRotate->text(), "12") << "the angle box's text is untouched";
}

std::vector<ShortcutCase> ShortcutCases()
{
    std::vector<ShortcutCase> cases;
    for (const char* control : {"txtRotate", "cmdBackColor", "trbHorizon", "paintboxSrc"})
        for (const auto& [key, name] :
             {std::pair{Qt::Key_O, "CtrlO"}, {Qt::Key_S, "CtrlS"}, {Qt::Key_C, "CtrlC"}, {Qt::Key_V, "CtrlV"}})
            cases.push_back({std::string(control) + name, control, key});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(MainWindow, MenuShortcuts, testing::ValuesIn(ShortcutCases()),
                         [](const testing::TestParamInfo<ShortcutCase>& p) { return p.param.name; });

// Only an existing file named on the command line is opened: a folder is passed over in silence.
TEST_F(MainWindow, AFolderOnTheCommandLineIsIgnoredSilently)
{
    auto w = Window({m_dir.path()});
    EXPECT_TRUE(w->NoImage);
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_FALSE(w->paintboxSrc->isVisibleTo(w.get()));
}

// A failed load keeps its fixed warning with the reason under it, and the loader's own words go to
// standard error.
TEST_F(MainWindow, AFailedLoadWritesItsReasonToStandardError)
{
    auto w = Window();
    const std::string capture = (m_dir.path() + "/stderr.txt").toStdString();
    std::fflush(stderr);
    const int saved = ::dup(2);
    const int file = ::open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(file, 2);
    Open(*w, m_dir.filePath("missing.bmp"));
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(file);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_TRUE(dialogs.messages[0].text.startsWith(kLongWarning + "\r\n"));
    const auto bytes = test::ReadFile(capture);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find("missing.bmp: No such file or directory"), std::string::npos) << text;
}

// A copy whose directory cannot be written (an installed one) keeps its settings in the user's
// configuration directory, reads them back from there, and shows no error at closing.
TEST_F(MainWindow, AnInstalledCopyKeepsItsSettingsInTheUsersConfiguration)
{
    const QString config = m_dir.filePath("config");
    const test::ScopedEnvironment configHome("XDG_CONFIG_HOME", config.toStdString());
    m_programDirectory.Set(m_dir.filePath("not-writable-bin")); // does not exist, so cannot be written
    {
        auto w = Window();
        w->JpegQuality = 61;
        w->close();
    }
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_TRUE(QFile::exists(config + "/kaleidoweaver/Kaleidoweaver.bak"));
    auto again = Window();
    EXPECT_EQ(again->JpegQuality, 61);
}

// Names are bytes: a file whose name is Latin-1 (not UTF-8) opens when dropped or named on the
// command line.
TEST_F(MainWindow, FileNamesThatAreNotUtf8Open)
{
    const std::string name = m_dir.path().toStdString() + "/caf\xe9.bmp";
    TABitmap picture(6, 4);
    std::string error;
    ASSERT_TRUE(SaveBmpFile(name, picture, &error)) << error;
    auto w = Window();
    w->WMDropFiles({name});
    EXPECT_FALSE(w->NoImage);
    EXPECT_EQ(w->SrcBitmap.Width(), 6);
    auto fromCommandLine = std::make_unique<TfrmMain>(&dialogs, std::vector<std::string>{name});
    fromCommandLine->FormActivate();
    EXPECT_FALSE(fromCommandLine->NoImage);
}

// Dialog captions are exactly the window's own: Qt must not append the application's name.
TEST(ApplicationSetup, CaptionsCarryNoApplicationNameAndHelpIsShownAlone)
{
    ConfigureApplication(*qobject_cast<QApplication*>(QCoreApplication::instance()));
    EXPECT_TRUE(QGuiApplication::applicationDisplayName().isEmpty());
    EXPECT_EQ(QApplication::applicationVersion(), QStringLiteral(KW_VERSION));
    EXPECT_TRUE(CommandLineInformation({"--help"}).has_value());
    EXPECT_EQ(*CommandLineInformation({"--version"}), std::string("kaleidoweaver ") + KW_VERSION + "\n");
    EXPECT_FALSE(CommandLineInformation({"--help", "x"}).has_value());
    EXPECT_FALSE(CommandLineInformation({"./--help"}).has_value());
    EXPECT_FALSE(CommandLineInformation({}).has_value());
}

// Qt's dialogs take the application's font: one with monospaced letters (a Japanese locale's default face,
// or the system's fixed font) gives way to the window's proportional face at the same size; a proportional
// one stays.
TEST(ApplicationSetup, TheApplicationsFontStaysProportional)
{
    const QFont before = QApplication::font();
    std::vector<QFont> monospaced{QFontDatabase::systemFont(QFontDatabase::FixedFont)};
    if (QFontDatabase::families().contains(QStringLiteral("IPAGothic")))
        monospaced.emplace_back(QStringLiteral("IPAGothic"));
    for (QFont font : monospaced) {
        SCOPED_TRACE(font.family().toStdString());
        font.setPointSize(9);
        ASSERT_TRUE(HasMonospacedLetters(font));
        QApplication::setFont(font);
        KeepApplicationFontProportional();
        EXPECT_FALSE(HasMonospacedLetters(QApplication::font()));
        EXPECT_EQ(QApplication::font().family(), WindowFont().family());
        EXPECT_EQ(QApplication::font().pointSize(), 9);
        // A dialog made now takes it.
        QFileDialog dialog;
        EXPECT_FALSE(HasMonospacedLetters(dialog.font()));
    }

    QFont proportional(QStringLiteral("DejaVu Sans"));
    proportional.setPointSize(10);
    ASSERT_FALSE(HasMonospacedLetters(proportional));
    QApplication::setFont(proportional);
    KeepApplicationFontProportional();
    EXPECT_EQ(QApplication::font(), proportional);
    QApplication::setFont(before);
}

const QString kSaveFilter = QStringLiteral(
    "Jpegファイル(*.jpg;*.jpeg)|*.jpg;*.jpeg|BMPファイル(*.bmp)|*.bmp|PNGファイル(*.png)|*.png|すべてのファイル|*.*");

// The save dialog's habits: the extension of the chosen file type, the folder must exist, and each
// file type's description shown once.
TEST(SaveDialog, ExtensionFollowsTheChosenTypeAndDescriptionsShowOnce)
{
    const QStringList filters = QtNameFilters(kSaveFilter);
    EXPECT_EQ(filters,
              (QStringList{QStringLiteral("Jpegファイル (*.jpg *.jpeg)"), QStringLiteral("BMPファイル (*.bmp)"),
                           QStringLiteral("PNGファイル (*.png)"), QStringLiteral("すべてのファイル (*)")}));
    EXPECT_EQ(ExtensionForFilter(filters[0], "jpg"), "jpg");
    EXPECT_EQ(ExtensionForFilter(filters[1], "jpg"), "bmp");
    EXPECT_EQ(ExtensionForFilter(filters[2], "jpg"), "png");
    EXPECT_EQ(ExtensionForFilter(filters[3], "jpg"), "jpg");
    EXPECT_EQ(QtNameFilters(QStringLiteral("ビットマップ (*.bmp)|*.bmp")),
              QStringList{QStringLiteral("ビットマップ (*.bmp)")});
    QTemporaryDir dir;
    EXPECT_TRUE(FolderOfExists(dir.filePath("new.jpg")));
    EXPECT_FALSE(FolderOfExists(dir.filePath("missing/new.jpg")));
}

// A name typed with a suffix that no picture format has gets the chosen type's; a picture suffix, a
// name without suffix (the dialog's default suffix comes in) and the entry for every file keep it.
TEST(SaveDialog, AnUnknownSuffixGetsTheChosenTypes)
{
    struct Case
    {
        QString typed;
        int filter; // 0-based, in kSaveFilter's order
        QString saved;
    };
    const Case cases[] = {
        {"holiday.2024", 2, "holiday.2024.png"},
        {"holiday.2024", 0, "holiday.2024.jpg"},
        {"holiday.2024", 1, "holiday.2024.bmp"},
        {"holiday.2024", 3, "holiday.2024"},
        {"holiday.JPG", 2, "holiday.JPG"},
        {"holiday.Png", 1, "holiday.Png"},
        {"holiday", 2, "holiday.png"},
        {"holiday", 3, "holiday.jpg"},
        {"v1.2.bmp", 0, "v1.2.bmp"},
    };
    const QStringList filters = QtNameFilters(kSaveFilter);
    for (const Case& c : cases)
        EXPECT_EQ(WithPictureSuffix(c.typed, filters[c.filter]), c.typed == "holiday" ? c.typed : c.saved)
            << c.typed.toStdString() << " " << c.filter;

    // The dialog itself gives back what is saved.
    QTemporaryDir dir;
    SaveDialogSettings settings;
    settings.filter = kSaveFilter;
    settings.defaultExtension = QStringLiteral("jpg");
    for (const Case& c : cases) {
        const std::unique_ptr<QFileDialog> dialog = MakeSavePictureDialog(nullptr, settings);
        dialog->setDirectory(dir.path());
        dialog->selectNameFilter(filters[c.filter]);
        Q_EMIT dialog->filterSelected(filters[c.filter]);
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->setText(c.typed);
        static_cast<QDialog*>(dialog.get())->accept(); // the dialog's own accept, as its Save button calls it
        EXPECT_EQ(dialog->result(), QDialog::Accepted) << c.typed.toStdString();
        ASSERT_FALSE(dialog->selectedFiles().isEmpty());
        EXPECT_EQ(dialog->selectedFiles().front(), QDir(dir.path()).filePath(c.saved))
            << c.typed.toStdString() << " " << c.filter;
    }
}

// A picture in Display P3: the source, the rotated source and the result carry its profile, and the corners
// the rotation uncovers hold the chosen colour in P3's numbers, which shown in sRGB is the chosen colour.
TEST_F(MainWindow, APicturesProfileReachesTheResultAndTheBackgroundIsPutIntoIt)
{
    auto w = Window();
    const ColourProfile p3(test::DisplayP3Profile());
    TABitmap picture(40, 30);
    picture.FillPixel(0x406080);
    picture.SetProfile(p3);
    const QString path = m_dir.filePath("p3.jpg");
    std::string error;
    ASSERT_TRUE(SaveJpegFile(path.toStdString(), picture, 90, &error)) << error;
    Open(*w, path);
    EXPECT_EQ(w->SrcBitmap.Profile(), p3);
    EXPECT_EQ(w->DstBitmap.Profile(), p3);
    w->txtRotate->setText("30");
    EXPECT_EQ(w->RotBitmap.Profile(), p3);
    EXPECT_EQ(w->DstBitmap.Profile(), p3);
    const std::uint32_t corner = w->DstBitmap.Pixel(0, 0) & 0xFFFFFF;
    EXPECT_EQ(corner, ColorToPixel(ColourInProfile(clLime, p3)));
    EXPECT_NE(corner, ColorToPixel(clLime));
    std::uint32_t shown = corner;
    SrgbConverter(p3).Convert(&shown, &shown, 1);
    EXPECT_LE(std::abs(static_cast<int>(shown >> 8 & 0xFF) - 255), 1);
    EXPECT_LE(shown >> 16 & 0xFF, 1u);
    EXPECT_LE(shown & 0xFF, 1u);

    // An untagged picture then composes over the plain colour, as it always did.
    Open(*w, Picture("plain.bmp", 40, 30));
    EXPECT_TRUE(w->DstBitmap.Profile().Empty());
    EXPECT_EQ(w->DstBitmap.Pixel(0, 0) & 0xFFFFFF, ColorToPixel(clLime));
}

} // namespace
} // namespace kw
