// SPDX-License-Identifier: GPL-3.0-or-later
// The TIFF plug-in against libtiff's own RGBA decode (composited over white), for pictures written by ImageMagick
// and by libtiff itself: every common layout and codec, the eight orientations, alpha, an ICC profile kept, several
// pages, broken files and a stop from the progress callback. (Depths, floating point, CMYK, L*a*b* and the
// profiles' conversions: TiffSamplesTest.cpp.)
#include "DisplayP3.h"
#include "PluginTestSupport.h"

#include <lcms2.h>
#include <tiffio.h>

#include <array>
#include <cstdlib>
#include <functional>

namespace kw::test {
namespace {

bool haveConvert()
{
    return std::system("convert -version > /dev/null 2>&1") == 0;
}

// libtiff's messages about the broken files the tests make are not wanted in the test output.
void quietLibtiff()
{
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
}

// Premultiplied R, G, B, A (what libtiff's RGBA reader gives) composited over white.
RgbPicture premultipliedOverWhite(int width, int height, const std::uint32_t* raster)
{
    RgbPicture picture{width, height, Bytes(static_cast<std::size_t>(width) * height * 3)};
    for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; ++i) {
        const std::uint32_t p = raster[i];
        const unsigned white = 255u - TIFFGetA(p);
        const unsigned channels[3] = {TIFFGetR(p), TIFFGetG(p), TIFFGetB(p)};
        for (int c = 0; c < 3; ++c) {
            picture.rgb[i * 3 + c] = static_cast<std::uint8_t>(std::min(255u, channels[c] + white));
        }
    }
    return picture;
}

// libtiff's own decode of the first page, top row first, rows as stored (no orientation applied).
RgbPicture referenceTiff(const std::string& path)
{
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) {
        return {};
    }
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    std::vector<std::uint32_t> raster(static_cast<std::size_t>(width) * height);
    TIFFRGBAImage image{};
    char message[1024] = {};
    RgbPicture picture;
    if (TIFFRGBAImageBegin(&image, tif, 1, message) != 0) {
        image.orientation = ORIENTATION_TOPLEFT;
        image.req_orientation = ORIENTATION_TOPLEFT;
        if (TIFFRGBAImageGet(&image, raster.data(), width, height) != 0) {
            picture = premultipliedOverWhite(static_cast<int>(width), static_cast<int>(height), raster.data());
        }
        TIFFRGBAImageEnd(&image);
    }
    TIFFClose(tif);
    return picture;
}

// The largest difference of any channel, or 256 for pictures of different sizes.
int largestDifferenceOr256(const RgbPicture& a, const RgbPicture& b)
{
    if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size()) {
        return 256;
    }
    int largest = 0;
    for (std::size_t i = 0; i < a.rgb.size(); ++i) {
        largest = std::max(largest, std::abs(int{a.rgb[i]} - int{b.rgb[i]}));
    }
    return largest;
}

// Writes R, G, B(, A) pixels as a PPM or PAM file for ImageMagick.
void writeNetpbm(const std::string& path, int width, int height, const Bytes& rgba, bool alpha)
{
    std::ofstream out(path, std::ios::binary);
    if (alpha) {
        out << "P7\nWIDTH " << width << "\nHEIGHT " << height << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
        out.write(reinterpret_cast<const char*>(rgba.data()), static_cast<std::streamsize>(rgba.size()));
        return;
    }
    out << "P6\n" << width << " " << height << "\n255\n";
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        out.write(reinterpret_cast<const char*>(&rgba[i]), 3);
    }
}

// ---- pictures written by ImageMagick ------------------------------------------------------------------------

struct ConvertCase
{
    const char* name;
    std::vector<std::string> options;
    bool alpha = false;      // the source has alpha
    int bitCount = 24;       // of the plug-in's bitmap
    int colourDepth = 24;    // GetPictureInfo's
    std::string prefix = ""; // output format prefix, e.g. "TIFF64:" for BigTIFF
};

void PrintTo(const ConvertCase& c, std::ostream* out)
{
    *out << c.name;
}

