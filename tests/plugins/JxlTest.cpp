// SPDX-License-Identifier: GPL-3.0-or-later
// The JPEG XL plug-in against libjxl's own decode: pictures written by cjxl from PNGs the test makes (lossy,
// lossless, alpha, 16-bit, grey, a Display P3 profile) and by libjxl's encoder (orientations, an animation).
#include "DisplayP3.h"
#include "PluginTestSupport.h"
#include "ProfileChecks.h"
#include "ToneMapReference.h"
#include "support/ProcessMemory.h"

#include <jxl/decode.h>
#include <jxl/encode.h>
#include <lcms2.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kw::test {
namespace {

namespace fs = std::filesystem;

// ---- Making pictures -------------------------------------------------------------------------------------------

// A PNG of `channels` (1 grey, 2 grey + alpha, 3 RGB, 4 RGBA) samples of `bitDepth` (8 or 16) bits, samples given
// as 16-bit values (only the low 8 bits used at depth 8), with an optional ICC profile.
struct PngPicture
{
    int width = 0;
    int height = 0;
    int channels = 3;
    int bitDepth = 8;
    std::vector<std::uint16_t> samples;
    Bytes icc;
};

void writePng(const fs::path& path, const PngPicture& picture)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    static constexpr int types[5] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                     PNG_COLOR_TYPE_RGBA};
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width), static_cast<png_uint_32>(picture.height),
                 picture.bitDepth, types[picture.channels], PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!picture.icc.empty()) {
        png_set_iCCP(png, info, "profile", 0, picture.icc.data(), static_cast<png_uint_32>(picture.icc.size()));
    }
    png_write_info(png, info);
    const std::size_t perRow = static_cast<std::size_t>(picture.width) * picture.channels;
    Bytes row(perRow * (picture.bitDepth / 8));
    for (int y = 0; y < picture.height; ++y) {
        for (std::size_t i = 0; i < perRow; ++i) {
            const std::uint16_t v = picture.samples[y * perRow + i];
            if (picture.bitDepth == 16) {
                row[i * 2] = static_cast<std::uint8_t>(v >> 8);
                row[i * 2 + 1] = static_cast<std::uint8_t>(v);
            } else {
                row[i] = static_cast<std::uint8_t>(v);
            }
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

// Smooth gradients with a few sharp edges, every channel different; alpha from fully clear to opaque.
PngPicture patternPicture(int width, int height, int channels, int bitDepth)
{
    PngPicture picture{width, height, channels, bitDepth, {}, {}};
    const int top = bitDepth == 16 ? 65535 : 255;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c) {
                const int edge = (x / 8 + y / 8) % 2 == 0 ? 0 : top / 5;
                int v = ((x * (c + 1) * 7 + y * (3 - c % 3) * 5) * top / (width * 8 + height * 15) + edge) % (top + 1);
                if (c == 3 || (channels == 2 && c == 1)) {
                    v = x * top / std::max(width - 1, 1);
                }
                picture.samples.push_back(static_cast<std::uint16_t>(v));
            }
        }
    }
    return picture;
}

// The picture's samples reduced to 8 bits with rounding, grey spread to R, G, B and alpha composited over white.
RgbPicture reducedSource(const PngPicture& picture)
{
    RgbPicture out{picture.width, picture.height, {}};
    const unsigned top = picture.bitDepth == 16 ? 65535u : 255u;
    const auto reduce = [&](unsigned v) { return (v * 255u + top / 2) / top; };
    const bool grey = picture.channels <= 2;
    const bool alpha = picture.channels % 2 == 0;
    for (std::size_t at = 0; at < picture.samples.size(); at += static_cast<std::size_t>(picture.channels)) {
        const unsigned a = alpha ? reduce(picture.samples[at + picture.channels - 1]) : 255u;
        for (int c = 0; c < 3; ++c) {
            out.rgb.push_back(overWhite(reduce(picture.samples[at + (grey ? 0 : c)]), a));
        }
    }
    return out;
}

// cjxl's output for `picture` with its distance (0: lossless).
Bytes cjxl(const PngPicture& picture, const char* distance)
{
    const TempFolder folder;
    writePng(folder / "in.png", picture);
    const std::string command = "cjxl --quiet -d " + std::string(distance) + " '" + (folder / "in.png").string() +
                                "' '" + (folder / "out.jxl").string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return ReadFile(folder / "out.jxl");
}

