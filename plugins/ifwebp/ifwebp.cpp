// SPDX-License-Identifier: GPL-3.0-or-later
// WebP picture reader over libwebp: lossy and lossless pictures, with or without alpha, and the first frame of an
// animation placed on its canvas. The result is always 24-bit; alpha and uncovered canvas are composited over white.
// An extended WebP's ICC profile (ICCP chunk) is handed over with the pixels as stored and its EXIF orientation
// (EXIF chunk) applied.
#include "../common/ColourProfile.h"
#include "../common/Dib.h"
#include "../common/Exports.h"
#include "../common/Orientation.h"
#include "../common/Pixels.h"
#include "../common/Progress.h"
#include "../common/Source.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace kw::plugin {
namespace {

// Data handed to the incremental decoder at a time; between pieces the progress is reported.
constexpr std::size_t pieceSize = 256 * 1024;

// The part of an EXIF chunk read for its orientation (the first directory sits at its start).
constexpr std::size_t exifLimit = std::size_t{1} << 20;
// The extended header's flag for an EXIF chunk.
constexpr std::uint8_t exifFlag = 0x08;

bool hasSignature(const void* head, std::size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(head);
    return size >= 12 && std::memcmp(bytes, "RIFF", 4) == 0 && std::memcmp(bytes + 8, "WEBP", 4) == 0;
}

int resultOf(VP8StatusCode status)
{
    switch (status) {
    case VP8_STATUS_OK:
        return KW_SPI_SUCCESS;
    case VP8_STATUS_OUT_OF_MEMORY:
        return KW_SPI_OUT_OF_MEMORY;
    case VP8_STATUS_UNSUPPORTED_FEATURE:
        return KW_SPI_UNKNOWN_FORMAT;
    default:
        return KW_SPI_BROKEN_DATA;
    }
}

// Owners of libwebp's objects, so that every way out of a decode releases them.
struct Demuxer
{
    WebPDemuxer* demux = nullptr;
    ~Demuxer() { WebPDemuxDelete(demux); }
};
struct FrameIterator
{
    WebPIterator iter = {};
    bool valid = false;
    ~FrameIterator()
    {
        if (valid) {
            WebPDemuxReleaseIterator(&iter);
        }
    }
};
struct ChunkIterator
{
    WebPChunkIterator iter = {};
    bool valid = false;
    ~ChunkIterator()
    {
        if (valid) {
            WebPDemuxReleaseChunkIterator(&iter);
        }
    }
};
struct Decoder
{
    WebPDecoderConfig config = {};
    WebPIDecoder* idec = nullptr;
    ~Decoder()
    {
        WebPIDelete(idec);
        WebPFreeDecBuffer(&config.output);
    }
};

// Where the decoded frame goes on the canvas and how.
struct Placement
{
    std::int64_t x = 0;
    std::int64_t y = 0;
    bool direct = false; // opaque and covering the canvas: decoded straight into the bitmap as B,G,R
};

// What the chunks beside the picture say about it: its colour profile (none for one that is no RGB profile) and its
// orientation.
struct Extras
{
    ProfileBytes profile;
    int orientation = 1;
};

Extras extrasOf(WebPDemuxer* demux)
{
    Extras extras;
    ChunkIterator iccp;
    iccp.valid = WebPDemuxGetChunk(demux, "ICCP", 1, &iccp.iter) != 0;
    if (iccp.valid) {
        const std::span<const std::uint8_t> profile(iccp.iter.chunk.bytes, iccp.iter.chunk.size);
        if (kindOf(profile) == ProfileKind::Rgb) {
            extras.profile.assign(profile.begin(), profile.end());
        }
    }
    ChunkIterator exif;
    exif.valid = WebPDemuxGetChunk(demux, "EXIF", 1, &exif.iter) != 0;
    if (exif.valid) {
        extras.orientation = exifOrientation(exif.iter.chunk.bytes, std::min(exif.iter.chunk.size, exifLimit));
    }
    return extras;
}

// Composites the frame's finished rows [from, to) of `rows` over white into the bitmap.
void compositeRows(const std::uint8_t* rows, int stride, int width, std::int64_t from, std::int64_t to,
                   const Placement& placement, Dib& dib)
{
    for (std::int64_t y = from; y < to; ++y) {
        const std::uint8_t* row = rows + y * stride;
        compositeRowToBgr(row, dib.row(placement.y + y) + placement.x * 3, width, true);
        dib.whiteOutside(placement.y + y, placement.x, placement.x + width);
    }
}

// Decodes one frame's bitstream piece by piece, reporting progress by rows.
int decodeFrame(const std::uint8_t* data, std::size_t size, const Placement& placement, Dib& dib, Progress& progress)
{
    Decoder decoder;
    if (WebPInitDecoderConfig(&decoder.config) == 0) {
        return KW_SPI_INTERNAL_ERROR;
    }
    WebPDecBuffer& output = decoder.config.output;
    if (placement.direct) {
        // Rows land in the bitmap itself, top row first as it stores them: B,G,R, spread to 32 bits when finished.
        output.colorspace = MODE_BGR;
        output.is_external_memory = 1;
        output.u.RGBA.rgba = dib.bits();
        output.u.RGBA.stride = static_cast<int>(dib.stride());
        output.u.RGBA.size = dib.bitsSize();
    } else {
        output.colorspace = MODE_RGBA;
    }
    decoder.idec = WebPIDecode(nullptr, 0, &decoder.config);
    if (decoder.idec == nullptr) {
        return KW_SPI_OUT_OF_MEMORY;
    }

    std::int64_t rowsDone = 0;
    std::size_t available = 0;
    VP8StatusCode status = VP8_STATUS_SUSPENDED;
    while (status == VP8_STATUS_SUSPENDED && available < size) {
        available = std::min(size, available + pieceSize);
        status = WebPIUpdate(decoder.idec, data, available);
        if (status != VP8_STATUS_OK && status != VP8_STATUS_SUSPENDED) {
            return resultOf(status);
        }
        int lastRow = 0;
        int width = 0;
        int height = 0;
        int stride = 0;
        const std::uint8_t* rows = WebPIDecGetRGB(decoder.idec, &lastRow, &width, &height, &stride);
        if (rows == nullptr) {
            continue;
        }
        if (placement.x + width > dib.width() || placement.y + height > dib.height()) {
            return KW_SPI_BROKEN_DATA;
        }
        if (!placement.direct) {
            compositeRows(rows, stride, width, rowsDone, lastRow, placement, dib);
        }
        rowsDone = lastRow;
        if (progress.step(placement.y + rowsDone)) {
            return KW_SPI_ABORTED;
        }
    }
    // Data that ends before the picture does is broken, not a picture.
    return status == VP8_STATUS_OK ? KW_SPI_SUCCESS : KW_SPI_BROKEN_DATA;
}

// Writes what the frame's rows left open, once the frame has decoded (so that a file without data never touches the
// pixel block): the rows libwebp decoded straight into the bitmap are finished, and canvas rows above and below a
// composited frame made white.
void finishRows(const Placement& placement, std::int64_t frameHeight, Dib& dib)
{
    for (std::int64_t y = 0; y < dib.height(); ++y) {
        if (placement.direct) {
            dib.finishRow(y);
        } else if (y < placement.y || y >= placement.y + frameHeight) {
            dib.whiteOutside(y, 0, 0);
        }
    }
}

// The demuxed file and its first frame.
struct Demuxed
{
    Demuxer demuxer;
    FrameIterator frame;
    std::int64_t canvasWidth = 0;
    std::int64_t canvasHeight = 0;
};

// Loads the whole file, demuxes it and finds the first frame on the canvas. Returns a kw_spi_result.
int demuxFirstFrame(Source& source, Demuxed& demuxed)
{
    if (const int loaded = source.loadAll(); loaded != KW_SPI_SUCCESS) {
        return loaded;
    }
    if (!hasSignature(source.data(), source.size())) {
        return KW_SPI_UNKNOWN_FORMAT;
    }
    const WebPData whole = {source.data(), source.size()};
    demuxed.demuxer.demux = WebPDemux(&whole);
    if (demuxed.demuxer.demux == nullptr) {
        return KW_SPI_BROKEN_DATA;
    }
    demuxed.canvasWidth = WebPDemuxGetI(demuxed.demuxer.demux, WEBP_FF_CANVAS_WIDTH);
    demuxed.canvasHeight = WebPDemuxGetI(demuxed.demuxer.demux, WEBP_FF_CANVAS_HEIGHT);
    demuxed.frame.valid = WebPDemuxGetFrame(demuxed.demuxer.demux, 1, &demuxed.frame.iter) != 0;
    if (!demuxed.frame.valid) {
        return KW_SPI_BROKEN_DATA;
    }
    const WebPIterator& iter = demuxed.frame.iter;
    if (iter.x_offset < 0 || iter.y_offset < 0 || iter.x_offset + iter.width > demuxed.canvasWidth ||
        iter.y_offset + iter.height > demuxed.canvasHeight) {
        return KW_SPI_BROKEN_DATA;
    }
    return KW_SPI_SUCCESS;
}

// A picture with an orientation is decoded as stored into a bitmap of its own, then written turned into the upright
// one; otherwise the frame goes straight into the bitmap handed back.
int decode(Source& source, Dib& dib, kw_spi_progress_callback callback, std::intptr_t context)
{
    Demuxed demuxed;
    if (const int opened = demuxFirstFrame(source, demuxed); opened != KW_SPI_SUCCESS) {
        return opened;
    }
    const WebPIterator& iter = demuxed.frame.iter;
    const std::int64_t width = demuxed.canvasWidth;
    const std::int64_t height = demuxed.canvasHeight;
    const Extras extras = extrasOf(demuxed.demuxer.demux);
    const bool covers = iter.x_offset == 0 && iter.y_offset == 0 && iter.width == width && iter.height == height;
    Placement placement;
    placement.x = iter.x_offset;
    placement.y = iter.y_offset;
    placement.direct = covers && iter.has_alpha == 0;

    const bool swapped = swapsAxes(extras.orientation);
    if (const int tagged = dib.setProfile(extras.profile); tagged != KW_SPI_SUCCESS) {
        return tagged;
    }
    if (const int created = dib.create(swapped ? height : width, swapped ? width : height, 24);
        created != KW_SPI_SUCCESS) {
        return created;
    }
    Dib stored;
    if (extras.orientation != 1) {
        if (const int created = stored.create(width, height, 24); created != KW_SPI_SUCCESS) {
            return created;
        }
    }
    Dib& canvas = extras.orientation == 1 ? dib : stored;
    Progress progress(callback, context, height);
    if (progress.start()) {
        return KW_SPI_ABORTED;
    }
    if (const int decoded = decodeFrame(iter.fragment.bytes, iter.fragment.size, placement, canvas, progress);
        decoded != KW_SPI_SUCCESS) {
        return decoded;
    }
    finishRows(placement, iter.height, canvas);
    if (extras.orientation != 1) {
        writeOriented(stored.row(0), stored.rowStep(), width, height, stored.bytesPerPixel(), extras.orientation, dib);
    }
    return progress.finish() ? KW_SPI_ABORTED : KW_SPI_SUCCESS;
}

std::uint32_t littleEndian32(const std::uint8_t* bytes)
{
    return bytes[0] | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24;
}

// Reading forward through a file whose first `got` bytes are already in `head`: the source stands at `consumed`
// (UINT64_MAX when `head` holds all there is).
struct ForwardReader
{
    Source& source;
    const std::uint8_t* head;
    std::size_t got;
    std::uint64_t consumed;

