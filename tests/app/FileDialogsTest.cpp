// SPDX-License-Identifier: GPL-3.0-or-later
// The window's open and save dialogs as the program builds them (offscreen, with the program's
// translations and locale): at the size they open with, every name, size and type in the detail
// list and the file type box's text are shown whole.
#include "app/AppSetup.h"
#include "app/Dialogs.h"
#include "app/MainUnit.h"
#include "platform/PictureFormats.h"

#include "FakeDialogs.h"
#include "support/BmpBuilder.h"

#include <QAbstractItemDelegate>
#include <QAbstractProxyModel>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLocale>
#include <QStyleOptionComboBox>
#include <QStyleOptionViewItem>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <functional>

#include <fcntl.h>
#include <unistd.h>

namespace kw {
namespace {

struct DialogCase
{
    std::string name;
    std::function<std::unique_ptr<QFileDialog>(QWidget* parent)> make;
    int files; // how many of the folder's files the dialog's first filter lists
};

void PrintTo(const DialogCase& c, std::ostream* out)
{
    *out << c.name;
}

class FileDialogs : public testing::TestWithParam<DialogCase>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Qt keeps the dialogs' state in the user's configuration: here, a folder of the test's own.
        qputenv("XDG_CONFIG_HOME", m_dir.filePath("config").toUtf8());
        SetProgramDirectory(m_dir.path());
        ConfigureApplication(*qobject_cast<QApplication*>(QCoreApplication::instance()));
        ASSERT_TRUE(QDir(m_dir.path()).mkdir("pictures"));
        // Sizes from bytes to hundreds of megabytes (the large one holds no data blocks), types whose
        // descriptions are long, and a long name.
        for (const auto& [name, size] : {std::pair{"picture.bmp", 11'500LL},
                                         {"large photograph.jpeg", 123'456'789LL},
                                         {"p.jpg", 999LL},
                                         {"icon.ico", 3'333LL},
                                         {"drawing.emf", 512LL},
                                         {"metafile.wmf", 2'048'000LL},
                                         {"notes.txt", 10LL},
                                         {"photograph of the harbour at dusk.jpg", 4'096LL}}) {
            const std::string path = Folder().filePath(name).toStdString();
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ASSERT_GE(fd, 0) << path;
            EXPECT_EQ(::ftruncate(fd, size), 0);
            ::close(fd);
        }
    }
    void TearDown() override
    {
        SetProgramDirectory(QString());
        qunsetenv("XDG_CONFIG_HOME");
    }

    QDir Folder() const { return QDir(m_dir.filePath("pictures")); }

    QTemporaryDir m_dir;
};

// The width a cell's text, with its icon, needs to be drawn whole: the delegate's size hint, from the
// text's font metrics and the style's margins.
int NeededWidth(const QTreeView& view, const QModelIndex& index)
{
    QStyleOptionViewItem option;
    option.initFrom(&view);
    option.font = view.font();
    option.fontMetrics = view.fontMetrics();
    const int icon = view.style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, &view);
    option.decorationSize = view.iconSize().isValid() ? view.iconSize() : QSize(icon, icon);
    option.showDecorationSelected = true;
    int width = view.itemDelegateForIndex(index)->sizeHint(option, index).width();
    if (index.column() == 0 && view.rootIsDecorated())
        width += view.indentation();
    return width;
}

TEST_P(FileDialogs, ShowEveryNameSizeAndTypeWholeAtTheirOpeningSize)
{
    test::FakeDialogs dialogs;
    TfrmMain window(&dialogs, {}); // the parent the program gives them
    dialogs.openAnswers.push_back(std::nullopt);
    window.mnuFileOpenClick(); // its plug-ins are searched at the first open
    const std::unique_ptr<QFileDialog> dialog = GetParam().make(&window);
    dialog->setDirectory(Folder());
    dialog->setViewMode(QFileDialog::Detail);
    dialog->show();

    auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_NE(view, nullptr);
    // The list shows the file system's model through the proxy that writes its dates.
    QAbstractItemModel* model = view->model();
    ASSERT_NE(dialog->proxyModel(), nullptr);
    auto* files = qobject_cast<QFileSystemModel*>(dialog->proxyModel()->sourceModel());
    ASSERT_NE(files, nullptr);
    // The folder is read in the background: wait until every listed file has its size and type.
    auto listed = [&] {
        const QModelIndex root = view->rootIndex();
        if (model->rowCount(root) != GetParam().files)
            return false;
        for (int row = 0; row < model->rowCount(root); ++row)
            for (int column = 1; column <= 2; ++column)
                if (model->index(row, column, root).data().toString().isEmpty())
                    return false;
        return true;
    };
    ASSERT_TRUE(QTest::qWaitFor(listed, 30'000)) << "the folder was not listed";
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents(); // the header's delayed resizes

    const QHeaderView* header = view->header();
    const QModelIndex root = view->rootIndex();
    for (int row = 0; row < model->rowCount(root); ++row)
        for (int column = 0; column <= 2; ++column) {
            const QModelIndex index = model->index(row, column, root);
            EXPECT_GE(header->sectionSize(column), NeededWidth(*view, index))
                << "column " << column << " elides \"" << index.data().toString().toStdString() << "\"";
        }
    // The dates in the window's language (Japanese here, under the C locale), not in the system's.
    ASSERT_EQ(QLocale().language(), QLocale::Japanese);
    for (int row = 0; row < model->rowCount(root); ++row) {
        const QModelIndex date = model->index(row, 3, root);
        const QDateTime modified = files->lastModified(dialog->proxyModel()->mapToSource(date));
        EXPECT_EQ(date.data().toString(), QLocale(QLocale::Japanese).toString(modified, QLocale::ShortFormat));
        EXPECT_NE(date.data().toString(), QLocale::system().toString(modified, QLocale::ShortFormat));
    }
    // The three columns side by side in the list, without scrolling.
    EXPECT_LE(header->sectionPosition(2) + header->sectionSize(2), view->viewport()->width());

    // The file type box shows the whole text of its longest entry.
    auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    ASSERT_NE(types, nullptr);
    QStyleOptionComboBox option;
    option.initFrom(types);
    option.editable = types->isEditable();
    const int field =
        types->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, types).width();
    // A screen too narrow for the longest entry (the offscreen one is 800 pixels wide, and with the
    // shipped plug-ins the entry for all formats lists nine patterns) gets a dialog as wide as it.
    const int screenWidth = dialog->screen()->availableSize().width();
    for (int i = 0; i < types->count(); ++i) {
        if (dialog->width() >= screenWidth)
            break;
        EXPECT_GE(field, types->fontMetrics().horizontalAdvance(types->itemText(i)))
            << "the file type box cuts \"" << types->itemText(i).toStdString() << "\"";
    }
    if (field < types->fontMetrics().horizontalAdvance(types->itemText(0))) {
        EXPECT_EQ(dialog->width(), screenWidth) << "a dialog that cuts its type box takes the screen's width";
    }
    dialog->reject();
}

// The list's sizes and a folder's type in the window's language too (Japanese here, under the C locale):
// "999 バイト", not the system's "999 bytes"; "フォルダー", not Qt's untranslated "Folder".
TEST_F(FileDialogs, SizesAndFolderTypesAreInTheWindowsLanguage)
{
    ASSERT_TRUE(Folder().mkdir(QStringLiteral("album")));
    test::FakeDialogs dialogs;
    TfrmMain window(&dialogs, {});
    SaveDialogSettings settings;
    settings.filter = QStringLiteral("すべてのファイル|*.*");
    const std::unique_ptr<QFileDialog> dialog = MakeSavePictureDialog(&window, settings);
    dialog->setDirectory(Folder());
    dialog->setViewMode(QFileDialog::Detail);
    dialog->show();
    auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_NE(view, nullptr);
    QAbstractItemModel* model = view->model();
    auto* files = qobject_cast<QFileSystemModel*>(dialog->proxyModel()->sourceModel());
    ASSERT_NE(files, nullptr);
    const QModelIndex root = view->rootIndex();
    auto row = [&](const QString& name) {
        for (int r = 0; r < model->rowCount(root); ++r)
            if (model->index(r, 0, root).data().toString() == name)
                return r;
        return -1;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return row("p.jpg") >= 0 && row("album") >= 0; }, 30'000));
    ASSERT_EQ(QLocale().language(), QLocale::Japanese);
    for (const auto& [name, size] : {std::pair{"p.jpg", 999LL}, {"picture.bmp", 11'500LL}, {"notes.txt", 10LL}}) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model->index(row(name), 1, root).data().toString().isEmpty(); }));
        const QString shown = model->index(row(name), 1, root).data().toString();
        EXPECT_EQ(shown, QLocale(QLocale::Japanese).formattedDataSize(size)) << name;
    }
    EXPECT_EQ(model->index(row("p.jpg"), 1, root).data().toString(), QStringLiteral("999 バイト"));
    EXPECT_EQ(model->index(row("album"), 2, root).data().toString(), QStringLiteral("フォルダー"));
    EXPECT_TRUE(model->index(row("album"), 1, root).data().toString().isEmpty()) << "a folder has no size";
    dialog->reject();
}

std::vector<DialogCase> DialogCases()
{
    SaveDialogSettings save;
    save.filter = QStringLiteral("Jpegファイル(*.jpg;*.jpeg)|*.jpg;*.jpeg|BMPファイル(*.bmp)|*.bmp|PNGファイル(*.png)|*"
                                 ".png|すべてのファイル|*.*");
    save.filterIndex = 1;
    save.defaultExtension = QStringLiteral("jpg");
    save.overwritePrompt = true;
    save.hideReadOnly = true;
    save.pathMustExist = true;
    return {
        {"Open",
         [](QWidget* parent) {
             return MakeOpenPictureDialog(parent,
                                          QString::fromStdString(PictureFormatRegistry::Instance().OpenDialogFilter()));
         },
         4},
        {"Save", [save](QWidget* parent) { return MakeSavePictureDialog(parent, save); }, 3},
    };
}

INSTANTIATE_TEST_SUITE_P(Window, FileDialogs, testing::ValuesIn(DialogCases()),
                         [](const testing::TestParamInfo<DialogCase>& p) { return p.param.name; });

} // namespace
} // namespace kw