// libjxl's encoder, lossless: 8-bit RGB frames of width x height (several make an animation) with the orientation
// in the header, on a canvas of their size or of `canvasSide` x `canvasSide` pixels.
Bytes encodeWithLibrary(int width, int height, const std::vector<Bytes>& frames, JxlOrientation orientation,
                        std::uint32_t canvasSide = 0)
{
    JxlEncoder* encoder = JxlEncoderCreate(nullptr);
    JxlBasicInfo basic;
    JxlEncoderInitBasicInfo(&basic);
    basic.xsize = canvasSide != 0 ? canvasSide : static_cast<std::uint32_t>(width);
    basic.ysize = canvasSide != 0 ? canvasSide : static_cast<std::uint32_t>(height);
    basic.bits_per_sample = 8;
    basic.uses_original_profile = JXL_TRUE;
    basic.orientation = orientation;
    if (frames.size() > 1) {
        basic.have_animation = JXL_TRUE;
        basic.animation.tps_numerator = 10;
        basic.animation.tps_denominator = 1;
    }
    EXPECT_EQ(JxlEncoderSetBasicInfo(encoder, &basic), JXL_ENC_SUCCESS);
    JxlColorEncoding srgb;
    JxlColorEncodingSetToSRGB(&srgb, JXL_FALSE);
    EXPECT_EQ(JxlEncoderSetColorEncoding(encoder, &srgb), JXL_ENC_SUCCESS);
    JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(encoder, nullptr);
    EXPECT_EQ(JxlEncoderSetFrameLossless(settings, JXL_TRUE), JXL_ENC_SUCCESS);
    const JxlPixelFormat format = {3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    for (const Bytes& frame : frames) {
        JxlFrameHeader header;
        JxlEncoderInitFrameHeader(&header);
        header.duration = 1;
        if (canvasSide != 0) {
            header.layer_info.have_crop = JXL_TRUE;
            header.layer_info.xsize = static_cast<std::uint32_t>(width);
            header.layer_info.ysize = static_cast<std::uint32_t>(height);
        }
        EXPECT_EQ(JxlEncoderSetFrameHeader(settings, &header), JXL_ENC_SUCCESS);
        EXPECT_EQ(JxlEncoderAddImageFrame(settings, &format, frame.data(), frame.size()), JXL_ENC_SUCCESS);
    }
    JxlEncoderCloseInput(encoder);
    Bytes out(4096);
    std::size_t used = 0;
    JxlEncoderStatus status = JXL_ENC_NEED_MORE_OUTPUT;
    while (status == JXL_ENC_NEED_MORE_OUTPUT) {
        std::uint8_t* next = out.data() + used;
        std::size_t left = out.size() - used;
        status = JxlEncoderProcessOutput(encoder, &next, &left);
        used = out.size() - left;
        out.resize(out.size() * 2);
    }
    EXPECT_EQ(status, JXL_ENC_SUCCESS);
    out.resize(used);
    JxlEncoderDestroy(encoder);
    return out;
}

// libjxl's own decode of the first frame as 8-bit RGBA, composited over white (turned upright by the library).
RgbPicture referenceJxl(const Bytes& jxl)
{
    JxlDecoder* decoder = JxlDecoderCreate(nullptr);
    JxlDecoderSubscribeEvents(decoder, JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE);
    JxlDecoderSetInput(decoder, jxl.data(), jxl.size());
    JxlDecoderCloseInput(decoder);
    const JxlPixelFormat format = {4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    JxlBasicInfo basic = {};
    Bytes rgba;
    RgbPicture picture;
    for (;;) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(decoder);
        if (status == JXL_DEC_BASIC_INFO) {
            JxlDecoderGetBasicInfo(decoder, &basic);
        } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            std::size_t size = 0;
            JxlDecoderImageOutBufferSize(decoder, &format, &size);
            rgba.resize(size);
            JxlDecoderSetImageOutBuffer(decoder, &format, rgba.data(), size);
        } else if (status == JXL_DEC_FULL_IMAGE) {
            const bool swapped = basic.orientation >= JXL_ORIENT_TRANSPOSE;
            const int width = static_cast<int>(swapped ? basic.ysize : basic.xsize);
            const int height = static_cast<int>(swapped ? basic.xsize : basic.ysize);
            picture = compositeOverWhite(width, height, rgba.data(), static_cast<std::size_t>(width) * 4);
            break;
        } else {
            ADD_FAILURE() << "libjxl's decode failed: " << status;
            break;
        }
    }
    JxlDecoderDestroy(decoder);
    return picture;
}

