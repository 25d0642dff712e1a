// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "imaging/ABitmap.h"

#include <QString>

#include <memory>

class QDialog;
class QFileDialog;
class QWidget;

// Every modal box and dialog of the window goes through this interface, so that tests can answer
// them and read what was shown.

namespace kw {

enum class MessageIcon
{
    Warning,
    Error,
};

struct SaveDialogSettings
{
    QString filter;      // "description|patterns|description|patterns..."
    int filterIndex = 1; // 1-based
    QString defaultExtension;
    bool overwritePrompt = false;
    bool hideReadOnly = false;
    bool pathMustExist = false;
};

class DialogService
{
public:
    virtual ~DialogService();

    // A message box with one OK button.
    virtual void Message(QWidget* parent, const QString& caption, const QString& text, MessageIcon icon) = 0;

    // The open dialog with a picture preview; `filter` as in SaveDialogSettings. Returns whether the
    // user confirmed; the chosen path goes to *fileName.
    virtual bool OpenPicture(QWidget* parent, const QString& filter, QString* fileName) = 0;

    // The save dialog; *fileName holds the name offered (the last one chosen) and receives the choice.
    virtual bool SavePicture(QWidget* parent, const SaveDialogSettings& settings, QString* fileName) = 0;

    // The colour dialog, starting from `initial`.
    virtual bool ChooseColor(QWidget* parent, TColor initial, TColor* chosen) = 0;

    // A one-line input box with OK and Cancel; *text holds the initial text and receives the edit.
    virtual bool InputQuery(QWidget* parent, const QString& caption, const QString& prompt, QString* text) = 0;

    // Shows a dialog modally and returns its result.
    virtual int ShowModal(QDialog* dialog) = 0;
};

// The production dialogs, built on Qt's.
class QtDialogService : public DialogService
{
public:
    void Message(QWidget* parent, const QString& caption, const QString& text, MessageIcon icon) override;
    bool OpenPicture(QWidget* parent, const QString& filter, QString* fileName) override;
    bool SavePicture(QWidget* parent, const SaveDialogSettings& settings, QString* fileName) override;
    bool ChooseColor(QWidget* parent, TColor initial, TColor* chosen) override;
    bool InputQuery(QWidget* parent, const QString& caption, const QString& prompt, QString* text) override;
    int ShowModal(QDialog* dialog) override;
};

// The open dialog with its picture preview pane, as OpenPicture shows it; `filter` as there.
std::unique_ptr<QFileDialog> MakeOpenPictureDialog(QWidget* parent, const QString& filter);

// The save dialog, as SavePicture shows it, before the name offered is selected.
std::unique_ptr<QFileDialog> MakeSavePictureDialog(QWidget* parent, const SaveDialogSettings& settings);

// "description|patterns|..." as Qt name filters: "description (patterns with blanks)", each
// description once even when it names its patterns itself; "*.*" (every file) becomes "*".
QStringList QtNameFilters(const QString& filter);

// The extension a save dialog adds to a name typed without one, for the chosen Qt name filter: the
// filter's first plain extension ("bmp" for "BMPファイル (*.bmp)"), else `defaultExtension`.
QString ExtensionForFilter(const QString& qtFilter, const QString& defaultExtension);

// The name a save dialog gives back for `name` typed while `qtFilter` is chosen: with the filter's
// extension added when the name ends in a suffix that no picture format has ("holiday.2024"), so that
// the chosen type is what is written; as typed when it has a picture suffix, no suffix (the dialog's
// default suffix then comes in) or when the filter names no plain extension (every file).
QString WithPictureSuffix(const QString& name, const QString& qtFilter);

// Whether the folder that a file name lies in exists.
bool FolderOfExists(const QString& fileName);

} // namespace kw
