// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "controls/PictBtn.h"
#include "controls/SystemColors.h"

#include <QApplication>
#include <QCursor>
#include <QImage>
#include <QKeyEvent>
#include <QPalette>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

namespace kw::test {

// Distinct colours for the five 3-D roles, so that every ring can be told apart (0xRRGGBB).
inline constexpr QRgb kFace = 0xC0C0C0;      // clBtnFace, QPalette::Button
inline constexpr QRgb kShadow = 0x808080;    // clBtnShadow, QPalette::Dark
inline constexpr QRgb kHighlight = 0xFFFFFF; // clBtnHighlight, QPalette::Light
inline constexpr QRgb kDkShadow = 0x404040;  // cl3DDkShadow, QPalette::Shadow
inline constexpr QRgb kLight = 0xE0E0E0;     // cl3DLight, QPalette::Midlight
inline constexpr QRgb kLime = 0x00FF00;
inline constexpr QRgb kRed = 0xFF0000;
inline constexpr QRgb kBlue = 0x0000FF;
inline constexpr TColor kRedColor = 0x0000FF; // red in the TColor byte order

inline QPalette TestPalette()
{
    QPalette pal;
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        pal.setColor(group, QPalette::Button, QColor::fromRgb(kFace));
        pal.setColor(group, QPalette::Dark, QColor::fromRgb(kShadow));
        pal.setColor(group, QPalette::Light, QColor::fromRgb(kHighlight));
        pal.setColor(group, QPalette::Shadow, QColor::fromRgb(kDkShadow));
        pal.setColor(group, QPalette::Midlight, QColor::fromRgb(kLight));
        pal.setColor(group, QPalette::ButtonText, Qt::black);
    }
    // A disabled control would draw grey text if the group were taken from the state.
    pal.setColor(QPalette::Disabled, QPalette::ButtonText, Qt::darkGray);
    return pal;
}

inline QImage Grab(QWidget& widget)
{
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

inline QRgb Rgb(const QImage& image, int x, int y)
{
    return image.pixel(x, y) & RGB_MASK;
}

// Whether every pixel of `rect` has colour `c`.
inline bool AllOf(const QImage& image, const QRect& rect, QRgb c)
{
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            if (Rgb(image, x, y) != c)
                return false;
        }
    }
    return true;
}

inline char ColourLetter(QRgb c)
{
    switch (c) {
    case kFace:
        return 'F';
    case kShadow:
        return 'S';
    case kHighlight:
        return 'H';
    case kDkShadow:
        return 'D';
    case kLight:
        return 'L';
    default:
        return '?';
    }
}

// The bevel rings from the outside in, each as two letters (top-left colour, bottom-right colour),
// for example "LD HS" for the raised standard frame. Reading stops at the first ring of one colour
// from `fills`; a ring that is not one colour top-left and one bottom-right reads "??".
inline std::string Rings(const QImage& image, std::initializer_list<QRgb> fills)
{
    std::string result;
    const int w = image.width();
    const int h = image.height();
    for (int k = 0; 2 * k < std::min(w, h); ++k) {
        const QRgb a = Rgb(image, k, k);
        const QRgb b = Rgb(image, w - 1 - k, h - 1 - k);
        bool whole = true;
        for (int x = k; x < w - 1 - k; ++x)
            whole = whole && Rgb(image, x, k) == a;
        for (int y = k; y < h - 1 - k; ++y)
            whole = whole && Rgb(image, k, y) == a;
        for (int y = k; y < h - k; ++y)
            whole = whole && Rgb(image, w - 1 - k, y) == b;
        for (int x = k; x < w - k; ++x)
            whole = whole && Rgb(image, x, h - 1 - k) == b;
        if (whole && a == b && std::find(fills.begin(), fills.end(), a) != fills.end())
            break;
        if (!result.empty())
            result += ' ';
        if (!whole) {
            result += "??";
            break;
        }
        result += ColourLetter(a);
        result += ColourLetter(b);
    }
    return result;
}

// A picture whose pixel (px, py) has red = 8 px, green = 8 py and blue 255, so that any visible
// pixel tells where the picture's corner lies.
inline QImage CodedPicture(int width, int height)
{
    QImage picture(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y, qRgb(8 * x, 8 * y, 255));
    }
    return picture;
}

// Where the top-left corner of a CodedPicture lies on `face`, or nothing when none of it shows.
inline std::optional<QPoint> PictureCorner(const QImage& face)
{
    for (int y = 0; y < face.height(); ++y) {
        for (int x = 0; x < face.width(); ++x) {
            const QRgb p = Rgb(face, x, y);
            if (qBlue(p) == 255 && p != kHighlight) // white belongs to the bevels
                return QPoint(x - qRed(p) / 8, y - qGreen(p) / 8);
        }
    }
    return std::nullopt;
}

// The bounding box of the pixels of colour `c`.
inline QRect BoundsOf(const QImage& image, QRgb c)
{
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (Rgb(image, x, y) == c)
                box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

// A top-level window holding one picture button at (10, 10); mouse input goes through the window
// as the window system would deliver it.
class ButtonFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Widgets take the application palette when they are made.
        QApplication::setPalette(TestPalette());
        // The pointer starts outside the window, whatever an earlier test left behind.
        QCursor::setPos(QPoint(700, 500));
        window = std::make_unique<QWidget>();
        window->setGeometry(0, 0, 120, 100);
        button = new TPictureButton(window.get());
        button->move(10, 10);
    }

    void ShowActive()
    {
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        // Qt drops a mouse move to the position of the last one; start each test somewhere new.
        MoveTo(Away(++s_moves % 7));
    }

    // Positions in window coordinates.
    QPoint Inside(int dx = 0) const { return button->geometry().topLeft() + QPoint(3 + dx, 3); }
    static QPoint Away(int dx = 0) { return QPoint(100 + dx, 85); }

    void MoveTo(QPoint p) { QTest::mouseMove(window->windowHandle(), p); }
    void Press(QPoint p, Qt::MouseButton b = Qt::LeftButton) { QTest::mousePress(window->windowHandle(), b, {}, p); }
    void Release(QPoint p, Qt::MouseButton b = Qt::LeftButton)
    {
        QTest::mouseRelease(window->windowHandle(), b, {}, p);
    }

    void Key(QEvent::Type type, int key, const QString& text = {}, bool autoRepeat = false)
    {
        QKeyEvent e(type, key, Qt::NoModifier, text, autoRepeat);
        QApplication::sendEvent(button, &e);
    }

    QImage Face() { return Grab(*button); }

    std::unique_ptr<QWidget> window;
    TPictureButton* button = nullptr; // owned by the window

private:
    static inline int s_moves = 0;
};

// The background swatch of the main window: 21 x 17, lime, no hover colour, a tab stop.
inline void MakeSwatch(TPictureButton& b)
{
    b.resize(21, 17);
    b.SetColorChange(false);
    b.SetFocusStyle(TFocusStyle::bfsStdButton);
    b.SetColor(clLime);
    b.SetStretch(false);
    b.SetTabStop(true);
    b.setToolTip(QStringLiteral("背景の色です"));
}

} // namespace kw::test
