// SPDX-License-Identifier: GPL-3.0-or-later
// TIFF picture reader over libtiff: the first page, in strips or tiles, of every layout libtiff's RGBA reader takes
// (bilevel, grey, palette, RGB with or without alpha, CMYK, YCbCr and JPEG-in-TIFF; 1 to 16 bits per sample;
// LZW, Deflate, PackBits, JPEG and the other codecs libtiff has). Grey and palette pictures without alpha become
// 8-bit palette bitmaps, everything else 24-bit with alpha composited over white. The Orientation tag is applied
// and an embedded ICC profile other than sRGB converted to sRGB. Plain 8-bit RGB and grey pictures in strips are
// decoded straight into the bitmap's rows (a large one by two threads sharing its strips); the file is never read
// whole: libtiff reads the pieces it needs, and a memory source in place.
// libtiff is opened at the first picture, not when the plug-in is loaded (plugins/common/LazyLibrary.h).
#include "../common/ColourProfile.h"
#include "../common/Dib.h"
#include "../common/Exports.h"
#include "../common/LazyLibrary.h"
#include "../common/Orientation.h"
#include "../common/Pixels.h"
#include "../common/Progress.h"
#include "../common/Source.h"

#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

namespace kw::plugin {
namespace {

// libtiff's RGBA pixels are 32-bit values with red in the low byte: read as bytes they are R, G, B, A on this
// platform, the order the colour conversion takes.
static_assert(std::endian::native == std::endian::little, "RGBA pixels are read as R, G, B, A bytes");

// Rows of RGBA pixels decoded at a time (rounded to whole strips or tiles); between bands the progress is reported.
constexpr std::int64_t bandBytes = 4 * 1024 * 1024;
// Pictures in plain 8-bit layouts of at least this many pixels, in several strips, are decoded by two threads that
// share out the strips: decompressing (LZW, Deflate) is most of the time a large TIFF takes.
constexpr std::int64_t sharedPixels = std::int64_t{1} << 18;
// The largest decoded strip that each thread holds while it copies the strip's rows into the bitmap.
constexpr std::int64_t sharedStripBytes = std::int64_t{8} << 20;
// The largest block libtiff may allocate at once for one picture (a strip or tile buffer, a tag's data).
constexpr tmsize_t maxLibraryAllocation = tmsize_t{1} << 31;

bool hasSignature(const void* head, std::size_t size)
{
    static constexpr unsigned char signatures[4][4] = {
        {'I', 'I', 42, 0}, {'M', 'M', 0, 42}, {'I', 'I', 43, 0}, {'M', 'M', 0, 43}};
    return size >= 4 && std::any_of(std::begin(signatures), std::end(signatures),
                                    [head](const unsigned char* s) { return std::memcmp(head, s, 4) == 0; });
}

// The libtiff functions the plug-in calls, bound by their names when the library is first opened.
struct Libtiff : LazyLibrary
{
    Libtiff()
        : LazyLibrary(KW_LIBTIFF_SONAME)
    {
    }
    KW_LAZY_FUNCTION(TIFFOpenOptionsAlloc);
    KW_LAZY_FUNCTION(TIFFOpenOptionsFree);
    KW_LAZY_FUNCTION(TIFFOpenOptionsSetMaxSingleMemAlloc);
    KW_LAZY_FUNCTION(TIFFOpenOptionsSetErrorHandlerExtR);
    KW_LAZY_FUNCTION(TIFFOpenOptionsSetWarningHandlerExtR);
    KW_LAZY_FUNCTION(TIFFClientOpenExt);
    KW_LAZY_FUNCTION(TIFFClose);
    KW_LAZY_FUNCTION(TIFFGetField);
    KW_LAZY_FUNCTION(TIFFGetFieldDefaulted);
    KW_LAZY_FUNCTION(TIFFIsTiled);
    KW_LAZY_FUNCTION(TIFFRGBAImageOK);
    KW_LAZY_FUNCTION(TIFFRGBAImageBegin);
    KW_LAZY_FUNCTION(TIFFRGBAImageGet);
    KW_LAZY_FUNCTION(TIFFRGBAImageEnd);
    KW_LAZY_FUNCTION(TIFFScanlineSize64);
    KW_LAZY_FUNCTION(TIFFReadScanline);
    KW_LAZY_FUNCTION(TIFFNumberOfStrips);
    KW_LAZY_FUNCTION(TIFFReadEncodedStrip);
};

// ---- the data as a file for libtiff -------------------------------------------------------------------------

// libtiff reads the pieces it needs (the header, the directory, each strip or tile) where they are: a file is
// never read whole, and a memory source is handed to libtiff as a mapped file, which it reads in place.
struct SourceStream
{
    Source* source = nullptr;
    toff_t size = 0;
    toff_t position = 0;
};

tmsize_t readStream(thandle_t handle, void* out, tmsize_t count)
{
    auto* stream = static_cast<SourceStream*>(handle);
    if (count <= 0 || stream->position >= stream->size) {
        return 0;
    }
    const std::size_t n = stream->source->readAt(stream->position, out, static_cast<std::size_t>(count));
    stream->position += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t writeStream(thandle_t, void*, tmsize_t)
{
    return 0;
}

toff_t seekStream(thandle_t handle, toff_t offset, int whence)
{
    auto* stream = static_cast<SourceStream*>(handle);
    toff_t base = 0;
    if (whence == SEEK_CUR) {
        base = stream->position;
    } else if (whence == SEEK_END) {
        base = stream->size;
    }
    // Offsets are unsigned: a step back from the current position or the end arrives as a wrapped value.
    const toff_t target = base + offset;
    if (whence != SEEK_SET && offset > std::numeric_limits<toff_t>::max() / 2 && target > base) {
        return static_cast<toff_t>(-1);
    }
    stream->position = target;
    return target;
}

int closeStream(thandle_t)
{
    return 0;
}

toff_t streamSize(thandle_t handle)
{
    return static_cast<SourceStream*>(handle)->size;
}

// Memory sources only: libtiff then reads strips and tiles straight from the host's memory, and never writes there.
int mapStream(thandle_t handle, void** base, toff_t* size)
{
    const auto* stream = static_cast<SourceStream*>(handle);
    if (!stream->source->isMemory()) {
        return 0;
    }
    *base = const_cast<std::uint8_t*>(stream->source->data());
    *size = stream->size;
    return 1;
}

void unmapStream(thandle_t, void*, toff_t) {}

// libtiff's errors and warnings about the input are not printed: the result code says what went wrong.
int quiet(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

// An open TIFF over a source, closed when it goes.
class TiffFile
{
public:
    TiffFile(const Libtiff& api, Source& source)
        : api_(api)
    {
        stream_.source = &source;
        stream_.size = source.length();
        TIFFOpenOptions* options = api.TIFFOpenOptionsAlloc();
        if (options == nullptr) {
            return;
        }
        api.TIFFOpenOptionsSetMaxSingleMemAlloc(options, maxLibraryAllocation);
        api.TIFFOpenOptionsSetErrorHandlerExtR(options, quiet, nullptr);
        api.TIFFOpenOptionsSetWarningHandlerExtR(options, quiet, nullptr);
        tif_ = api.TIFFClientOpenExt("picture", "r", &stream_, readStream, writeStream, seekStream, closeStream,
                                     streamSize, mapStream, unmapStream, options);
        api.TIFFOpenOptionsFree(options);
    }
    TiffFile(const TiffFile&) = delete;
    TiffFile& operator=(const TiffFile&) = delete;
    ~TiffFile()
    {
        if (tif_ != nullptr) {
            api_.TIFFClose(tif_);
        }
    }
    TIFF* tif() const { return tif_; }

private:
    const Libtiff& api_;
    SourceStream stream_;
    TIFF* tif_ = nullptr;
};

// What the first directory says about the picture.
struct Layout
{
    std::int64_t width = 0; // as stored
    std::int64_t height = 0;
    int orientation = 1;
    int depth = 0;             // bits per pixel as stored
    bool fewColours = false;   // one sample per pixel (grey or palette): at most 256 colours once reduced to 8 bits
    std::int64_t unitRows = 1; // rows per strip or tile
};

int readLayout(const Libtiff& api, TIFF* tif, Layout& layout)
{
    char message[1024] = {};
    if (api.TIFFRGBAImageOK(tif, message) == 0) {
        return KW_SPI_UNKNOWN_FORMAT;
    }
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (api.TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) == 0 ||
        api.TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) == 0 || width == 0 || height == 0 ||
        width > std::numeric_limits<std::int32_t>::max() || height > std::numeric_limits<std::int32_t>::max()) {
        return KW_SPI_BROKEN_DATA;
    }
    std::uint16_t bits = 1;
    std::uint16_t samples = 1;
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    api.TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    api.TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    api.TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    std::uint32_t unit = 0;
    if (api.TIFFIsTiled(tif) != 0) {
        api.TIFFGetField(tif, TIFFTAG_TILELENGTH, &unit);
    } else {
        api.TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &unit);
    }
    layout.width = width;
    layout.height = height;
    layout.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
    layout.depth = std::min(bits * samples, 0x7FFF);
    layout.fewColours = samples == 1;
    layout.unitRows = std::clamp<std::int64_t>(unit, 1, height);
    return KW_SPI_SUCCESS;
}

// The source loaded, checked and opened, with its first directory read.
int openPicture(Source& source, const Libtiff*& api, std::unique_ptr<TiffFile>& file, Layout& layout)
{
    api = opened<Libtiff>();
    if (api == nullptr) {
        return KW_SPI_INTERNAL_ERROR;
    }
    unsigned char head[4] = {};
    const std::size_t got = source.readAt(0, head, sizeof head);
    if (source.readFailed()) {
        return KW_SPI_FILE_READ_ERROR;
    }
    if (!hasSignature(head, got)) {
        return KW_SPI_UNKNOWN_FORMAT;
    }
    file = std::make_unique<TiffFile>(*api, source);
    if (file->tif() == nullptr) {
        return KW_SPI_BROKEN_DATA;
    }
    return readLayout(*api, file->tif(), layout);
}

// ---- decoding -----------------------------------------------------------------------------------------------

// libtiff's RGBA reader, ended when it goes.
struct RgbaImage
{
    const Libtiff& api;
    TIFFRGBAImage image = {};
    bool begun = false;
    ~RgbaImage()
    {
        if (begun) {
            api.TIFFRGBAImageEnd(&image);
        }
    }
};

// The 8-bit colour table of a one-sample picture, made from the colours as they come: a grey or palette picture
// has at most 256 of them once libtiff has reduced its samples to 8 bits.
class ColourTable
{
public:
    explicit ColourTable(kw_spi_colour_entry* entries)
        : entries_(entries)
    {
    }
    // The pixels of one RGBA row as indices; false when a 257th colour comes.
    bool mapRow(const std::uint8_t* rgba, std::uint8_t* out, std::int64_t count)
    {
        for (std::int64_t i = 0; i < count; ++i, rgba += 4) {
            std::uint32_t colour = 0;
            std::memcpy(&colour, rgba, 4);
            const auto [at, added] = index_.try_emplace(colour, static_cast<std::uint8_t>(index_.size()));
            if (added) {
                if (index_.size() > 256) {
                    return false;
                }
                entries_[at->second] = {rgba[2], rgba[1], rgba[0], 0};
            }
            out[i] = at->second;
        }
        return true;
    }

private:
    kw_spi_colour_entry* entries_;
    std::unordered_map<std::uint32_t, std::uint8_t> index_;
};

// Premultiplied R, G, B, A pixels (libtiff associates alpha) composited over white into B, G, R.
void premultipliedToBgr(const std::uint8_t* rgba, std::uint8_t* out, std::int64_t count)
{
    for (std::int64_t i = 0; i < count; ++i, rgba += 4, out += 3) {
        const unsigned white = 255u - rgba[3];
        out[0] = static_cast<std::uint8_t>(std::min(255u, rgba[2] + white));
        out[1] = static_cast<std::uint8_t>(std::min(255u, rgba[1] + white));
        out[2] = static_cast<std::uint8_t>(std::min(255u, rgba[0] + white));
    }
}

// Where decoded rows go: straight into the bitmap when the picture is stored upright, otherwise into a top-down
// picture that is turned into the bitmap at the end.
struct Output
{
    Output(Dib& target, const Layout& picture)
        : dib(target)
        , layout(picture)
    {
    }
    Dib& dib;
    const Layout& layout;
    int bytesPerPixel = 3;
    std::unique_ptr<std::uint8_t[]> stored; // orientations other than 1
    std::int64_t storedStride = 0;