// The average difference of a channel between two pictures of the same size; -1 when the sizes differ.
double averageDifference(const RgbPicture& a, const RgbPicture& b)
{
    if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size() || a.rgb.empty()) {
        return -1;
    }
    double sum = 0;
    for (std::size_t i = 0; i < a.rgb.size(); ++i) {
        sum += std::abs(int{a.rgb[i]} - int{b.rgb[i]});
    }
    return sum / static_cast<double>(a.rgb.size());
}

// How close a bitmap must come to the source picture: the largest difference of a channel for lossless pictures,
// the average for lossy ones (whose largest errors sit at sharp edges).
struct Closeness
{
    bool lossy = false;
    double tolerance = 0;
};

void expectClose(const RgbPicture& expected, const RgbPicture& actual, const Closeness& closeness)
{
    const double difference = closeness.lossy ? averageDifference(expected, actual)
                                              : static_cast<double>(largestDifference(expected, actual));
    EXPECT_GE(difference, 0) << "sizes differ";
    EXPECT_LE(difference, closeness.tolerance) << (closeness.lossy ? "on average" : "at most");
}

// Decodes from every source form; the bitmap must be `expected` within `tolerance` per channel and GetPictureInfo
// must announce its size and `colourDepth`.
void expectDecodesWithin(const PluginLibrary& plugin, const Bytes& data, const RgbPicture& expected, int tolerance,
                         int bitCount, int colourDepth)
{
    ASSERT_NO_FATAL_FAILURE(expectDecodesNear(plugin, data, expected, tolerance, bitCount));
    kw_spi_picture_info info = {};
    ASSERT_EQ(plugin.getPictureInfo(reinterpret_cast<const char*>(data.data()), static_cast<std::intptr_t>(data.size()),
                                    KW_SPI_SOURCE_MEMORY, &info),
              KW_SPI_SUCCESS);
    EXPECT_EQ(info.width, expected.width);
    EXPECT_EQ(info.height, expected.height);
    EXPECT_EQ(info.colour_depth, colourDepth);
    const TempFile file(data, junkLength);
    kw_spi_picture_info fromFile = {};
    ASSERT_EQ(plugin.getPictureInfo(file.path().c_str(), junkLength, KW_SPI_SOURCE_FILE, &fromFile), KW_SPI_SUCCESS);
    EXPECT_EQ(fromFile.width, info.width);
    EXPECT_EQ(fromFile.height, info.height);
    EXPECT_EQ(fromFile.colour_depth, info.colour_depth);
}

class JxlPlugin : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(plugin.loaded()) << plugin.error();
        if (FindInPath("cjxl").empty()) {
            GTEST_SKIP() << "cjxl (libjxl-tools) is not installed";
        }
    }
    PluginLibrary plugin{KW_IFJXL_PATH};
};

// ---- Pictures from cjxl ----------------------------------------------------------------------------------------

struct CjxlCase
{
    const char* name;
    int channels;
    int bitDepth;
    const char* distance;
    int bitCount;
    int colourDepth;
    // How close to the source's own samples (reduced to 8 bits, over white): lossless pictures differ by no more
    // than the rounding of 16-bit samples, lossy ones by a few levels on average (the pattern's sharp edges cost
    // most; a decode in the wrong colour space or transfer curve is off by far more).
    Closeness source;
};

void PrintTo(const CjxlCase& c, std::ostream* out)
{
    *out << c.name;
}

const CjxlCase cjxlCases[] = {
    {"Lossy", 3, 8, "1", 24, 24, {true, 8}},
    {"Lossless", 3, 8, "0", 24, 24, {false, 0}},
    {"LossyAlpha", 4, 8, "1", 24, 32, {true, 8}},
    {"LosslessAlpha", 4, 8, "0", 24, 32, {false, 1}},
    {"Lossless16Bit", 3, 16, "0", 24, 48, {false, 1}},
    {"Lossy16Bit", 3, 16, "1", 24, 48, {true, 8}},
    {"LosslessAlpha16Bit", 4, 16, "0", 24, 64, {false, 1}},
    {"LossyGrey", 1, 8, "1", 8, 8, {true, 8}},
    {"LosslessGrey", 1, 8, "0", 8, 8, {false, 0}},
    {"LosslessGreyAlpha", 2, 8, "0", 24, 16, {false, 1}},
};

