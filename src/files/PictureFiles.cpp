// SPDX-License-Identifier: GPL-3.0-or-later
#include "PictureFiles.h"

#include "AtomicFile.h"
#include "codecs/BmpReader.h"
#include "codecs/ColourManagement.h"
#include "codecs/JpegCodec.h"
#include "platform/Graphics.h"
#include "platform/Streams.h"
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

const OutputFormat& SaveFormatFor(std::string_view fileName)
{
    const OutputFormat* format = OutputFormatForSuffix(ExtensionOf(fileName));
    return format ? *format : *OutputFormat::Bmp;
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
            TABitmap picture;
            jpeg.MoveTo(picture);
            SettleLoadedProfile(picture);
            out = std::move(picture);
            return true;
        }
        holder.LoadFromFile(fileName);
        // The loaded picture is not needed afterwards: a plug-in's 32-bit block becomes the result as it is.
        TABitmap picture;
        holder.Graphic()->MoveTo(picture);
        SettleLoadedProfile(picture);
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
        picture->MoveTo(pixels);
        SettleLoadedProfile(pixels);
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
    if (StartsAsJpeg(data, size)) {
        TABitmap picture;
        if (!DecodeUprightJpeg(data, size, picture, error))
            return false;
        SettleLoadedProfile(picture);
        out = std::move(picture);
        return true;
    }
    std::string bitmapError;
    const bool bitmap = size >= 2 && data[0] == 'B' && data[1] == 'M';
    if (bitmap) {
        try {
            BitmapData picture;
            if (ReadBmp(data, size, picture, &bitmapError)) {
                TABitmap pixels;
                picture.CopyTo(pixels);
                SettleLoadedProfile(pixels);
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

namespace {

// Why the size alone refuses the picture, before any output is opened: it is empty, or beyond the limits
// of a format that checks them first. Empty when the picture goes to the encoder.
std::string SizeRefusal(const OutputFormat& format, int width, int height)
{
    if (width <= 0 || height <= 0)
        return "Empty picture: nothing to write";
    if (format.limitsCheckedFirst && !format.limits.Holds(width, height))
        return "The picture is too large for a " + std::string(format.name) + " file";
    return {};
}

// A pixel image's rows are at hand: producing them on a second thread would gain nothing. The picture's
// profile goes with them.
bool SaveWholePicture(const std::string& path, const OutputFormat& format, const TABitmap& picture,
                      EncodeOptions options, std::string* error)
{
    options.produceAhead = false;
    options.profile = picture.Profile();
    return SavePictureFile(path, format, picture.Width(), picture.Height(), RowsOf(picture), options, error);
}

// Encodes in `format`: a format that carries no colour profile gets rows converted to sRGB from the
// profile of `options`, and no profile.
bool Encode(const OutputFormat& format, int width, int height, const RowProducer& producer, const ByteConsumer& consume,
            EncodeOptions options, std::string* error)
{
    if (format.carriesColourProfile || options.profile.Empty())
        return format.encode(width, height, producer, consume, options, error);
    const RowProducer converted = SrgbRowProducer(producer, width, options.profile);
    options.profile = {};
    return format.encode(width, height, converted, consume, options, error);
}

} // namespace

bool SaveResultPicture(const std::string& fileName, const TABitmap& picture, int jpegQuality, std::string* errorText)
{
    const OutputFormat& format = SaveFormatFor(fileName);
    EncodeOptions options;
    options.quality = std::clamp(jpegQuality, 1, 100);
    std::string error;
    const bool ok = SaveWholePicture(fileName, format, picture, options, &error);
    if (!ok && errorText)
        *errorText = std::string(format.errorTitle) + "\r\n" + error;
    return ok;
}

bool SavePictureFile(const std::string& path, const OutputFormat& format, int width, int height,
                     const RowProducer& producer, const EncodeOptions& options, std::string* error)
{
    if (const std::string refusal = SizeRefusal(format, width, height); !refusal.empty())
        return Fail(error, refusal);
    return WriteThrough(path, error, [&](const ByteConsumer& consume) {
        return Encode(format, width, height, producer, consume, options, error);
    });
}

bool WritePictureStream(int fd, const OutputFormat& format, int width, int height, const RowProducer& producer,
                        const EncodeOptions& options, std::string* error)
{
    if (const std::string refusal = SizeRefusal(format, width, height); !refusal.empty())
        return Fail(error, refusal);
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
    return Encode(format, width, height, producer, consume, options, error);
}

bool SaveJpegFile(const std::string& path, const TABitmap& picture, int quality, std::string* error)
{
    EncodeOptions options;
    options.quality = quality;
    return SaveWholePicture(path, *OutputFormat::Jpeg, picture, options, error);
}

bool SavePngFile(const std::string& path, const TABitmap& picture, std::string* error)
{
    return SaveWholePicture(path, *OutputFormat::Png, picture, {}, error);
}

bool SaveBmpFile(const std::string& path, const TABitmap& picture, std::string* error)
{
    return SaveWholePicture(path, *OutputFormat::Bmp, picture, {}, error);
}

} // namespace kw
