// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/Pictures.h"

#include <gif_lib.h>

#include <algorithm>
#include <png.h>
#include <spng.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace kw::test {

namespace {

// A hash without state: unsigned arithmetic wraps the same way everywhere, so the same arguments
// give the same pixel in every run. The makers of all three formats draw their noise from it,
// reducing the result with a remainder or a cast to a byte.
std::uint32_t mix(std::uint32_t x, std::uint32_t y, std::uint32_t c, std::uint32_t seed)
{
    std::uint32_t h = x * 73856093u ^ y * 19349663u ^ c * 83492791u ^ seed * 2654435761u;
    h ^= h >> 13;
    h *= 0x5BD1E995u;
    h ^= h >> 15;
    return h;
}

} // namespace

const char* nameOf(PngColour colour)
{
    switch (colour) {
    case PngColour::Grey:
        return "Grey";
    case PngColour::Rgb:
        return "Rgb";
    case PngColour::Palette:
        return "Palette";
    case PngColour::GreyAlpha:
        return "GreyAlpha";
    case PngColour::Rgba:
        return "Rgba";
    }
    // Reached for a value outside the enumeration. The switch has no default, so a compiler that
    // checks enum switches can report an enumerator that was left out.
    return "?";
}

// The signature GoogleTest looks for when it prints a parameter; a recipe then reads like "Rgb
// 8-bit interlaced 7x5" rather than as raw bytes.
void PrintTo(const PngRecipe& recipe, std::ostream* out)
{
    *out << nameOf(recipe.colour) << " " << recipe.bitDepth << "-bit" << (recipe.interlaced ? " interlaced" : "")
         << (recipe.trns ? " with tRNS" : "") << " " << recipe.width << "x" << recipe.height;
}

const char* nameOf(WebpKind kind)
{
    switch (kind) {
    case WebpKind::Lossy:
        return "Lossy";
    case WebpKind::Lossless:
        return "Lossless";
    case WebpKind::LossyAlpha:
        return "LossyAlpha";
    case WebpKind::LosslessAlpha:
        return "LosslessAlpha";
    case WebpKind::Animated:
        return "Animated";
    case WebpKind::AnimatedAlpha:
        return "AnimatedAlpha";
    }
    return "?";
}

void PrintTo(WebpKind kind, std::ostream* out)
{
    *out << nameOf(kind);
}

// Just the size, as the pixels would flood a failure message; firstDifference names the place
// where two pictures part.
std::ostream& operator<<(std::ostream& out, const RgbPicture& picture)
{
    return out << picture.width << "x" << picture.height << " picture";
}

// An empty result means the pictures are equal. Sizes are compared first, since the pixel position
// below is worked out from a width that both must share.
std::string firstDifference(const RgbPicture& expected, const RgbPicture& actual)
{
    std::ostringstream text;
    if (expected.width != actual.width || expected.height != actual.height) {
        text << "size " << actual.width << "x" << actual.height << ", expected " << expected.width << "x"
             << expected.height;
        return text.str();
    }
    for (std::size_t i = 0; i < expected.rgb.size() && i < actual.rgb.size(); ++i) {
        if (expected.rgb[i] != actual.rgb[i]) {
            // In a picture 10 wide, byte 37 is channel 1 of pixel 12, reported as (2, 1). The
            // braces around the values turn bytes into int, which the stream would otherwise print
            // as characters.
            const std::size_t pixel = i / 3;
            text << "pixel (" << pixel % expected.width << ", " << pixel / expected.width << ") channel " << i % 3
                 << ": " << int{actual.rgb[i]} << ", expected " << int{expected.rgb[i]};
            return text.str();
        }
    }
    // Reached when the bytes both pictures have are the same; one of them may still hold more than
    // the other.
    return expected.rgb.size() == actual.rgb.size() ? "" : "different data sizes";
}

// The last step of the PNG, WebP and GIF references alike. `stride` counts bytes and may be larger
// than width * 4, while the result is packed without gaps at three bytes a pixel.
RgbPicture compositeOverWhite(int width, int height, const std::uint8_t* rgba, std::size_t stride)
{
    RgbPicture picture{width, height, Bytes(static_cast<std::size_t>(width) * height * 3)};
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* in = rgba + y * stride;
        std::uint8_t* out = picture.rgb.data() + static_cast<std::size_t>(y) * width * 3;
        for (int x = 0; x < width; ++x, in += 4, out += 3) {
            for (int c = 0; c < 3; ++c) {
                // The fourth byte of the input pixel is its alpha, applied to the three colours
                // and then dropped.
                out[c] = overWhite(in[c], in[3]);
            }
        }
    }
    return picture;
}

