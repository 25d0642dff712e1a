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

namespace {

// A colour channel `c` with opacity `a` (0..255) laid over white, rounded to the nearest, as the
// picture loaders lay their transparent pictures.
std::uint32_t OverWhite(std::uint32_t c, std::uint32_t a)
{
    return (c * a + 255u * (255u - a) + 127u) / 255u;
}

} // namespace

void ImageToBitmap(const QImage& image, TABitmap& out)
{
    // Formats whose pixel words already are blue, green, red, fourth byte are copied row by row;
    // every other format (palettes, 16 and 24 bits) is converted first. A picture with transparency
    // is laid over white: its words (in the straight, not premultiplied, form) become opaque colours.
    const bool transparent = image.hasAlphaChannel();
    const QImage::Format wanted = transparent ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    QImage converted;
    const QImage* source = &image;
    if (image.format() != wanted) {
        converted = image.convertToFormat(wanted);
        if (converted.isNull() && !image.isNull())
            throw std::bad_alloc();
        source = &converted;
    }
    TABitmap picture;
    picture.Reshape(image.width(), image.height());
    for (int y = 0; y < picture.Height(); ++y) {
        if (!transparent) {
            std::memcpy(picture.ScanLine(y), source->constScanLine(y), static_cast<std::size_t>(picture.Width()) * 4);
            continue;
        }
        const auto* in = reinterpret_cast<const std::uint32_t*>(source->constScanLine(y));
        std::uint32_t* row = picture.ScanLine(y);
        for (int x = 0; x < picture.Width(); ++x) {
            const std::uint32_t word = in[x], a = word >> 24;
            row[x] = a == 255 ? word
                              : 0xFF000000u | OverWhite(word >> 16 & 0xFF, a) << 16 |
                                    OverWhite(word >> 8 & 0xFF, a) << 8 | OverWhite(word & 0xFF, a);
        }
    }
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