const ConvertCase convertCases[] = {
    {"Uncompressed", {"-compress", "None"}},
    {"Lzw", {"-compress", "LZW"}},
    {"Deflate", {"-compress", "Zip"}},
    {"PackBits", {"-compress", "RLE"}},
    {"Tiles", {"-compress", "LZW", "-define", "tiff:tile-geometry=16x16"}},
    {"RowsPerStrip", {"-compress", "Zip", "-define", "tiff:rows-per-strip=3"}},
    {"Sixteen", {"-depth", "16", "-compress", "Zip"}, false, 24, 48},
    {"Palette", {"-colors", "40", "-type", "Palette", "-compress", "LZW"}, false, 8, 8},
    {"Grey", {"-type", "Grayscale", "-compress", "Zip"}, false, 8, 8},
    {"GreySixteen", {"-type", "Grayscale", "-depth", "16"}, false, 8, 16},
    {"MinIsWhite", {"-type", "Grayscale", "-define", "quantum:polarity=min-is-white"}, false, 8, 8},
    {"Bilevel", {"-monochrome", "-compress", "Group4"}, false, 8, 1},
    {"BilevelPackBits", {"-monochrome", "-depth", "1", "-compress", "RLE"}, false, 8, 1},
    {"Cmyk", {"-colorspace", "CMYK", "-compress", "LZW"}, false, 24, 32},
    {"JpegYcbcr", {"-compress", "JPEG", "-quality", "85"}},
    {"JpegGrey", {"-type", "Grayscale", "-compress", "JPEG"}, false, 8, 8},
    {"Alpha", {"-compress", "LZW"}, true, 24, 32},
    {"AlphaTiles", {"-compress", "Zip", "-define", "tiff:tile-geometry=16x16"}, true, 24, 32},
    {"AlphaSixteen", {"-depth", "16", "-compress", "Zip"}, true, 24, 64},
    {"BigTiff", {"-compress", "LZW"}, false, 24, 24, "TIFF64:"},
};

constexpr int convertWidth = 37;
constexpr int convertHeight = 19;

class TiffConvert : public testing::TestWithParam<ConvertCase>
{
protected:
    void SetUp() override
    {
        quietLibtiff();
        if (!haveConvert()) {
            GTEST_SKIP() << "ImageMagick's convert is not installed";
        }
        ASSERT_TRUE(plugin.loaded()) << plugin.error();
    }
    // The case's picture, written by convert from a pattern; its path.
    std::string make(const ConvertCase& c)
    {
        const std::string source = (folder / (c.alpha ? "source.pam" : "source.ppm")).string();
        writeNetpbm(source, convertWidth, convertHeight, patternRgba(convertWidth, convertHeight, c.alpha, 7), c.alpha);
        const std::string out = (folder / (std::string(c.name) + ".tif")).string();
        std::string command = "convert " + source;
        for (const std::string& option : c.options) {
            command += " " + option;
        }
        command += " " + c.prefix + out + " > /dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return out;
    }

    TempFolder folder;
    PluginLibrary plugin{KW_IFTIFF_PATH};
};

TEST_P(TiffConvert, MatchesLibraryDecode)
{
    const ConvertCase& c = GetParam();
    const std::string path = make(c);
    const Bytes tiff = ReadFile(path);
    // The same decoder on both sides: equal to the byte, lossy codecs included.
    expectDecodesTo(plugin, tiff, referenceTiff(path), c.bitCount);

    kw_spi_picture_info info{};
    ASSERT_EQ(plugin.getPictureInfo(reinterpret_cast<const char*>(tiff.data()), static_cast<std::intptr_t>(tiff.size()),
                                    KW_SPI_SOURCE_MEMORY, &info),
              KW_SPI_SUCCESS);
    EXPECT_EQ(info.width, convertWidth);
    EXPECT_EQ(info.height, convertHeight);
    EXPECT_EQ(info.colour_depth, c.colourDepth);
    EXPECT_EQ(plugin.isSupported("", headOf(tiff).data()), 1);
}

std::string convertName(const testing::TestParamInfo<ConvertCase>& param)
{
    return param.param.name;
}
INSTANTIATE_TEST_SUITE_P(Layouts, TiffConvert, testing::ValuesIn(convertCases), convertName);

// Unassociated alpha: the plug-in's picture is the source composited over white (libtiff premultiplies with
// rounding, hence the tolerance of 2).
class TiffAlpha : public TiffConvert
{
};

TEST_P(TiffAlpha, IsCompositedOverWhite)
{
    const Bytes tiff = ReadFile(make(GetParam()));
    const Bytes source = patternRgba(convertWidth, convertHeight, true, 7);
    Decode decode;
    decodeFrom(plugin, SourceForm::Memory, tiff, decode);
    ASSERT_EQ(decode.result, KW_SPI_SUCCESS);
    const DecodedBitmap bitmap = readBitmap(decode.info, decode.bits);
    EXPECT_LE(largestDifferenceOr256(compositeOverWhite(convertWidth, convertHeight, source.data(), convertWidth * 4),
                                     bitmap.picture),
              2);
}