namespace {

// Put together byte by byte, so neither the alignment of `bytes` nor the host's byte order
// matters: 78 56 34 12 gives 0x12345678. The conversion comes before the shift, as a promoted int
// would overflow for a top byte of 0x80 or more.
std::uint32_t LittleEndian32(const std::uint8_t* bytes)
{
    return bytes[0] | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24;
}

// The profile of a V5 header (124 bytes at `info`, whose block holds `infoSize`), whose colour table ends at
// `tableEnd`; the first inconsistency goes to `problem`. The fields are the ones the plug-ins promise: an
// embedded profile right after the colour table, the images intent, no masks, end points, gammas or reserved bits.
Bytes V5Profile(const std::uint8_t* info, std::size_t infoSize, std::size_t tableEnd, std::string& problem)
{
    constexpr std::uint32_t profileEmbedded = 0x4D424544; // 'MBED'
    // Bytes 40 to 55 are the masks, 60 to 107 the end points and gammas, 120 to 123 the reserved
    // field. The gap at 56 is the colour space type, compared with profileEmbedded below.
    const bool unusedZero = std::all_of(info + 40, info + 56, [](std::uint8_t b) { return b == 0; }) &&
                            std::all_of(info + 60, info + 108, [](std::uint8_t b) { return b == 0; }) &&
                            LittleEndian32(info + 120) == 0;
    // The offset counts from the start of the header. With 256 colours the table ends at 124 +
    // 1024 = 1148, so a profile of 500 bytes has to start at 1148 in a block of 1648.
    const std::uint32_t offset = LittleEndian32(info + 112);
    const std::uint32_t size = LittleEndian32(info + 116);
    if (LittleEndian32(info + 56) != profileEmbedded || LittleEndian32(info + 108) != 4 || !unusedZero) {
        // The sum in the next condition is taken in 64 bits: in 32 bits, offset 124 with size
        // 0xFFFFFFFF would wrap round to 123 and could match a small block.
        problem = "unexpected V5 header fields";
    } else if (offset != tableEnd || size == 0 || std::uint64_t{offset} + size != infoSize) {
        problem = "the profile is not right after the colour table, filling the info block";
    } else {
        // The range lies inside the block, because offset and size have just been shown to add up
        // to its end.
        return Bytes(info + offset, info + offset + size);
    }
    return {};
}

// The header's form: 8-bit palette indices stored bottom-up, or 32-bit colour stored top-down; the size of the header
// itself, 40 or 124 bytes.
bool KnownForm(const kw_spi_bitmap_info_header& header, std::size_t infoSize)
{
    // The sign of the height gives the row order, so a height of 0 fits neither form. The check of
    // infoSize matters for what follows: V5Profile reads up to byte 123 without testing the length
    // again.
    const bool palette = header.bit_count == 8 && header.height > 0;
    const bool colour = header.bit_count == 32 && header.height < 0;
    return (header.size == 40 || header.size == 124) && header.width > 0 && header.planes == 1 &&
           header.compression == 0 && (palette || colour) && infoSize >= header.size;
}

// One stored row into the picture's R, G, B row; false (with the problem) for an index beyond the colour table or
// bytes that are not zero where nothing is stored (a colour word's fourth byte, an 8-bit row's padding).
bool ReadRow(const kw_spi_bitmap_info_header& header, const std::uint8_t* in, std::int64_t stride,
             const std::uint8_t* table, std::size_t entries, std::uint8_t* out, std::string& problem)
{
    const int bytes = header.bit_count / 8;
    for (int x = 0; x < header.width; ++x, out += 3) {
        // Tested before the table is read, so an index is never used to reach past its last entry.
        if (bytes == 1 && in[x] >= entries) {
            problem = "index beyond the colour table";
            return false;
        }
        // A table entry and a 32-bit pixel have the same layout of blue, green, red and a fourth
        // byte, so one pointer serves both. Index 3 points at bytes 12 to 14 of the table for its
        // colours.
        const std::uint8_t* bgr = bytes == 4 ? in + x * 4 : table + std::size_t{in[x]} * 4;
        out[0] = bgr[2];
        out[1] = bgr[1];
        out[2] = bgr[0];
        if (bytes == 4 && in[x * 4 + 3] != 0) {
            problem = "a colour word's fourth byte is not zero";
            return false;
        }
    }
    // The bytes after a row's last pixel are written too: zeros, never what the heap held before.
    if (std::any_of(in + std::int64_t{header.width} * bytes, in + stride, [](std::uint8_t b) { return b != 0; })) {
        // With 5 pixels of 8 bits in a stride of 8, these are bytes 5 to 7. Where the pixels fill
        // the stride the range is empty and the row passes.
        problem = "padding that is not zero";
        return false;
    }
    return true;
}

} // namespace

