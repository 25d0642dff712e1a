// SPDX-License-Identifier: GPL-3.0-or-later
#include "PictureFiles.h"

#include "AtomicFile.h"
#include "codecs/BmpReader.h"
#include "codecs/ColourManagement.h"
#include "codecs/ExifOrientation.h"
#include "codecs/JpegCodec.h"
#include "codecs/LittleEndian.h"
#include "platform/Graphics.h"
#include "platform/Streams.h"
#include "util/Ascii.h"
#include "util/CoreTexts.h"
#include "util/FileBytes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace kw {

// Loads pictures from files or memory into a TABitmap and writes pictures out as JPEG, PNG or BMP.
// On the way in, the extension picks the reader for a file and the first bytes pick it for memory.
// On the way out, rows flow from a RowProducer through an encoder into a ByteConsumer, which
// passes the bytes to an AtomicFile or straight to a descriptor; the whole-image overloads wrap
// their bitmap as a producer and join the same path. A file is committed only after its encoder
// has succeeded.
bool IsJpegExtension(std::string_view extension)
{
    return extension == ".JPG" || extension == ".JPEG";
}

// The comparison is exact, against upper-case text with its dot. ".PNG" gives false: PNG is a
// format written here, not one with a reader of its own.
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

// The returned function keeps a reference to `picture`, so the bitmap must outlive it.
RowProducer RowsOf(const TABitmap& picture)
{
    return [&picture](int y0, int y1, std::uint32_t* rows, std::ptrdiff_t stride) {
        // `stride` counts pixels, not bytes, and row y0 lands at the start of `rows`: with y0 =
        // 10, row 12 goes to rows + 2 * stride. Pixels between the picture's width and a wider
        // stride are left as they were.
        for (int y = y0; y < y1; ++y)
            std::memcpy(rows + (y - y0) * stride, picture.ScanLine(y), static_cast<std::size_t>(picture.Width()) * 4);
    };
}

// Headers with large EXIF or colour-profile blocks still fit in this much.
constexpr std::size_t kHeaderBytes = std::size_t{1} << 20;

// Returns false so that a caller can report and leave in one statement; a null `error` just drops
// the text.
bool Fail(std::string* error, std::string message)
{
    if (error)
        *error = std::move(message);
    return false;
}

// The consumer refers to `file`, so it may be called only while that object lives, between its
// Open and its Commit.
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
    // Every early return below runs this object's destructor, which abandons the uncommitted
    // write. Bytes already sent into a stream cannot be taken back.
    AtomicFile file(path, SpecialFiles::Streamed);
    if (!file.Open(error))
        return false;
    // Committing after a failed encode would put a cut-off picture in the place of the old file.
    if (!encode(ConsumerOf(file)))
        return false;
    return file.Commit(error);
}

} // namespace

