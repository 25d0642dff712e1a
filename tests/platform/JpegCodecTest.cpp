// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/JpegCodec.h"

#include "support/BmpBuilder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>

#include <jpeglib.h>

namespace kw {
namespace {

// A smooth colour picture with some detail, w x h.
TABitmap Picture(int w, int h)
{
    TABitmap image(w, h);
    // Red rises from 0 to 255 across x and green down y, while blue is (x ^ y) & 0x3F, a fine
    // pattern of 0 to 63. With w = 37 the last column gives 36 * 255 / 36 = 255. The max with 1
    // keeps a side of one pixel from dividing by zero.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.SetPixel(x, y,
                           static_cast<std::uint32_t>((x * 255 / std::max(w - 1, 1)) << 16 |
                                                      (y * 255 / std::max(h - 1, 1)) << 8 | ((x ^ y) & 0x3F)));
    return image;
}

// Collects the whole JPEG in memory. A failure is recorded with EXPECT, since ASSERT cannot be
// used in a function that returns a value, so the caller still gets whatever bytes arrived.
std::vector<std::uint8_t> Encode(const TABitmap& picture, int quality)
{
    std::vector<std::uint8_t> bytes;
    // Fills rows y0 up to but not including y1. The target starts at row y0, so with y0 = 16 row
    // 18 goes to rows + 2 * stride, the stride counting pixels rather than bytes.
    auto producer = [&](int y0, int y1, std::uint32_t* rows, std::ptrdiff_t stride) {
        for (int y = y0; y < y1; ++y)
            std::copy(picture.ScanLine(y), picture.ScanLine(y) + picture.Width(), rows + (y - y0) * stride);
    };
    // Appends, so the output is complete however many pieces it comes in.
    auto consumer = [&](const std::uint8_t* data, std::size_t size, std::string*) {
        bytes.insert(bytes.end(), data, data + size);
        return true;
    };
    std::string error;
    JpegWriteOptions options;
    options.quality = quality;
    EXPECT_TRUE(EncodeJpeg(picture.Width(), picture.Height(), producer, consumer, options, &error)) << error;
    return bytes;
}

// A one-component JPEG with a smooth ramp of all 256 levels, written with libjpeg directly.
std::vector<std::uint8_t> GreyJpeg(int w, int h)
{
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    // The standard handler ends the process on a fatal libjpeg error. It has to be in place before
    // jpeg_create_compress, which can already report one.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Starting from a null buffer and size 0 makes libjpeg allocate the output itself. Both
    // variables are final only after jpeg_finish_compress.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(w);
    info.image_height = static_cast<JDIMENSION>(h);
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    // The defaults depend on in_color_space, so that is set first. The quality follows, because
    // the defaults would overwrite its tables.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(static_cast<std::size_t>(w));
    for (int y = 0; y < h; ++y) {
        // The ramp runs diagonally from 0 at the top left to 255 at the bottom right: for 256 x 64
        // the last pixel is 318 * 255 / 318. It needs w + h above 2.
        for (int x = 0; x < w; ++x)
            row[static_cast<std::size_t>(x)] = static_cast<JSAMPLE>((x + y) * 255 / (w + h - 2));
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    std::vector<std::uint8_t> bytes(buffer, buffer + size);
    // jpeg_destroy_compress does not release the output buffer, so it is freed here, after the
    // copy.
    std::free(buffer);
    jpeg_destroy_compress(&info);
    return bytes;
}

TEST(JpegCodec, RoundTripKeepsSizeAndColours)
{
    const TABitmap picture = Picture(37, 23); // not a multiple of the 8 x 8 blocks
    const auto bytes = Encode(picture, 95);
    TABitmap decoded;
    std::string error;
    ASSERT_TRUE(DecodeJpeg(bytes.data(), bytes.size(), decoded, &error)) << error;
    ASSERT_EQ(decoded.Width(), 37);
    ASSERT_EQ(decoded.Height(), 23);
    // Sums the absolute differences of blue, green and red. The limit applies to the mean over 37
    // * 23 * 3 = 2553 samples, so single pixels may stray further than 6 levels.
    double difference = 0;
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x)
            for (int shift : {0, 8, 16})
                difference += std::abs(static_cast<int>((decoded.Pixel(x, y) >> shift) & 0xFF) -
                                       static_cast<int>((picture.Pixel(x, y) >> shift) & 0xFF));
    EXPECT_LT(difference / (37 * 23 * 3), 6.0);
}

TEST(JpegCodec, QualityChangesTheCompression)
{
    const TABitmap picture = Picture(64, 64);
    EXPECT_LT(Encode(picture, 10).size(), Encode(picture, 100).size());
    // Out-of-range qualities are kept inside 1..100 rather than failing.
    EXPECT_EQ(Encode(picture, 0), Encode(picture, 1));
    EXPECT_EQ(Encode(picture, 500), Encode(picture, 100));
}

TEST(JpegCodec, WritesBaselineNotProgressive)
{
    const auto bytes = Encode(Picture(16, 16), 75);
    bool baseline = false, progressive = false;
    // Looks for the frame markers FF C0 (baseline) and FF C2 (progressive). In the compressed scan
    // data an FF byte is followed by a stuffed 00 or a restart marker, so neither pair turns up
    // there by chance.
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
        baseline |= bytes[i] == 0xFF && bytes[i + 1] == 0xC0;
        progressive |= bytes[i] == 0xFF && bytes[i + 1] == 0xC2;
    }
    EXPECT_TRUE(baseline);
    EXPECT_FALSE(progressive);
}