    std::uint8_t* row(std::int64_t y) { return stored ? stored.get() + y * storedStride : dib.row(y); }
};

int makeOutput(const SrgbConversion& conversion, Output& output)
{
    const Layout& layout = output.layout;
    const bool eightBit = layout.fewColours && !conversion.active();
    output.bytesPerPixel = eightBit ? 1 : 3;
    const bool swap = swapsAxes(layout.orientation);
    if (const int created = output.dib.create(swap ? layout.height : layout.width, swap ? layout.width : layout.height,
                                              eightBit ? 8 : 24);
        created != KW_SPI_SUCCESS) {
        return created;
    }
    if (layout.orientation != 1) {
        output.storedStride = layout.width * output.bytesPerPixel;
        // Within the address space: the bitmap of the same pixels was just allocated.
        output.stored.reset(new std::uint8_t[static_cast<std::size_t>(output.storedStride * layout.height)]);
    }
    return KW_SPI_SUCCESS;
}

// Rows of whole strips or tiles, about a sixteenth of the picture but at most about bandBytes of RGBA pixels.
std::int64_t bandRows(const Layout& layout)
{
    const std::int64_t wanted =
        std::clamp<std::int64_t>(bandBytes / (layout.width * 4), 1, std::max<std::int64_t>(1, layout.height / 16));
    const std::int64_t units = std::max<std::int64_t>(1, wanted / layout.unitRows);
    return std::min(layout.height, units * layout.unitRows);
}

int decodeRows(const Libtiff& api, TIFFRGBAImage& image, const SrgbConversion& conversion, Output& output,
               Progress& progress)
{
    const Layout& layout = output.layout;
    const std::int64_t band = bandRows(layout);
    std::unique_ptr<std::uint32_t[]> raster(new std::uint32_t[static_cast<std::size_t>(band * layout.width)]);
    ColourTable table(output.dib.colours());
    for (std::int64_t top = 0; top < layout.height; top += band) {
        const std::int64_t rows = std::min(band, layout.height - top);
        image.row_offset = static_cast<int>(top);
        image.col_offset = 0;
        if (api.TIFFRGBAImageGet(&image, raster.get(), static_cast<std::uint32_t>(layout.width),
                                 static_cast<std::uint32_t>(rows)) == 0) {
            return KW_SPI_BROKEN_DATA;
        }
        for (std::int64_t y = 0; y < rows; ++y) {
            auto* rgba = reinterpret_cast<std::uint8_t*>(raster.get() + y * layout.width);
            conversion.convert(rgba, rgba, layout.width);
            std::uint8_t* out = output.row(top + y);
            if (output.bytesPerPixel == 1) {
                if (!table.mapRow(rgba, out, layout.width)) {
                    return KW_SPI_BROKEN_DATA;
                }
            } else {
                premultipliedToBgr(rgba, out, layout.width);
            }
            if (!output.stored) {
                output.dib.clearPadding(top + y);
            }
        }
        if (progress.step(top + rows)) {
            return KW_SPI_ABORTED;
        }
    }
    return KW_SPI_SUCCESS;
}

// Plain 8-bit layouts whose rows libtiff's scanline reader gives as the bitmap takes them: R, G, B (turned into
// B, G, R in place) or grey levels (the indices of a grey colour table). They are decoded straight into the bitmap's
// rows, without the RGBA reader's raster; every other layout goes through the RGBA reader.
enum class Direct
{
    None,
    Rgb,
    Grey,         // 0 is black
    GreyInverted, // 0 is white
};

Direct directLayout(const Libtiff& api, TIFF* tif, const Layout& layout)
{
    std::uint16_t bits = 0;
    std::uint16_t samples = 0;
    std::uint16_t planar = 0;
    std::uint16_t format = 0;
    std::uint16_t compression = 0;
    std::uint16_t photometric = 0;
    std::uint16_t extraCount = 0;
    std::uint16_t* extra = nullptr;
    if (api.TIFFIsTiled(tif) != 0 || api.TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) == 0) {
        return Direct::None;
    }
    api.TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    api.TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    api.TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    api.TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    api.TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    api.TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
    if (bits != 8 || planar != PLANARCONFIG_CONTIG || format != SAMPLEFORMAT_UINT || extraCount != 0 ||
        compression == COMPRESSION_OJPEG ||
        api.TIFFScanlineSize64(tif) != static_cast<std::uint64_t>(layout.width * samples)) {
        return Direct::None;
    }
    if (samples == 3 && photometric == PHOTOMETRIC_RGB) {
        return Direct::Rgb;
    }
    if (samples == 1 && photometric == PHOTOMETRIC_MINISBLACK) {
        return Direct::Grey;
    }
    return samples == 1 && photometric == PHOTOMETRIC_MINISWHITE ? Direct::GreyInverted : Direct::None;
}

