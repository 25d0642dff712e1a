// SPDX-License-Identifier: GPL-3.0-or-later
// TIFF picture reader over libtiff: the first page, in strips or tiles, planes together or apart. Bilevel, grey,
// palette, RGB with or without alpha, CMYK and CIE L*a*b* of any depth from 1 to 16 bits, 32-bit integers and 16, 32
// and 64-bit floating point (scaled by SMinSampleValue and SMaxSampleValue, else 0..1, clamped) are read by the
// plug-in's own sample path (TiffSamples.h); YCbCr, JPEG-in-TIFF and the other layouts libtiff's RGBA reader takes go
// through that reader. Grey and palette pictures become 8-bit palette bitmaps, everything else 24-bit with alpha
// composited over white. The Orientation tag is applied.
// Colour: an RGB picture is handed over as stored, tagged with its ICC profile (tag 34675); one deeper than 8 bits
// whose curve is far from sRGB's is converted at its depth to the sRGB curve first, and tagged so. CMYK with a
// profile and CIE L*a*b* are converted to sRGB through Little CMS (CMYK without one as libtiff converts it); grey
// with a grey profile gets its curve applied and stays grey. What is refused says what (GetErrorText).
// Plain 8-bit RGB and grey pictures in strips are decoded straight into the bitmap's rows (a large one by two threads
// sharing its strips); the data is never read whole: libtiff reads the pieces it needs, from a file or from memory
// alike.
// libtiff is opened at the first picture, not when the plug-in is loaded (plugins/common/LazyLibrary.h).
#include "../common/ColourConversion.h"
#include "../common/ColourProfile.h"
#include "../common/Dib.h"
#include "../common/Exports.h"
#include "../common/Orientation.h"
#include "../common/Pixels.h"
#include "../common/Progress.h"
#include "../common/Refusal.h"
#include "../common/Source.h"
#include "../common/Threads.h"
#include "TiffFile.h"
#include "TiffSamples.h"

#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