// Success is an empty `problem`. The checks run from the outside in, each one making the next read
// possible: handles, header, colour table, profile, pixel rows. The blocks are only read here, and
// releasing them stays with the caller.
DecodedBitmap readBitmap(kw_spi_handle info, kw_spi_handle bits)
{
    DecodedBitmap result;
    if (!kw_spi_is_block(info) || !kw_spi_is_block(bits)) {
        result.problem = "a handle is not a block";
        return result;
    }
    const std::size_t infoSize = kw_spi_size(info);
    // Keeps the copy of the header below within the block.
    if (infoSize < sizeof(kw_spi_bitmap_info_header)) {
        result.problem = "info block shorter than the header";
        return result;
    }
    kw_spi_bitmap_info_header header;
    const auto* infoBytes = static_cast<const std::uint8_t*>(kw_spi_lock(info));
    // Copied rather than cast, so the fields can be read whatever the alignment of the block.
    std::memcpy(&header, infoBytes, sizeof header);
    if (!KnownForm(header, infoSize)) {
        result.problem = "unexpected header fields";
        return result;
    }
    // A count of 0 stands for the full 256 colours of an 8-bit bitmap; 32-bit pixels have no table
    // here.
    const std::size_t entries = header.bit_count == 8 ? (header.colours_used != 0 ? header.colours_used : 256) : 0;
    const std::size_t tableEnd = header.size + entries * 4;
    // With a 40-byte header the table must end the block exactly: 256 colours need 40 + 1024 =
    // 1064 bytes. A 124-byte header may have more behind the table, which V5Profile then checks.
    if (entries > 256 || infoSize < tableEnd || (header.size == 40 && infoSize != tableEnd)) {
        result.problem = "colour table does not fit the info block";
        return result;
    }
    // The long header is accepted only together with a profile: V5Profile reports a size of 0 as a
    // problem.
    if (header.size == 124) {
        result.profile = V5Profile(infoBytes, infoSize, tableEnd, result.problem);
        if (!result.problem.empty()) {
            return result;
        }
    }
    const int height = std::abs(header.height);
    const std::int64_t stride = kw_spi_row_stride(header.width, header.bit_count);
    // A bits block larger than the rows need is accepted, and its tail is not looked at.
    if (static_cast<std::uint64_t>(stride * height) > kw_spi_size(bits)) {
        result.problem = "pixel rows do not fit the bits block";
        return result;
    }
    const auto* rows = static_cast<const std::uint8_t*>(kw_spi_lock(bits));
    // Reported as 24 because the fourth byte of each pixel carries no picture data; ReadRow
    // insists that it is zero.
    result.bitCount = header.bit_count == 32 ? 24 : 8;
    result.picture = {header.width, height, Bytes(static_cast<std::size_t>(header.width) * height * 3)};
    for (int y = 0; y < height; ++y) {
        // The result is top-down in both cases. In a bottom-up bitmap 3 rows high, row 0 of the
        // picture is stored row 2.
        const std::uint8_t* in = rows + (header.height < 0 ? y : height - 1 - y) * stride;
        std::uint8_t* out = result.picture.rgb.data() + static_cast<std::size_t>(y) * header.width * 3;
        if (!ReadRow(header, in, stride, infoBytes + header.size, entries, out, result.problem)) {
            // The row number counts from the top of the picture, not in stored order. Rows read
            // before the failure stay in the result, so `problem` has to be looked at first.
            result.problem = "row " + std::to_string(y) + ": " + result.problem;
            return result;
        }
    }
    return result;
}