    // Copies `count` bytes from offset `at` (never before what was consumed beyond the head) into `out`, skipping
    // the data in between.
    bool read(std::uint64_t at, std::uint8_t* out, std::size_t count)
    {
        for (; count > 0 && at < got; --count) {
            *out++ = head[at++];
        }
        std::uint8_t scratch[4096];
        while (count > 0 && consumed < at) {
            const std::size_t skip = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof scratch, at - consumed));
            if (source.read(scratch, skip) != skip) {
                return false;
            }
            consumed += skip;
        }
        if (count > 0 && (consumed != at || source.read(out, count) != count)) {
            return false;
        }
        consumed += count;
        return true;
    }
};

// The orientation in the EXIF chunk of an extended WebP: walks the chunk headers after the file header, skipping the
// chunks' data, and reads the start of the EXIF chunk only. 1 without one.
int streamedOrientation(ForwardReader reader)
{
    const std::uint64_t riffEnd = 8 + std::uint64_t{littleEndian32(reader.head + 4)};
    std::vector<std::uint8_t> exif;
    for (std::uint64_t at = 12; at + 8 <= riffEnd;) {
        std::uint8_t header[8];
        if (!reader.read(at, header, sizeof header)) {
            return 1;
        }
        const std::uint32_t size = littleEndian32(header + 4);
        if (std::memcmp(header, "EXIF", 4) == 0) {
            exif.resize(std::min<std::size_t>(size, exifLimit));
            return reader.read(at + 8, exif.data(), exif.size()) ? exifOrientation(exif.data(), exif.size()) : 1;
        }
        at += 8 + std::uint64_t{size} + (size & 1);
    }
    return 1;
}

