// SPDX-License-Identifier: GPL-3.0-or-later
#include "Dialogs.h"

#include "platform/Graphics.h"

#include <QColorDialog>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>

namespace kw {

DialogService::~DialogService() = default;

QStringList QtNameFilters(const QString& filter)
{
    const QStringList parts = filter.split('|');
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(';', ' ');
        filters << QString("%1 (%2)").arg(parts[i], patterns);
    }
    return filters;
}

void QtDialogService::Message(QWidget* parent, const QString& caption, const QString& text, MessageIcon icon)
{
    QMessageBox box(icon == MessageIcon::Warning ? QMessageBox::Warning : QMessageBox::Critical, caption, text,
                    QMessageBox::Ok, parent);
    box.exec();
}

bool QtDialogService::OpenPicture(QWidget* parent, const QString& filter, QString* fileName)
{
    QFileDialog dialog(parent);
    dialog.setOption(QFileDialog::DontUseNativeDialog); // the preview pane needs Qt's own dialog
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(QtNameFilters(filter));

    // Preview: the picture as the registry loads it, with its width and height.
    auto* preview = new QLabel(&dialog);
    preview->setFixedSize(160, 160);
    preview->setAlignment(Qt::AlignCenter);
    preview->setFrameShape(QFrame::StyledPanel);
    auto* size = new QLabel(&dialog);
    size->setAlignment(Qt::AlignCenter);
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
        auto* column = new QWidget(&dialog);
        auto* layout = new QVBoxLayout(column);
        layout->addWidget(preview);
        layout->addWidget(size);
        layout->addStretch();
        grid->addWidget(column, 1, grid->columnCount(), grid->rowCount() - 1, 1);
    }
    QObject::connect(&dialog, &QFileDialog::currentChanged, preview, [preview, size](const QString& path) {
        preview->clear();
        size->clear();
        if (!QFileInfo(path).isFile())
            return;
        try {
            TPicture picture;
            picture.LoadFromFile(path);
            const QImage image = picture.Graphic()->ToImage();
            if (!image.isNull())
                preview->setPixmap(QPixmap::fromImage(
                    image.scaled(preview->size() - QSize(4, 4), Qt::KeepAspectRatio, Qt::FastTransformation)));
            size->setText(QString("%1 x %2").arg(picture.Graphic()->Width()).arg(picture.Graphic()->Height()));
        } catch (const std::exception&) {
            // No preview for a file that does not load.
        }
    });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    *fileName = dialog.selectedFiles().front();
    return true;
}

bool QtDialogService::SavePicture(QWidget* parent, const SaveDialogSettings& settings, QString* fileName)
{
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    const QStringList filters = QtNameFilters(settings.filter);
    dialog.setNameFilters(filters);
    if (settings.filterIndex >= 1 && settings.filterIndex <= filters.size())
        dialog.selectNameFilter(filters[settings.filterIndex - 1]);
    dialog.setDefaultSuffix(settings.defaultExtension);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !settings.overwritePrompt);
    if (!fileName->isEmpty())
        dialog.selectFile(*fileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    *fileName = dialog.selectedFiles().front();
    return true;
}

bool QtDialogService::ChooseColor(QWidget* parent, TColor initial, TColor* chosen)
{
    const auto rgb = static_cast<std::uint32_t>(ResolveColor(initial));
    const QColor color = QColorDialog::getColor(QColor(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF), parent);
    if (!color.isValid())
        return false;
    *chosen = static_cast<TColor>(color.red() | color.green() << 8 | color.blue() << 16);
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
