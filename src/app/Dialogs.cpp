// SPDX-License-Identifier: GPL-3.0-or-later
#include "Dialogs.h"

#include "QtEdge.h"
#include "codecs/ColourManagement.h"
#include "codecs/OutputFormats.h"
#include "controls/SystemColors.h"
#include "platform/Graphics.h"
#include "platform/PictureFormats.h"

#include <QColorDialog>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QInputDialog>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QScreen>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

namespace kw {

DialogService::~DialogService() = default;

QStringList QtNameFilters(const QString& filter)
{
    const QStringList parts = filter.split('|');
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        // Descriptions often name their patterns already ("ビットマップ (*.bmp)"): that part is
        // dropped and Qt's own "(patterns)" takes its place, so each entry shows its patterns once.
        QString description = parts[i].trimmed();
        if (description.endsWith(')') && description.lastIndexOf('(') > 0)
            description = description.left(description.lastIndexOf('(')).trimmed();
        QStringList patterns = parts[i + 1].split(';', Qt::SkipEmptyParts);
        for (QString& pattern : patterns)
            if (pattern == QLatin1String("*.*"))
                pattern = QStringLiteral("*"); // every file, also one without an extension
        filters << QString("%1 (%2)").arg(description, patterns.join(' '));
    }
    return filters;
}

QString ExtensionForFilter(const QString& qtFilter, const QString& defaultExtension)
{
    const qsizetype open = qtFilter.lastIndexOf('('), close = qtFilter.lastIndexOf(')');
    if (open < 0 || close < open)
        return defaultExtension;
    const QStringList patterns = qtFilter.mid(open + 1, close - open - 1).split(' ', Qt::SkipEmptyParts);
    for (const QString& pattern : patterns) {
        // The first pattern naming one plain extension ("*.bmp") gives it; "*" and "*.*" give none.
        if (pattern.startsWith(QLatin1String("*.")) && pattern.size() > 2 && !pattern.mid(2).contains('*') &&
            !pattern.mid(2).contains('?'))
            return pattern.mid(2);
    }
    return defaultExtension;
}

QString WithPictureSuffix(const QString& name, const QString& qtFilter)
{
    const QString extension = ExtensionForFilter(qtFilter, QString());
    const std::string suffix = ExtensionOf(FileNameBytes(name));
    if (extension.isEmpty() || suffix.size() <= 1 || OutputFormatForSuffix(suffix))
        return name;
    return name + '.' + extension;
}

bool FolderOfExists(const QString& fileName)
{
    return QFileInfo(fileName).absoluteDir().exists();
}

void QtDialogService::Message(QWidget* parent, const QString& caption, const QString& text, MessageIcon icon)
{
    QMessageBox box(icon == MessageIcon::Warning ? QMessageBox::Warning : QMessageBox::Critical, caption, text,
                    QMessageBox::Ok, parent);
    box.exec();
}

