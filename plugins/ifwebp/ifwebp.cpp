// SPDX-License-Identifier: GPL-3.0-or-later
// WebP picture reader over libwebp: lossy and lossless pictures, with or without alpha, and the first frame of an
// animation placed on its canvas. The result is always 24-bit; alpha and uncovered canvas are composited over white.
#include "../common/Dib.h"
#include "../common/Exports.h"
#include "../common/Pixels.h"
#include "../common/Progress.h"
#include "../common/Source.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace kw::plugin {
namespace {

// Data handed to the incremental decoder at a time; between pieces the progress is reported.
constexpr std::size_t pieceSize = 256 * 1024;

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

// Decodes one frame's bitstream piece by piece, reporting progress by rows.
int decodeFrame(const std::uint8_t* data, std::size_t size, const Placement& placement, Dib& dib, Progress& progress)
{
    Decoder decoder;
    if (WebPInitDecoderConfig(&decoder.config) == 0) {
        return KW_SPI_INTERNAL_ERROR;
    }
    WebPDecBuffer& output = decoder.config.output;
    if (placement.direct) {
        // Rows land bottom-up in the bitmap itself: libwebp writes them with the flip option.
        output.colorspace = MODE_BGR;
        output.is_external_memory = 1;
        output.u.RGBA.rgba = dib.bits();
        output.u.RGBA.stride = static_cast<int>(dib.stride());
        output.u.RGBA.size = dib.bitsSize();
        decoder.config.options.flip = 1;
    } else {
        output.colorspace = MODE_BGRA;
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
            for (std::int64_t y = rowsDone; y < lastRow; ++y) {
                dib.whiteOutside(placement.y + y, placement.x, placement.x + width);
                compositeRowToBgr(rows + y * stride, dib.row(placement.y + y) + placement.x * 3, width, false);
            }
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
// pixel block): the padding of rows libwebp decoded straight into the bitmap, and white canvas rows above and below
// a composited frame.
void finishRows(const Placement& placement, std::int64_t frameHeight, Dib& dib)
{
    for (std::int64_t y = 0; y < dib.height(); ++y) {
        if (placement.direct) {
            dib.clearPadding(y);
        } else if (y < placement.y || y >= placement.y + frameHeight) {
            dib.whiteOutside(y, 0, 0);
        }
    }
}

int decode(Source& source, Dib& dib, kw_spi_progress_callback callback, std::intptr_t context)
{
    if (const int loaded = source.loadAll(); loaded != KW_SPI_SUCCESS) {
        return loaded;
    }
    if (!hasSignature(source.data(), source.size())) {
        return KW_SPI_UNKNOWN_FORMAT;
    }
    const WebPData whole = {source.data(), source.size()};
    Demuxer demuxer;
    demuxer.demux = WebPDemux(&whole);
    if (demuxer.demux == nullptr) {
        return KW_SPI_BROKEN_DATA;
    }
    const std::int64_t canvasWidth = WebPDemuxGetI(demuxer.demux, WEBP_FF_CANVAS_WIDTH);
    const std::int64_t canvasHeight = WebPDemuxGetI(demuxer.demux, WEBP_FF_CANVAS_HEIGHT);
    FrameIterator frame;
    frame.valid = WebPDemuxGetFrame(demuxer.demux, 1, &frame.iter) != 0;
    if (!frame.valid) {
        return KW_SPI_BROKEN_DATA;
    }
    const WebPIterator& iter = frame.iter;
    if (iter.x_offset < 0 || iter.y_offset < 0 || iter.x_offset + iter.width > canvasWidth ||
        iter.y_offset + iter.height > canvasHeight) {
        return KW_SPI_BROKEN_DATA;
    }
    const bool covers =
        iter.x_offset == 0 && iter.y_offset == 0 && iter.width == canvasWidth && iter.height == canvasHeight;
    Placement placement;
    placement.x = iter.x_offset;
    placement.y = iter.y_offset;
    placement.direct = covers && iter.has_alpha == 0;

    if (const int created = dib.create(canvasWidth, canvasHeight, 24); created != KW_SPI_SUCCESS) {
        return created;
    }
    Progress progress(callback, context, canvasHeight);
    if (progress.start()) {
        return KW_SPI_ABORTED;
    }
    if (const int decoded = decodeFrame(iter.fragment.bytes, iter.fragment.size, placement, dib, progress);
        decoded != KW_SPI_SUCCESS) {
        return decoded;
    }
    finishRows(placement, iter.height, dib);
    return progress.finish() ? KW_SPI_ABORTED : KW_SPI_SUCCESS;
}

// GetPictureInfo's format part: the size and whether there is alpha, from the headers at the start.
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
    info.width = features.width;
    info.height = features.height;
    info.colour_depth = static_cast<std::int16_t>(features.has_alpha != 0 ? 32 : 24);
    return KW_SPI_SUCCESS;
}

} // namespace
} // namespace kw::plugin

using namespace kw::plugin;

extern "C" {

int GetPluginInfo(int index, char* buffer, int buffer_length)
{
    return guarded([&] {
        const int version = WebPGetDecoderVersion();
        char title[128];
        std::snprintf(title, sizeof title, "Kaleidoweaver WebP reader (libwebp %d.%d.%d)", (version >> 16) & 0xFF,
                      (version >> 8) & 0xFF, version & 0xFF);
        return pluginInfo(index, buffer, buffer_length, title, "*.webp", "WebP");
    });
}

int IsSupported(const char*, const void* head)
{
    return head != nullptr && hasSignature(head, KW_SPI_HEAD_SIZE) ? 1 : 0;
}

int GetPictureInfo(const char* source, intptr_t length, unsigned int flag, kw_spi_picture_info* info)
{
    return describePicture(source, length, flag, info, describe);
}

int GetPicture(const char* source, intptr_t length, unsigned int flag, kw_spi_handle* info, kw_spi_handle* bits,
               kw_spi_progress_callback callback, intptr_t context)
{
    return decodePicture(source, length, flag, info, bits, callback, context, decode);
}

} // extern "C"
