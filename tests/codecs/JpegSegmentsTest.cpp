// SPDX-License-Identifier: GPL-3.0-or-later
// The JPEG decoder's bands: a file with a restart marker after every MCU row decodes in bands at once to
// exactly one decoder's pixels, whatever its chroma sampling and the bands' borders; every other kind of
// file is left to one decoder.
#include "codecs/JpegSegments.h"
#include "codecs/JpegCodec.h"
#include "util/Parallel.h"

#include "JpegSamples.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace kw {
namespace {

// How the test's file is written with libjpeg.
struct FileKind
{
    int width = 0, height = 0;
    int components = 3;       // 1 grey, 3 YCbCr, 4 CMYK
    int h = 2, v = 2;         // the luma's sampling factors (the chroma's are 1)
    int restartRows = 1;      // a restart marker after this many MCU rows (0: none)
    bool progressive = false; //
};

// Colour noise over gradients, with edges: the chroma changes from one MCU row to the next everywhere.
std::vector<std::uint8_t> Samples(const FileKind& kind)
{
    std::mt19937 rng(static_cast<unsigned>(kind.width + 7 * kind.height));
    std::vector<std::uint8_t> samples(static_cast<std::size_t>(kind.width) * kind.height * kind.components);
    for (int y = 0; y < kind.height; ++y)
        for (int x = 0; x < kind.width; ++x)
            for (int c = 0; c < kind.components; ++c) {
                const unsigned edge = ((x / 9 + y / 11 + c) % 3) * 60;
                samples[(static_cast<std::size_t>(y) * kind.width + x) * kind.components + c] =
                    static_cast<std::uint8_t>((x * (c + 1) + y * (3 - c) + edge + (rng() & 0x1F)) & 0xFF);
            }
    return samples;
}

std::vector<std::uint8_t> WriteFile(const FileKind& kind)
{
    test::JpegSample sample;
    sample.width = kind.width;
    sample.height = kind.height;
    sample.input = kind.components == 1 ? JCS_GRAYSCALE : kind.components == 4 ? JCS_CMYK : JCS_RGB;
    sample.stored = kind.components == 1 ? JCS_GRAYSCALE : kind.components == 4 ? JCS_CMYK : JCS_YCbCr;
    sample.progressive = kind.progressive;
    sample.quality = 90;
    sample.lumaH = kind.h;
    sample.lumaV = kind.v;
    sample.restartRows = kind.restartRows;
    return test::WriteJpeg(sample, Samples(kind));
}

// One decoder's pixels: the decoder of a thread that may use one core.
TABitmap OneDecoder(const std::vector<std::uint8_t>& file)
{
    SetWorkerLimit(1);
    TABitmap picture;
    std::string error;
    EXPECT_TRUE(DecodeJpeg(file.data(), file.size(), picture, &error)) << error;
    SetWorkerLimit(0);
    return picture;
}

// The header read as the decoder reads it (its output chosen as the decoder chooses it for colour).
struct Header
{
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    explicit Header(const std::vector<std::uint8_t>& file)
    {
        info.err = jpeg_std_error(&errors);
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
        jpeg_read_header(&info, TRUE);
        info.dct_method = JDCT_FLOAT;
        if (info.num_components == 3)
            info.out_color_space = JCS_EXT_BGRX;
    }
    ~Header() { jpeg_destroy_decompress(&info); }
    Header(const Header&) = delete;
    Header& operator=(const Header&) = delete;
};

// Decodes the file in up to `bands` bands, however small; nullopt when it is left to one decoder.
std::optional<TABitmap> InBands(const std::vector<std::uint8_t>& file, int bands, std::size_t* count = nullptr)
{
    const Header header(file);
    const std::optional<jpeg::SegmentPlan> plan = jpeg::PlanSegments(file.data(), file.size(), header.info, bands, 1);
    if (!plan)
        return std::nullopt;
    if (count)
        *count = plan->bandStarts.size() - 1;
    TABitmap picture(static_cast<int>(header.info.image_width), static_cast<int>(header.info.image_height));
    if (!jpeg::DecodeSegments(file.data(), *plan, header.info, picture))
        return std::nullopt;
    return picture;
}

std::vector<std::uint32_t> PixelsOf(const TABitmap& picture)
{
    return {picture.Bits(), picture.Bits() + picture.PixelCount()};
}

struct SegmentCase
{
    const char* name;
    FileKind kind;
    int bands;
};

// Every chroma sampling, heights that end inside an MCU row, band borders every 8 MCU rows and more
// bands than those allow.
const SegmentCase kSegmentCases[] = {
    {"Sampled420", {96, 290, 3, 2, 2}, 3},         {"Sampled422", {77, 150, 3, 2, 1}, 4},
    {"Sampled444", {50, 141, 3, 1, 1}, 2},         {"Sampled440", {64, 300, 3, 1, 2}, 5},
    {"Sampled411", {129, 100, 3, 4, 1}, 3},        {"ManyBands", {40, 1100, 3, 2, 2}, 16},
    {"TwoBandsOddHeight", {201, 283, 3, 2, 2}, 2}, {"Wide", {2001, 150, 3, 2, 2}, 3},
};

void PrintTo(const SegmentCase& c, std::ostream* out)
{
    *out << c.name;
}

class JpegSegments : public testing::TestWithParam<SegmentCase>
{
};

TEST_P(JpegSegments, DecodeToOneDecodersPixels)
{
    const SegmentCase& c = GetParam();
    const std::vector<std::uint8_t> file = WriteFile(c.kind);
    std::size_t bands = 0;
    const std::optional<TABitmap> banded = InBands(file, c.bands, &bands);
    ASSERT_TRUE(banded) << "decoded by one decoder";
    EXPECT_GE(bands, 2u);
    EXPECT_EQ(PixelsOf(*banded), PixelsOf(OneDecoder(file)));
}

INSTANTIATE_TEST_SUITE_P(Decoder, JpegSegments, testing::ValuesIn(kSegmentCases),
                         [](const testing::TestParamInfo<SegmentCase>& p) { return p.param.name; });

struct OneDecoderCase
{
    const char* name;
    FileKind kind;
};

const OneDecoderCase kOneDecoderCases[] = {
    {"Grey", {64, 300, 1, 1, 1, 1}},
    {"Cmyk", {64, 300, 4, 1, 1, 1}},
    {"Progressive", {64, 300, 3, 2, 2, 1, true}},
    {"NoRestarts", {64, 300, 3, 2, 2, 0}},
    {"EveryTwoRows", {64, 300, 3, 2, 2, 2}},
};

void PrintTo(const OneDecoderCase& c, std::ostream* out)
{
    *out << c.name;
}

class JpegOneDecoder : public testing::TestWithParam<OneDecoderCase>
{
};

TEST_P(JpegOneDecoder, IsNotCut)
{
    const std::vector<std::uint8_t> file = WriteFile(GetParam().kind);
    EXPECT_FALSE(InBands(file, 4));
}

INSTANTIATE_TEST_SUITE_P(Decoder, JpegOneDecoder, testing::ValuesIn(kOneDecoderCases),
                         [](const testing::TestParamInfo<OneDecoderCase>& p) { return p.param.name; });

TEST(JpegSegmentsFile, CutShortIsLeftToOneDecoder)
{
    std::vector<std::uint8_t> file = WriteFile({96, 290, 3, 2, 2});
    file.resize(file.size() * 2 / 3);
    EXPECT_FALSE(InBands(file, 4));
}

TEST(JpegSegmentsFile, ASegmentCutShortIsLeftToOneDecoder)
{
    std::vector<std::uint8_t> file = WriteFile({96, 290, 3, 2, 2});
    // 24 bytes taken out of a segment in the middle (none of them a marker's): its decoder meets the next
    // restart marker early, which libjpeg warns of and makes up for.
    std::size_t cut = file.size() / 2;
    while (std::find(file.begin() + static_cast<std::ptrdiff_t>(cut) - 1,
                     file.begin() + static_cast<std::ptrdiff_t>(cut) + 25,
                     0xFF) != file.begin() + static_cast<std::ptrdiff_t>(cut) + 25)
        ++cut;
    file.erase(file.begin() + static_cast<std::ptrdiff_t>(cut), file.begin() + static_cast<std::ptrdiff_t>(cut) + 24);
    EXPECT_FALSE(InBands(file, 4));
    // Through the decoder: the pixels one decoder makes of it.
    TABitmap picture;
    std::string error;
    ASSERT_TRUE(DecodeJpeg(file.data(), file.size(), picture, &error)) << error;
    EXPECT_EQ(PixelsOf(picture), PixelsOf(OneDecoder(file)));
}

// The decoder takes the bands by itself for a picture large enough, and keeps the file's profile.
TEST(JpegSegmentsFile, TheDecoderCutsALargePicture)
{
    const std::vector<std::uint8_t> file = WriteFile({1024, 700, 3, 2, 2});
    std::size_t bands = 0;
    ASSERT_TRUE(InBands(file, 4, &bands));
    TABitmap picture;
    std::string error;
    ASSERT_TRUE(DecodeJpeg(file.data(), file.size(), picture, &error)) << error;
    EXPECT_EQ(PixelsOf(picture), PixelsOf(OneDecoder(file)));
}

} // namespace
} // namespace kw