namespace {

// The file list as the dialog's model gives it, but its sizes and dates written in the window's locale
// (QLocale(): Japanese with the Japanese texts, also under the C locale) instead of the system's, and a
// folder's type in the window's language (Qt's catalogues leave it in English), so that they read in the
// language of the dialog's other texts.
class WindowLocaleTexts : public QIdentityProxyModel
{
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override
    {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (role != Qt::DisplayRole || !files)
            return QIdentityProxyModel::data(index, role);
        const QModelIndex source = mapToSource(index);
        switch (index.column()) {
        case 1:
            if (!files->isDir(source))
                return QLocale().formattedDataSize(files->size(source));
            break;
        case 2:
            if (files->isDir(source))
                return QCoreApplication::translate("kw::FileDialogs", "フォルダー");
            break;
        case 3:
            return QLocale().toString(files->lastModified(source), QLocale::ShortFormat);
        default:
            break;
        }
        return QIdentityProxyModel::data(index, role);
    }
};

// Gives a file dialog room for its texts. Qt sizes the size and type columns of the detail list for
// short English texts ("128.88 GB", "mp3Folder"), so "11.21 KiB" or "Windows BMP 画像" came out
// elided: those columns, and the date's (an English date and time is the longer), follow their
// texts instead, the name column widens to the longest name shown (up to 60 characters), and the
// dialog opens wide enough for the name, size and type columns side by side and for the whole text
// of its file type box.
void GiveRoomToTexts(QFileDialog& dialog)
{
    dialog.setProxyModel(new WindowLocaleTexts(&dialog));
    const QFontMetrics metrics(dialog.font());
    if (auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        QHeaderView* header = view->header();
        header->setSectionResizeMode(1, QHeaderView::ResizeToContents);
        header->setSectionResizeMode(2, QHeaderView::ResizeToContents);
        header->setSectionResizeMode(3, QHeaderView::ResizeToContents);
        if (auto* model = qobject_cast<QFileSystemModel*>(dialog.proxyModel() ? dialog.proxyModel()->sourceModel()
                                                                              : view->model())) {
            const int longestName = metrics.averageCharWidth() * 60;
            // The tree view keeps its column hint protected; the item view's is the same, and public.
            const QAbstractItemView* items = view;
            QObject::connect(model, &QFileSystemModel::directoryLoaded, view, [items, header, longestName] {
                const int fitted = std::min(items->sizeHintForColumn(0), longestName);
                if (header->sectionSize(0) < fitted)
                    header->resizeSection(0, fitted);
            });
        }
    }
    // The file type box asks for the width of its longest entry (with plug-ins, the entry for all
    // formats lists every pattern), so the dialog's own size hint leaves room for it.
    if (auto* types = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo")))
        types->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    QSize size(metrics.averageCharWidth() * 140, metrics.height() * 32);
    size = size.expandedTo(dialog.sizeHint());
    if (const QScreen* screen = dialog.screen())
        size = size.boundedTo(screen->availableSize());
    dialog.resize(size);
}

} // namespace

std::unique_ptr<QFileDialog> MakeOpenPictureDialog(QWidget* parent, const QString& filter)
{
    auto dialog = std::make_unique<QFileDialog>(parent);
    dialog->setOption(QFileDialog::DontUseNativeDialog); // the preview pane needs Qt's own dialog
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilters(QtNameFilters(filter));

    // Preview: the picture as the registry loads it, with its width and height.
    auto* preview = new QLabel(dialog.get());
    preview->setFixedSize(160, 160);
    preview->setAlignment(Qt::AlignCenter);
    preview->setFrameShape(QFrame::StyledPanel);
    auto* size = new QLabel(dialog.get());
    size->setAlignment(Qt::AlignCenter);
    if (auto* grid = qobject_cast<QGridLayout*>(dialog->layout())) {
        auto* column = new QWidget(dialog.get());
        auto* layout = new QVBoxLayout(column);
        layout->addWidget(preview);
        layout->addWidget(size);
        layout->addStretch();
        grid->addWidget(column, 1, grid->columnCount(), grid->rowCount() - 1, 1);
    }
    QObject::connect(dialog.get(), &QFileDialog::currentChanged, preview, [preview, size](const QString& path) {
        preview->clear();
        size->clear();
        if (!QFileInfo(path).isFile())
            return;
        try {
            TPicture picture;
            picture.LoadFromFile(FileNameBytes(path));
            size->setText(QString("%1 x %2").arg(picture.Graphic()->Width()).arg(picture.Graphic()->Height()));
            TABitmap pixels;
            picture.Graphic()->CopyTo(pixels);
            SettleLoadedProfile(pixels); // as a load leaves it: a grey profile's picture in sRGB
            QImage shown =
                ImageView(pixels).scaled(preview->size() - QSize(4, 4), Qt::KeepAspectRatio, Qt::FastTransformation);
            // Shown in sRGB, as the views show pictures: the small copy converted.
            if (!pixels.Profile().Empty() && shown.format() == QImage::Format_RGB32)
                SrgbConverter(pixels.Profile())
                    .ConvertRows(reinterpret_cast<std::uint32_t*>(shown.bits()), shown.width(), shown.height(),
                                 shown.bytesPerLine() / 4);
            MakeOpaque(shown);
            preview->setPixmap(QPixmap::fromImage(shown));
        } catch (const std::exception&) {
            // No preview for a file that does not load, nor for one that cannot become a bitmap.
        }
    });
    GiveRoomToTexts(*dialog);
    return dialog;
}

bool QtDialogService::OpenPicture(QWidget* parent, const QString& filter, QString* fileName)
{
    const std::unique_ptr<QFileDialog> dialog = MakeOpenPictureDialog(parent, filter);
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return false;
    *fileName = dialog->selectedFiles().front();
    return true;
}

namespace {

const char* const kQtFileDialog = "QFileDialog";
const char* const kDirectoryNotFound = "%1\nDirectory not found.\nPlease verify the correct directory name was given.";

// Qt's own save dialog with the two habits of the platform's: a name typed without extension gets
// the extension of the file type chosen in the list, and the folder of the name must exist.
class SaveFileDialog : public QFileDialog
{
public:
    SaveFileDialog(QWidget* parent, const SaveDialogSettings& settings)
        : QFileDialog(parent)
        , m_settings(settings)
    {
        setOption(QFileDialog::DontUseNativeDialog);
        setAcceptMode(QFileDialog::AcceptSave);
        setFileMode(QFileDialog::AnyFile);
        setOption(QFileDialog::DontConfirmOverwrite, !settings.overwritePrompt);
        const QStringList filters = QtNameFilters(settings.filter);
        setNameFilters(filters);
        connect(this, &QFileDialog::filterSelected, this, [this](const QString& chosen) {
            setDefaultSuffix(ExtensionForFilter(chosen, m_settings.defaultExtension));
        });
        if (settings.filterIndex >= 1 && settings.filterIndex <= filters.size())
            selectNameFilter(filters[settings.filterIndex - 1]);
        setDefaultSuffix(ExtensionForFilter(selectedNameFilter(), settings.defaultExtension));
    }

