// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Scripted answers for the window's boxes and dialogs, and a record of what they were asked to show.

#include "app/Dialogs.h"

#include <QDialog>

#include <deque>
#include <optional>
#include <ostream>

// Failures show texts as text.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace kw::test {

struct ShownMessage
{
    QString caption;
    QString text;
    MessageIcon icon;
};

// Shows no window: each call records what it was given, and those that ask the user something take
// the next answer from the front of their queue. A test pushes its answers before the action and
// reads the records after it.
class FakeDialogs : public DialogService
{
public:
    void Message(QWidget*, const QString& caption, const QString& text, MessageIcon icon) override
    {
        messages.push_back({caption, text, icon});
    }
    bool OpenPicture(QWidget*, const QString& filter, QString* fileName) override
    {
        openFilters.push_back(filter);
        return Take(openAnswers, fileName);
    }
    bool SavePicture(QWidget*, const SaveDialogSettings& settings, QString* fileName) override
    {
        saveSettings.push_back(settings);
        // `fileName` carries the proposed name in and the chosen one out, so it is recorded before
        // Take can overwrite it.
        offeredSaveNames.push_back(*fileName);
        return Take(saveAnswers, fileName);
    }
    bool ChooseColor(QWidget*, TColor initial, TColor* chosen) override
    {
        colorInitials.push_back(initial);
        return Take(colorAnswers, chosen);
    }
    bool InputQuery(QWidget*, const QString& caption, const QString& prompt, QString* text) override
    {
        inputs.push_back({caption, prompt, *text});
        return Take(inputAnswers, text);
    }
    int ShowModal(QDialog* dialog) override
    {
        // The dialog is not run, just noted as accepted. The pointer is not owned and is good only
        // while the caller keeps the dialog.
        modals.push_back(dialog);
        return QDialog::Accepted;
    }

    // nullopt = the user cancels.
    std::deque<std::optional<QString>> openAnswers, saveAnswers, inputAnswers;
    std::deque<std::optional<TColor>> colorAnswers;

    std::vector<ShownMessage> messages;
    std::vector<QString> openFilters;
    std::vector<SaveDialogSettings> saveSettings;
    std::vector<QString> offeredSaveNames;
    std::vector<TColor> colorInitials;
    struct Input
    {
        QString caption, prompt, initial;
    };
    std::vector<Input> inputs;
    std::vector<QDialog*> modals;

private:
    // An empty queue counts as a cancel, and a cancel leaves `*out` as it was. With the answers
    // {"a.bmp", nullopt}, the first call yields a.bmp and true, the second and third false.
    template <typename T> static bool Take(std::deque<std::optional<T>>& answers, T* out)
    {
        if (answers.empty())
            return false;
        // A copy, because pop_front destroys the element.
        const auto answer = answers.front();
        answers.pop_front();
        if (!answer)
            return false;
        *out = *answer;
        return true;
    }
};

} // namespace kw::test
