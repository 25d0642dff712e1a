// SPDX-License-Identifier: GPL-3.0-or-later
// PNG picture reader over libspng: every colour type and bit depth, interlaced or not. Palette and grey pictures
// without transparency stay 8-bit with a colour table; the rest become 24-bit, transparency composited over white.
// 16-bit samples are reduced to 8 bits. An EXIF orientation (eXIf before the picture data) is applied.
// Colour, by PNG's precedence: cICP (code points, read as an unknown chunk), iCCP, sRGB, then gAMA with cHRM. A colour
// picture is handed over as stored, tagged with its profile; a 16-bit one whose curve is far from sRGB's (linear,
// say) is converted at 16 bits to the sRGB curve first, and tagged so; a PQ or HLG one (cICP) is tone-mapped to SDR
// (common/ToneMap.h, its content peak from cLLi or mDCv) and tagged with its primaries and the sRGB curve. A grey
// picture with a grey profile or gamma gets its curve applied and stays grey.
#include "../common/ColourConversion.h"
#include "../common/ColourProfile.h"
#include "../common/Dib.h"
#include "../common/Exports.h"
#include "../common/Orientation.h"
#include "../common/Pixels.h"
#include "../common/Progress.h"
#include "../common/Source.h"
#include "../common/ToneMap.h"

#include <spng.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kw::plugin {
namespace {

constexpr unsigned char pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool hasSignature(const void* head, std::size_t size)
{
    return size >= sizeof pngSignature && std::memcmp(head, pngSignature, sizeof pngSignature) == 0;
}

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
    Indexed,   // palette indices (packed as stored) -> 8-bit with the PNG palette
    Grey,      // 1..8-bit grey scaled to 8 bits -> 8-bit with a grey ramp
    Grey16,    // 16-bit grey, decoded as RGBA (the decoder's only 8-bit form for it) -> 8-bit with a grey ramp
    Rgb,       // opaque colour -> 24-bit
    Composite, // anything with alpha or tRNS -> RGBA composited over white -> 24-bit
    // Samples that a conversion takes at 16 bits, decoded as RGBA16 (of every depth), composited over white:
    Deep,      // colour with a curve far from sRGB's -> converted to the sRGB curve -> 24-bit
    GreyCurve, // grey (with or without transparency) with a grey profile or gamma -> its curve applied -> 8-bit grey
    Hdr        // colour with a PQ or HLG curve -> tone-mapped -> 24-bit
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
    case Layout::Deep:
    case Layout::GreyCurve:
    case Layout::Hdr:
        return SPNG_FMT_RGBA16;
    }
    return SPNG_FMT_RGBA8;
}

// ---- colour -------------------------------------------------------------------------------------------------

// What the chunks say about the picture's colour, and what the decode does with it.
struct PngColour
{
    ProfileBytes tag;                         // handed over with the pixels; none is sRGB
    ColourTransform deep;                     // Layout::Deep: composited 16-bit R, G, B to B, G, R with the sRGB curve
    std::vector<std::uint8_t> greyLevels;     // a grey picture's curve: 256 levels (Layout::Grey), 65536 (GreyCurve)
    std::optional<ToneMap> toneMap;           // Layout::Hdr
    mutable std::vector<std::uint8_t> mapped; // Layout::Hdr: a row tone-mapped, R, G, B, A
};

struct CodePoints
{
    int primaries = 2;
    int transfer = 2;
};

std::uint32_t bigEndian32(const std::uint8_t* bytes)
{
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 | bytes[3];
}

// The colour chunks that libspng 0.7 does not know: cICP, and the HDR content's light (cLLI and mDCV, also under
// their first names cLLi and mDCv). libspng keeps unknown chunks, but hands back only the first of them whole, so
// the plug-in reads these from the chunks before the picture data itself (libspng has read and checked them by then).
struct ColourChunks
{
    std::optional<CodePoints> cicp; // for RGB samples (matrix 0)
    double maxContentLight = 0;     // cd/m2, 0 when not given
    double masteringMaximum = 0;
};