TEST(JpegCodec, GreyscaleArrivesWithAtMost236Greys)
{
    const auto bytes = GreyJpeg(256, 64);
    TABitmap decoded;
    std::string error;
    ASSERT_TRUE(DecodeJpeg(bytes.data(), bytes.size(), decoded, &error)) << error;
    std::set<std::uint32_t> colours;
    // The top byte is masked off, then blue is compared with green and red: a grey pixel has all
    // three equal. The set counts the distinct greys, and the lower bound of 100 catches a ramp
    // that collapsed to a few levels.
    for (std::size_t i = 0; i < decoded.PixelCount(); ++i) {
        const std::uint32_t p = decoded.Bits()[i] & 0xFFFFFF;
        EXPECT_EQ(p & 0xFF, (p >> 8) & 0xFF);
        EXPECT_EQ(p & 0xFF, (p >> 16) & 0xFF);
        colours.insert(p);
    }
    EXPECT_LE(colours.size(), 236u);
    EXPECT_GT(colours.size(), 100u);
}

TEST(JpegCodec, BadDataFailsWithAMessageAndLeavesTheTargetAlone)
{
    const auto good = Encode(Picture(40, 40), 90);
    const std::vector<std::uint8_t> cases[] = {
        {},                                                                // nothing
        {good.begin(), good.begin() + 2},                                  // just the start marker
        {good.begin(), good.begin() + static_cast<long>(good.size() / 2)}, // truncated
        std::vector<std::uint8_t>(300, 0xAB),                              // garbage
        test::BuildBmp({.pixels = {1, 2, 3, 4}}),                          // a bitmap, not a JPEG
    };
    for (const auto& bytes : cases) {
        // A fresh target with a known size and one marked pixel, so that resizing or overwriting
        // it on failure would show.
        TABitmap target(3, 3);
        target.SetPixel(0, 0, 0x123456);
        std::string error;
        EXPECT_FALSE(DecodeJpeg(bytes.data(), bytes.size(), target, &error)) << bytes.size();
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(target.Width(), 3);
        EXPECT_EQ(target.Pixel(0, 0), 0x123456u);
    }
}

TEST(JpegCodec, AFailingWriteEndsTheCompressionWithItsMessage)
{
    const TABitmap picture = Picture(300, 300);
    auto producer = [&](int y0, int y1, std::uint32_t* rows, std::ptrdiff_t stride) {
        for (int y = y0; y < y1; ++y)
            std::copy(picture.ScanLine(y), picture.ScanLine(y) + 300, rows + (y - y0) * stride);
    };
    // Refuses the very first piece. The text set here has to reach the caller of EncodeJpeg
    // unchanged.
    auto consumer = [](const std::uint8_t*, std::size_t, std::string* message) {
        *message = "No space left on device";
        return false;
    };
    std::string error;
    EXPECT_FALSE(EncodeJpeg(300, 300, producer, consumer, {}, &error));
    EXPECT_EQ(error, "No space left on device");
    // A picture needs at least one column, and 70000 does not fit the 16-bit size fields of a JPEG
    // frame header.
    EXPECT_FALSE(EncodeJpeg(0, 10, producer, consumer, {}, &error));
    EXPECT_FALSE(EncodeJpeg(70000, 10, producer, consumer, {}, &error));
}

// The decoder gives exactly what libjpeg's own tool gives with the floating-point DCT.
TEST(JpegCodec, DecodesLikeTheReferenceTool)
{
    if (std::system("command -v djpeg >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "djpeg is not installed";
    // The process id keeps test runs going on at the same time out of each other's files.
    const auto dir = std::filesystem::temp_directory_path() / ("kw-jpeg-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string jpeg = (dir / "in.jpg").string(), ppm = (dir / "out.ppm").string();
    test::WriteFile(jpeg, Encode(Picture(61, 45), 80));
    ASSERT_EQ(std::system(("djpeg -dct float -outfile " + ppm + " " + jpeg).c_str()), 0);
    const auto reference = test::ReadFile(ppm);
    TABitmap decoded;
    std::string error;
    ASSERT_TRUE(ReadJpegFile(jpeg, decoded, &error)) << error;
    // The header is 13 bytes, followed by three bytes per pixel without padding, so the file must
    // be 13 + 8235 = 8248 bytes long.
    const std::string header = "P6\n61 45\n255\n";
    ASSERT_EQ(reference.size(), header.size() + 61 * 45 * 3);
    for (int i = 0; i < 61 * 45; ++i) {
        const std::uint8_t* rgb = reference.data() + header.size() + 3 * i;
        // Packs the file's R, G, B bytes as 0xRRGGBB to match the bitmap. Pixel i is compared in
        // both, which relies on Bits() running from the top row down without gaps.
        ASSERT_EQ(decoded.Bits()[i] & 0xFFFFFF, static_cast<std::uint32_t>(rgb[0] << 16 | rgb[1] << 8 | rgb[2])) << i;
    }
    std::filesystem::remove_all(dir);
}

TEST(JpegCodec, MissingFileAndDirectoryFail)
{
    TABitmap target;
    std::string error;
    EXPECT_FALSE(ReadJpegFile("/nonexistent/x.jpg", target, &error));
    EXPECT_FALSE(error.empty());
    // The path exists here, but a directory holds no picture data to read.
    EXPECT_FALSE(ReadJpegFile(std::filesystem::temp_directory_path().string(), target, &error));
}

} // namespace
} // namespace kw
