// SPDX-License-Identifier: GPL-3.0-or-later
// Decoding a 6000 x 4000 picture through each shipped plug-in and through its library alone (best of a few runs).
// Usage: kw_plugin_bench [runs]
#include <kaleidoweaver/spi.h>

#include <gif_lib.h>
#include <png.h>
#include <spng.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <dlfcn.h>

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr int width = 6000;
constexpr int height = 4000;

// A photo-like picture: smooth gradients with a little noise.
Bytes makeRgb()
{
    // The product is widened to size_t before multiplying by the 3 bytes of a pixel: 6000 * 4000 *
    // 3 is 72,000,000 bytes.
    Bytes rgb(static_cast<std::size_t>(width) * height * 3);
    // The fixed seed makes the same picture, and so the same encoded inputs, on every run of the
    // program.
    std::uint32_t noise = 12345;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            noise = noise * 1664525u + 1013904223u;
            std::uint8_t* p = rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
            // The generator's top three bits add 0 to 7 to a gradient that climbs from 0 at the
            // left edge to 254 at x = 5999; the other channels take their noise from lower bits of
            // the same value.
            p[0] = static_cast<std::uint8_t>(x * 255 / width + (noise >> 29));
            p[1] = static_cast<std::uint8_t>(y * 255 / height + ((noise >> 26) & 7));
            // Blue alternates between 0 and 128 in squares of 40 pixels: at x = 40, y = 0 the sum
            // 1 is odd and gives 128, at x = 40, y = 40 the sum 2 is even and gives 0.
            p[2] = static_cast<std::uint8_t>(((x / 40 + y / 40) & 1) * 128 + ((noise >> 23) & 7));
        }
    }
    return rgb;
}

// libpng hands over the encoded stream piece by piece; the io pointer set in encodePng is the
// vector that collects it.
void appendPng(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}
void flushPng(png_structp) {}

// Only trivially destructible locals: libpng leaves through longjmp.
bool encodePng(png_bytepp rows, Bytes* out)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // An error inside any later libpng call comes back here with a non-zero value, so the structs
    // are released in this branch as well as at the normal end.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, appendPng, flushPng);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_rows(png, info, rows);
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// The read position in a PNG held in memory. Each decode starts with a new one at 0, so that every
// run reads the whole stream.
struct PngInput
{
    const Bytes* data;
    std::size_t position;
};
void readPng(png_structp png, png_bytep out, png_size_t length)
{
    auto* input = static_cast<PngInput*>(png_get_io_ptr(png));
    // libpng expects exactly the length it asks for. png_error does not return but jumps to the
    // setjmp in decodeWithLibpng, so the copy below is never reached with too few bytes left.
    if (input->position + length > input->data->size()) {
        png_error(png, "cut off");
    }
    std::memcpy(out, input->data->data() + input->position, length);
    input->position += length;
}

// Plain libpng decode to RGB rows. Only trivially destructible locals (longjmp).
bool decodeWithLibpng(const Bytes* png, std::uint8_t* rgb, png_bytepp rows)
{
    png_structp ctx = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(ctx);
    PngInput input{png, 0};
    if (setjmp(png_jmpbuf(ctx))) {
        png_destroy_read_struct(&ctx, &info, nullptr);
        return false;
    }
    png_set_read_fn(ctx, &input, readPng);
    png_read_info(ctx, info);
    for (int y = 0; y < height; ++y) {
        // The row pointers are aimed into the caller's buffer, so libpng writes the picture there
        // directly, without padding between rows. This replaces whatever the caller's array
        // pointed at before.
        rows[y] = rgb + static_cast<std::size_t>(y) * width * 3;
    }
    png_read_image(ctx, rows);
    png_read_end(ctx, nullptr);
    png_destroy_read_struct(&ctx, &info, nullptr);
    return true;
}

int appendGif(GifFileType* gif, const GifByteType* data, int length)
{
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + length);
    return length;
}