class JxlFromCjxl : public JxlPlugin, public testing::WithParamInterface<CjxlCase>
{
};

// The plug-in's bitmap equals libjxl's own 8-bit decode (the same library does both: no tolerance), and is close
// to the picture cjxl was given.
TEST_P(JxlFromCjxl, MatchesLibraryDecode)
{
    const CjxlCase& c = GetParam();
    const PngPicture picture = patternPicture(45, 27, c.channels, c.bitDepth);
    const Bytes jxl = cjxl(picture, c.distance);
    expectDecodesWithin(plugin, jxl, referenceJxl(jxl), 0, c.bitCount, c.colourDepth);
    Decode decode;
    decodeFrom(plugin, SourceForm::Memory, jxl, decode);
    ASSERT_EQ(decode.result, KW_SPI_SUCCESS);
    expectClose(reducedSource(picture), readBitmap(decode.info, decode.bits).picture, c.source);
}

INSTANTIATE_TEST_SUITE_P(Kinds, JxlFromCjxl, testing::ValuesIn(cjxlCases),
                         [](const testing::TestParamInfo<CjxlCase>& param) { return std::string(param.param.name); });

// A picture tagged Display P3 comes as it was stored, tagged with a profile that means Display P3 (libjxl may keep it
// as an encoded colour space and hand over a profile of its own making): lossless, the source itself; lossy, libjxl's
// own decode.
TEST_F(JxlPlugin, DisplayP3PictureKeepsItsColours)
{
    PngPicture picture{40, 24, 3, 8, {}, DisplayP3ProfileBytes()};
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            const int red = x * 255 / (picture.width - 1);
            picture.samples.push_back(static_cast<std::uint16_t>(red));
            picture.samples.push_back(static_cast<std::uint16_t>(255 - red));
            picture.samples.push_back(static_cast<std::uint16_t>(y * 80 / (picture.height - 1)));
        }
    }
    for (const char* distance : {"0", "1"}) {
        SCOPED_TRACE(distance);
        const Bytes jxl = cjxl(picture, distance);
        Decode decode;
        decodeFrom(plugin, SourceForm::Memory, jxl, decode);
        ASSERT_EQ(decode.result, KW_SPI_SUCCESS);
        const DecodedBitmap bitmap = readBitmap(decode.info, decode.bits);
        const RgbPicture expected = std::string(distance) == "0" ? reducedSource(picture) : referenceJxl(jxl);
        expectClose(expected, bitmap.picture, Closeness{false, 1});
        expectProfileMeans(bitmap.profile, MakeRgbProfile(displayP3Chromaticities, true));
    }
}

// An Adobe RGB (1998) profile with its curve as a table (gamma 563/256), which libjxl keeps as an ICC profile rather
// than an encoded colour space.
Bytes adobeRgbProfile()
{
    std::vector<float> table(1024);
    for (std::size_t i = 0; i < table.size(); ++i) {
        table[i] = static_cast<float>(std::pow(static_cast<double>(i) / (table.size() - 1), 563.0 / 256));
    }
    cmsToneCurve* curve =
        cmsBuildTabulatedToneCurveFloat(nullptr, static_cast<cmsUInt32Number>(table.size()), table.data());
    cmsToneCurve* curves[3] = {curve, curve, curve};
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    return SavedProfile(profile);
}