void takeChunk(const std::uint8_t* type, const std::uint8_t* data, std::uint32_t length, ColourChunks& chunks)
{
    const auto is = [type](const char* name) { return std::memcmp(type, name, 4) == 0; };
    if (is("cICP") && length == 4 && data[2] == 0) {
        chunks.cicp = CodePoints{data[0], data[1]};
    } else if ((is("cLLI") || is("cLLi")) && length == 8) {
        chunks.maxContentLight = bigEndian32(data) / 10000.0; // in 0.0001 cd/m2
    } else if ((is("mDCV") || is("mDCv")) && length == 24) {
        chunks.masteringMaximum = bigEndian32(data + 16) / 10000.0;
    }
}

ColourChunks colourChunksOf(Source& source)
{
    ColourChunks chunks;
    constexpr int chunksLookedAt = 4096; // before the picture data
    std::uint64_t at = 8;                // after the signature
    for (int n = 0; n < chunksLookedAt; ++n) {
        std::uint8_t header[8];
        if (source.readAt(at, header, sizeof header) != sizeof header) {
            break;
        }
        const std::uint32_t length = bigEndian32(header);
        if (std::memcmp(header + 4, "IDAT", 4) == 0 || std::memcmp(header + 4, "IEND", 4) == 0) {
            break;
        }
        std::uint8_t data[24];
        if (length <= sizeof data && source.readAt(at + 8, data, length) == length) {
            takeChunk(header + 4, data, length, chunks);
        }
        at += 12 + std::uint64_t{length};
    }
    return chunks;
}

// gAMA of 1/2.2 is what the tools that write it alongside sRGB's primaries mean by sRGB.
bool meansSrgbGamma(std::uint32_t gama)
{
    return gama >= 45455 - 100 && gama <= 45455 + 100;
}

bool nearSrgbPrimaries(const spng_chrm& chrm)
{
    const Primaries& s = bt709Primaries;
    const double pairs[8][2] = {{chrm.red_x, s.redX},           {chrm.red_y, s.redY},          {chrm.green_x, s.greenX},
                                {chrm.green_y, s.greenY},       {chrm.blue_x, s.blueX},        {chrm.blue_y, s.blueY},
                                {chrm.white_point_x, s.whiteX}, {chrm.white_point_y, s.whiteY}};
    return std::all_of(std::begin(pairs), std::end(pairs),
                       [](const double* p) { return std::abs(p[0] - p[1]) < 0.001; });
}

// cHRM's chromaticities, when they can be primaries (every y above 0).
std::optional<Primaries> chromaticitiesOf(spng_ctx* ctx)
{
    spng_chrm chrm = {};
    if (spng_get_chrm(ctx, &chrm) != 0 || nearSrgbPrimaries(chrm) || chrm.red_y <= 0 || chrm.green_y <= 0 ||
        chrm.blue_y <= 0 || chrm.white_point_y <= 0) {
        return std::nullopt;
    }
    return Primaries{chrm.red_x,  chrm.red_y,  chrm.green_x,       chrm.green_y,
                     chrm.blue_x, chrm.blue_y, chrm.white_point_x, chrm.white_point_y};
}

// The profile of gAMA and cHRM: a power curve over the chromaticities (sRGB's where cHRM is missing or is sRGB's);
// gAMA of 1/2.2, or none, gives the sRGB curve. Empty for sRGB.
ProfileBytes gammaProfile(spng_ctx* ctx, bool grey)
{
    std::uint32_t gama = 0;
    const bool srgbCurve = spng_get_gama_int(ctx, &gama) != 0 || gama == 0 || meansSrgbGamma(gama);
    if (grey) {
        return srgbCurve ? ProfileBytes{} : greyProfileForGamma(gama / 100000.0);
    }
    const std::optional<Primaries> primaries = chromaticitiesOf(ctx);
    if (srgbCurve) {
        return primaries ? profileForPrimaries(*primaries) : ProfileBytes{};
    }
    return profileForGamma(primaries.value_or(bt709Primaries), gama / 100000.0);
}

