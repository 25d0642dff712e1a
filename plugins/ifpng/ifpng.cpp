// SPDX-License-Identifier: GPL-3.0-or-later
// PNG picture reader over libspng: every colour type and bit depth, interlaced or not. Palette and grey pictures
// without transparency stay 8-bit with a colour table; the rest become 24-bit, transparency composited over white.
// 16-bit samples are reduced to 8 bits; gamma is left as stored.
#include "../common/Dib.h"
#include "../common/Exports.h"
#include "../common/Pixels.h"
#include "../common/Progress.h"
#include "../common/Source.h"

#include <spng.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace kw::plugin {
namespace {

constexpr unsigned char pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// The decoder inflates text and colour-profile chunks whole as it reads them: at most this much each,
// and this much for everything it keeps of the chunks, so that a small file cannot make it inflate
// gigabytes. A chunk beyond the limit makes the file broken data.
constexpr std::size_t chunkLimit = std::size_t{8} << 20;
constexpr std::size_t chunkCacheLimit = std::size_t{64} << 20;

struct ContextDeleter
{
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextDeleter>;

int readFromSource(spng_ctx*, void* user, void* destination, std::size_t length)
{
    auto* source = static_cast<Source*>(user);
    if (source->read(destination, length) != length) {
        return source->readFailed() ? SPNG_IO_ERROR : SPNG_IO_EOF;
    }
    return 0;
}

int resultOf(int spngError, const Source& source)
{
    if (source.readFailed()) {
        return KW_SPI_FILE_READ_ERROR;
    }
    switch (spngError) {
    case SPNG_EMEM:
        return KW_SPI_OUT_OF_MEMORY;
    case SPNG_ESIGNATURE:
        return KW_SPI_UNKNOWN_FORMAT;
    default:
        return KW_SPI_BROKEN_DATA;
    }
}

// Opens a decoder on the source and reads the header. Returns a kw_spi_result.
int openDecoder(Source& source, Context& ctx, spng_ihdr& ihdr)
{
    ctx.reset(spng_ctx_new(0));
    if (!ctx) {
        return KW_SPI_OUT_OF_MEMORY;
    }
    if (const int limited = spng_set_chunk_limits(ctx.get(), chunkLimit, chunkCacheLimit); limited != 0) {
        return resultOf(limited, source);
    }
    const int set = source.isMemory() ? spng_set_png_buffer(ctx.get(), source.data(), source.size())
                                      : spng_set_png_stream(ctx.get(), readFromSource, &source);
    if (set != 0) {
        return resultOf(set, source);
    }
    const int error = spng_get_ihdr(ctx.get(), &ihdr);
    return error == 0 ? KW_SPI_SUCCESS : resultOf(error, source);
}

// How a picture becomes a bitmap.
enum class Layout
{
    Indexed,  // palette indices (packed as stored) -> 8-bit with the PNG palette
    Grey,     // 1..8-bit grey scaled to 8 bits -> 8-bit with a grey ramp
    Grey16,   // 16-bit grey, decoded as RGBA (the decoder's only 8-bit form for it) -> 8-bit with a grey ramp
    Rgb,      // opaque colour -> 24-bit
    Composite // anything with alpha or tRNS -> RGBA composited over white -> 24-bit
};

Layout layoutOf(spng_ctx* ctx, const spng_ihdr& ihdr)
{
    spng_trns trns = {};
    const bool hasTrns = spng_get_trns(ctx, &trns) == 0;
    if (hasTrns || ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
        ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA) {
        return Layout::Composite;
    }
    if (ihdr.color_type == SPNG_COLOR_TYPE_INDEXED) {
        return Layout::Indexed;
    }
    if (ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE) {
        return ihdr.bit_depth == 16 ? Layout::Grey16 : Layout::Grey;
    }
    return Layout::Rgb;
}

int formatOf(Layout layout)
{
    switch (layout) {
    case Layout::Indexed:
        return SPNG_FMT_PNG;
    case Layout::Grey:
        return SPNG_FMT_G8;
    case Layout::Rgb:
        return SPNG_FMT_RGB8;
    case Layout::Grey16:
    case Layout::Composite:
        return SPNG_FMT_RGBA8;
    }
    return SPNG_FMT_RGBA8;
}

// Turns one decoded row, sitting at the start of the bitmap row `out`, into the bitmap's pixel format.
// `decoded` is where the decoder wrote the row: `out` itself, or a row of its own for the RGBA layouts.
void finishRow(Layout layout, int bitDepth, const std::uint8_t* decoded, std::uint8_t* out, std::int64_t width)
{
    switch (layout) {
    case Layout::Indexed:
        if (bitDepth < 8) {
            // Unpack from the end backwards, so that the packed bytes are read before they are overwritten.
            const int perByte = 8 / bitDepth;
            const unsigned mask = (1u << bitDepth) - 1u;
            for (std::int64_t x = width - 1; x >= 0; --x) {
                const unsigned shift = static_cast<unsigned>(8 - bitDepth * (1 + x % perByte));
                out[x] = static_cast<std::uint8_t>((out[x / perByte] >> shift) & mask);
            }
        }
        break;
    case Layout::Grey:
        break;
    case Layout::Grey16:
        for (std::int64_t x = 0; x < width; ++x) {
            out[x] = decoded[x * 4];
        }
        break;
    case Layout::Rgb:
        swapRedBlue(out, width);
        break;
    case Layout::Composite:
        compositeRowToBgr(decoded, out, width, true);
        break;
    }
}

void fillColourTable(spng_ctx* ctx, Layout layout, kw_spi_colour_entry* colours)
{
    if (layout == Layout::Indexed) {
        spng_plte plte = {};
        if (spng_get_plte(ctx, &plte) == 0) {
            for (std::uint32_t i = 0; i < plte.n_entries && i < 256; ++i) {
                colours[i] = {plte.entries[i].blue, plte.entries[i].green, plte.entries[i].red, 0};
            }
        }
        return;
    }
    for (int i = 0; i < 256; ++i) {
        const auto grey = static_cast<std::uint8_t>(i);
        colours[i] = {grey, grey, grey, 0};
    }
}

// Scanlines in all passes of an interlaced picture, for progress.
std::int64_t interlacedScanlines(std::int64_t width, std::int64_t height)
{
    // Pass origins and row steps of the seven interlace passes.
    static constexpr int x0[7] = {0, 4, 0, 2, 0, 1, 0};
    static constexpr int y0[7] = {0, 0, 4, 0, 2, 0, 1};
    static constexpr int dy[7] = {8, 8, 8, 4, 4, 2, 2};
    std::int64_t total = 0;
    for (int pass = 0; pass < 7; ++pass) {
        if (width > x0[pass] && height > y0[pass]) {
            total += (height - y0[pass] + dy[pass] - 1) / dy[pass];
        }
    }
    return total;
}

std::int32_t pixelsPerMetre(spng_ctx* ctx, bool horizontal)
{
    spng_phys phys = {};
    if (spng_get_phys(ctx, &phys) != 0 || phys.unit_specifier != 1) {
        return 0;
    }
    const std::uint32_t value = horizontal ? phys.ppu_x : phys.ppu_y;
    return value <= INT32_MAX ? static_cast<std::int32_t>(value) : 0;
}

int decode(Source& source, Dib& dib, kw_spi_progress_callback callback, std::intptr_t context)
{
    Context ctx;
    spng_ihdr ihdr = {};
    if (const int opened = openDecoder(source, ctx, ihdr); opened != KW_SPI_SUCCESS) {
        return opened;
    }
    const Layout layout = layoutOf(ctx.get(), ihdr);
    const int format = formatOf(layout);
    const std::int64_t width = ihdr.width;
    const std::int64_t height = ihdr.height;
    const bool interlaced = ihdr.interlace_method != 0;

    // The decoder's own row length, which also validates the size against the format.
    std::size_t imageSize = 0;
    if (const int error = spng_decoded_image_size(ctx.get(), format, &imageSize); error != 0) {
        return resultOf(error, source);
    }
    const std::size_t rowLength = imageSize / static_cast<std::size_t>(height);

    const int created = dib.create(width, height, layout == Layout::Composite || layout == Layout::Rgb ? 24 : 8,
                                   pixelsPerMetre(ctx.get(), true), pixelsPerMetre(ctx.get(), false));
    if (created != KW_SPI_SUCCESS) {
        return created;
    }
    if (layout != Layout::Composite && layout != Layout::Rgb) {
        fillColourTable(ctx.get(), layout, dib.colours());
    }
    // RGBA rows need a place of their own: one row, or the whole picture while passes fill it in.
    const bool separate = layout == Layout::Composite || layout == Layout::Grey16;
    std::vector<std::uint8_t> rgba;
    if (separate) {
        rgba.resize(interlaced ? imageSize : rowLength);
    } else if (static_cast<std::int64_t>(rowLength) > dib.stride()) {
        return KW_SPI_INTERNAL_ERROR; // cannot happen: every direct format fits in its bitmap row
    }
    if (interlaced && layout == Layout::Indexed && ihdr.bit_depth < 8) {
        // The passes OR packed pixels into their rows, so the rows must start cleared.
        std::memset(dib.bits(), 0, dib.bitsSize());
    }
    auto target = [&](std::uint32_t row) -> std::uint8_t* {
        if (!separate) {
            return dib.row(row);
        }
        return interlaced ? rgba.data() + static_cast<std::size_t>(row) * rowLength : rgba.data();
    };

    const int flags =
        layout == Layout::Composite ? SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE : SPNG_DECODE_PROGRESSIVE;
    if (const int error = spng_decode_image(ctx.get(), nullptr, 0, format, flags); error != 0) {
        return resultOf(error, source);
    }
    Progress progress(callback, context, height);
    if (progress.start()) {
        return KW_SPI_ABORTED;
    }
    const std::int64_t scanlines = interlaced ? interlacedScanlines(width, height) : height;
    std::int64_t done = 0;
    int error = 0;
    do {
        spng_row_info info = {};
        error = spng_get_row_info(ctx.get(), &info);
        if (error != 0) {
            break;
        }
        std::uint8_t* out = target(info.row_num);
        error = spng_decode_row(ctx.get(), out, rowLength);
        if (error != 0 && error != SPNG_EOI) {
            break;
        }
        if (!interlaced) {
            finishRow(layout, ihdr.bit_depth, out, dib.row(info.row_num), width);
        }
        if (progress.step(++done * height / scanlines)) {
            return KW_SPI_ABORTED;
        }
    } while (error == 0);
    if (error != SPNG_EOI) {
        return resultOf(error, source);
    }
    // The rows are complete; read on to the end marker so that a file cut short is refused, not half-trusted.
    if (const int tail = spng_decode_chunks(ctx.get()); tail != 0) {
        return resultOf(tail, source);
    }
    if (interlaced) {
        for (std::int64_t y = 0; y < height; ++y) {
            finishRow(layout, ihdr.bit_depth, target(static_cast<std::uint32_t>(y)), dib.row(y), width);
        }
    }
    return progress.finish() ? KW_SPI_ABORTED : KW_SPI_SUCCESS;
}

} // namespace
} // namespace kw::plugin