namespace {

// What the file's name and first bytes tell of a load's failure before any reader runs: a file that
// cannot be read, an extension without a reader (both refused at once, with the words the readers
// would use), an empty file, and a JPEG or BMP name over data of another kind (left to their reader,
// whose failure then has this kind). None when the reader is to run and tell.
struct EarlyVerdict
{
    std::optional<LoadFailure> refusal; // refused without reading
    std::optional<LoadFailure> kind;    // the kind the reader's failure will have, with its parts
};

EarlyVerdict JudgeBeforeReading(const std::string& fileName, const std::string& extension)
{
    std::vector<std::uint8_t> head;
    std::string error;
    if (!ReadFileBytes(fileName, head, &error, 3))
        return {MakeLoadFailure(LoadFailureKind::Unreadable, error, {error}), std::nullopt};
    const bool jpeg = IsJpegExtension(extension);
    const TGraphicClass* kind = !jpeg && extension.size() > 1
                                    ? PictureFormatRegistry::Instance().Lookup(std::string_view(extension).substr(1))
                                    : nullptr;
    // The message names the extension as the name has it (".jpe", not ".JPE"); the lookup ignores its case.
    if (!jpeg && !kind)
        return {MakeLoadFailure(extension.size() > 1 ? LoadFailureKind::NoReader : LoadFailureKind::NoExtension,
                                "Unknown picture file extension (" +
                                    fileName.substr(fileName.size() - extension.size()) + ")",
                                {AsciiLowered(extension)}),
                std::nullopt};
    // Icons and metafiles are read, but no bitmap can be made of them, whatever their data.
    if (kind && !BecomesBitmap(*kind))
        return {std::nullopt, MakeLoadFailure(LoadFailureKind::NoReader, {}, {AsciiLowered(extension)})};
    if (head.empty())
        return {std::nullopt, MakeLoadFailure(LoadFailureKind::EmptyFile, {})};
    if (jpeg && !StartsAsJpeg(head.data(), head.size()))
        return {std::nullopt, MakeLoadFailure(LoadFailureKind::NotThisFormat, {}, {"JPEG"})};
    if (kind == &kBitmapClass && !(head.size() >= 2 && head[0] == 'B' && head[1] == 'M'))
        return {std::nullopt, MakeLoadFailure(LoadFailureKind::NotThisFormat, {}, {"BMP"})};
    return {};
}

// The failure of the reader that the extension chose. The program's own JPEG and BMP readers fail,
// past the checks above, only on data they cannot make sense of (or without memory); the plug-ins'
// kind says why, as far as the plug-ins did.
LoadFailure ReaderFailure(const std::string& extension, std::string text)
{
    LoadFailure failure = ClassifyLoadFailure(std::move(text));
    const TGraphicClass* kind = extension.size() > 1
                                    ? PictureFormatRegistry::Instance().Lookup(std::string_view(extension).substr(1))
                                    : nullptr;
    const bool ownReader = IsJpegExtension(extension) || kind == &kBitmapClass;
    if (ownReader && failure.kind == LoadFailureKind::Other)
        failure = MakeLoadFailure(LoadFailureKind::Damaged, failure.text, {failure.text});
    return failure;
}

// Reads the file through the reader its extension chooses; false with the reader's failure.
bool ReadSource(const std::string& fileName, const std::string& extension, TPicture& holder, TABitmap& out,
                LoadReport& report)
{
    try {
        if (IsJpegExtension(extension)) {
            // The JPEG picture lives only for this read: its pixels move straight into the result.
            TJPEGImage jpeg;
            jpeg.LoadFromFile(fileName);
            report.damaged = jpeg.Damaged();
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
        report.failure = MakeLoadFailure(LoadFailureKind::OutOfMemory, "Out of memory");
    } catch (const EConvertError& e) {
        // An icon or a metafile: read, but no bitmap can be made of it.
        report.failure = MakeLoadFailure(LoadFailureKind::NoReader, e.what(), {AsciiLowered(extension)});
    } catch (const std::exception& e) {
        report.failure = ReaderFailure(extension, e.what());
    }
    return false;
}

} // namespace

bool LoadSourcePicture(const std::string& fileName, TPicture& holder, TABitmap& out, LoadReport& report)
{
    report = LoadReport{};
    const std::string extension = ExtensionOf(fileName);
    EarlyVerdict verdict = JudgeBeforeReading(fileName, extension);
    if (verdict.refusal) {
        report.failure = std::move(*verdict.refusal);
        return false;
    }
    if (ReadSource(fileName, extension, holder, out, report))
        return true;
    // The reader's words, the kind that the first bytes told (unless memory ran out on the way).
    if (verdict.kind && report.failure.kind != LoadFailureKind::OutOfMemory &&
        report.failure.kind != LoadFailureKind::TooLarge) {
        verdict.kind->text = std::move(report.failure.text);
        report.failure = std::move(*verdict.kind);
    }
    return false;
}

bool LoadSourcePicture(const std::string& fileName, TPicture& holder, TABitmap& out, std::string* error)
{
    LoadReport report;
    if (LoadSourcePicture(fileName, holder, out, report))
        return true;
    return Fail(error, report.failure.text);
}

bool LoadPictureFile(const std::string& path, TABitmap& out, LoadReport& report)
{
    TPicture holder;
    return LoadSourcePicture(path, holder, out, report);
}

bool LoadPictureFile(const std::string& path, TABitmap& out, std::string* error)
{
    TPicture holder;
    return LoadSourcePicture(path, holder, out, error);
}

// The size is tested first, so shorter data is never indexed: the two bytes FF D8 alone give
// false.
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

bool LoadPictureBytes(TMemoryStream& bytes, const TGraphicClass* otherKind, TABitmap& out, std::string* error,
                      bool* damaged)
{
    const std::uint8_t* data = bytes.Memory();
    const std::size_t size = static_cast<std::size_t>(bytes.Size());
    if (size == 0)
        return Fail(error, "No data");
    if (StartsAsJpeg(data, size)) {
        TABitmap picture;
        if (!DecodeUprightJpeg(data, size, picture, error, damaged))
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

std::uint32_t BigEndian16(const std::uint8_t* at)
{
    return static_cast<std::uint32_t>(at[0]) << 8 | at[1];
}

// A frame header's marker: SOF0..SOF15 but DHT, JPG and DAC, which share the range.
bool IsFrameMarker(std::uint8_t marker)
{
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// The size that the frame header whose segment (length field first) starts at `segment` declares.
std::optional<HeaderSize> FrameHeaderSize(const std::uint8_t* segment, std::size_t available)
{
    if (available < 7 || BigEndian16(segment) < 7)
        return std::nullopt;
    const HeaderSize declared{static_cast<int>(BigEndian16(segment + 5)), static_cast<int>(BigEndian16(segment + 3))};
    if (declared.width == 0 || declared.height == 0)
        return std::nullopt; // the height comes later (a DNL marker): unknown here
    return declared;
}

// The size a JPEG file's frame header (SOFn) declares: the markers are walked from the start to the
// first frame header, none when the first scan or the end comes first or the data runs out.
std::optional<HeaderSize> JpegFrameSize(const std::uint8_t* data, std::size_t size)
{
    if (!StartsAsJpeg(data, size))
        return std::nullopt;
    std::size_t at = 2;
    while (at + 4 <= size) {
        if (data[at] != 0xFF)
            return std::nullopt;
        const std::uint8_t marker = data[at + 1];
        if (marker == 0xFF) { // a fill byte before the marker
            ++at;
            continue;
        }
        at += 2;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) // markers without a length
            continue;
        if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA)
            return std::nullopt;
        if (IsFrameMarker(marker))
            return FrameHeaderSize(data + at, size - at);
        const std::uint32_t length = BigEndian16(data + at);
        if (length < 2)
            return std::nullopt;
        at += length;
    }
    return std::nullopt;
}

// The size a bitmap file's information header declares (OS/2's 12-byte header has 16-bit sides).
std::optional<HeaderSize> BmpHeaderSize(const std::uint8_t* data, std::size_t size)
{
    if (size < 26 || data[0] != 'B' || data[1] != 'M')
        return std::nullopt;
    const std::uint32_t headerSize = ReadLE32(data, 14);
    if (headerSize == 12)
        return HeaderSize{static_cast<int>(ReadLE16(data, 18)), static_cast<int>(ReadLE16(data, 20))};
    if (headerSize < 16)
        return std::nullopt;
    const auto width = static_cast<std::int32_t>(ReadLE32(data, 18));
    const auto height = static_cast<std::int32_t>(ReadLE32(data, 22));
    if (width <= 0 || height == 0 || height == std::numeric_limits<std::int32_t>::min())
        return std::nullopt;
    return HeaderSize{width, height < 0 ? -height : height};
}

} // namespace

std::optional<HeaderSize> PictureHeaderSize(const std::uint8_t* data, std::size_t size)
{
    if (StartsAsJpeg(data, size)) {
        std::optional<HeaderSize> declared = JpegFrameSize(data, size);
        const int orientation = JpegExifOrientation(data, size);
        if (declared && orientation >= 5 && orientation <= 8) // turned by a quarter
            std::swap(declared->width, declared->height);
        return declared;
    }
    return BmpHeaderSize(data, size);
}

std::optional<HeaderSize> PictureHeaderSize(const std::string& path)
{
    const std::string extension = ExtensionOf(path);
    if (!HasOwnReader(extension))
        return std::nullopt;
    std::vector<std::uint8_t> head;
    if (!ReadFileBytes(path, head, nullptr, kHeaderBytes))
        return std::nullopt;
    // The reader the name chooses must be the one the data is for: a BMP named .jpg fails to load.
    if (IsJpegExtension(extension) != StartsAsJpeg(head.data(), head.size()))
        return std::nullopt;
    return PictureHeaderSize(head.data(), head.size());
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
        *errorText = std::string(format.errorTitle) + "\r\n" +
                     CoreTexts::FillPlaceholders(CoreTexts::kCannotWrite, {fileName, error});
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
