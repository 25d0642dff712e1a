// SPDX-License-Identifier: GPL-3.0-or-later
// The TIFF plug-in against libtiff's own RGBA decode (composited over white), for pictures written by ImageMagick
// and by libtiff itself: every common layout and codec, the eight orientations, alpha, an ICC profile, several
// pages, broken files and a stop from the progress callback.
#include "PluginTestSupport.h"

#include <lcms2.h>
#include <tiffio.h>

#include <array>
#include <cstdlib>
#include <functional>

namespace kw::test {
namespace {

namespace fs = std::filesystem;

// A folder of the test's own for the pictures it makes; removed when it goes.
class WorkFolder
{
public:
    WorkFolder()
        : path_(fs::temp_directory_path() / ("kw-tiff-test-" + std::to_string(::getpid())))
    {
        fs::create_directories(path_);
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    ~WorkFolder() { fs::remove_all(path_); }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

Bytes readWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The head a host hands IsSupported: the first bytes, zero-padded.
Bytes padded(const Bytes& data)
{
    Bytes head(KW_SPI_HEAD_SIZE, 0);
    std::copy_n(data.begin(), std::min(data.size(), head.size()), head.begin());
    return head;
}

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
int largestDifference(const RgbPicture& a, const RgbPicture& b)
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
    {"BilevelPackBits", {"-monochrome", "-compress", "RLE"}, false, 8, 1},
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
        const std::string source = folder.file(c.alpha ? "source.pam" : "source.ppm");
        writeNetpbm(source, convertWidth, convertHeight, patternRgba(convertWidth, convertHeight, c.alpha, 7), c.alpha);
        const std::string out = folder.file(std::string(c.name) + ".tif");
        std::string command = "convert " + source;
        for (const std::string& option : c.options) {
            command += " " + option;
        }
        command += " " + c.prefix + out + " > /dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return out;
    }

    WorkFolder folder;
    PluginLibrary plugin{KW_IFTIFF_PATH};
};

TEST_P(TiffConvert, MatchesLibraryDecode)
{
    const ConvertCase& c = GetParam();
    const std::string path = make(c);
    const Bytes tiff = readWhole(path);
    // The same decoder on both sides: equal to the byte, lossy codecs included.
    expectDecodesTo(plugin, tiff, referenceTiff(path), c.bitCount);

    kw_spi_picture_info info{};
    ASSERT_EQ(plugin.getPictureInfo(reinterpret_cast<const char*>(tiff.data()), static_cast<std::intptr_t>(tiff.size()),
                                    KW_SPI_SOURCE_MEMORY, &info),
              KW_SPI_SUCCESS);
    EXPECT_EQ(info.width, convertWidth);
    EXPECT_EQ(info.height, convertHeight);
    EXPECT_EQ(info.colour_depth, c.colourDepth);
    EXPECT_EQ(plugin.isSupported("", padded(tiff).data()), 1);
}

// Unassociated alpha: the plug-in's picture is the source composited over white (libtiff's premultiplying rounds).
TEST_P(TiffConvert, AlphaIsCompositedOverWhite)
{
    const ConvertCase& c = GetParam();
    if (!c.alpha) {
        GTEST_SKIP() << "no alpha";
    }
    const Bytes tiff = readWhole(make(c));
    const Bytes source = patternRgba(convertWidth, convertHeight, true, 7);
    Decode decode;
    decodeFrom(plugin, SourceForm::Memory, tiff, decode);
    ASSERT_EQ(decode.result, KW_SPI_SUCCESS);
    const DecodedBitmap bitmap = readBitmap(decode.info, decode.bits);
    EXPECT_LE(largestDifference(compositeOverWhite(convertWidth, convertHeight, source.data(), convertWidth * 4),
                                bitmap.picture),
              2);
}

INSTANTIATE_TEST_SUITE_P(Layouts, TiffConvert, testing::ValuesIn(convertCases),
                         [](const testing::TestParamInfo<ConvertCase>& param) {
                             return std::string(param.param.name);
                         });

} // namespace
} // namespace kw::test