using namespace kw::plugin;

extern "C" {

int GetPluginInfo(int index, char* buffer, int buffer_length)
{
    return guarded([&] {
        char title[128];
        std::snprintf(title, sizeof title, "Kaleidoweaver PNG reader (libspng %s)", spng_version_string());
        return pluginInfo(index, buffer, buffer_length, title, "*.png", "PNG");
    });
}

int IsSupported(const char*, const void* head)
{
    return head != nullptr && std::memcmp(head, pngSignature, sizeof pngSignature) == 0 ? 1 : 0;
}

int GetPictureInfo(const char* source, intptr_t length, unsigned int flag, kw_spi_picture_info* info)
{
    return guarded([&] {
        if (info == nullptr) {
            return static_cast<int>(KW_SPI_INVALID_ARGUMENT);
        }
        Source input;
        if (const int opened = input.open(source, length, flag); opened != KW_SPI_SUCCESS) {
            return opened;
        }
        Context ctx;
        spng_ihdr ihdr = {};
        if (const int result = openDecoder(input, ctx, ihdr); result != KW_SPI_SUCCESS) {
            return result;
        }
        if (ihdr.width > INT32_MAX || ihdr.height > INT32_MAX) {
            return static_cast<int>(KW_SPI_BROKEN_DATA);
        }
        static constexpr int channels[7] = {1, 0, 3, 1, 2, 0, 4};
        *info = {};
        info->width = static_cast<std::int32_t>(ihdr.width);
        info->height = static_cast<std::int32_t>(ihdr.height);
        info->colour_depth = static_cast<std::int16_t>(ihdr.bit_depth * channels[ihdr.color_type % 7]);
        // Dots per inch from pixels per metre, rounded.
        info->x_density = static_cast<std::uint16_t>((pixelsPerMetre(ctx.get(), true) * 254LL + 5000) / 10000);
        info->y_density = static_cast<std::uint16_t>((pixelsPerMetre(ctx.get(), false) * 254LL + 5000) / 10000);
        info->text = 0;
        return static_cast<int>(KW_SPI_SUCCESS);
    });
}

int GetPicture(const char* source, intptr_t length, unsigned int flag, kw_spi_handle* info, kw_spi_handle* bits,
               kw_spi_progress_callback callback, intptr_t context)
{
    return decodePicture(source, length, flag, info, bits, callback, context, decode);
}

} // extern "C"