// The average colour difference (CIE Lab, relative colorimetric) between two pictures of the same size, each shown
// through its own profile.
double averageDeltaE(const RgbPicture& a, const Bytes& aProfile, const RgbPicture& b, const Bytes& bProfile)
{
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    const auto toLab = [lab](const RgbPicture& picture, const Bytes& profile) {
        cmsHPROFILE rgb = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
        cmsHTRANSFORM transform =
            cmsCreateTransform(rgb, TYPE_RGB_8, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
        std::vector<cmsCIELab> out(picture.rgb.size() / 3);
        cmsDoTransform(transform, picture.rgb.data(), out.data(), static_cast<cmsUInt32Number>(out.size()));
        cmsDeleteTransform(transform);
        cmsCloseProfile(rgb);
        return out;
    };
    const std::vector<cmsCIELab> one = toLab(a, aProfile);
    const std::vector<cmsCIELab> two = toLab(b, bProfile);
    cmsCloseProfile(lab);
    if (one.size() != two.size() || one.empty()) {
        return 1000;
    }
    double sum = 0;
    for (std::size_t i = 0; i < one.size(); ++i) {
        sum += cmsDeltaE(&one[i], &two[i]);
    }
    return sum / static_cast<double>(one.size());
}

// A lossy picture of an ICC profile, which libjxl 0.7 decodes into linear sRGB unless asked otherwise: asked for in
// the profile's primaries with the sRGB curve and tagged so, it keeps its colours (also those outside sRGB, saturated
// greens here).
TEST_F(JxlPlugin, LossyPictureOfAnIccProfileKeepsItsColours)
{
    PngPicture picture{40, 24, 3, 8, {}, adobeRgbProfile()};
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            picture.samples.push_back(static_cast<std::uint16_t>(x * 3));
            picture.samples.push_back(static_cast<std::uint16_t>(255 - y * 2));
            picture.samples.push_back(static_cast<std::uint16_t>(x * 5));
        }
    }
    const Bytes jxl = cjxl(picture, "1");
    Decode decode;
    decodeFrom(plugin, SourceForm::Memory, jxl, decode);
    ASSERT_EQ(decode.result, KW_SPI_SUCCESS);
    const DecodedBitmap bitmap = readBitmap(decode.info, decode.bits);
    ASSERT_FALSE(bitmap.profile.empty());
    EXPECT_LT(averageDeltaE(reducedSource(picture), picture.icc, bitmap.picture, bitmap.profile), 1.5);
    // Shown as sRGB, the greens would be far off.
    EXPECT_GT(averageDeltaE(reducedSource(picture), picture.icc, bitmap.picture, SavedProfile(cmsCreate_sRGBProfile())),
              3);
}

// ---- HDR and linear light from libjxl's encoder ------------------------------------------------------------------

// libjxl's encoder, lossless: 16-bit RGB samples in BT.2020 primaries with the transfer `transfer` (linear, PQ or
// HLG), the intensity target `intensity` (0: libjxl's default).
Bytes encodeDeep(const PngPicture& picture, JxlTransferFunction transfer, float intensity)
{
    JxlEncoder* encoder = JxlEncoderCreate(nullptr);
    JxlBasicInfo basic;
    JxlEncoderInitBasicInfo(&basic);
    basic.xsize = static_cast<std::uint32_t>(picture.width);
    basic.ysize = static_cast<std::uint32_t>(picture.height);
    basic.bits_per_sample = 16;
    basic.uses_original_profile = JXL_TRUE;
    if (intensity > 0) {
        basic.intensity_target = intensity;
    }
    EXPECT_EQ(JxlEncoderSetBasicInfo(encoder, &basic), JXL_ENC_SUCCESS);
    JxlColorEncoding encoding = {};
    encoding.color_space = JXL_COLOR_SPACE_RGB;
    encoding.white_point = JXL_WHITE_POINT_D65;
    encoding.primaries = JXL_PRIMARIES_2100;
    encoding.transfer_function = transfer;
    encoding.rendering_intent = JXL_RENDERING_INTENT_RELATIVE;
    EXPECT_EQ(JxlEncoderSetColorEncoding(encoder, &encoding), JXL_ENC_SUCCESS);
    JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(encoder, nullptr);
    EXPECT_EQ(JxlEncoderSetFrameLossless(settings, JXL_TRUE), JXL_ENC_SUCCESS);
    const JxlPixelFormat format = {3, JXL_TYPE_UINT16, JXL_NATIVE_ENDIAN, 0};
    EXPECT_EQ(JxlEncoderAddImageFrame(settings, &format, picture.samples.data(), picture.samples.size() * 2),
              JXL_ENC_SUCCESS);
    JxlEncoderCloseInput(encoder);
    Bytes out(4096);
    std::size_t used = 0;
    JxlEncoderStatus status = JXL_ENC_NEED_MORE_OUTPUT;
    while (status == JXL_ENC_NEED_MORE_OUTPUT) {
        std::uint8_t* next = out.data() + used;
        std::size_t left = out.size() - used;
        status = JxlEncoderProcessOutput(encoder, &next, &left);
        used = out.size() - left;
        out.resize(out.size() * 2);
    }
    EXPECT_EQ(status, JXL_ENC_SUCCESS);
    out.resize(used);
    JxlEncoderDestroy(encoder);
    return out;
}