// The same size, alpha choice and seed give the same bytes again. The seed changes blue and alpha,
// while red and green depend on the position alone.
Bytes patternRgba(int width, int height, bool withAlpha, unsigned seed)
{
    Bytes rgba(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
            // Smooth gradients with some noise, so lossy coding keeps a recognisable picture.
            p[0] = static_cast<std::uint8_t>(x * 255 / std::max(1, width - 1));
            // The maximum keeps a picture one pixel high from dividing by zero. With 11 rows, row
            // 5 gets 5 * 255 / 10 = 127.
            p[1] = static_cast<std::uint8_t>(y * 255 / std::max(1, height - 1));
            p[2] = static_cast<std::uint8_t>(mix(x, y, 2, seed));
            // Remainder 0 gives a fully transparent pixel and 1 an opaque one; 2 and 3 take a
            // hashed alpha, so about half the pixels have values in between.
            const std::uint32_t a = mix(x, y, 3, seed) % 4;
            p[3] = !withAlpha ? 255 : a == 0 ? 0 : a == 1 ? 255 : static_cast<std::uint8_t>(mix(x, y, 4, seed));
        }
    }
    return rgba;
}

// ---- PNG ----------------------------------------------------------------------------------------------------

namespace {

// libpng hands over its output piece by piece; the io pointer is the Bytes that writePng
// registered.
void appendPng(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}
// Empty, but needed: given no flush function, libpng falls back on its own, which takes the io
// pointer for a FILE.
void flushPng(png_structp) {}

// Samples stored per pixel, not colours: a palette pixel is a single index.
int channelsOf(PngColour colour)
{
    switch (colour) {
    case PngColour::Grey:
    case PngColour::Palette:
        return 1;
    case PngColour::GreyAlpha:
        return 2;
    case PngColour::Rgb:
        return 3;
    case PngColour::Rgba:
        return 4;
    }
    return 0;
}

// Everything writePng needs that owns memory, built before it is called and kept by makePng, so
// that a longjmp out of libpng skips no destructor.
struct PngContent
{
    std::vector<Bytes> rows;
    std::vector<png_color> palette;
    std::vector<png_byte> paletteAlpha;
    png_color_16 key = {};
};

// Row `y` of a PNG recipe's picture, packed at its bit depth; some pixels take the transparent key colour.
Bytes pngRow(const PngRecipe& recipe, const png_color_16& key, int y, int channels, std::uint32_t levels)
{
    // Rounded up to whole bytes: 9 pixels of 1 bit take (9 + 7) / 8 = 2 bytes. The row has to
    // start as zeros, since small samples are OR-ed into it.
    const std::size_t rowBytes = (static_cast<std::size_t>(recipe.width) * channels * recipe.bitDepth + 7) / 8;
    Bytes row(rowBytes, 0);
    for (int x = 0; x < recipe.width; ++x) {
        for (int c = 0; c < channels; ++c) {
            // Bit depth and colour type go into the seed, so recipes that differ in them get
            // different pictures. The remainder keeps the sample within the depth, or within the
            // palette.
            std::uint32_t v = mix(x, y, c, recipe.bitDepth * 10 + static_cast<int>(recipe.colour)) % levels;
            // The test depends on the pixel and not on the channel, so every channel of such a
            // pixel takes its key value; tRNS matches whole pixels only. Palette pictures get
            // their transparency from the table instead.
            if (recipe.trns && recipe.colour != PngColour::Palette && (x + y) % 5 == 0) {
                v = c == 0 ? (recipe.colour == PngColour::Grey ? key.gray : key.red) : c == 1 ? key.green : key.blue;
            }
            const std::size_t bit = (static_cast<std::size_t>(x) * channels + c) * recipe.bitDepth;
            if (recipe.bitDepth == 16) {
                // PNG stores 16-bit samples with the high byte first.
                row[bit / 8] = static_cast<std::uint8_t>(v >> 8);
                row[bit / 8 + 1] = static_cast<std::uint8_t>(v);
            } else {
                // The leftmost pixel takes the highest bits. At 2 bits, the pixel at x = 1 starts
                // at bit 2 and is shifted by 8 - 2 - 2 = 4. At 8 bits the shift is 0.
                row[bit / 8] |= static_cast<std::uint8_t>(v << (8 - recipe.bitDepth - bit % 8));
            }
        }
    }
    return row;
}

PngContent pngContent(const PngRecipe& recipe)
{
    PngContent content;
    const int channels = channelsOf(recipe.colour);
    // An 8-bit palette picture uses 200 colours, so its table is shorter than the 256 an index
    // could reach. Smaller depths fill their range, such as 16 colours at 4 bits.
    const std::uint32_t levels =
        recipe.colour == PngColour::Palette && recipe.bitDepth == 8 ? 200 : 1u << recipe.bitDepth;
    const std::uint32_t maxValue = (1u << recipe.bitDepth) - 1u;
    // The transparent key colour of grey and colour pictures; some pixels take it.
    const std::uint32_t keyValue = maxValue / 3;
    // At 8 bits the key is grey 85, or red 85, green 127 and blue 255. The colour channels differ,
    // so a reader that swaps them no longer matches the key.
    content.key.gray = static_cast<png_uint_16>(keyValue);
    content.key.red = static_cast<png_uint_16>(keyValue);
    content.key.green = static_cast<png_uint_16>(maxValue / 2);
    content.key.blue = static_cast<png_uint_16>(maxValue);
    for (int y = 0; y < recipe.height; ++y) {
        content.rows.push_back(pngRow(recipe, content.key, y, channels, levels));
    }
    if (recipe.colour == PngColour::Palette) {
        // As many entries as there are levels, so no index from pngRow lies beyond the table. The
        // alpha goes round in threes: entry 0 is transparent, 1 opaque, 2 hashed, 3 transparent
        // again. It is written only if the recipe asks for tRNS.
        for (std::uint32_t i = 0; i < levels; ++i) {
            content.palette.push_back({static_cast<png_byte>(mix(i, 0, 0, 7)), static_cast<png_byte>(mix(i, 0, 1, 7)),
                                       static_cast<png_byte>(mix(i, 0, 2, 7))});
            const std::uint32_t a = i % 3;
            content.paletteAlpha.push_back(a == 0 ? 0 : a == 1 ? 255 : static_cast<png_byte>(mix(i, 1, 3, 7)));
        }
    }
    return content;
}

// Only trivially destructible locals here: a libpng error returns through longjmp.
bool writePng(const PngRecipe& recipe, const PngContent& content, png_bytepp rows, Bytes* out)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Returns 0 when it is set and a second time, with another value, when a later libpng call
    // fails. It therefore comes before the calls that write, and the failing path releases both
    // structures.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, appendPng, flushPng);
    // The colour type is passed on as a number, so the enumerators of PngColour must keep the
    // values PNG gives its colour types.
    png_set_IHDR(png, info, static_cast<png_uint_32>(recipe.width), static_cast<png_uint_32>(recipe.height),
                 recipe.bitDepth, static_cast<int>(recipe.colour),
                 recipe.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (recipe.colour == PngColour::Palette) {
        png_set_PLTE(png, info, content.palette.data(), static_cast<int>(content.palette.size()));
        if (recipe.trns) {
            // A palette picture has one alpha per table entry here, while grey and colour pictures
            // have a single key colour.
            png_set_tRNS(png, info, content.paletteAlpha.data(), static_cast<int>(content.paletteAlpha.size()),
                         nullptr);
        }
    } else if (recipe.trns) {
        png_set_tRNS(png, info, nullptr, 0, &content.key);
    }
    // The two resolutions differ, about 96 and 72 dots per inch, so mixing up the axes shows.
    png_set_pHYs(png, info, 3780, 2835, PNG_RESOLUTION_METER);
    png_set_rows(png, info, rows);
    // Writes header, rows and end in one go. The rows are given whole for an interlaced picture
    // too, as libpng picks the pixels of each pass itself.
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

Bytes makePng(const PngRecipe& recipe)
{
    PngContent content = pngContent(recipe);
    std::vector<png_bytep> rows;
    // The pointers reach into `content`, which must not change until writePng has returned.
    for (Bytes& row : content.rows) {
        rows.push_back(row.data());
    }
    Bytes out;
    // Whatever was written before the error is dropped; the caller sees an empty result.
    if (!writePng(recipe, content, rows.data(), &out)) {
        return {};
    }
    return out;
}

// Decoded with libspng, while makePng writes with libpng, so the reference does not rest on the
// library that made the file. If a step fails, the picture stays as it was default-made.
RgbPicture referencePng(const Bytes& png)
{
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, png.data(), png.size());
    spng_ihdr ihdr = {};
    std::size_t size = 0;
    RgbPicture picture;
    if (spng_get_ihdr(ctx, &ihdr) == 0 && spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0) {
        Bytes rgba(size);
        // SPNG_DECODE_TRNS turns the tRNS chunk into alpha; without it the transparent pixels
        // would come out opaque. The output is 8 bits a channel for every source depth.
        if (spng_decode_image(ctx, rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) == 0) {
            picture = compositeOverWhite(static_cast<int>(ihdr.width), static_cast<int>(ihdr.height), rgba.data(),
                                         static_cast<std::size_t>(ihdr.width) * 4);
        }
    }
    spng_ctx_free(ctx);
    return picture;
}

// ---- WebP ---------------------------------------------------------------------------------------------------

namespace {

Bytes encodeStill(WebpKind kind, const Bytes& rgba, int width, int height)
{
    std::uint8_t* data = nullptr;
    std::size_t size = 0;
    Bytes rgb;
    // The encoders without alpha take three bytes a pixel, so the fourth is left out.
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        rgb.insert(rgb.end(), rgba.begin() + static_cast<std::ptrdiff_t>(i),
                   rgba.begin() + static_cast<std::ptrdiff_t>(i) + 3);
    }
    switch (kind) {
    case WebpKind::Lossy:
        size = WebPEncodeRGB(rgb.data(), width, height, width * 3, 80.0f, &data);
        break;
    case WebpKind::Lossless:
        size = WebPEncodeLosslessRGB(rgb.data(), width, height, width * 3, &data);
        break;
    case WebpKind::LossyAlpha:
        size = WebPEncodeRGBA(rgba.data(), width, height, width * 4, 80.0f, &data);
        break;
    case WebpKind::LosslessAlpha:
        size = WebPEncodeLosslessRGBA(rgba.data(), width, height, width * 4, &data);
        break;
    // The animated kinds are encoded elsewhere. Here they would leave size at 0 and give an empty
    // result, as a failed encoding does.
    default:
        break;
    }
    // The library allocated the buffer, so it is copied first and then given back through
    // WebPFree.
    Bytes out(data, data + size);
    WebPFree(data);
    return out;
}

Bytes encodeAnimation(bool alpha, int width, int height)
{
    WebPAnimEncoderOptions options;
    WebPAnimEncoderOptionsInit(&options);
    WebPAnimEncoder* encoder = WebPAnimEncoderNew(width, height, &options);
    WebPConfig config;
    WebPConfigInit(&config);
    // The animation with alpha is coded without loss, the opaque one with loss.
    config.lossless = alpha ? 1 : 0;
    for (int frame = 0; frame < 2; ++frame) {
        // The seeds 11 and 12 make the two frames differ, so showing the wrong one can be noticed.
        const Bytes rgba = patternRgba(width, height, alpha, 11 + frame);
        WebPPicture picture;
        WebPPictureInit(&picture);
        picture.width = width;
        picture.height = height;
        // Set before the import, because it decides whether the pixels are stored as ARGB or
        // converted to YUV.
        picture.use_argb = 1;
        WebPPictureImportRGBA(&picture, rgba.data(), width * 4);
        WebPAnimEncoderAdd(encoder, &picture, frame * 100, &config);
        WebPPictureFree(&picture);
    }
    // The empty frame marks the end. The frames start at 0 and 100 ms, so the end at 200 gives the
    // second one 100 ms as well.
    WebPAnimEncoderAdd(encoder, nullptr, 200, nullptr);
    WebPData data;
    WebPDataInit(&data);
    WebPAnimEncoderAssemble(encoder, &data);
    // Copied before WebPDataClear releases the assembled file.
    Bytes out(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    WebPAnimEncoderDelete(encoder);
    return out;
}

} // namespace

Bytes makeWebp(WebpKind kind, int width, int height)
{
    if (kind == WebpKind::Animated || kind == WebpKind::AnimatedAlpha) {
        return encodeAnimation(kind == WebpKind::AnimatedAlpha, width, height);
    }
    // For the opaque kinds the pattern has an alpha of 255 throughout, so dropping it in
    // encodeStill loses nothing.
    const bool alpha = kind == WebpKind::LossyAlpha || kind == WebpKind::LosslessAlpha;
    return encodeStill(kind, patternRgba(width, height, alpha, 5), width, height);
}

// The animation decoder also reads a still picture, as a single frame, so one path serves all
// kinds. Just the first frame is fetched, which makes it the reference for an animation.
RgbPicture referenceWebp(const Bytes& webp)
{
    WebPAnimDecoderOptions options;
    WebPAnimDecoderOptionsInit(&options);
    // Colours not multiplied by alpha, the same kind of input that the PNG reference hands to
    // compositeOverWhite.
    options.color_mode = MODE_RGBA;
    const WebPData data = {webp.data(), webp.size()};
    WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
    RgbPicture picture;
    WebPAnimInfo info;
    std::uint8_t* canvas = nullptr;
    int timestamp = 0;
    if (decoder != nullptr && WebPAnimDecoderGetInfo(decoder, &info) &&
        WebPAnimDecoderGetNext(decoder, &canvas, &timestamp)) {
        // The canvas belongs to the decoder, so it is used before the decoder is deleted.
        picture = compositeOverWhite(static_cast<int>(info.canvas_width), static_cast<int>(info.canvas_height), canvas,
                                     static_cast<std::size_t>(info.canvas_width) * 4);
    }
    WebPAnimDecoderDelete(decoder);
    return picture;
}

// ---- GIF ----------------------------------------------------------------------------------------------------

namespace {

// Returns the full length, since giflib takes a smaller count for a failed write.
int appendGif(GifFileType* gif, const GifByteType* data, int length)
{
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + length);
    return length;
}

// The data is borrowed and must outlive the reading. `position` is how much has been handed out
// and never passes the size, so the subtraction in readGif cannot wrap.
struct GifInput
{
    const Bytes* data;
    std::size_t position;
};

// Gives what is left when less remains than was asked for: with 10 bytes left, a request for 16
// gets 10 and the next one 0, which giflib sees as the end of the data.
int readGif(GifFileType* gif, GifByteType* out, int length)
{
    auto* input = static_cast<GifInput*>(gif->UserData);
    const std::size_t n = std::min(static_cast<std::size_t>(length), input->data->size() - input->position);
    std::memcpy(out, input->data->data() + input->position, n);
    input->position += n;
    return static_cast<int>(n);
}

// A transparent recipe needs at least 6 colours for this index to lie in its table. Hashed pixels
// can land on it too and are then transparent as well.
constexpr int transparentIndex = 5;

void putFrame(GifFileType* gif, const GifRecipe& recipe, int frame)
{
    // Only the first frame is moved and made smaller: a 20x15 recipe gives 13x10 at (3, 2). Such a
    // recipe must be wider than 7 and higher than 5. A second frame has the recipe's own place and
    // size.
    const bool offset = recipe.offsetFrame && frame == 0;
    const int left = offset ? 3 : recipe.left;
    const int top = offset ? 2 : recipe.top;
    const int width = offset ? recipe.width - 7 : recipe.width;
    const int height = offset ? recipe.height - 5 : recipe.height;
    // The control block applies to the image that follows it, so it is written before the image
    // description. The delay counts hundredths of a second: 10 is 100 ms.
    if (recipe.transparent || recipe.animated) {
        GraphicsControlBlock control = {};
        control.DisposalMode = DISPOSAL_UNSPECIFIED;
        control.DelayTime = 10;
        control.TransparentColor = recipe.transparent ? transparentIndex : NO_TRANSPARENT_COLOR;
        GifByteType extension[4];
        const std::size_t length = EGifGCBToExtension(&control, extension);
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension);
    }
    // Without a colour map of its own the frame uses the one of the screen.
    EGifPutImageDesc(gif, left, top, width, height, recipe.interlaced, nullptr);
    std::vector<int> order;
    if (recipe.interlaced) {
        // giflib writes lines in the order it gets them, so the four passes are laid out here. For
        // a height of 10 that is 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
        for (const auto& [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}}) {
            for (int y = start; y < height; y += step) {
                order.push_back(y);
            }
        }
    } else {
        for (int y = 0; y < height; ++y) {
            order.push_back(y);
        }
    }
    std::vector<GifPixelType> line(static_cast<std::size_t>(width));
    for (const int y : order) {
        for (int x = 0; x < width; ++x) {
            // Every fourth diagonal is transparent. The other pixels depend on the frame number,
            // so the frames of an animation differ.
            line[static_cast<std::size_t>(x)] =
                recipe.transparent && (x + y) % 4 == 0
                    ? transparentIndex
                    : static_cast<GifPixelType>(mix(x, y, frame, 3) % static_cast<unsigned>(recipe.colours));
        }
        EGifPutLine(gif, line.data(), width);
    }
}

} // namespace