// Reduces the picture to a fixed palette of 256 colours, with 3 bits of red, 3 of green and 2 of
// blue in each index, and compresses it line by line into memory through appendGif.
Bytes encodeGif(const Bytes& rgb)
{
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, appendGif, &error);
    ColorMapObject* map = GifMakeMapObject(256, nullptr);
    for (int i = 0; i < 256; ++i) {
        // Undoes the packing used for the pixels below: index 206 has red 6, green 3 and blue 2,
        // which gives the colour 216, 108, 170.
        map->Colors[i] = {static_cast<GifByteType>((i >> 5) * 36), static_cast<GifByteType>(((i >> 2) & 7) * 36),
                          static_cast<GifByteType>((i & 3) * 85)};
    }
    EGifPutScreenDesc(gif, width, height, 8, 0, map);
    EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr);
    std::vector<GifPixelType> line(width);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
            // Must match the bit layout of the colour map: red 200, green 100 and blue 150 become
            // 6, 3 and 2, packed as 192 + 12 + 2 = 206.
            line[x] = static_cast<GifPixelType>((p[0] >> 5) << 5 | (p[1] >> 5) << 2 | p[2] >> 6);
        }
        EGifPutLine(gif, line.data(), width);
    }
    GifFreeMapObject(map);
    // Closing writes the end of the GIF through appendGif, so the vector is complete only after
    // this call.
    EGifCloseFile(gif, &error);
    return out;
}

struct GifInput
{
    const Bytes* data;
    std::size_t position;
};
int readGif(GifFileType* gif, GifByteType* out, int length)
{
    auto* input = static_cast<GifInput*>(gif->UserData);
    // Near the end of the data fewer bytes than asked for are copied, and the smaller count tells
    // giflib so; readPng raises an error in that case instead.
    const std::size_t n = std::min(static_cast<std::size_t>(length), input->data->size() - input->position);
    std::memcpy(out, input->data->data() + input->position, n);
    input->position += n;
    return static_cast<int>(n);
}

// Runs the work several times and keeps the shortest time, which is the one least disturbed by
// other load on the machine. A failed decode ends the program, so a time never stands for a
// picture that was not decoded.
double bestSeconds(int runs, const std::function<bool()>& work)
{
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!work()) {
            std::fprintf(stderr, "decode failed\n");
            std::exit(1);
        }
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// Decodes from memory through the plug-in's export. Both returned blocks are freed within the
// call, so the measured time includes their release and repeated runs do not pile up pictures.
bool decodeWithPlugin(kw_spi_get_picture_fn getPicture, const Bytes& data)
{
    kw_spi_handle info = nullptr;
    kw_spi_handle bits = nullptr;
    const int result = getPicture(reinterpret_cast<const char*>(data.data()), static_cast<std::intptr_t>(data.size()),
                                  KW_SPI_SOURCE_MEMORY, &info, &bits, nullptr, 0);
    kw_spi_free(info);
    kw_spi_free(bits);
    return result == KW_SPI_SUCCESS;
}

kw_spi_get_picture_fn loadPlugin(const char* path)
{
    // The library stays loaded until the program ends, because the function pointer returned below
    // is valid only while it is.
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        std::exit(1);
    }
    return reinterpret_cast<kw_spi_get_picture_fn>(dlsym(library, KW_SPI_EXPORT_GET_PICTURE));
}

void report(const char* format, std::size_t bytes, double plugin, const char* names[], const double library[],
            int count)
{
    // The ratio is taken against the quickest of the first count entries, so count must be at
    // least 1. A plug-in at 120 ms against libraries at 150 and 100 ms prints 1.20.
    const double fastest = *std::min_element(library, library + count);
    std::printf("%s (%zu bytes):\n  plug-in        %8.1f ms\n", format, bytes, plugin * 1000);
    for (int i = 0; i < count; ++i) {
        std::printf("  %-14s %8.1f ms\n", names[i], library[i] * 1000);
    }
    std::printf("  plug-in / fastest library alone: %.2f\n", plugin / fastest);
}

} // namespace