struct DeepCase
{
    const char* name;
    JxlTransferFunction transfer;
    float intensity; // 0: libjxl's default (10000 for PQ: taken as not known)
    double peak;     // the content peak the reference takes
};

class JxlDeep : public JxlPlugin, public testing::WithParamInterface<DeepCase>
{
};

// Converted at 16 bits: linear light to the sRGB curve, PQ and HLG through the tone map (the content peak from the
// intensity target); tagged with BT.2020 and the sRGB curve. The reference: the stored samples converted by the test's
// own formulas, rounded once.
TEST_P(JxlDeep, IsConvertedAtItsDepthAndTagged)
{
    const DeepCase& c = GetParam();
    const PngPicture picture = patternPicture(40, 24, 3, 16);
    const Bytes jxl = encodeDeep(picture, c.transfer, c.intensity);
    const HdrReference hdr{c.transfer == JXL_TRANSFER_FUNCTION_HLG, c.peak, {0.2627, 0.6780, 0.0593}};
    RgbPicture expected{picture.width, picture.height, {}};
    for (std::size_t i = 0; i < picture.samples.size(); i += 3) {
        const std::array<double, 3> signal = {picture.samples[i] / 65535.0, picture.samples[i + 1] / 65535.0,
                                              picture.samples[i + 2] / 65535.0};
        std::array<double, 3> out = hdr.map(signal);
        if (c.transfer == JXL_TRANSFER_FUNCTION_LINEAR) {
            for (int ch = 0; ch < 3; ++ch) {
                out[ch] = 255 * HdrReference::srgb(signal[ch]);
            }
        }
        for (const double v : out) {
            expected.rgb.push_back(static_cast<std::uint8_t>(std::lround(v)));
        }
    }
    Decode decode;
    decodeFrom(plugin, SourceForm::Memory, jxl, decode);
    ASSERT_EQ(decode.result, KW_SPI_SUCCESS);
    const DecodedBitmap bitmap = readBitmap(decode.info, decode.bits);
    expectClose(expected, bitmap.picture, Closeness{false, 1});
    expectProfileMeans(bitmap.profile, MakeRgbProfile(bt2020Chromaticities, true));
}

const DeepCase deepCases[] = {
    {"Linear", JXL_TRANSFER_FUNCTION_LINEAR, 0, 1000},
    {"PqIntensityUnknown", JXL_TRANSFER_FUNCTION_PQ, 0, 1000},
    {"PqIntensity4000", JXL_TRANSFER_FUNCTION_PQ, 4000, 4000},
    {"Hlg", JXL_TRANSFER_FUNCTION_HLG, 0, 1000},
};
INSTANTIATE_TEST_SUITE_P(Curves, JxlDeep, testing::ValuesIn(deepCases),
                         [](const testing::TestParamInfo<DeepCase>& param) { return std::string(param.param.name); });

// ---- Pictures from libjxl's encoder ----------------------------------------------------------------------------

// A stored picture turned upright as an EXIF orientation says (pixel (x, y) of the upright picture).
RgbPicture upright(const RgbPicture& stored, int orientation)
{
    const bool swapped = orientation >= 5;
    RgbPicture out{swapped ? stored.height : stored.width, swapped ? stored.width : stored.height, {}};
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            // Where the upright pixel comes from in the stored picture.
            int sx = x;
            int sy = y;
            const int w = stored.width - 1;
            const int h = stored.height - 1;
            switch (orientation) {
            case 2:
                sx = w - x;
                break;
            case 3:
                sx = w - x;
                sy = h - y;
                break;
            case 4:
                sy = h - y;
                break;
            case 5:
                sx = y;
                sy = x;
                break;
            case 6:
                sx = y;
                sy = h - x;
                break;
            case 7:
                sx = w - y;
                sy = h - x;
                break;
            case 8:
                sx = w - y;
                sy = x;
                break;
            default:
                break;
            }
            const std::size_t at = (static_cast<std::size_t>(sy) * stored.width + sx) * 3;
            out.rgb.insert(out.rgb.end(), stored.rgb.begin() + static_cast<std::ptrdiff_t>(at),
                           stored.rgb.begin() + static_cast<std::ptrdiff_t>(at) + 3);
        }
    }
    return out;
}

