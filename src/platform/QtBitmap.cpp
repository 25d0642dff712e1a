// SPDX-License-Identifier: GPL-3.0-or-later
#include "QtBitmap.h"

#include "LittleEndian.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>

#include <cstdint>
#include <cstring>

namespace kw {

// Reads BMP files through Qt and exchanges pixels between QImage and TABitmap. ReadBmpFile loads
// the whole file, has CheckBmpLayout compare the header's claims with the file length, and only
// then lets Qt decode the same bytes. Failures there return false with a text, if the caller
// passed a string for it. CopyToABitmap copies the pixels, whereas ImageView only borrows them.
bool CheckBmpLayout(const QByteArray& file, std::string* error)
{
    auto fail = [&](const char* message) {
        if (error)
            *error = message;
        return false;
    };
    const auto size = static_cast<std::uint64_t>(file.size());
    // 26 bytes are the file header plus the smallest info header, enough for every fixed read up
    // to the 12-byte branch below.
    if (size < 14 + 12 || file[0] != 'B' || file[1] != 'M')
        return fail("Bitmap image is not valid");
    const std::uint64_t offset = ReadLE32(file, 10);
    const std::uint64_t headerSize = ReadLE32(file, 14);
    if (headerSize != 12 && headerSize != 40 && headerSize != 52 && headerSize != 56 && headerSize != 64 &&
        headerSize != 108 && headerSize != 124)
        return fail("Bitmap image is not valid: unknown header size");
    if (14 + headerSize > size)
        return fail("Bitmap image is not valid: the header is cut off");
    std::int64_t width, height;
    std::uint32_t bits, compression = 0, colorsUsed = 0;
    // This short header has unsigned 16-bit sizes and no compression or colour count, so those two
    // stay 0.
    if (headerSize == 12) {
        width = ReadLE16(file, 18);
        height = ReadLE16(file, 20);
        bits = ReadLE16(file, 24);
    } else {
        width = static_cast<std::int32_t>(ReadLE32(file, 18));
        height = static_cast<std::int32_t>(ReadLE32(file, 22));
        bits = ReadLE16(file, 28);
        compression = ReadLE32(file, 30);
        colorsUsed = ReadLE32(file, 46);
    }
    // A negative height is valid and marks rows stored top to bottom. INT32_MIN is refused because
    // it has no positive 32-bit counterpart.
    if (width <= 0 || height == 0 || height == INT32_MIN)
        return fail("Bitmap image is not valid: bad size");
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return fail("Bitmap image is not valid: bad pixel format");
    std::uint64_t tables = 0;
    if (bits <= 8) {
        const std::uint64_t maxColors = std::uint64_t{1} << bits;
        if (colorsUsed > maxColors)
            return fail("Bitmap image is not valid: bad palette size");
        // A count of 0 means a full palette: at 8 bits that is 256 entries, 1024 bytes, or 768
        // with the 3-byte entries of the short header.
        tables = (colorsUsed ? colorsUsed : maxColors) * (headerSize == 12 ? 3 : 4);
    } else if (compression == 3 && headerSize == 40) {
        tables = 12; // the three colour masks follow the header
    }
    // Refusing an offset at or past the end also keeps size - offset below from wrapping.
    if (14 + headerSize + tables > size || offset < 14 + headerSize || offset >= size)
        return fail("Bitmap image is not valid: bad pixel data offset");
    if (compression == 0 || compression == 3) {
        // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 * 4 = 16
        // bytes. A row stays below 2^33 bytes and the row count below 2^31, so their product fits
        // in 64 bits.
        const std::uint64_t rowBytes = (static_cast<std::uint64_t>(width) * bits + 31) / 32 * 4;
        const std::uint64_t rows = static_cast<std::uint64_t>(height < 0 ? -height : height);
        if (rowBytes * rows > size - offset)
            return fail("Bitmap image is not valid: the pixel data is cut off");
    }
    return true;
}

void LiftImageAllocationLimit()
{
    // 0 turns the limit off. The setting is static in Qt and so applies to every QImageReader in
    // the process.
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
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString().toStdString();
        return false;
    }
    QByteArray bytes = file.readAll();
    // readAll returns whatever it got, so only error() tells a broken read from a complete one.
    if (file.error() != QFileDevice::NoError) {
        if (error)
            *error = file.errorString().toStdString();
        return false;
    }
    // Qt's reader makes up pixels for a file that ends early; such files are refused here.
    if (!CheckBmpLayout(bytes, error))
        return false;
    // The buffer works on bytes without owning it, so bytes must outlive both buffer and reader.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "bmp");
    // Keeps Qt to the format named above instead of choosing one from the content.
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
        // A null result from a non-null image means the conversion failed; a null input is no
        // error and gives size 0 x 0.
        if (converted.isNull() && !image.isNull())
            throw std::bad_alloc();
        source = &converted;
    }
    out.Reshape(w, h);
    for (int y = 0; y < h; ++y)
        std::memcpy(out.ScanLine(y), source->constScanLine(y), static_cast<std::size_t>(w) * 4);
}

// The returned image shares the bitmap's memory, so the bitmap must outlive it and must not be
// reshaped meanwhile. Format_RGB32 makes Qt ignore the fourth byte of each pixel.
QImage ImageView(const TABitmap& bitmap)
{
    if (bitmap.Empty())
        return QImage();
    return QImage(reinterpret_cast<const uchar*>(bitmap.Bits()), bitmap.Width(), bitmap.Height(),
                  static_cast<qsizetype>(bitmap.Width()) * 4, QImage::Format_RGB32);
}

} // namespace kw
