// SPDX-License-Identifier: GPL-3.0-or-later
#include "AboutUnit.h"

#include "kw/Version.h"

#include "controls/SystemColors.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QUrl>

#include <utility>

// The resources live in a static library, so something must refer to their initialiser or the
// linker drops them. Q_INIT_RESOURCE has to be used outside any namespace.
static void InitAppResources()
{
    Q_INIT_RESOURCE(app);
}

namespace kw {

namespace {

const char* const kCopyright = "Copyright (C) The Kaleidoweaver authors";

QLabel* AddLabel(QWidget* parent, const char* name, const QString& text, int left, int top)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    label->move(left, top);
    label->adjustSize();
    return label;
}

bool OpenWithDesktop(const QString& target)
{
    // The shell would run with the program's directory as working directory: a relative name is
    // found there.
    const QUrl url = QUrl::fromUserInput(target, QCoreApplication::applicationDirPath());
    return url.isValid() && QDesktopServices::openUrl(url);
}

} // namespace

QFont WindowFont()
{
    // The font database names a face as the locale has it ("IPA Pゴシック" under a Japanese locale,
    // "IPAPGothic" elsewhere): each name is tried. A face not found by either leaves the application's
    // font, which under a Japanese locale is a monospaced one.
    QFont font = QApplication::font();
    const QStringList families = QFontDatabase::families();
    for (const QString& face :
         {QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("IPAPGothic"), QStringLiteral("IPA Pゴシック")}) {
        if (families.contains(face)) {
            font = QFont(face);
            break;
        }
    }
    font.setPixelSize(12);
    return font;
}

QPixmap ProgramIconOn(const QColor& background)
{
    const QPixmap drawn = ProgramIcon().pixmap(QSize(32, 32));
    if (background.lightness() >= 128)
        return drawn;
    // Black lines and white wings become white lines and black wings; transparency stays.
    QImage light = drawn.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < light.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(light.scanLine(y));
        for (int x = 0; x < light.width(); ++x)
            if (qAlpha(row[x]) != 0)
                row[x] = qRgba(255 - qRed(row[x]), 255 - qGreen(row[x]), 255 - qBlue(row[x]), qAlpha(row[x]));
    }
    return QPixmap::fromImage(light);
}

QIcon ProgramIcon()
{
    static const bool resourcesReady = (InitAppResources(), true);
    Q_UNUSED(resourcesReady);
    QIcon icon;
    icon.addFile(QStringLiteral(":/icons/kaleidoweaver-32.png"), QSize(32, 32));
    icon.addFile(QStringLiteral(":/icons/kaleidoweaver-16.png"), QSize(16, 16));
    return icon;
}

TAboutBox::TAboutBox(QWidget* owner)
    : QDialog(owner)
    , m_opener(&OpenWithDesktop)
{
    setObjectName(QStringLiteral("AboutBox"));
    // A dialog frame: title and close box only, fixed size.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(tr("バージョン情報"));
    setFixedSize(264, 164);
    setFont(WindowFont());
    QPalette pal = palette();
    pal.setColor(QPalette::Window, ToQColor(clBtnFace, pal));
    setPalette(pal);
    setAutoFillBackground(true);

    // Lowered outside, raised inside: an etched frame around the texts.
    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("Panel1"));
    panel->setFrameStyle(QFrame::Box | QFrame::Sunken);
    panel->setLineWidth(1);
    panel->setMidLineWidth(0);
    panel->setGeometry(8, 8, 249, 121);

    m_icon = new QLabel(panel);
    m_icon->setObjectName(QStringLiteral("ProgramIcon"));
    m_icon->setScaledContents(true);
    m_icon->setGeometry(16, 16, 32, 32);

    AddLabel(panel, "ProductName", QStringLiteral("Kaleidoweaver"), 72, 16);
    AddLabel(panel, "Version", QStringLiteral("Version " KW_VERSION), 72, 40);
    AddLabel(panel, "Copyright", QString::fromUtf8(kCopyright), 8, 72);

    m_comments = new QLabel(QStringLiteral(KW_HOMEPAGE_URL), panel);
    m_comments->setObjectName(QStringLiteral("Comments"));
    m_comments->setTextFormat(Qt::PlainText);
    m_comments->setCursor(Qt::PointingHandCursor);
    // The address in the dialog's own face, underlined, in the link colour (FollowPalette).
    QFont linkFont = font();
    linkFont.setUnderline(true);
    m_comments->setFont(linkFont);
    // The address keeps its width and wraps onto more lines when it is longer.
    m_comments->setWordWrap(true);
    m_comments->setGeometry(8, 96, 228, m_comments->heightForWidth(228));
    m_comments->installEventFilter(this);

    auto* ok = new QPushButton(tr("OK"), this);
    ok->setObjectName(QStringLiteral("OKButton"));
    ok->setGeometry(96, 136, 75, 25);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, [this] { done(1); });
    FollowPalette();
}

void TAboutBox::FollowPalette()
{
    QPalette linkPalette = m_comments->palette();
    linkPalette.setColor(QPalette::WindowText, palette().color(QPalette::Link));
    m_comments->setPalette(linkPalette);
    m_icon->setPixmap(ProgramIconOn(palette().color(QPalette::Window)));
}

void TAboutBox::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && m_icon)
        FollowPalette();
}

TAboutBox::~TAboutBox() = default;

void TAboutBox::SetUrlOpener(TUrlOpener opener)
{
    m_opener = std::move(opener);
}

void TAboutBox::setVisible(bool visible)
{
    // QDialog centres over the owner only while the box has not been moved.
    if (visible)
        setAttribute(Qt::WA_Moved, false);
    QDialog::setVisible(visible);
}

bool TAboutBox::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_comments && event->type() == QEvent::MouseButtonRelease) {
        const auto* me = static_cast<QMouseEvent*>(event);
        if (me->button() == Qt::LeftButton && m_comments->rect().contains(me->position().toPoint()))
            CommentsClick();
    }
    return QDialog::eventFilter(watched, event);
}

void TAboutBox::CommentsClick()
{
    if (m_opener)
        m_opener(m_comments->text());
}

} // namespace kw