const ConvertCase alphaCases[] = {
    {"Strips", {"-compress", "LZW"}, true},
    {"Tiles", {"-compress", "Zip", "-define", "tiff:tile-geometry=16x16"}, true},
};
INSTANTIATE_TEST_SUITE_P(Unassociated, TiffAlpha, testing::ValuesIn(alphaCases), convertName);

// ---- pictures written by libtiff ----------------------------------------------------------------------------

struct Page
{
    int width = 23;
    int height = 13;
    int samples = 3; // 1 grey, 3 RGB, 4 RGBA with associated alpha
    int orientation = 1;
    int rowsPerStrip = 4;
    unsigned seed = 1;
    Bytes icc;
};

// The page's pixels as written: grey from the pattern's red, associated alpha premultiplied.
Bytes pagePixels(const Page& page)
{
    const Bytes rgba = patternRgba(page.width, page.height, page.samples == 4, page.seed);
    Bytes pixels;
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        for (int c = 0; c < page.samples; ++c) {
            const unsigned a = page.samples == 4 ? rgba[i + 3] : 255u;
            pixels.push_back(c == 3 ? rgba[i + 3] : static_cast<std::uint8_t>((rgba[i + c] * a + 127) / 255));
        }
    }
    return pixels;
}

void writePage(TIFF* tif, const Page& page)
{
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, page.samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, page.samples == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, page.rowsPerStrip);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, page.orientation);
    if (page.samples == 4) {
        const std::uint16_t extra = EXTRASAMPLE_ASSOCALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    if (!page.icc.empty()) {
        TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(page.icc.size()), page.icc.data());
    }
    Bytes pixels = pagePixels(page);
    const std::size_t stride = static_cast<std::size_t>(page.width) * page.samples;
    for (int y = 0; y < page.height; ++y) {
        TIFFWriteScanline(tif, pixels.data() + y * stride, static_cast<std::uint32_t>(y), 0);
    }
    TIFFWriteDirectory(tif);
}

std::string writeTiff(const TempFolder& folder, const std::string& name, const std::vector<Page>& pages)
{
    const std::string path = (folder / (name + ".tif")).string();
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr) {
        return path;
    }
    for (const Page& page : pages) {
        writePage(tif, page);
    }
    TIFFClose(tif);
    return path;
}

// The stored picture turned or mirrored as an orientation says.
RgbPicture oriented(const RgbPicture& stored, int orientation)
{
    const int w = stored.width;
    const int h = stored.height;
    const bool swap = orientation >= 5;
    RgbPicture upright{swap ? h : w, swap ? w : h, Bytes(stored.rgb.size())};
    const std::array<std::function<std::pair<int, int>(int, int)>, 8> from = {
        [&](int x, int y) {
            return std::pair{x, y};
        },
        [&](int x, int y) {
            return std::pair{w - 1 - x, y};
        },
        [&](int x, int y) {
            return std::pair{w - 1 - x, h - 1 - y};
        },
        [&](int x, int y) {
            return std::pair{x, h - 1 - y};
        },
        [&](int x, int y) {
            return std::pair{y, x};
        },
        [&](int x, int y) {
            return std::pair{y, h - 1 - x};
        },
        [&](int x, int y) {
            return std::pair{w - 1 - y, h - 1 - x};
        },
        [&](int x, int y) {
            return std::pair{w - 1 - y, x};
        },
    };
    for (int y = 0; y < upright.height; ++y) {
        for (int x = 0; x < upright.width; ++x) {
            const auto [sx, sy] = from[static_cast<std::size_t>(orientation - 1)](x, y);
            std::copy_n(stored.rgb.begin() + (static_cast<std::ptrdiff_t>(sy) * w + sx) * 3, 3,
                        upright.rgb.begin() + (static_cast<std::ptrdiff_t>(y) * upright.width + x) * 3);
        }
    }
    return upright;
}

class TiffWritten : public testing::Test
{
protected:
    void SetUp() override
    {
        quietLibtiff();
        ASSERT_TRUE(plugin.loaded()) << plugin.error();
    }
    TempFolder folder;
    PluginLibrary plugin{KW_IFTIFF_PATH};
};