// The profile the chunks describe, by PNG's precedence (cICP, iCCP, sRGB, gAMA and cHRM); empty for sRGB. Grey
// pictures get grey profiles, or an RGB iCCP as it is.
ProfileBytes describedProfile(spng_ctx* ctx, const std::optional<CodePoints>& cicp, bool grey)
{
    if (cicp) {
        return grey ? greyProfileFor(transferOf(cicp->transfer))
                    : profileFromCodePoints(cicp->primaries, cicp->transfer);
    }
    spng_iccp iccp = {};
    if (spng_get_iccp(ctx, &iccp) == 0) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(iccp.profile);
        ProfileBytes profile(bytes, bytes + iccp.profile_len);
        const ProfileKind kind = kindOf(profile);
        return kind == ProfileKind::Rgb || (grey && kind == ProfileKind::Grey) ? profile : ProfileBytes{};
    }
    std::uint8_t intent = 0;
    if (spng_get_srgb(ctx, &intent) == 0) {
        return {};
    }
    return gammaProfile(ctx, grey);
}

// The layout for the picture's colour, and what it needs: a grey curve applied to grey pictures, the conversion of
// 16-bit colour with a far curve, the tag of every other colour picture.
Layout chooseLayout(spng_ctx* ctx, const spng_ihdr& ihdr, const ColourChunks& chunks, PngColour& colour)
{
    const Layout plain = layoutOf(ctx, ihdr);
    const bool grey =
        ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE || ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA;
    if (const std::optional<CodePoints>& cicp = chunks.cicp; cicp && !grey && isHdr(transferOf(cicp->transfer))) {
        Primaries primaries = bt709Primaries;
        primariesOf(cicp->primaries, primaries);
        colour.toneMap.emplace(transferOf(cicp->transfer), primaries,
                               contentPeakOf(chunks.maxContentLight, chunks.masteringMaximum), 65535);
        colour.tag = profileFromCodePoints(cicp->primaries, cicp->transfer);
        return Layout::Hdr;
    }
    ProfileBytes profile = describedProfile(ctx, chunks.cicp, grey);
    if (profile.empty()) {
        return plain;
    }
    if (grey && kindOf(profile) == ProfileKind::Grey) {
        colour.greyLevels = greyLevelsToSrgb(profile, plain == Layout::Grey ? 8 : 16);
        return colour.greyLevels.empty() || plain == Layout::Grey ? plain : Layout::GreyCurve;
    }
    if (ihdr.bit_depth == 16 && !grey) {
        DeepRgb deep = deepRgb(profile, PixelForm::Rgb16, PixelForm::Bgr8);
        colour.tag = std::move(deep.tag);
        colour.deep = std::move(deep.transform);
        return colour.deep.active() ? Layout::Deep : plain;
    }
    colour.tag = std::move(profile);
    return plain;
}

// Turns one decoded row into the bitmap's pixel format in the bitmap row `out`. `decoded` is where the decoder wrote
// the row: `out` itself, or a row of its own for the RGBA layouts (which the finisher may overwrite). One is chosen
// per picture, before any row is read.
using RowFinisher = void (*)(std::uint8_t* decoded, std::uint8_t* out, std::int64_t width, const PngColour& colour);

// Rows the decoder already wrote in the bitmap's format: 8-bit palette indices and 8-bit grey.
void keepRow(std::uint8_t*, std::uint8_t*, std::int64_t, const PngColour&) {}

// Palette indices packed BitDepth (1, 2 or 4) bits each become one byte each.
template <int BitDepth> void unpackIndices(std::uint8_t*, std::uint8_t* out, std::int64_t width, const PngColour&)
{
    // Unpack from the end backwards, so that the packed bytes are read before they are overwritten.
    constexpr int perByte = 8 / BitDepth;
    constexpr unsigned mask = (1u << BitDepth) - 1u;
    for (std::int64_t x = width - 1; x >= 0; --x) {
        const unsigned shift = static_cast<unsigned>(8 - BitDepth * (1 + x % perByte));
        out[x] = static_cast<std::uint8_t>((out[x / perByte] >> shift) & mask);
    }
}

// 16-bit grey decoded as RGBA: the red sample is the grey level.
void greyFromRgba(std::uint8_t* decoded, std::uint8_t* out, std::int64_t width, const PngColour&)
{
    for (std::int64_t x = 0; x < width; ++x) {
        out[x] = decoded[x * 4];
    }
}