RgbPicture rgbPattern(int width, int height, unsigned seed)
{
    RgbPicture picture{width, height, {}};
    for (int i = 0; i < width * height * 3; ++i) {
        picture.rgb.push_back(static_cast<std::uint8_t>((i * 37 + seed * 101 + i / 7 * 13) % 256));
    }
    return picture;
}

class JxlOrientationCase : public JxlPlugin, public testing::WithParamInterface<int>
{
};

// The orientation in the header turns the picture: the bitmap and GetPictureInfo give it upright.
TEST_P(JxlOrientationCase, IsShownUpright)
{
    const int orientation = GetParam();
    const RgbPicture stored = rgbPattern(13, 7, 3);
    const Bytes jxl =
        encodeWithLibrary(stored.width, stored.height, {stored.rgb}, static_cast<JxlOrientation>(orientation));
    expectDecodesWithin(plugin, jxl, upright(stored, orientation), 0, 24, 24);
}

INSTANTIATE_TEST_SUITE_P(AllEight, JxlOrientationCase, testing::Range(1, 9));

// Of an animation, the first frame is shown.
TEST_F(JxlPlugin, AnimationShowsItsFirstFrame)
{
    const RgbPicture first = rgbPattern(16, 9, 1);
    const RgbPicture second = rgbPattern(16, 9, 2);
    const Bytes jxl = encodeWithLibrary(first.width, first.height, {first.rgb, second.rgb}, JXL_ORIENT_IDENTITY);
    expectDecodesWithin(plugin, jxl, first, 0, 24, 24);
}

// ---- Signatures, broken data, stops ----------------------------------------------------------------------------

TEST_F(JxlPlugin, AnswersItsInformationAndSignatures)
{
    EXPECT_EQ(plugin.info(2).second, "*.jxl");
    EXPECT_EQ(plugin.info(3).second, "JPEG XL pictures");
    const struct
    {
        Bytes head;
        int supported;
    } heads[] = {
        {{0xFF, 0x0A}, 1},
        {{0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A}, 1},
        {{0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0B}, 0},
        {{0xFF, 0xD8, 0xFF}, 0},
        {{0x89, 'P', 'N', 'G'}, 0},
    };
    for (const auto& [head, supported] : heads) {
        EXPECT_EQ(plugin.isSupported("x.jxl", headOf(head).data()), supported);
    }
}

// A batch decodes pictures of every kind at once: a large one that libjxl decodes on threads of its own, lossless
// with alpha, a deep one.
TEST_F(JxlPlugin, PicturesDecodedAtOnceAreThoseDecodedAlone)
{
    expectSameBlocksDecodedAtOnce(KW_IFJXL_PATH,
                                  {cjxl(patternPicture(640, 480, 3, 8), "1"), cjxl(patternPicture(45, 27, 4, 8), "0"),
                                   cjxl(patternPicture(40, 24, 3, 16), "1")});
}

// Data cut short or damaged is refused (never a crash); data whose header is damaged is refused outright.
TEST_F(JxlPlugin, RefusesCutAndCorruptData)
{
    const Bytes lossless = cjxl(patternPicture(45, 27, 4, 8), "0");
    const Bytes lossy = cjxl(patternPicture(45, 27, 3, 8), "1");
    for (const Bytes& whole : {lossless, lossy}) {
        for (const std::size_t kept : {std::size_t{2}, std::size_t{12}, whole.size() / 2, whole.size() - 1}) {
            SCOPED_TRACE(kept);
            const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(kept));
            for (const SourceForm form : allSourceForms) {
                Decode decode;
                decodeFrom(plugin, form, cut, decode);
                EXPECT_NE(decode.result, KW_SPI_SUCCESS) << nameOf(form);
                EXPECT_EQ(decode.info, nullptr);
            }
        }
        // Garbage after the signature, and damage in the middle (which may still decode, but must not crash).
        Bytes garbage = {0xFF, 0x0A};
        for (int i = 0; i < 300; ++i) {
            garbage.push_back(static_cast<std::uint8_t>(0xFF - i * 7));
        }
        Decode refused;
        decodeFrom(plugin, SourceForm::Memory, garbage, refused);
        EXPECT_NE(refused.result, KW_SPI_SUCCESS);
        kw_spi_picture_info info = {};
        EXPECT_NE(plugin.getPictureInfo(reinterpret_cast<const char*>(garbage.data()),
                                        static_cast<std::intptr_t>(garbage.size()), KW_SPI_SOURCE_MEMORY, &info),
                  KW_SPI_SUCCESS);
        Bytes damaged = whole;
        for (std::size_t i = damaged.size() / 3; i < damaged.size() / 3 + 16; ++i) {
            damaged[i] ^= 0x5A;
        }
        Decode any;
        decodeFrom(plugin, SourceForm::Memory, damaged, any);
        EXPECT_TRUE(any.result == KW_SPI_SUCCESS || any.result == KW_SPI_BROKEN_DATA) << any.result;
    }
}

