// SPDX-License-Identifier: GPL-3.0-or-later
#include "QtBitmap.h"

#include <QFileInfo>
#include <QImage>
#include <QImageReader>

#include <cstring>

namespace kw {

void LiftImageAllocationLimit()
{
    QImageReader::setAllocationLimit(0);
}

bool ReadBmpFile(const QString& path, QImage& out, std::string* error)
{
    LiftImageAllocationLimit();
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile()) {
        if (error)
            *error = info.exists() ? "Not a file" : "No such file";
        return false;
    }
    QImageReader reader(path, "bmp");
    reader.setDecideFormatFromContent(false);
    reader.setAutoTransform(false);
    QImage image;
    if (!reader.read(&image) || image.isNull()) {
        if (error)
            *error = reader.errorString().toStdString();
        return false;
    }
    out = std::move(image);
    return true;
}

void CopyToABitmap(const QImage& image, TABitmap& out)
{
    const int w = image.width();
    const int h = image.height();
    // Formats whose pixel words already are blue, green, red, fourth byte are copied row by row;
    // every other format (palettes, 16 and 24 bits) is converted first.
    QImage converted;
    const QImage* source = &image;
    const QImage::Format f = image.format();
    if (f != QImage::Format_RGB32 && f != QImage::Format_ARGB32) {
        converted = image.convertToFormat(QImage::Format_RGB32);
        if (converted.isNull() && !image.isNull())
            throw std::bad_alloc();
        source = &converted;
    }
    out.Reshape(w, h);
    for (int y = 0; y < h; ++y)
        std::memcpy(out.ScanLine(y), source->constScanLine(y), static_cast<std::size_t>(w) * 4);
}

QImage ImageView(const TABitmap& bitmap)
{
    if (bitmap.Empty())
        return QImage();
    return QImage(reinterpret_cast<const uchar*>(bitmap.Bits()), bitmap.Width(), bitmap.Height(),
                  static_cast<qsizetype>(bitmap.Width()) * 4, QImage::Format_RGB32);
}

} // namespace kw