// GetPictureInfo's format part: the upright size and whether there is alpha, from the headers at the start (and the
// EXIF chunk, which an extended header announces, for an orientation).
int describe(Source& source, kw_spi_picture_info& info)
{
    // The headers that give the size sit in the first few dozen bytes.
    std::uint8_t head[4096];
    const std::size_t got = source.read(head, sizeof head);
    if (source.readFailed()) {
        return KW_SPI_FILE_READ_ERROR;
    }
    if (!hasSignature(head, got)) {
        return KW_SPI_UNKNOWN_FORMAT;
    }
    WebPBitstreamFeatures features = {};
    if (const VP8StatusCode status = WebPGetFeatures(head, got, &features); status != VP8_STATUS_OK) {
        return resultOf(status == VP8_STATUS_NOT_ENOUGH_DATA ? VP8_STATUS_BITSTREAM_ERROR : status);
    }
    int orientation = 1;
    if (got >= 21 && std::memcmp(head + 12, "VP8X", 4) == 0 && (head[20] & exifFlag) != 0) {
        // A memory source is all at hand; a file is read on from the end of the head.
        orientation = source.isMemory() ? streamedOrientation({source, source.data(), source.size(), UINT64_MAX})
                                        : streamedOrientation({source, head, got, got});
        if (source.readFailed()) {
            return KW_SPI_FILE_READ_ERROR;
        }
    }
    const bool swapped = swapsAxes(orientation);
    info.width = swapped ? features.height : features.width;
    info.height = swapped ? features.width : features.height;
    info.colour_depth = static_cast<std::int16_t>(features.has_alpha != 0 ? 32 : 24);
    return KW_SPI_SUCCESS;
}

// The title names the libwebp the plug-in runs with.
const char* title()
{
    static const std::string text = [] {
        const int version = WebPGetDecoderVersion();
        return "Kaleidoweaver WebP reader (libwebp " + std::to_string((version >> 16) & 0xFF) + "." +
               std::to_string((version >> 8) & 0xFF) + "." + std::to_string(version & 0xFF) + ")";
    }();
    return text.c_str();
}

const PictureReader pictureReader = {title, "*.webp", "WebP", hasSignature, describe, decode};

} // namespace
} // namespace kw::plugin

KW_PICTURE_READER_EXPORTS(kw::plugin::pictureReader)
