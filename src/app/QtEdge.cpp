// SPDX-License-Identifier: GPL-3.0-or-later
#include "QtEdge.h"

#include <QFile>
#include <QUrl>

#include <cstdint>
#include <cstring>
#include <new>

namespace kw {

QImage ImageView(const TABitmap& bitmap)
{
    if (bitmap.Empty())
        return QImage();
    return QImage(reinterpret_cast<const uchar*>(bitmap.Bits()), bitmap.Width(), bitmap.Height(),
                  static_cast<qsizetype>(bitmap.Width()) * 4, QImage::Format_RGB32);
}

QImage OpaqueImage(const TABitmap& bitmap)
{
    QImage image = ImageView(bitmap).copy();
    MakeOpaque(image);
    return image;
}

void MakeOpaque(QImage& image)
{
    const int width = image.width(), height = image.height();
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] |= 0xFF000000u;
    }
}

void ImageToBitmap(const QImage& image, TABitmap& out)
{
    // Formats whose pixel words already are blue, green, red, fourth byte are copied row by row;
    // every other format (palettes, 16 and 24 bits) is converted first.
    QImage converted;
    const QImage* source = &image;
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32) {
        converted = image.convertToFormat(QImage::Format_RGB32);
        if (converted.isNull() && !image.isNull())
            throw std::bad_alloc();
        source = &converted;
    }
    TABitmap picture;
    picture.Reshape(image.width(), image.height());
    for (int y = 0; y < picture.Height(); ++y)
        std::memcpy(picture.ScanLine(y), source->constScanLine(y), static_cast<std::size_t>(picture.Width()) * 4);
    out = std::move(picture);
}

std::string FileNameBytes(const QString& name)
{
    return QFile::encodeName(name).toStdString();
}

QString DisplayName(const std::string& bytes)
{
    return QFile::decodeName(QByteArray::fromStdString(bytes));
}

std::string LocalFileBytes(const QUrl& url)
{
    if (!url.isLocalFile())
        return {};
    // The percent-encoded path holds the name's bytes whatever their encoding; decoding it through
    // QString would turn bytes that are not UTF-8 into replacement characters.
    return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
}

} // namespace kw