void setGreyTable(kw_spi_colour_entry* colours, bool inverted)
{
    for (int i = 0; i < 256; ++i) {
        const auto level = static_cast<std::uint8_t>(inverted ? 255 - i : i);
        colours[i] = {level, level, level, 0};
    }
}

int decodeScanlines(const Libtiff& api, TIFF* tif, Direct direct, const SrgbConversion& conversion, Output& output,
                    Progress& progress)
{
    const Layout& layout = output.layout;
    if (direct != Direct::Rgb) {
        setGreyTable(output.dib.colours(), direct == Direct::GreyInverted);
    }
    for (std::int64_t y = 0; y < layout.height; ++y) {
        std::uint8_t* out = output.row(y);
        if (api.TIFFReadScanline(tif, out, static_cast<std::uint32_t>(y), 0) < 0) {
            return KW_SPI_BROKEN_DATA;
        }
        if (direct == Direct::Rgb) {
            conversion.convert(out, out, layout.width);
            swapRedBlue(out, layout.width);
        }
        if (!output.stored) {
            output.dib.clearPadding(y);
        }
        if (progress.step(y + 1)) {
            return KW_SPI_ABORTED;
        }
    }
    return KW_SPI_SUCCESS;
}

// The strips of a picture in a plain layout, shared out between threads: each takes the next strip nobody has
// taken, decodes it into a buffer of its own and copies its rows into the bitmap (rows of different strips never
// overlap). Only the thread that reports the progress calls the host.
class SharedStrips
{
public:
    SharedStrips(const Libtiff& api, Direct direct, Output& output)
        : api_(api)
        , direct_(direct)
        , output_(output)
        , rowBytes_(output.layout.width * (direct == Direct::Rgb ? 3 : 1))
        , stripRows_(output.layout.unitRows)
        , strips_((output.layout.height + stripRows_ - 1) / stripRows_)
    {
    }
    std::int64_t strips() const { return strips_; }
    std::int64_t bufferBytes() const { return stripRows_ * rowBytes_; }