// Every orientation, for 24-bit and 8-bit bitmaps: the picture turned upright, and the upright size announced.
TEST_F(TiffWritten, OrientationsAreApplied)
{
    for (const int samples : {3, 1}) {
        for (int orientation = 1; orientation <= 8; ++orientation) {
            SCOPED_TRACE("samples " + std::to_string(samples) + " orientation " + std::to_string(orientation));
            const Page page{.samples = samples, .orientation = orientation};
            const std::string path = writeTiff(folder, "oriented", {page});
            const Bytes tiff = ReadFile(path);
            const RgbPicture expected = oriented(referenceTiff(path), orientation);
            expectDecodesTo(plugin, tiff, expected, samples == 1 ? 8 : 24);
            kw_spi_picture_info info{};
            ASSERT_EQ(plugin.getPictureInfo(path.c_str(), 0, KW_SPI_SOURCE_FILE, &info), KW_SPI_SUCCESS);
            EXPECT_EQ(info.width, expected.width);
            EXPECT_EQ(info.height, expected.height);
            EXPECT_EQ(info.colour_depth, samples * 8);
        }
    }
}

// Associated alpha: the premultiplied colours plus the white the alpha leaves.
TEST_F(TiffWritten, AssociatedAlphaIsCompositedOverWhite)
{
    const Page page{.samples = 4};
    const std::string path = writeTiff(folder, "associated", {page});
    expectDecodesTo(plugin, ReadFile(path), referenceTiff(path), 24);
    const Bytes source = patternRgba(page.width, page.height, true, page.seed);
    Decode decode;
    decodeFrom(plugin, SourceForm::Memory, ReadFile(path), decode);
    ASSERT_EQ(decode.result, KW_SPI_SUCCESS);
    EXPECT_LE(largestDifferenceOr256(compositeOverWhite(page.width, page.height, source.data(), page.width * 4),
                                     readBitmap(decode.info, decode.bits).picture),
              1);
}

// Of several pages the first is the picture.
TEST_F(TiffWritten, FirstPageOfSeveral)
{
    const std::string first = writeTiff(folder, "first", {Page{.seed = 3}});
    const std::string pages =
        writeTiff(folder, "pages", {Page{.seed = 3}, Page{.width = 40, .height = 30, .seed = 4}, Page{.seed = 5}});
    expectDecodesTo(plugin, ReadFile(pages), referenceTiff(first), 24);
}

// Large pictures in plain layouts, in many strips (decoded by more than one thread) and in one strip: the same pixels
// as libtiff's decode from every source form, the short last strip and the orientation included.
TEST_F(TiffWritten, LargePicturesMatchLibraryDecode)
{
    const Page pages[] = {
        {.width = 600, .height = 500, .samples = 3, .rowsPerStrip = 16},
        {.width = 600, .height = 500, .samples = 1, .rowsPerStrip = 16},
        {.width = 600, .height = 500, .samples = 3, .orientation = 6, .rowsPerStrip = 9},
        {.width = 600, .height = 500, .samples = 3, .rowsPerStrip = 500},
    };
    for (const Page& page : pages) {
        SCOPED_TRACE("samples " + std::to_string(page.samples) + " orientation " + std::to_string(page.orientation) +
                     " rows per strip " + std::to_string(page.rowsPerStrip));
        const std::string path = writeTiff(folder, "large", {page});
        expectDecodesTo(plugin, ReadFile(path), oriented(referenceTiff(path), page.orientation),
                        page.samples == 1 ? 8 : 24);
    }
}

// A batch decodes pictures of every kind at once: a large one in strips (decoded by two threads where a thread has
// the cores for them), grey, RGBA, one with a colour profile.
TEST_F(TiffWritten, PicturesDecodedAtOnceAreThoseDecodedAlone)
{
    std::vector<Bytes> pictures;
    for (const Page& page : {Page{.width = 600, .height = 500, .rowsPerStrip = 16}, Page{.samples = 1},
                             Page{.samples = 4, .orientation = 6}, Page{.icc = DisplayP3ProfileBytes()}}) {
        pictures.push_back(ReadFile(writeTiff(folder, "page" + std::to_string(pictures.size()), {page})));
    }
    expectSameBlocksDecodedAtOnce(KW_IFTIFF_PATH, pictures);
}