// A stop asked at any report ends the decode with KW_SPI_ABORTED and nothing handed back.
TEST_F(JxlPlugin, StopsWhenTheProgressCallbackAsks)
{
    const Bytes jxl = cjxl(patternPicture(45, 27, 4, 8), "1");
    struct Counter
    {
        int calls = 0;
        int stopAt = 0;
    };
    const kw_spi_progress_callback callback = [](int, int, std::intptr_t context) {
        auto* counter = reinterpret_cast<Counter*>(context);
        return counter->calls++ == counter->stopAt ? 1 : 0;
    };
    Counter all{0, -1};
    Decode full;
    decodeFrom(plugin, SourceForm::Memory, jxl, full, callback, reinterpret_cast<std::intptr_t>(&all));
    ASSERT_EQ(full.result, KW_SPI_SUCCESS);
    ASSERT_GE(all.calls, 4) << "a report per stage";
    for (int stopAt = 0; stopAt < all.calls; ++stopAt) {
        SCOPED_TRACE(stopAt);
        Counter counter{0, stopAt};
        Decode decode;
        decodeFrom(plugin, SourceForm::Memory, jxl, decode, callback, reinterpret_cast<std::intptr_t>(&counter));
        EXPECT_EQ(decode.result, KW_SPI_ABORTED);
        EXPECT_EQ(decode.info, nullptr);
        EXPECT_EQ(decode.bits, nullptr);
        EXPECT_EQ(counter.calls, stopAt + 1) << "no report after the stop";
    }
}

// ---- A huge picture without its data --------------------------------------------------------------------------

// A file of a few dozen bytes declaring a 20000 x 20000 picture (a small layer on a huge canvas), cut before its
// last bytes, fails without the bitmap's 1.2 GB costing resident memory; whole, it announces its full size.
TEST_F(JxlPlugin, HugePictureWithoutDataFailsWithoutResidentGrowth)
{
    const RgbPicture layer = rgbPattern(8, 8, 5);
    const Bytes whole = encodeWithLibrary(layer.width, layer.height, {layer.rgb}, JXL_ORIENT_IDENTITY, 20000);
    ASSERT_LT(whole.size(), 1024u);
    kw_spi_picture_info info = {};
    ASSERT_EQ(plugin.getPictureInfo(reinterpret_cast<const char*>(whole.data()),
                                    static_cast<std::intptr_t>(whole.size()), KW_SPI_SOURCE_MEMORY, &info),
              KW_SPI_SUCCESS);
    EXPECT_EQ(info.width, 20000);
    EXPECT_EQ(info.height, 20000);
    if (kSanitizerShadowMemory) {
        GTEST_SKIP() << "the address sanitizer's shadow memory for the huge block would be measured, not the plug-in";
    }
    if (!ResetPeakResidentSet()) {
        GTEST_SKIP() << "the kernel does not let this process reset its peak resident set";
    }
    const Bytes cut(whole.begin(), whole.end() - 5);
    const long before = StatusKib("VmHWM");
    Decode decode;
    decodeFrom(plugin, SourceForm::Memory, cut, decode);
    const long growthKib = StatusKib("VmHWM") - before;
    EXPECT_NE(decode.result, KW_SPI_SUCCESS);
    EXPECT_EQ(decode.bits, nullptr);
    EXPECT_LT(growthKib, 64 * 1024) << "the peak resident set grew by " << growthKib << " KiB";
}

} // namespace
} // namespace kw::test
