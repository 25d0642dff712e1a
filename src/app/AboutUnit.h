// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>
#include <QIcon>
#include <QString>

#include <functional>

class QLabel;

// Unit AboutUnit: the version dialog and the program icon.

namespace kw {

// Hands an address (or a file name) to the desktop to open with the user's default program.
// Returns whether the desktop took it; nothing is shown either way.
using TUrlOpener = std::function<bool(const QString& target)>;

// The face of the window and its dialogs, 12 pixels high: the design's "ＭＳ Ｐゴシック" where it is
// installed, else the proportional IPA P Gothic that ships with the system's Japanese fonts (known by
// its English name, and by its Japanese one under a Japanese locale), else the application's font.
QFont WindowFont();

// The program icon, a mirror-symmetric motif in two sizes: 32 x 32 in two colours and 16 x 16 in
// sixteen colours. The same picture serves the main window and the desktop entry.
QIcon ProgramIcon();

// The About box's 32 x 32 two-colour icon for a background: as drawn (black lines) on a light one, its
// light variant (the two colours exchanged: white lines) on a dark one, so that the lines show.
QPixmap ProgramIconOn(const QColor& background);

// The About box: program icon, product name, version, the authors' notice and the web address,
// which opens when clicked. Create it once, hidden, with the main window as owner; each showing is
// modal and centred over the owner. OK (or Enter) ends it with result 1; the close box and Escape
// with QDialog::Rejected.
class TAboutBox : public QDialog
{
    Q_OBJECT

public:
    explicit TAboutBox(QWidget* owner = nullptr);
    ~TAboutBox() override;

    // Replaces the opener used for the address (by default QDesktopServices, relative names
    // resolved against the program's directory). Tests pass one that records the text.
    void SetUrlOpener(TUrlOpener opener);

    // Centres the box over its owner on every showing, not only the first.
    void setVisible(bool visible) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Opens the address exactly as the label shows it; the result is not looked at.
    void CommentsClick();
    // The colours that follow the palette (a dark desktop theme's too): the address in the link colour,
    // the icon's variant for the background.
    void FollowPalette();

    QLabel* m_comments = nullptr;
    QLabel* m_icon = nullptr;
    TUrlOpener m_opener;
};

} // namespace kw