// A large picture whose second half of compressed data is damaged, in strips or one strip: refused from every source
// form (the threads' strips fail as the single thread's), without a crash.
TEST_F(TiffWritten, LargeDamagedPicturesAreRefused)
{
    for (const int rowsPerStrip : {16, 500}) {
        SCOPED_TRACE("rows per strip " + std::to_string(rowsPerStrip));
        const std::string path =
            writeTiff(folder, "large", {Page{.width = 600, .height = 500, .rowsPerStrip = rowsPerStrip}});
        Bytes damaged = ReadFile(path);
        // libtiff writes the directory after the pixels: the data before it is overwritten from its middle on.
        const std::size_t directory =
            damaged[4] | (damaged[5] << 8) | (damaged[6] << 16) | (std::size_t{damaged[7]} << 24);
        ASSERT_GT(directory, 10000u);
        ASSERT_LT(directory, damaged.size());
        std::fill(damaged.begin() + static_cast<std::ptrdiff_t>(directory / 2),
                  damaged.begin() + static_cast<std::ptrdiff_t>(directory), 0xFF);
        for (const SourceForm form : allSourceForms) {
            Decode decode;
            decodeFrom(plugin, form, damaged, decode);
            EXPECT_NE(decode.result, KW_SPI_SUCCESS) << nameOf(form);
            EXPECT_EQ(decode.bits, nullptr);
        }
    }
}

// A stop asked at a report ends the decode with nothing handed over: at any report of a tall picture, and at the
// first, the second and the last report of a large one in many strips (decoded by more than one thread, so that the
// reports between depend on the threads' pace).
TEST_F(TiffWritten, StopFromTheProgressCallback)
{
    struct Count
    {
        int reports = 0;
        int stopAt = 0;
        bool stopAtEnd = false;
    };
    const auto callback = [](int done, int total, std::intptr_t context) {
        auto* count = reinterpret_cast<Count*>(context);
        ++count->reports;
        return count->reports == count->stopAt || (count->stopAtEnd && done == total) ? 1 : 0;
    };
    const auto expectStopped = [&](const Bytes& tiff, Count count) {
        SCOPED_TRACE("stop at report " + std::to_string(count.stopAt) + (count.stopAtEnd ? " or the end" : ""));
        Decode decode;
        decodeFrom(plugin, SourceForm::FileAfterJunk, tiff, decode, callback, reinterpret_cast<std::intptr_t>(&count));
        EXPECT_EQ(decode.result, KW_SPI_ABORTED);
        EXPECT_EQ(decode.info, nullptr);
        EXPECT_EQ(decode.bits, nullptr);
    };
    const Bytes tall = ReadFile(writeTiff(folder, "tall", {Page{.width = 8, .height = 400, .rowsPerStrip = 7}}));
    Count all;
    Decode whole;
    decodeFrom(plugin, SourceForm::Memory, tall, whole, callback, reinterpret_cast<std::intptr_t>(&all));
    ASSERT_EQ(whole.result, KW_SPI_SUCCESS);
    ASSERT_GT(all.reports, 3);
    for (const int stopAt : {1, 2, all.reports - 1, all.reports}) {
        expectStopped(tall, Count{0, stopAt});
    }
    const Bytes large = ReadFile(writeTiff(folder, "large", {Page{.width = 600, .height = 500, .rowsPerStrip = 16}}));
    for (const Count count : {Count{0, 1}, Count{0, 2}, Count{0, 0, true}}) {
        expectStopped(large, count);
    }
}

// A Display P3 profile is handed over with the pixels as libtiff decodes them, in the strips of the direct path
// (RGB and grey) and through the RGBA reader (associated alpha).
TEST_F(TiffWritten, DisplayP3IsKeptWithThePixelsAsStored)
{
    const Bytes icc = DisplayP3ProfileBytes();
    for (const int samples : {3, 1, 4}) {
        SCOPED_TRACE("samples " + std::to_string(samples));
        const std::string path = writeTiff(folder, "p3", {Page{.samples = samples, .icc = icc}});
        expectDecodesNear(plugin, ReadFile(path), referenceTiff(path), 0, samples == 1 ? 8 : 24, &icc);
    }
}

