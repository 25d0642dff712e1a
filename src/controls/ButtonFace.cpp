// SPDX-License-Identifier: GPL-3.0-or-later
#include "ButtonFace.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPalette>

namespace kw {

namespace {

// A rectangle with exclusive right and bottom edges, as the painting steps count them.
struct Bounds
{
    int left;
    int top;
    int right;
    int bottom;

    bool Empty() const { return right <= left || bottom <= top; }
    void Inflate(int d)
    {
        left -= d;
        top -= d;
        right += d;
        bottom += d;
    }
};

void FillBounds(QPainter& p, int left, int top, int right, int bottom, const QColor& color)
{
    if (right > left && bottom > top)
        p.fillRect(QRect(left, top, right - left, bottom - top), color);
}

// One ring: the right column and the bottom row in `bottomRight`, the rest of the top row and of the
// left column in `topLeft`; then `r` shrinks by one pixel on every side.
void DrawRing(QPainter& p, Bounds& r, const QColor& topLeft, const QColor& bottomRight)
{
    if (!r.Empty()) {
        FillBounds(p, r.left, r.top, r.right - 1, r.top + 1, topLeft);
        FillBounds(p, r.left, r.top, r.left + 1, r.bottom - 1, topLeft);
        FillBounds(p, r.right - 1, r.top, r.right, r.bottom, bottomRight);
        FillBounds(p, r.left, r.bottom - 1, r.right, r.bottom, bottomRight);
    }
    r.Inflate(-1);
}

// (n / 2) rounded to the nearest integer, a half to the even neighbour: 15 -> 8, 13 -> 6, -3 -> -2.
int HalfRoundedToEven(int n)
{
    const int floorHalf = n >= 0 ? n / 2 : -((1 - n) / 2);
    if (n % 2 == 0 || floorHalf % 2 == 0)
        return floorHalf;
    return floorHalf + 1;
}

// The outer bevel, then the inner one, each taking one pixel off `r`.
void PaintBevels(QPainter& p, Bounds& r, const ButtonFace& face, const QPalette& pal)
{
    const QColor shadow = ToQColor(clBtnShadow, pal);
    const QColor highlight = ToQColor(clBtnHighlight, pal);
    for (const FaceBevel bevel : {face.outerBevel, face.innerBevel}) {
        if (bevel == FaceBevel::Lowered)
            DrawRing(p, r, shadow, highlight);
        else if (bevel == FaceBevel::Raised)
            DrawRing(p, r, highlight, shadow);
    }
}

// A held button shows inColor unless the pointer has left it; the InColor focus overrides both.
TColor FillColor(const ButtonFace& face)
{
    if (face.focus == FaceFocus::InColor)
        return face.inColor;
    if (face.pressed)
        return face.pressCancel != 0 ? face.color : face.inColor;
    return face.displayColor;
}

void PaintStretchedPicture(QPainter& p, const ButtonFace& face, const QPalette& pal)
{
    // Transparent parts of the picture show the displayed colour (not the pressed fill), as the
    // control's own background fills the temporary bitmap.
    QImage temp(face.picture.width(), face.picture.height(), QImage::Format_RGB32);
    temp.fill(ToQColor(face.displayColor, pal));
    {
        QPainter tp(&temp);
        tp.drawImage(0, 0, face.picture);
    }
    // The margin of 2 is fixed and the right and bottom edges stay put when pressed.
    const int d = 2 + face.PressDepth();
    const int right = face.width - 4;
    const int bottom = face.height - 4;
    if (right > d && bottom > d)
        p.drawImage(QRect(d, d, right - d, bottom - d), temp);
}

void PaintPlacedPicture(QPainter& p, const ButtonFace& face)
{
    const int x = face.pictureLeft == -1 ? HalfRoundedToEven(face.width - face.picture.width()) : face.pictureLeft;
    const int y = face.pictureTop == -1 ? HalfRoundedToEven(face.height - face.picture.height()) : face.pictureTop;
    const int depth = face.PressDepth();
    p.drawImage(x + depth, y + depth, face.picture);
}

// Left- and top-aligned at its position, clipped to the face.
void PaintCaption(QPainter& p, const ButtonFace& face, const QPalette& pal)
{
    p.setFont(face.font);
    const QSize textSize = QFontMetrics(face.font).size(Qt::TextShowMnemonic, face.caption);
    const int depth = face.PressDepth();
    const int x = (face.captionLeft == -1 ? (face.width - textSize.width()) / 2 : face.captionLeft) + depth;
    const int y = (face.captionTop == -1 ? (face.height - textSize.height()) / 2 : face.captionTop) + depth;
    if (x >= face.width || y >= face.height)
        return;
    p.setPen(pal.color(QPalette::Active, QPalette::ButtonText));
    p.drawText(QRect(x, y, face.width - x, face.height - y), Qt::AlignLeft | Qt::AlignTop | Qt::TextShowMnemonic,
               face.caption);
}

// The standard button's rings over everything drawn so far. Returns the rectangle the focus mark is
// inset from: inside the standard frame, or the face moved in by the press depth.
Bounds PaintFrame(QPainter& p, const ButtonFace& face, const QPalette& pal)
{
    Bounds r{0, 0, face.width, face.height};
    if (!face.standardFrame) {
        r.Inflate(-face.PressDepth());
        return r;
    }
    if (face.PressDepth() != 0) {
        DrawRing(p, r, ToQColor(clBtnShadow, pal), ToQColor(clBtnShadow, pal));
        DrawRing(p, r, ToQColor(clBtnFace, pal), ToQColor(clBtnFace, pal));
    } else {
        DrawRing(p, r, ToQColor(cl3DLight, pal), ToQColor(cl3DDkShadow, pal));
        DrawRing(p, r, ToQColor(clBtnHighlight, pal), ToQColor(clBtnShadow, pal));
    }
    return r;
}

// Inverts the pixels of the one-pixel border of `r` whose x + y is even, leaving out what lies
// outside the image; each pixel is inverted once.
void InvertDottedFrame(QImage& image, const Bounds& r)
{
    if (r.Empty())
        return;
    const auto invert = [&image](int x, int y) {
        if (x >= 0 && y >= 0 && x < image.width() && y < image.height() && (x + y) % 2 == 0)
            reinterpret_cast<QRgb*>(image.scanLine(y))[x] ^= RGB_MASK;
    };
    for (int x = r.left; x < r.right; ++x) {
        invert(x, r.top);
        if (r.bottom - 1 > r.top)
            invert(x, r.bottom - 1);
    }
    for (int y = r.top + 1; y < r.bottom - 1; ++y) {
        invert(r.left, y);
        if (r.right - 1 > r.left)
            invert(r.right - 1, y);
    }
}

} // namespace

QImage PaintButtonFace(const ButtonFace& face, const QPalette& palette)
{
    if (face.width <= 0 || face.height <= 0)
        return {};
    QImage image(face.width, face.height, QImage::Format_RGB32);
    image.fill(ToQColor(face.displayColor, palette));

    Bounds frame{};
    {
        QPainter p(&image);
        Bounds r{0, 0, face.width, face.height};
        PaintBevels(p, r, face, palette);
        FillBounds(p, r.left, r.top, r.right, r.bottom, ToQColor(FillColor(face), palette));
        if (!face.picture.isNull() && face.stretch)
            PaintStretchedPicture(p, face, palette);
        else if (!face.picture.isNull())
            PaintPlacedPicture(p, face);
        if (!face.caption.isEmpty())
            PaintCaption(p, face, palette);
        frame = PaintFrame(p, face, palette);
    }

    // The focus mark inverts pixels, so it goes on after the painter has finished.
    if (face.focus == FaceFocus::DottedRectangle) {
        frame.Inflate(-2);
        InvertDottedFrame(image, frame);
    }
    return image;
}

} // namespace kw