// The order is that of the file: version, screen with its colour map, frames, then the close. Each
// call appends to `out` through appendGif.
Bytes makeGif(const GifRecipe& recipe)
{
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, appendGif, &error);
    // Asks for GIF89, the version that has the extension blocks putFrame may write.
    EGifSetGifVersion(gif, true);
    // giflib makes a map only for a power of two, so the number of colours has to be one, such as
    // 16 or 256.
    ColorMapObject* map = GifMakeMapObject(recipe.colours, nullptr);
    for (int i = 0; i < recipe.colours; ++i) {
        map->Colors[i] = {static_cast<GifByteType>(mix(i, 0, 0, 9)), static_cast<GifByteType>(mix(i, 0, 1, 9)),
                          static_cast<GifByteType>(mix(i, 0, 2, 9))};
    }
    // A screen side of 0 in the recipe means the side of the frame. A set one can be larger than
    // the frame or smaller, which cuts the frame off.
    EGifPutScreenDesc(gif, recipe.screenWidth > 0 ? recipe.screenWidth : recipe.width,
                      recipe.screenHeight > 0 ? recipe.screenHeight : recipe.height, 8, 0, map);
    // The screen description has taken its own copy of the map.
    GifFreeMapObject(map);
    for (int frame = 0; frame < (recipe.animated ? 2 : 1); ++frame) {
        putFrame(gif, recipe, frame);
    }
    // The close writes the trailer, so `out` is a complete file only after it.
    EGifCloseFile(gif, &error);
    return out;
}