    // Decodes strips from `tif` into the bitmap until none is left, one failed or the host asked to stop.
    void run(TIFF* tif, std::uint8_t* buffer, Progress* progress)
    {
        while (!failed_ && !stopped_) {
            const std::int64_t strip = next_.fetch_add(1);
            if (strip >= strips_) {
                return;
            }
            const std::int64_t top = strip * stripRows_;
            const std::int64_t rows = std::min(stripRows_, output_.layout.height - top);
            const tmsize_t wanted = rows * rowBytes_;
            if (api_.TIFFReadEncodedStrip(tif, static_cast<std::uint32_t>(strip), buffer, wanted) < wanted) {
                failed_ = true;
                return;
            }
            for (std::int64_t i = 0; i < rows; ++i) {
                storeRow(buffer + i * rowBytes_, top + i);
            }
            const std::int64_t done = rowsDone_.fetch_add(rows) + rows;
            if (progress != nullptr && progress->step(done)) {
                stopped_ = true;
            }
        }
    }
    int result() const { return stopped_ ? KW_SPI_ABORTED : failed_ ? KW_SPI_BROKEN_DATA : KW_SPI_SUCCESS; }

private:
    void storeRow(const std::uint8_t* in, std::int64_t y)
    {
        std::uint8_t* out = output_.row(y);
        if (direct_ == Direct::Rgb) {
            for (std::int64_t x = 0; x < output_.layout.width; ++x, in += 3, out += 3) {
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
            }
        } else {
            std::memcpy(out, in, static_cast<std::size_t>(rowBytes_));
        }
        if (!output_.stored) {
            output_.dib.clearPadding(y);
        }
    }

