// SPDX-License-Identifier: GPL-3.0-or-later
#include "PictureFiles.h"

#include "AtomicFile.h"
#include "codecs/BmpReader.h"
#include "codecs/BmpWriter.h"
#include "codecs/PngWriter.h"
#include "platform/Graphics.h"
#include "platform/Streams.h"
#include "util/CoreTexts.h"
#include "util/FileBytes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace kw {

bool IsJpegExtension(std::string_view extension)
{
    return extension == ".JPG" || extension == ".JPEG";
}

bool HasOwnReader(std::string_view extension)
{
    return IsJpegExtension(extension) || extension == ".BMP";
}

SaveFormat SaveFormatFor(std::string_view fileName)
{
    const std::string extension = ExtensionOf(fileName);
    if (IsJpegExtension(extension))
        return SaveFormat::Jpeg;
    if (extension == ".PNG")
        return SaveFormat::Png;
    return SaveFormat::Bmp;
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

ByteConsumer ConsumerOf(AtomicFile& file)
{
    return [&file](const std::uint8_t* data, std::size_t size, std::string* message) {
        return file.Write(data, size, message);
    };
}

// Opens the file, lets `encode` write into it and commits it; the old file stays on any failure. A
// FIFO or a character device (a pipe to another program, a terminal) is written into as a stream.
template <typename Encode> bool WriteThrough(const std::string& path, std::string* error, Encode&& encode)
{
    AtomicFile file(path, SpecialFiles::Streamed);
    if (!file.Open(error))
        return false;
    if (!encode(ConsumerOf(file)))
        return false;
    return file.Commit(error);
}

} // namespace