void bgrFromRgb(std::uint8_t*, std::uint8_t* out, std::int64_t width, const PngColour&)
{
    swapRedBlue(out, width);
}

void bgrOverWhite(std::uint8_t* decoded, std::uint8_t* out, std::int64_t width, const PngColour&)
{
    compositeRowToBgr(decoded, out, width, true);
}

// 16-bit samples in the decoder's rows, read and written without assuming their alignment.
std::uint16_t sample16(const std::uint8_t* at)
{
    std::uint16_t value = 0;
    std::memcpy(&value, at, 2);
    return value;
}

// A 16-bit channel with 16-bit opacity composited over white, rounded to nearest.
std::uint16_t overWhite16(std::uint32_t c, std::uint32_t a)
{
    return static_cast<std::uint16_t>((std::uint64_t{c} * a + 65535ull * (65535u - a) + 32767u) / 65535u);
}

// RGBA16 composited over white into R, G, B 16-bit in place (the row shrinks from 8 to 6 bytes a pixel), then
// converted with the sRGB curve into B, G, R: one reduction to 8 bits.
void deepOverWhite(std::uint8_t* decoded, std::uint8_t* out, std::int64_t width, const PngColour& colour)
{
    for (std::int64_t x = 0; x < width; ++x) {
        const std::uint8_t* in = decoded + x * 8;
        const std::uint16_t a = sample16(in + 6);
        const std::uint16_t rgb[3] = {overWhite16(sample16(in), a), overWhite16(sample16(in + 2), a),
                                      overWhite16(sample16(in + 4), a)};
        std::memcpy(decoded + x * 6, rgb, sizeof rgb);
    }
    colour.deep.convert(decoded, out, width);
}

// RGBA16 tone-mapped to 8-bit R, G, B, A, then composited over white into B, G, R.
void hdrOverWhite(std::uint8_t* decoded, std::uint8_t* out, std::int64_t width, const PngColour& colour)
{
    colour.mapped.resize(static_cast<std::size_t>(width) * 4);
    // The decoder's rows are 16-bit samples (PngDecode::own).
    colour.toneMap->mapRow(reinterpret_cast<const std::uint16_t*>(decoded), 4, colour.mapped.data(), width);
    compositeRowToBgr(colour.mapped.data(), out, width, true);
}

// Grey decoded as RGBA16 (red is the grey level) composited over white, then through the grey curve's 65536 levels.
void greyCurveOverWhite(std::uint8_t* decoded, std::uint8_t* out, std::int64_t width, const PngColour& colour)
{
    for (std::int64_t x = 0; x < width; ++x) {
        out[x] = colour.greyLevels[overWhite16(sample16(decoded + x * 8), sample16(decoded + x * 8 + 6))];
    }
}

RowFinisher rowFinisherFor(Layout layout, int bitDepth)
{
    switch (layout) {
    case Layout::Indexed:
        switch (bitDepth) {
        case 1:
            return unpackIndices<1>;
        case 2:
            return unpackIndices<2>;
        case 4:
            return unpackIndices<4>;
        default:
            return keepRow;
        }
    case Layout::Grey:
        return keepRow;
    case Layout::Grey16:
        return greyFromRgba;
    case Layout::Rgb:
        return bgrFromRgb;
    case Layout::Composite:
        return bgrOverWhite;
    case Layout::Deep:
        return deepOverWhite;
    case Layout::GreyCurve:
        return greyCurveOverWhite;
    case Layout::Hdr:
        return hdrOverWhite;
    }
    return keepRow;
}

// Whether the layout's bitmap is 24-bit (else 8-bit with a colour table).
bool truecolour(Layout layout)
{
    return layout == Layout::Composite || layout == Layout::Rgb || layout == Layout::Deep || layout == Layout::Hdr;
}

// The EXIF orientation of an eXIf chunk before the picture data; 1 without one.
int orientationOf(spng_ctx* ctx)
{
    spng_exif exif = {};
    if (spng_get_exif(ctx, &exif) != 0) {
        return 1;
    }
    return exifOrientation(reinterpret_cast<const std::uint8_t*>(exif.data), exif.length);
}