    const Libtiff& api_;
    const Direct direct_;
    Output& output_;
    const std::int64_t rowBytes_;
    const std::int64_t stripRows_;
    const std::int64_t strips_;
    std::atomic<std::int64_t> next_ = 0;
    std::atomic<std::int64_t> rowsDone_ = 0;
    std::atomic<bool> failed_ = false;
    std::atomic<bool> stopped_ = false;
};

// Whether a picture in a plain layout is worth the second thread: large, in enough strips of a modest size, with
// no colour conversion, on a machine with more than one processor.
bool worthSharing(const Libtiff& api, TIFF* tif, const SrgbConversion& conversion, const SharedStrips& work,
                  const Layout& layout)
{
    return layout.width * layout.height >= sharedPixels && !conversion.active() && work.strips() >= 4 &&
           work.bufferBytes() <= sharedStripBytes && api.TIFFNumberOfStrips(tif) == work.strips() &&
           std::thread::hardware_concurrency() > 1;
}

// The strips decoded by this thread and a second one with a libtiff handle of its own on the same source; by this
// thread alone when no second handle or thread can be had.
int decodeShared(const Libtiff& api, Source& source, TIFF* tif, SharedStrips& work, Progress& progress)
{
    const auto bytes = static_cast<std::size_t>(work.bufferBytes());
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[bytes]);
    std::unique_ptr<std::uint8_t[]> helperBuffer(new std::uint8_t[bytes]);
    const TiffFile second(api, source);
    std::thread helper;
    if (second.tif() != nullptr) {
        try {
            helper = std::thread([&] { work.run(second.tif(), helperBuffer.get(), nullptr); });
        } catch (const std::system_error&) {
            // No thread: this one does all the strips.
        }
    }
    work.run(tif, buffer.get(), &progress);
    if (helper.joinable()) {
        helper.join();
    }
    return work.result();
}