bool LoadSourcePicture(const std::string& fileName, TPicture& holder, TABitmap& out, std::string* error)
{
    try {
        if (IsJpegExtension(ExtensionOf(fileName))) {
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

bool LoadPictureFile(const std::string& path, TABitmap& out, std::string* error)
{
    TPicture holder;
    return LoadSourcePicture(path, holder, out, error);
}

bool StartsAsJpeg(const std::uint8_t* data, std::size_t size)
{
    return size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

namespace {

// What the plug-ins' picture kind says when no plug-in knew the data at all (it gives more when one
// knew it and failed, and another message when the picture is too large for memory).
constexpr std::string_view kNoPluginDecoded = "Susie Plugins could not decode";

// Reads the stream's bytes as a picture of `kind`; false with the kind's reason when it cannot.
bool LoadKindFromStream(const TGraphicClass& kind, TMemoryStream& bytes, TABitmap& out, std::string* error)
{
    try {
        const std::unique_ptr<TGraphic> picture = kind.create();
        bytes.SetPosition(0);
        picture->LoadFromStream(bytes);
        TABitmap pixels;
        picture->CopyTo(pixels);
        out = std::move(pixels);
        return true;
    } catch (const std::bad_alloc&) {
        return Fail(error, "Out of memory");
    } catch (const std::exception& e) {
        return Fail(error, e.what());
    }
}

} // namespace

bool LoadPictureBytes(TMemoryStream& bytes, const TGraphicClass* otherKind, TABitmap& out, std::string* error)
{
    const std::uint8_t* data = bytes.Memory();
    const std::size_t size = static_cast<std::size_t>(bytes.Size());
    if (size == 0)
        return Fail(error, "No data");
    if (StartsAsJpeg(data, size))
        return DecodeUprightJpeg(data, size, out, error);
    std::string bitmapError;
    const bool bitmap = size >= 2 && data[0] == 'B' && data[1] == 'M';
    if (bitmap) {
        try {
            BitmapData picture;
            if (ReadBmp(data, size, picture, &bitmapError)) {
                TABitmap pixels;
                picture.CopyTo(pixels);
                out = std::move(pixels);
                return true;
            }
        } catch (const std::bad_alloc&) {
            bitmapError = "Out of memory";
        }
    }
    std::string kindError;
    if (otherKind && LoadKindFromStream(*otherKind, bytes, out, &kindError))
        return true;
    if (!kindError.empty() && kindError != kNoPluginDecoded)
        return Fail(error, kindError);
    if (bitmap)
        return Fail(error, bitmapError);
    return Fail(error, "Not a picture: neither JPEG nor BMP data, nor data that a picture-reader plug-in reads");
}

std::uint64_t PictureLoadBytes(const std::string& path)
{
    // Headers with large EXIF or colour-profile blocks still fit in this much.
    constexpr std::size_t kHeaderBytes = std::size_t{1} << 20;
    struct stat st
    {
    };
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    const auto fileBytes = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
    const std::string extension = ExtensionOf(path);
    if (!HasOwnReader(extension))
        return fileBytes;
    const bool jpeg = IsJpegExtension(extension);
    std::vector<std::uint8_t> head;
    if (!ReadFileBytes(path, head, nullptr, kHeaderBytes))
        return fileBytes;
    const std::optional<std::uint64_t> decoded =
        jpeg ? JpegLoadBytes(head.data(), head.size()) : BmpLoadBytes(head.data(), head.size());
    return fileBytes + decoded.value_or(0);
}

bool SaveResultPicture(const std::string& fileName, const TABitmap& picture, int jpegQuality, std::string* errorText)
{
    std::string error;
    const char* title = CoreTexts::kBmpSaveError;
    bool ok = false;
    switch (SaveFormatFor(fileName)) {
    case SaveFormat::Jpeg:
        title = CoreTexts::kJpegSaveError;
        ok = SaveJpegFile(fileName, picture, std::clamp(jpegQuality, 1, 100), &error);
        break;
    case SaveFormat::Png:
        title = CoreTexts::kPngSaveError;
        ok = SavePngFile(fileName, picture, &error);
        break;
    case SaveFormat::Bmp:
        ok = SaveBmpFile(fileName, picture, &error);
        break;
    }
    if (!ok && errorText)
        *errorText = std::string(title) + "\r\n" + error;
    return ok;
}

bool SaveJpegFile(const std::string& path, int width, int height, const RowProducer& producer, int quality,
                  std::string* error, bool produceAhead)
{
    if (width <= 0 || height <= 0)
        return Fail(error, "Empty picture: nothing to write");
    JpegWriteOptions options;
    options.quality = quality;
    options.produceAhead = produceAhead;
    return WriteThrough(path, error, [&](const ByteConsumer& consume) {
        return EncodeJpeg(width, height, producer, consume, options, error);
    });
}

bool SavePngFile(const std::string& path, int width, int height, const RowProducer& producer, std::string* error)
{
    if (width <= 0 || height <= 0)
        return Fail(error, "Empty picture: nothing to write");
    return WriteThrough(
        path, error, [&](const ByteConsumer& consume) { return EncodePng(width, height, producer, consume, error); });
}

bool SaveBmpFile(const std::string& path, int width, int height, const RowProducer& producer, std::string* error)
{
    if (width <= 0 || height <= 0)
        return Fail(error, "Empty picture: nothing to write");
    // Refused before the file is opened: a BMP's size fields tell from the size alone.
    if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > kBmpMaxPixels)
        return Fail(error, "The picture is too large for a BMP file");
    return WriteThrough(
        path, error, [&](const ByteConsumer& consume) { return EncodeBmp(width, height, producer, consume, error); });
}

bool WritePictureStream(int fd, SaveFormat format, int width, int height, const RowProducer& producer, int quality,
                        std::string* error, bool produceAhead)
{
    if (width <= 0 || height <= 0)
        return Fail(error, "Empty picture: nothing to write");
    const ByteConsumer consume = [fd](const std::uint8_t* data, std::size_t size, std::string* message) {
        while (size > 0) {
            const ssize_t n = ::write(fd, data, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return Fail(message, std::strerror(n < 0 ? errno : EIO));
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    };
    switch (format) {
    case SaveFormat::Jpeg: {
        JpegWriteOptions options;
        options.quality = std::clamp(quality, 1, 100);
        options.produceAhead = produceAhead;
        return EncodeJpeg(width, height, producer, consume, options, error);
    }
    case SaveFormat::Png:
        return EncodePng(width, height, producer, consume, error);
    case SaveFormat::Bmp:
        break;
    }
    return EncodeBmp(width, height, producer, consume, error);
}

bool SaveJpegFile(const std::string& path, const TABitmap& picture, int quality, std::string* error)
{
    return SaveJpegFile(path, picture.Width(), picture.Height(), RowsOf(picture), quality, error, false);
}

bool SavePngFile(const std::string& path, const TABitmap& picture, std::string* error)
{
    return SavePngFile(path, picture.Width(), picture.Height(), RowsOf(picture), error);
}

bool SaveBmpFile(const std::string& path, const TABitmap& picture, std::string* error)
{
    return SaveBmpFile(path, picture.Width(), picture.Height(), RowsOf(picture), error);
}

} // namespace kw