// The colour table: the palette as stored (a profile tags it), or grey levels through the picture's curve.
void fillColourTable(spng_ctx* ctx, Layout layout, const PngColour& colour, kw_spi_colour_entry* colours)
{
    if (layout == Layout::Indexed) {
        spng_plte plte = {};
        if (spng_get_plte(ctx, &plte) == 0) {
            const std::uint32_t count = std::min<std::uint32_t>(plte.n_entries, 256);
            for (std::uint32_t i = 0; i < count; ++i) {
                colours[i] = {plte.entries[i].blue, plte.entries[i].green, plte.entries[i].red, 0};
            }
        }
        return;
    }
    // Layout::Grey takes its curve here; GreyCurve's samples come through it already.
    const bool curve = layout == Layout::Grey && colour.greyLevels.size() == 256;
    for (int i = 0; i < 256; ++i) {
        const std::uint8_t grey = curve ? colour.greyLevels[static_cast<std::size_t>(i)] : static_cast<std::uint8_t>(i);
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

// The density of the upright picture's horizontal (or vertical) axis: the stored other one when an orientation
// swaps the axes.
std::int32_t pixelsPerMetre(spng_ctx* ctx, bool horizontal, int orientation = 1)
{
    if (swapsAxes(orientation)) {
        horizontal = !horizontal;
    }
    spng_phys phys = {};
    if (spng_get_phys(ctx, &phys) != 0 || phys.unit_specifier != 1) {
        return 0;
    }
    const std::uint32_t value = horizontal ? phys.ppu_x : phys.ppu_y;
    return value <= INT32_MAX ? static_cast<std::int32_t>(value) : 0;
}

// A decode under way: the decoder, how its rows become bitmap rows and where the decoder writes them.
// A picture with an orientation is decoded as stored into a bitmap of its own (`stored`), then written turned into
// the upright one; otherwise the rows go straight into the bitmap handed back.
struct PngDecode
{
    Context ctx;
    spng_ihdr ihdr = {};
    Layout layout = Layout::Rgb;
    int format = SPNG_FMT_RGBA8;
    bool interlaced = false;
    RowFinisher finish = keepRow;
    // The decoder's row length and whole-picture size for `format`.
    std::size_t rowLength = 0;
    std::size_t imageSize = 0;
    // RGBA rows need a place of their own: one row, or the whole picture while passes fill it in. The other layouts
    // are decoded straight into the bitmap rows.
    bool separate = false;
    // (16-bit words, so that the 16-bit formats' rows are 16-bit samples; every row starts on a word)
    std::vector<std::uint16_t> own;
    std::size_t ownStep = 0;
    PngColour colour;
    int orientation = 1;
    Dib stored;

    std::int64_t width() const { return ihdr.width; }
    std::int64_t height() const { return ihdr.height; }
    // The bitmap the rows are decoded into, as stored.
    Dib& canvas(Dib& dib) { return orientation == 1 ? dib : stored; }
    // Where the decoder writes picture row `row`.
    std::uint8_t* target(Dib& dib, std::uint32_t row)
    {
        return separate ? reinterpret_cast<std::uint8_t*>(own.data()) + static_cast<std::size_t>(row) * ownStep
                        : canvas(dib).row(row);
    }
    // Turns the decoded row `decoded` into bitmap row `y`.
    void finishRow(std::uint8_t* decoded, Dib& dib, std::int64_t y)
    {
        finish(decoded, canvas(dib).row(y), width(), colour);
    }
};

// Reads the header and chooses the layout, the decoder's row format and the row finisher. Returns a kw_spi_result.
int openPicture(Source& source, PngDecode& png)
{
    if (const int opened = openDecoder(source, png.ctx, png.ihdr); opened != KW_SPI_SUCCESS) {
        return opened;
    }
    // The metadata read (and checked) by libspng first: the colour chunks lie among it.
    png.orientation = orientationOf(png.ctx.get());
    png.layout = chooseLayout(png.ctx.get(), png.ihdr, colourChunksOf(source), png.colour);
    png.format = formatOf(png.layout);
    png.interlaced = png.ihdr.interlace_method != 0;
    png.finish = rowFinisherFor(png.layout, png.ihdr.bit_depth);
    png.separate = png.layout == Layout::Composite || png.layout == Layout::Grey16 || png.layout == Layout::Deep ||
                   png.layout == Layout::GreyCurve || png.layout == Layout::Hdr;
    // The decoder's own row length, which also validates the size against the format.
    if (const int error = spng_decoded_image_size(png.ctx.get(), png.format, &png.imageSize); error != 0) {
        return resultOf(error, source);
    }
    png.rowLength = png.imageSize / static_cast<std::size_t>(png.height());
    return KW_SPI_SUCCESS;
}

// Allocates the bitmap with its colour table (its rows are written as they decode) and the rows of the decoder's own,
// then starts the decoder.
// Returns a kw_spi_result.
int prepareRows(Source& source, PngDecode& png, Dib& dib)
{
    const int bitCount = truecolour(png.layout) ? 24 : 8;
    const bool swapped = swapsAxes(png.orientation);
    if (const int tagged = dib.setProfile(png.colour.tag); tagged != KW_SPI_SUCCESS) {
        return tagged;
    }
    const int created = dib.create(swapped ? png.height() : png.width(), swapped ? png.width() : png.height(), bitCount,
                                   pixelsPerMetre(png.ctx.get(), true, png.orientation),
                                   pixelsPerMetre(png.ctx.get(), false, png.orientation));
    if (created != KW_SPI_SUCCESS) {
        return created;
    }
    if (png.orientation != 1) {
        if (const int staged = png.stored.create(png.width(), png.height(), bitCount); staged != KW_SPI_SUCCESS) {
            return staged;
        }
    }
    if (bitCount == 8) {
        fillColourTable(png.ctx.get(), png.layout, png.colour, dib.colours());
    }
    if (png.separate) {
        png.own.resize(((png.interlaced ? png.imageSize : png.rowLength) + 1) / 2);
        png.ownStep = png.interlaced ? png.rowLength : 0;
    } else if (static_cast<std::int64_t>(png.rowLength) > png.canvas(dib).stride()) {
        return KW_SPI_INTERNAL_ERROR; // cannot happen: every direct format fits in its bitmap row
    }
    const bool transparency =
        png.layout == Layout::Composite || png.layout == Layout::Deep || png.layout == Layout::GreyCurve;
    const int flags = transparency ? SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE : SPNG_DECODE_PROGRESSIVE;
    if (const int error = spng_decode_image(png.ctx.get(), nullptr, 0, png.format, flags); error != 0) {
        return resultOf(error, source);
    }
    return KW_SPI_SUCCESS;
}

// Whether interlace pass `pass` is the first to reach picture row `y` of a picture `width` pixels wide.
bool firstPassOfRow(int pass, std::int64_t y, std::int64_t width)
{
    static constexpr int x0[7] = {0, 4, 0, 2, 0, 1, 0};
    static constexpr int y0[7] = {0, 0, 4, 0, 2, 0, 1};
    static constexpr int dy[7] = {8, 8, 8, 4, 4, 2, 2};
    for (int p = 0; p < 7; ++p) {
        if (width > x0[p] && y >= y0[p] && (y - y0[p]) % dy[p] == 0) {
            return p == pass;
        }
    }
    return false;
}

// Decodes the rows in the order the file stores them (every pass of an interlaced picture). The rows of a plain
// picture are finished as they come; an interlaced one's wait until all passes are in. Returns a kw_spi_result.
int readRows(Source& source, PngDecode& png, Dib& dib, Progress& progress)
{
    Dib& canvas = png.canvas(dib);
    const std::int64_t height = png.height();
    const std::int64_t scanlines = png.interlaced ? interlacedScanlines(png.width(), height) : height;
    std::int64_t done = 0;
    int error = 0;
    do {
        spng_row_info info = {};
        error = spng_get_row_info(png.ctx.get(), &info);
        if (error != 0) {
            break;
        }
        std::uint8_t* out = png.target(dib, info.row_num);
        if (png.interlaced && !png.separate && firstPassOfRow(info.pass, info.row_num, png.width())) {
            // A bitmap row is cleared when the first pass reaches it (the passes OR packed pixels into it), not
            // before: no page of the bitmap is touched ahead of its data.
            std::memset(canvas.row(info.row_num), 0, static_cast<std::size_t>(canvas.stride()));
        }
        error = spng_decode_row(png.ctx.get(), out, png.rowLength);
        if (error != 0 && error != SPNG_EOI) {
            break;
        }
        if (!png.interlaced) {
            png.finishRow(out, dib, info.row_num);
            canvas.finishRow(info.row_num);
        }
        if (progress.step(++done * height / scanlines)) {
            return KW_SPI_ABORTED;
        }
    } while (error == 0);
    return error == SPNG_EOI ? KW_SPI_SUCCESS : resultOf(error, source);
}

// Reads on to the end marker, then finishes the rows of an interlaced picture and turns one with an orientation
// upright. Returns a kw_spi_result.
int finishPicture(Source& source, PngDecode& png, Dib& dib)
{
    // The rows are complete; read on to the end marker so that a file cut short is refused, not half-trusted.
    if (const int tail = spng_decode_chunks(png.ctx.get()); tail != 0) {
        return resultOf(tail, source);
    }
    if (png.interlaced) {
        for (std::int64_t y = 0; y < png.height(); ++y) {
            png.finishRow(png.target(dib, static_cast<std::uint32_t>(y)), dib, y);
            png.canvas(dib).finishRow(y);
        }
    }
    if (png.orientation != 1) {
        writeOriented(png.stored.row(0), png.stored.rowStep(), png.width(), png.height(), png.stored.bytesPerPixel(),
                      png.orientation, dib);
    }
    return KW_SPI_SUCCESS;
}

int decode(Source& source, Dib& dib, kw_spi_progress_callback callback, std::intptr_t context)
{
    PngDecode png;
    if (const int opened = openPicture(source, png); opened != KW_SPI_SUCCESS) {
        return opened;
    }
    if (const int prepared = prepareRows(source, png, dib); prepared != KW_SPI_SUCCESS) {
        return prepared;
    }
    Progress progress(callback, context, png.height());
    if (progress.start()) {
        return KW_SPI_ABORTED;
    }
    if (const int read = readRows(source, png, dib, progress); read != KW_SPI_SUCCESS) {
        return read;
    }
    if (const int finished = finishPicture(source, png, dib); finished != KW_SPI_SUCCESS) {
        return finished;
    }
    return progress.finish() ? KW_SPI_ABORTED : KW_SPI_SUCCESS;
}

// GetPictureInfo's format part: size, stored bits per pixel and density, from the header chunks.
int describe(Source& source, kw_spi_picture_info& info)
{
    Context ctx;
    spng_ihdr ihdr = {};
    if (const int result = openDecoder(source, ctx, ihdr); result != KW_SPI_SUCCESS) {
        return result;
    }
    if (ihdr.width > INT32_MAX || ihdr.height > INT32_MAX) {
        return KW_SPI_BROKEN_DATA;
    }
    static constexpr int channels[7] = {1, 0, 3, 1, 2, 0, 4};
    // The upright size: an orientation that turns the picture a quarter swaps its sides.
    const int orientation = orientationOf(ctx.get());
    const bool swapped = swapsAxes(orientation);
    info.width = static_cast<std::int32_t>(swapped ? ihdr.height : ihdr.width);
    info.height = static_cast<std::int32_t>(swapped ? ihdr.width : ihdr.height);
    info.colour_depth = static_cast<std::int16_t>(ihdr.bit_depth * channels[ihdr.color_type % 7]);
    // Dots per inch from pixels per metre, rounded.
    info.x_density = static_cast<std::uint16_t>((pixelsPerMetre(ctx.get(), true, orientation) * 254LL + 5000) / 10000);
    info.y_density = static_cast<std::uint16_t>((pixelsPerMetre(ctx.get(), false, orientation) * 254LL + 5000) / 10000);
    return KW_SPI_SUCCESS;
}

// The title names the libspng the plug-in runs with.
const char* title()
{
    static const std::string text = std::string("Kaleidoweaver PNG reader (libspng ") + spng_version_string() + ")";
    return text.c_str();
}

const PictureReader pictureReader = {title, "*.png", "PNG", hasSignature, describe, decode};

} // namespace
} // namespace kw::plugin

KW_PICTURE_READER_EXPORTS(kw::plugin::pictureReader)