SrgbConversion conversionOf(const Libtiff& api, TIFF* tif, SrgbConversion::Layout pixels)
{
    std::uint32_t size = 0;
    const void* profile = nullptr;
    if (api.TIFFGetField(tif, TIFFTAG_ICCPROFILE, &size, &profile) == 0 || profile == nullptr || size == 0) {
        return {};
    }
    return SrgbConversion::fromIcc(profile, size, pixels);
}

// The pixels by the way the layout takes: shared strips, scanlines or the RGBA reader.
int decodePixels(const Libtiff& api, Source& source, TIFF* tif, Direct direct, const SrgbConversion& conversion,
                 RgbaImage& reader, Output& output, Progress& progress)
{
    if (direct == Direct::None) {
        return decodeRows(api, reader.image, conversion, output, progress);
    }
    SharedStrips work(api, direct, output);
    if (worthSharing(api, tif, conversion, work, output.layout)) {
        if (direct != Direct::Rgb) {
            setGreyTable(output.dib.colours(), direct == Direct::GreyInverted);
        }
        return decodeShared(api, source, tif, work, progress);
    }
    return decodeScanlines(api, tif, direct, conversion, output, progress);
}

// libtiff's RGBA reader started on the picture, giving rows as stored.
int beginReader(const Libtiff& api, TIFF* tif, RgbaImage& reader)
{
    char message[1024] = {};
    reader.begun = api.TIFFRGBAImageBegin(&reader.image, tif, 1, message) != 0;
    if (!reader.begun) {
        return KW_SPI_UNKNOWN_FORMAT;
    }
    // Rows as stored, top row first: the Orientation tag is applied here, for all eight values (libtiff's reader
    // mirrors but does not transpose).
    reader.image.orientation = ORIENTATION_TOPLEFT;
    reader.image.req_orientation = ORIENTATION_TOPLEFT;
    return KW_SPI_SUCCESS;
}

