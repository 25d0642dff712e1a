// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the plug-in benchmark's pictures: one photo-like WIDTH x HEIGHT picture as an 8-bit RGB PNG,
// a lossy WebP (quality 80) and a 256-colour GIF.
// Usage: kw_bench_make_pictures DIRECTORY WIDTH HEIGHT
#include <gif_lib.h>
#include <png.h>
#include <webp/encode.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Smooth gradients with a little noise and a coarse checker pattern.
Bytes MakeRgb(int width, int height)
{
    Bytes rgb(static_cast<std::size_t>(width) * height * 3);
    // A fixed start value, so the same size gives the same picture in every run.
    std::uint32_t noise = 12345;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // A linear congruential step that relies on unsigned arithmetic wrapping at 32 bits.
            // Its upper bits vary best, so the noise below is taken from there.
            noise = noise * 1664525u + 1013904223u;
            std::uint8_t* p = rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
            // Red rises from left to right and green from top to bottom. Each channel adds noise
            // from 0 to 7 out of its own three bits: 29 to 31 for red, 26 to 28 for green, 23 to
            // 25 for blue.
            p[0] = static_cast<std::uint8_t>(x * 255 / width + (noise >> 29));
            p[1] = static_cast<std::uint8_t>(y * 255 / height + ((noise >> 26) & 7));
            // Squares of 40 pixels alternate between 0 and 128: x = 50, y = 10 gives (1 + 0) & 1 =
            // 1, so 128.
            p[2] = static_cast<std::uint8_t>(((x / 40 + y / 40) & 1) * 128 + ((noise >> 23) & 7));
        }
    }
    return rgb;
}

bool WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool ok = std::fwrite(data, 1, size, file) == size;
    // fclose comes first in the condition, so the file is closed even after a short write. Its
    // result counts because buffered bytes may reach the disk only now.
    return std::fclose(file) == 0 && ok;
}

// Only trivially destructible locals: libpng leaves through longjmp.
bool WritePng(const char* path, png_bytepp rows, int width, int height)
{
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // An error in any libpng call below lands here, where the file is closed as well.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // libpng keeps just the pointers, so the rows must stay alive until png_write_png has
    // finished.
    png_set_rows(png, info, rows);
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0;
}

// Writes a single frame with a fixed palette instead of one fitted to the picture, so each pixel's
// index follows from its own colour alone.
bool WriteGif(const std::string& path, const Bytes& rgb, int width, int height)
{
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    if (gif == nullptr)
        return false;
    ColorMapObject* map = GifMakeMapObject(256, nullptr);
    // The index holds three bits of red, three of green and two of blue. The factors 36 and 85
    // spread them over 0 to 252 and 0 to 255.
    for (int i = 0; i < 256; ++i)
        map->Colors[i] = {static_cast<GifByteType>((i >> 5) * 36), static_cast<GifByteType>(((i >> 2) & 7) * 36),
                          static_cast<GifByteType>((i & 3) * 85)};
    // The palette is stored as the global one; the null in the image descriptor means the frame
    // has none of its own.
    bool ok = EGifPutScreenDesc(gif, width, height, 8, 0, map) == GIF_OK &&
              EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) == GIF_OK;
    std::vector<GifPixelType> line(static_cast<std::size_t>(width));
    for (int y = 0; ok && y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
            // Colour (200, 100, 50) gives 6 << 5 | 3 << 2 | 0 = 204, and palette entry 204 is
            // (216, 108, 0).
            line[static_cast<std::size_t>(x)] =
                static_cast<GifPixelType>((p[0] >> 5) << 5 | (p[1] >> 5) << 2 | p[2] >> 6);
        }
        ok = EGifPutLine(gif, line.data(), width) == GIF_OK;
    }
    GifFreeMapObject(map);
    // Closing comes first here too, so it also happens after a failed line; it writes the end of
    // the file and may itself fail.
    return EGifCloseFile(gif, &error) == GIF_OK && ok;
}

} // namespace

// Makes the pixels once and encodes them three times, so the formats all start from the same
// picture. Exits with 2 on wrong usage and 1 if a file can't be written.
int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fputs("usage: kw_bench_make_pictures DIRECTORY WIDTH HEIGHT\n", stderr);
        return 2;
    }
    const std::string directory = argv[1];
    const int width = std::atoi(argv[2]);
    const int height = std::atoi(argv[3]);
    // The size goes into the name: 6000 and 4000 give photo-6000x4000 with .png, .webp and .gif.
    const std::string stem = directory + "/photo-" + argv[2] + "x" + argv[3];
    const Bytes rgb = MakeRgb(width, height);
    std::vector<png_bytep> rows(static_cast<std::size_t>(height));
    // libpng's row type isn't const, hence the cast; writing leaves the pixels unchanged. The
    // pointers refer into rgb, which must not be resized from here on.
    for (int y = 0; y < height; ++y)
        rows[static_cast<std::size_t>(y)] = const_cast<png_bytep>(rgb.data()) + static_cast<std::size_t>(y) * width * 3;
    std::uint8_t* webp = nullptr;
    // The encoder allocates the output itself, so it is released with WebPFree rather than free.
    const std::size_t webpSize = WebPEncodeRGB(rgb.data(), width, height, width * 3, 80.0f, &webp);
    // The first failure skips the remaining files, but those already written stay in the
    // directory.
    const bool ok = WritePng((stem + ".png").c_str(), rows.data(), width, height) &&
                    WriteFile(stem + ".webp", webp, webpSize) && WriteGif(stem + ".gif", rgb, width, height);
    WebPFree(webp);
    if (!ok) {
        std::fprintf(stderr, "kw_bench_make_pictures: cannot write %s.*\n", stem.c_str());
        return 1;
    }
    return 0;
}
