// SPDX-License-Identifier: GPL-3.0-or-later
#include "PictureFiles.h"

#include "platform/Graphics.h"
#include "platform/QtBitmap.h"

#include <QFile>
#include <QImage>
#include <QSaveFile>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace kw {

bool IsJpegExtension(std::string_view extension)
{
    return extension == ".JPG" || extension == ".JPEG";
}

namespace {

RowProducer RowsOf(const TABitmap& picture)
{
    return [&picture](int y0, int y1, std::uint32_t* rows, std::ptrdiff_t stride) {
        for (int y = y0; y < y1; ++y)
            std::memcpy(rows + (y - y0) * stride, picture.ScanLine(y), static_cast<std::size_t>(picture.Width()) * 4);
    };
}

bool Fail(std::string* error, std::string message)
{
    if (error)
        *error = std::move(message);
    return false;
}

// QSaveFile keeps the last bytes in its buffer, and commit() does not notice when they fail to
// reach the disk: flushing first makes such a failure visible before the rename.
bool Commit(QSaveFile& file, std::string* error)
{
    if (!file.flush()) {
        const std::string message = file.errorString().toStdString();
        file.cancelWriting();
        return Fail(error, message);
    }
    if (!file.commit())
        return Fail(error, file.errorString().toStdString());
    return true;
}

void PutLE(std::uint8_t* p, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

} // namespace

bool LoadSourcePicture(const QString& fileName, TPicture& holder, TABitmap& out, std::string* error)
{
    try {
        if (IsJpegExtension(ExtensionOf(QFile::encodeName(fileName).toStdString()))) {
            // The JPEG picture lives only for this read: its pixels move straight into the result.
            TJPEGImage jpeg;
            jpeg.LoadFromFile(fileName);
            jpeg.MoveTo(out);
            return true;
        }
        holder.LoadFromFile(fileName);
        TABitmap picture;
        holder.Graphic()->CopyTo(picture);
        out = std::move(picture);
        return true;
    } catch (const std::bad_alloc&) {
        return Fail(error, "Out of memory");
    } catch (const std::exception& e) {
        return Fail(error, e.what());
    }
}

bool LoadPictureFile(const QString& path, TABitmap& out, std::string* error)
{
    TPicture holder;
    return LoadSourcePicture(path, holder, out, error);
}

void LoadSourceFromImage(const QImage& image, TABitmap& out)
{
    TABitmap picture;
    CopyToABitmap(image, picture);
    out = std::move(picture);
}

bool SaveResultPicture(const QString& fileName, const TABitmap& picture, int jpegQuality, QString* errorText)
{
    std::string error;
    if (IsJpegExtension(ExtensionOf(QFile::encodeName(fileName).toStdString()))) {
        if (SaveJpegFile(fileName, picture, std::clamp(jpegQuality, 1, 100), &error))
            return true;
        if (errorText)
            *errorText = QStringLiteral("Jpegｾｰﾌﾞｴﾗｰ") + "\r\n" + QString::fromStdString(error);
        return false;
    }
    if (SaveBmpFile(fileName, picture, &error))
        return true;
    if (errorText)
        *errorText = QStringLiteral("BMPｾｰﾌﾞｴﾗｰ") + "\r\n" + QString::fromStdString(error);
    return false;
}

bool SaveJpegFile(const QString& path, int width, int height, const RowProducer& producer, int quality,
                  std::string* error, bool produceAhead)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return Fail(error, file.errorString().toStdString());
    auto consume = [&file](const std::uint8_t* data, std::size_t size, std::string* message) {
        if (file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) != static_cast<qint64>(size)) {
            *message = file.errorString().toStdString();
            return false;
        }
        return true;
    };
    JpegWriteOptions options;
    options.quality = quality;
    options.produceAhead = produceAhead;
    if (!EncodeJpeg(width, height, producer, consume, options, error)) {
        file.cancelWriting();
        return false;
    }
    return Commit(file, error);
}

bool SaveBmpFile(const QString& path, int width, int height, const RowProducer& producer, std::string* error)
{
    if (width <= 0 || height <= 0)
        return Fail(error, "Empty picture: nothing to write");
    const std::uint64_t rowBytes = static_cast<std::uint64_t>(width) * 4;
    const std::uint64_t imageBytes = rowBytes * static_cast<std::uint64_t>(height);
    if (imageBytes + 54 > std::numeric_limits<std::uint32_t>::max())
        return Fail(error, "The picture is too large for a BMP file");

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return Fail(error, file.errorString().toStdString());

    std::uint8_t header[54] = {};
    header[0] = 'B';
    header[1] = 'M';
    PutLE(header + 2, static_cast<std::uint32_t>(imageBytes + 54), 4); // file size
    PutLE(header + 10, 54, 4);                                         // pixel data offset
    PutLE(header + 14, 40, 4);                                         // information header size
    PutLE(header + 18, static_cast<std::uint32_t>(width), 4);
    PutLE(header + 22, static_cast<std::uint32_t>(height), 4); // positive: rows bottom-up
    PutLE(header + 26, 1, 2);                                  // planes
    PutLE(header + 28, 32, 2);                                 // bits per pixel
    PutLE(header + 34, static_cast<std::uint32_t>(imageBytes), 4);
    bool ok = file.write(reinterpret_cast<const char*>(header), sizeof header) == sizeof header;

    // Rows are produced a strip at a time from the bottom and written bottom row first.
    const int stripRows = std::max(1, std::min(height, static_cast<int>((1u << 20) / rowBytes) + 1));
    std::vector<std::uint32_t> strip;
    try {
        strip.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(stripRows));
    } catch (const std::bad_alloc&) {
        file.cancelWriting();
        return Fail(error, "Out of memory");
    }
    for (int y1 = height; ok && y1 > 0;) {
        const int y0 = std::max(0, y1 - stripRows);
        producer(y0, y1, strip.data(), width);
        for (int y = y1 - 1; ok && y >= y0; --y) {
            std::uint32_t* row = strip.data() + static_cast<std::size_t>(y - y0) * static_cast<std::size_t>(width);
            for (int x = 0; x < width; ++x)
                row[x] &= 0x00FFFFFFu;
            ok = file.write(reinterpret_cast<const char*>(row), static_cast<qint64>(rowBytes)) ==
                 static_cast<qint64>(rowBytes);
        }
        y1 = y0;
    }
    if (!ok) {
        const std::string message = file.errorString().toStdString();
        file.cancelWriting();
        return Fail(error, message);
    }
    return Commit(file, error);
}

bool SaveJpegFile(const QString& path, const TABitmap& picture, int quality, std::string* error)
{
    return SaveJpegFile(path, picture.Width(), picture.Height(), RowsOf(picture), quality, error, false);
}

bool SaveBmpFile(const QString& path, const TABitmap& picture, std::string* error)
{
    return SaveBmpFile(path, picture.Width(), picture.Height(), RowsOf(picture), error);
}

} // namespace kw