int decode(Source& source, Dib& dib, kw_spi_progress_callback callback, std::intptr_t context)
{
    const Libtiff* api = nullptr;
    std::unique_ptr<TiffFile> file;
    Layout layout;
    if (const int opened = openPicture(source, api, file, layout); opened != KW_SPI_SUCCESS) {
        return opened;
    }
    Direct direct = directLayout(*api, file->tif(), layout);
    const SrgbConversion conversion = conversionOf(
        *api, file->tif(), direct == Direct::Rgb ? SrgbConversion::Layout::Rgb : SrgbConversion::Layout::Rgba);
    if (conversion.active() && direct != Direct::Rgb) {
        direct = Direct::None; // grey with a colour profile: converted as RGB pixels
    }
    RgbaImage reader{*api};
    if (direct == Direct::None) {
        if (const int begun = beginReader(*api, file->tif(), reader); begun != KW_SPI_SUCCESS) {
            return begun;
        }
    }
    Output output(dib, layout);
    if (const int made = makeOutput(conversion, output); made != KW_SPI_SUCCESS) {
        return made;
    }
    Progress progress(callback, context, layout.height);
    if (progress.start()) {
        return KW_SPI_ABORTED;
    }
    const int decoded = decodePixels(*api, source, file->tif(), direct, conversion, reader, output, progress);
    if (decoded != KW_SPI_SUCCESS) {
        return decoded == KW_SPI_BROKEN_DATA && source.readFailed() ? KW_SPI_FILE_READ_ERROR : decoded;
    }
    if (output.stored) {
        writeOriented(output.stored.get(), output.storedStride, layout.width, layout.height, output.bytesPerPixel,
                      layout.orientation, dib);
    }
    return progress.finish() ? KW_SPI_ABORTED : KW_SPI_SUCCESS;
}

// GetPictureInfo's format part: the upright size and the bits per pixel of the first page.
int describe(Source& source, kw_spi_picture_info& info)
{
    const Libtiff* api = nullptr;
    std::unique_ptr<TiffFile> file;
    Layout layout;
    if (const int opened = openPicture(source, api, file, layout); opened != KW_SPI_SUCCESS) {
        return opened;
    }
    const bool swap = swapsAxes(layout.orientation);
    info.width = static_cast<std::int32_t>(swap ? layout.height : layout.width);
    info.height = static_cast<std::int32_t>(swap ? layout.width : layout.height);
    info.colour_depth = static_cast<std::int16_t>(layout.depth);
    return KW_SPI_SUCCESS;
}

const char* title()
{
    return "Kaleidoweaver TIFF reader (libtiff)";
}

const PictureReader pictureReader = {title, "*.tif;*.tiff", "TIFF pictures", hasSignature, describe, decode};

} // namespace
} // namespace kw::plugin

KW_PICTURE_READER_EXPORTS(kw::plugin::pictureReader)