namespace kw::plugin {
namespace {

using tiff::Layout;
using tiff::Libtiff;
using tiff::Output;
using tiff::TiffFile;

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

bool hasSignature(const void* head, std::size_t size)
{
    static constexpr unsigned char signatures[4][4] = {
        {'I', 'I', 42, 0}, {'M', 'M', 0, 42}, {'I', 'I', 43, 0}, {'M', 'M', 0, 43}};
    return size >= 4 && std::any_of(std::begin(signatures), std::end(signatures),
                                    [head](const unsigned char* s) { return std::memcmp(head, s, 4) == 0; });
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
    return tiff::readLayout(*api, file->tif(), layout);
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

// How the picture is decoded: straight into the bitmap's rows (plain 8-bit RGB and grey in strips), by the plug-in's
// sample path, or by libtiff's RGBA reader (YCbCr, JPEG, OJPEG and the like).
enum class Path
{
    Direct,
    Samples,
    Rgba,
};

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

Path pathOf(const Libtiff& api, TIFF* tif, const Layout& layout, Direct& direct, std::string& refusal)
{
    direct = directLayout(api, tif, layout);
    if (direct != Direct::None) {
        return Path::Direct;
    }
    const bool jpeg = layout.compression == COMPRESSION_JPEG || layout.compression == COMPRESSION_OJPEG;
    const bool rgbaOnly = layout.photometric == PHOTOMETRIC_YCBCR || layout.photometric == PHOTOMETRIC_LOGL ||
                          layout.photometric == PHOTOMETRIC_LOGLUV;
    // CMYK of 8 bits without a profile of its own: converted as libtiff converts it.
    const bool plainCmyk =
        layout.photometric == PHOTOMETRIC_SEPARATED && layout.bits == 8 && kindOf(layout.profile) != ProfileKind::Cmyk;
    if (jpeg || rgbaOnly || plainCmyk) {
        char message[1024] = {};
        if (api.TIFFRGBAImageOK(tif, message) != 0) {
            return Path::Rgba;
        }
        refusal = std::string("TIFF: ") + message;
        return Path::Direct; // not taken: the refusal says why
    }
    return tiff::samplesTake(layout, refusal) ? Path::Samples : Path::Direct;
}

// What the picture's profile does on the direct and RGBA paths: an RGB one tags the bitmap; a grey one (grey pictures
// only) gives the 256 levels its curve shows.
struct PlainColour
{
    ProfileBytes tag;
    std::vector<std::uint8_t> greyLevels;
};

PlainColour plainColourOf(const Layout& layout, bool grey)
{
    PlainColour colour;
    const ProfileKind kind = layout.profile.empty() ? ProfileKind::Unusable : kindOf(layout.profile);
    if (kind == ProfileKind::Rgb) {
        colour.tag = layout.profile;
    } else if (kind == ProfileKind::Grey && grey) {
        colour.greyLevels = greyLevelsToSrgb(layout.profile, 8);
    }
    return colour;
}

int makeOutput(int bitCount, const ProfileBytes& tag, Output& output)
{
    const Layout& layout = output.layout;
    output.bytesPerPixel = bitCount / 8;
    const bool swap = swapsAxes(layout.orientation);
    if (const int tagged = output.dib.setProfile(tag); tagged != KW_SPI_SUCCESS) {
        return tagged;
    }
    if (const int created =
            output.dib.create(swap ? layout.height : layout.width, swap ? layout.width : layout.height, bitCount);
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

int decodeRows(const Libtiff& api, TIFFRGBAImage& image, Output& output, Progress& progress)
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
            const auto* rgba = reinterpret_cast<const std::uint8_t*>(raster.get() + y * layout.width);
            std::uint8_t* out = output.row(top + y);
            if (output.bytesPerPixel == 1) {
                if (!table.mapRow(rgba, out, layout.width)) {
                    return KW_SPI_BROKEN_DATA;
                }
            } else {
                premultipliedToBgr(rgba, out, layout.width);
            }
            output.finishRow(top + y);
        }
        if (progress.step(top + rows)) {
            return KW_SPI_ABORTED;
        }
    }
    return KW_SPI_SUCCESS;
}

// The grey colour table of the direct path: levels as they are (0 white for MinIsWhite) or through the picture's
// grey curve.
void setGreyTable(kw_spi_colour_entry* colours, bool inverted, const std::vector<std::uint8_t>& levels)
{
    for (int i = 0; i < 256; ++i) {
        const int stored = inverted ? 255 - i : i;
        const auto level =
            levels.empty() ? static_cast<std::uint8_t>(stored) : levels[static_cast<std::size_t>(stored)];
        colours[i] = {level, level, level, 0};
    }
}

int decodeScanlines(const Libtiff& api, TIFF* tif, Direct direct, Output& output, Progress& progress)
{
    const Layout& layout = output.layout;
    for (std::int64_t y = 0; y < layout.height; ++y) {
        std::uint8_t* out = output.row(y);
        if (api.TIFFReadScanline(tif, out, static_cast<std::uint32_t>(y), 0) < 0) {
            return KW_SPI_BROKEN_DATA;
        }
        if (direct == Direct::Rgb) {
            swapRedBlue(out, layout.width);
        }
        output.finishRow(y);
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
            output_.dib.finishRow(y);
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
// more than one core to this thread's decodes.
bool worthSharing(const Libtiff& api, TIFF* tif, const SharedStrips& work, const Layout& layout)
{
    return layout.width * layout.height >= sharedPixels && work.strips() >= 4 &&
           work.bufferBytes() <= sharedStripBytes && api.TIFFNumberOfStrips(tif) == work.strips() &&
           decodeThreads() > 1;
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

int decodeDirect(const Libtiff& api, Source& source, TIFF* tif, Direct direct, Output& output, Progress& progress)
{
    SharedStrips work(api, direct, output);
    if (worthSharing(api, tif, work, output.layout)) {
        return decodeShared(api, source, tif, work, progress);
    }
    return decodeScanlines(api, tif, direct, output, progress);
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

// A picture decoded one way or another: the bitmap made, the rows decoded into it, turned upright.
struct Decoding
{
    const Libtiff& api;
    Source& source;
    TIFF* tif;
    const Layout& layout;
    Output& output;
    Progress& progress;
};

int decodeBySamples(Decoding& d)
{
    tiff::SamplePlan plan;
    std::string refusal;
    if (!tiff::makeSamplePlan(d.layout, plan, refusal)) {
        return refuse(KW_SPI_UNKNOWN_FORMAT, refusal);
    }
    const bool eightBit = plan.colour == tiff::SampleColour::Grey || plan.colour == tiff::SampleColour::Palette;
    if (const int made = makeOutput(eightBit ? 8 : 24, plan.tag, d.output); made != KW_SPI_SUCCESS) {
        return made;
    }
    if (eightBit) {
        tiff::fillSampleColourTable(d.api, d.tif, d.layout, plan, d.output.dib.colours());
    }
    return d.progress.start() ? KW_SPI_ABORTED : tiff::decodeSamples(d.api, d.tif, plan, d.output, d.progress);
}

int decodeStraight(Decoding& d, Direct direct)
{
    const bool grey = direct == Direct::Grey || direct == Direct::GreyInverted;
    const PlainColour colour = plainColourOf(d.layout, grey);
    if (const int made = makeOutput(grey ? 8 : 24, colour.tag, d.output); made != KW_SPI_SUCCESS) {
        return made;
    }
    if (grey) {
        setGreyTable(d.output.dib.colours(), direct == Direct::GreyInverted, colour.greyLevels);
    }
    return d.progress.start() ? KW_SPI_ABORTED : decodeDirect(d.api, d.source, d.tif, direct, d.output, d.progress);
}

int decodeByRgbaReader(Decoding& d)
{
    RgbaImage reader{d.api};
    if (const int begun = beginReader(d.api, d.tif, reader); begun != KW_SPI_SUCCESS) {
        return begun;
    }
    // One sample per pixel (grey or palette): at most 256 colours once libtiff has reduced them to 8 bits.
    const bool fewColours = d.layout.samples == 1;
    const PlainColour colour = plainColourOf(d.layout, false);
    if (const int made = makeOutput(fewColours ? 8 : 24, colour.tag, d.output); made != KW_SPI_SUCCESS) {
        return made;
    }
    return d.progress.start() ? KW_SPI_ABORTED : decodeRows(d.api, reader.image, d.output, d.progress);
}

int decodeByPath(Decoding& d, Path path, Direct direct)
{
    switch (path) {
    case Path::Samples:
        return decodeBySamples(d);
    case Path::Direct:
        return decodeStraight(d, direct);
    case Path::Rgba:
        return decodeByRgbaReader(d);
    }
    return KW_SPI_INTERNAL_ERROR;
}

int decode(Source& source, Dib& dib, kw_spi_progress_callback callback, std::intptr_t context)
{
    const Libtiff* api = nullptr;
    std::unique_ptr<TiffFile> file;
    Layout layout;
    if (const int opened = openPicture(source, api, file, layout); opened != KW_SPI_SUCCESS) {
        return opened;
    }
    if (api->TIFFIsCODECConfigured(layout.compression) == 0) {
        return refuse(KW_SPI_UNKNOWN_FORMAT,
                      "TIFF: compression " + std::to_string(layout.compression) + " is not supported");
    }
    Direct direct = Direct::None;
    std::string refusal;
    const Path path = pathOf(*api, file->tif(), layout, direct, refusal);
    if (!refusal.empty()) {
        return refuse(KW_SPI_UNKNOWN_FORMAT, refusal);
    }
    Output output(dib, layout);
    Progress progress(callback, context, layout.height);
    Decoding decoding{*api, source, file->tif(), layout, output, progress};
    const int decoded = decodeByPath(decoding, path, direct);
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

// One filter entry per extension: a host matches a file by the last pattern of an entry.
constexpr FilterEntry furtherFilters[] = {{"*.tiff", "TIFF pictures"}};

const PictureReader pictureReader = {title, "*.tif", "TIFF pictures", hasSignature, describe, decode, furtherFilters};

} // namespace
} // namespace kw::plugin

KW_PICTURE_READER_EXPORTS(kw::plugin::pictureReader)