    void accept() override
    {
        QStringList files = selectedFiles();
        // A suffix that is no picture's gets the chosen type's, before the overwrite question.
        if (!files.isEmpty()) {
            const QString amended = WithPictureSuffix(files.front(), selectedNameFilter());
            if (amended != files.front()) {
                selectFile(amended);
                files = selectedFiles();
            }
        }
        if (m_settings.pathMustExist && !files.isEmpty() && !FolderOfExists(files.front())) {
            // Qt's own text, from Qt's catalogue for the dialog (named through constants, so that the
            // program's catalogue does not take it over).
            QMessageBox::warning(this, windowTitle(),
                                 QCoreApplication::translate(kQtFileDialog, kDirectoryNotFound)
                                     .arg(QFileInfo(files.front()).absolutePath()));
            return;
        }
        QFileDialog::accept();
    }

private:
    SaveDialogSettings m_settings;
};

} // namespace

std::unique_ptr<QFileDialog> MakeSavePictureDialog(QWidget* parent, const SaveDialogSettings& settings)
{
    auto dialog = std::make_unique<SaveFileDialog>(parent, settings);
    GiveRoomToTexts(*dialog);
    return dialog;
}

bool QtDialogService::SavePicture(QWidget* parent, const SaveDialogSettings& settings, QString* fileName)
{
    const std::unique_ptr<QFileDialog> dialog = MakeSavePictureDialog(parent, settings);
    if (!fileName->isEmpty())
        dialog->selectFile(*fileName);
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return false;
    *fileName = dialog->selectedFiles().front();
    return true;
}

bool QtDialogService::ChooseColor(QWidget* parent, TColor initial, TColor* chosen)
{
    const QColor color = QColorDialog::getColor(ToQColor(initial), parent);
    if (!color.isValid())
        return false;
    *chosen = FromQColor(color);
    return true;
}

bool QtDialogService::InputQuery(QWidget* parent, const QString& caption, const QString& prompt, QString* text)
{
    bool ok = false;
    const QString typed = QInputDialog::getText(parent, caption, prompt, QLineEdit::Normal, *text, &ok);
    if (ok)
        *text = typed;
    return ok;
}

int QtDialogService::ShowModal(QDialog* dialog)
{
    return dialog->exec();
}

} // namespace kw