// Cut or damaged files are refused, from every source form, and never crash.
TEST_F(TiffWritten, BrokenFilesAreRefused)
{
    const std::string path = writeTiff(folder, "whole", {Page{.width = 64, .height = 48, .rowsPerStrip = 48}});
    const Bytes whole = ReadFile(path);
    ASSERT_GT(whole.size(), 200u);
    std::vector<std::pair<std::string, Bytes>> broken;
    for (const std::size_t keep : {std::size_t{8}, std::size_t{30}, whole.size() / 2, whole.size() - 40}) {
        broken.emplace_back("cut at " + std::to_string(keep), Bytes(whole.begin(), whole.begin() + keep));
    }
    Bytes farDirectory = whole; // the first directory beyond the end
    farDirectory[4] = farDirectory[5] = farDirectory[6] = 0x7F;
    broken.emplace_back("directory beyond the end", farDirectory);
    Bytes noDirectory = whole;
    std::fill(noDirectory.begin() + 4, noDirectory.begin() + 8, 0);
    broken.emplace_back("no directory", noDirectory);
    for (const auto& [what, data] : broken) {
        SCOPED_TRACE(what);
        for (const SourceForm form : allSourceForms) {
            Decode decode;
            decodeFrom(plugin, form, data, decode);
            EXPECT_NE(decode.result, KW_SPI_SUCCESS) << nameOf(form);
            EXPECT_EQ(decode.bits, nullptr);
        }
        kw_spi_picture_info info{};
        EXPECT_NE(plugin.getPictureInfo(reinterpret_cast<const char*>(data.data()),
                                        static_cast<std::intptr_t>(data.size()), KW_SPI_SOURCE_MEMORY, &info),
                  KW_SPI_SUCCESS);
    }
}

// A tiny little-endian TIFF that declares a width x height RGB picture in one uncompressed strip of 8 bytes.
Bytes tiffDeclaring(std::uint32_t width, std::uint32_t height, std::uint16_t orientation)
{
    Bytes out = {'I', 'I', 42, 0, 8, 0, 0, 0};
    const auto put = [&out](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    };
    const std::pair<std::uint16_t, std::uint32_t> tags[] = {
        {256, width}, {257, height},      {258, 8}, {259, 1},      {262, 2},
        {273, 200},   {274, orientation}, {277, 3}, {278, height}, {279, 8},
    };
    put(std::size(tags), 2);
    for (const auto& [tag, value] : tags) {
        put(tag, 2);
        put(4, 2); // LONG
        put(1, 4);
        put(value, 4);
    }
    put(0, 4);
    out.resize(208, 0x55);
    return out;
}

// A declared size beyond any bitmap is announced as it is (upright), for the host's memory check, and refused by
// GetPicture without a crash.
TEST_F(TiffWritten, HugeDeclaredSizeIsAnnouncedAndRefused)
{
    constexpr std::uint32_t huge = 0x7FFFFFFF;
    for (const std::uint16_t orientation : {1, 6}) {
        const Bytes tiff = tiffDeclaring(huge, 1000, orientation);
        kw_spi_picture_info info{};
        ASSERT_EQ(plugin.getPictureInfo(reinterpret_cast<const char*>(tiff.data()),
                                        static_cast<std::intptr_t>(tiff.size()), KW_SPI_SOURCE_MEMORY, &info),
                  KW_SPI_SUCCESS);
        EXPECT_EQ(info.width, orientation == 6 ? 1000 : 0x7FFFFFFF);
        EXPECT_EQ(info.height, orientation == 6 ? 0x7FFFFFFF : 1000);
    }
    const Bytes squared = tiffDeclaring(huge, huge, 1);
    for (const SourceForm form : allSourceForms) {
        Decode decode;
        decodeFrom(plugin, form, squared, decode);
        EXPECT_NE(decode.result, KW_SPI_SUCCESS) << nameOf(form);
    }
}

// The signatures of classic and BigTIFF files, in both byte orders, and nothing else.
TEST(TiffSignature, IsSupportedFromTheHead)
{
    PluginLibrary plugin{KW_IFTIFF_PATH};
    ASSERT_TRUE(plugin.loaded()) << plugin.error();
    const std::pair<Bytes, int> heads[] = {
        {{'I', 'I', 42, 0}, 1}, {{'M', 'M', 0, 42}, 1}, {{'I', 'I', 43, 0}, 1}, {{'M', 'M', 0, 43}, 1},
        {{'I', 'I', 0, 42}, 0}, {{'M', 'M', 42, 0}, 0}, {{'I', 'M', 42, 0}, 0}, {{0x89, 'P', 'N', 'G'}, 0},
    };
    for (const auto& [head, supported] : heads) {
        EXPECT_EQ(plugin.isSupported("", headOf(head).data()), supported) << int{head[2]};
    }
    // One entry per extension: a host matches a file by an entry's last pattern.
    EXPECT_EQ(plugin.info(2).second, "*.tif");
    EXPECT_EQ(plugin.info(3).second, "TIFF pictures");
    EXPECT_EQ(plugin.info(4).second, "*.tiff");
    EXPECT_EQ(plugin.info(5).second, "TIFF pictures");
    EXPECT_EQ(plugin.info(6).first, 0);
}

} // namespace
} // namespace kw::test