RgbPicture referenceGif(const Bytes& data)
{
    GifInput input{&data, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&input, readGif, &error);
    RgbPicture picture;
    // Slurping reads the whole file into memory, and a file without any image gives the empty
    // picture, like one that cannot be read.
    if (gif != nullptr && DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0) {
        const SavedImage& frame = gif->SavedImages[0];
        // A frame's own colour map goes before the one of the screen.
        const ColorMapObject* map = frame.ImageDesc.ColorMap != nullptr ? frame.ImageDesc.ColorMap : gif->SColorMap;
        GraphicsControlBlock control = {};
        // This value is -1, which no index in the raster equals, so a frame without a transparent
        // colour is drawn in full.
        control.TransparentColor = NO_TRANSPARENT_COLOR;
        DGifSavedExtensionToGCB(gif, 0, &control);
        // The first frame on a transparent screen.
        Bytes rgba(static_cast<std::size_t>(gif->SWidth) * gif->SHeight * 4, 0);
        const GifImageDesc& d = frame.ImageDesc;
        for (int y = 0; y < d.Height; ++y) {
            for (int x = 0; x < d.Width; ++x) {
                // The raster is in display order even for an interlaced file, since DGifSlurp has
                // sorted the rows.
                const int index = frame.RasterBits[y * d.Width + x];
                const int cx = d.Left + x;
                const int cy = d.Top + y;
                // Skipped pixels keep the alpha 0 of the empty screen. The frame may reach beyond
                // the screen: at left 8 on a screen 10 wide, columns 0 and 1 are drawn and the
                // rest is cut off.
                if (index == control.TransparentColor || cx >= gif->SWidth || cy >= gif->SHeight) {
                    continue;
                }
                std::uint8_t* p = rgba.data() + (static_cast<std::size_t>(cy) * gif->SWidth + cx) * 4;
                // An index beyond the colour map becomes black instead of reading past the table.
                const GifColorType colour = index < map->ColorCount ? map->Colors[index] : GifColorType{0, 0, 0};
                p[0] = colour.Red;
                p[1] = colour.Green;
                p[2] = colour.Blue;
                p[3] = 255;
            }
        }
        picture = compositeOverWhite(gif->SWidth, gif->SHeight, rgba.data(), static_cast<std::size_t>(gif->SWidth) * 4);
    }
    // Needed after a failed read too, since the open handle exists by then; it is null only if the
    // open itself failed.
    if (gif != nullptr) {
        DGifCloseFile(gif, &error);
    }
    return picture;
}

} // namespace kw::test