int main(int argc, char** argv)
{
    // At least one run is made: an argument of 0, or one that is not a number, counts as 1, since
    // bestSeconds without a run would return its starting value of 1e9.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const Bytes rgb = makeRgb();
    std::vector<png_bytep> rows(height);
    for (int y = 0; y < height; ++y) {
        rows[y] = const_cast<png_bytep>(rgb.data()) + static_cast<std::size_t>(y) * width * 3;
    }
    // One buffer serves the library decoders that write RGB. Its pages are already touched by the
    // zero fill, so those decoders do not pay for new memory.
    Bytes out(rgb.size());

    // PNG
    Bytes png;
    // Must come before the libpng timing, which points the same rows at the output buffer; until
    // then they point at the source picture, which is only read.
    encodePng(rows.data(), &png);
    const auto pngPlugin = loadPlugin(KW_IFPNG_PATH);
    const double pngTimes[] = {
        bestSeconds(runs, [&] { return decodeWithLibpng(&png, out.data(), rows.data()); }),
        bestSeconds(runs,
                    [&] {
                        spng_ctx* ctx = spng_ctx_new(0);
                        spng_set_png_buffer(ctx, png.data(), png.size());
                        const int error = spng_decode_image(ctx, out.data(), out.size(), SPNG_FMT_RGB8, 0);
                        spng_ctx_free(ctx);
                        return error == 0;
                    }),
        // As a real caller would: into newly allocated memory, whose first touch costs page faults.
        bestSeconds(runs,
                    [&] {
                        spng_ctx* ctx = spng_ctx_new(0);
                        spng_set_png_buffer(ctx, png.data(), png.size());
                        void* target = std::malloc(out.size());
                        const int error = spng_decode_image(ctx, target, out.size(), SPNG_FMT_RGB8, 0);
                        std::free(target);
                        spng_ctx_free(ctx);
                        return error == 0;
                    }),
    };
    const char* pngNames[] = {"libpng", "libspng", "libspng, new output"};
    // The count of 2 leaves the third timing out of both the table and the fastest library; it is
    // compared on the separate line printed next.
    report("PNG 6000x4000 RGB", png.size(), bestSeconds(runs, [&] { return decodeWithPlugin(pngPlugin, png); }),
           pngNames, pngTimes, 2);
    std::printf("  plug-in / libspng into new memory: %.2f\n",
                bestSeconds(runs, [&] { return decodeWithPlugin(pngPlugin, png); }) / pngTimes[2]);

    // WebP
    std::uint8_t* encoded = nullptr;
    const std::size_t webpSize = WebPEncodeRGB(rgb.data(), width, height, width * 3, 80.0f, &encoded);
    // The encoder allocated its output itself, so it is copied into a vector and then given back
    // with WebPFree.
    const Bytes webp(encoded, encoded + webpSize);
    WebPFree(encoded);
    const auto webpPlugin = loadPlugin(KW_IFWEBP_PATH);
    const double webpTimes[] = {bestSeconds(runs, [&] {
        return WebPDecodeRGBInto(webp.data(), webp.size(), out.data(), out.size(), width * 3) != nullptr;
    })};
    const char* webpNames[] = {"libwebp"};
    report("WebP 6000x4000 lossy", webp.size(), bestSeconds(runs, [&] { return decodeWithPlugin(webpPlugin, webp); }),
           webpNames, webpTimes, 1);

    // GIF
    const Bytes gif = encodeGif(rgb);
    const auto gifPlugin = loadPlugin(KW_IFGIF_PATH);
    const double gifTimes[] = {bestSeconds(runs, [&] {
        // A new input for each run starts again at position 0. DGifSlurp leaves the pixels as
        // palette indices, so this time holds no conversion to RGB.
        GifInput input{&gif, 0};
        int error = 0;
        GifFileType* file = DGifOpen(&input, readGif, &error);
        const bool ok = file != nullptr && DGifSlurp(file) == GIF_OK;
        DGifCloseFile(file, &error);
        return ok;
    })};
    const char* gifNames[] = {"giflib"};
    report("GIF 6000x4000 256 colours", gif.size(), bestSeconds(runs, [&] { return decodeWithPlugin(gifPlugin, gif); }),
           gifNames, gifTimes, 1);
    return 0;
}
