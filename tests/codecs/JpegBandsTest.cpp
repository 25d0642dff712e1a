// SPDX-License-Identifier: GPL-3.0-or-later
// The JPEG encoder's bands: a picture cut into bands of rows compressed at once and joined with restart
// markers decodes to exactly the pixels of the one-band file, in the program's decoder and in libjpeg's
// own tool, whatever the picture's size and the bands' heights.
#include "codecs/JpegCodec.h"
#include "support/RunProgram.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace kw {
namespace {

// Smooth gradients with noise and sharp edges: every band's data holds all kinds of coefficients.
TABitmap BandPicture(int w, int h)
{
    TABitmap image(w, h);
    std::mt19937 rng(static_cast<unsigned>(w * 31 + h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const auto r = static_cast<std::uint32_t>(x * 255 / std::max(w - 1, 1));
            const auto g = static_cast<std::uint32_t>(y * 255 / std::max(h - 1, 1));
            const std::uint32_t b = ((x / 7 + y / 5) % 2) ? 40 + (rng() & 0x3F) : 200;
            image.SetPixel(x, y, r << 16 | g << 8 | b);
        }
    return image;
}

struct Encoded
{
    bool ok = false;
    std::string error;
    std::vector<std::uint8_t> bytes;
};

// `throwAt` >= 0: the producer throws at that row; `failAt` >= 0: the consumer fails from that call on.
Encoded EncodeInBands(const TABitmap& picture, int bands, const ColourProfile& profile = {}, int throwAt = -1,
                      int failAt = -1)
{
    Encoded out;
    auto producer = [&](int y0, int y1, std::uint32_t* rows, std::ptrdiff_t stride) {
        if (throwAt >= y0 && throwAt < y1)
            throw std::runtime_error("producer failed");
        for (int y = y0; y < y1; ++y)
            std::memcpy(rows + (y - y0) * stride, picture.ScanLine(y), static_cast<std::size_t>(picture.Width()) * 4);
    };
    int calls = 0;
    auto consumer = [&](const std::uint8_t* data, std::size_t size, std::string* message) {
        if (failAt >= 0 && calls++ >= failAt) {
            *message = "disk full";
            return false;
        }
        out.bytes.insert(out.bytes.end(), data, data + size);
        return true;
    };
    EncodeOptions options;
    options.quality = 85;
    options.bands = bands;
    options.profile = profile;
    out.ok = EncodeJpeg(picture.Width(), picture.Height(), producer, consumer, options, &out.error);
    return out;
}

// The restart interval of the file's DRI (0 without one) and the number of restart markers in its scan.
struct Restarts
{
    unsigned interval = 0;
    int markers = 0;
};

Restarts RestartsOf(const std::vector<std::uint8_t>& file)
{
    Restarts found;
    std::size_t pos = 2;
    while (pos + 4 <= file.size() && file[pos + 1] != 0xDA) {
        const std::size_t length = static_cast<std::size_t>(file[pos + 2]) << 8 | file[pos + 3];
        if (file[pos + 1] == 0xDD)
            found.interval = static_cast<unsigned>(file[pos + 4]) << 8 | file[pos + 5];
        pos += 2 + length;
    }
    for (; pos + 1 < file.size(); ++pos)
        if (file[pos] == 0xFF && file[pos + 1] >= 0xD0 && file[pos + 1] <= 0xD7) {
            EXPECT_EQ(file[pos + 1], 0xD0 + found.markers % 8) << "restart markers count RST0 to RST7 in turn";
            ++found.markers;
        }
    return found;
}

// The file's pixels as libjpeg's tool decodes them (PPM), empty when the tool is not there.
std::string ToolDecoded(const std::vector<std::uint8_t>& file)
{
    static const std::string djpeg = test::FindInPath("djpeg");
    if (djpeg.empty())
        return {};
    const test::RunResult run =
        test::RunProgram({djpeg, "-dct", "float"}, {.input = std::string(file.begin(), file.end())});
    EXPECT_EQ(run.exitStatus, 0) << run.Describe();
    return run.out;
}

std::vector<std::uint32_t> Decoded(const std::vector<std::uint8_t>& file)
{
    TABitmap picture;
    std::string error;
    EXPECT_TRUE(DecodeJpeg(file.data(), file.size(), picture, &error)) << error;
    return {picture.Bits(), picture.Bits() + picture.PixelCount()};
}

struct BandCase
{
    const char* name;
    int width, height, bands;
};

// Every size class, band counts that divide the MCU rows and ones that leave a shorter last band, and
// heights that end inside an MCU row.
const BandCase kBandCases[] = {
    {"OnePixel", 1, 1, 4},       {"OneRow", 97, 1, 3},
    {"OneColumn", 1, 97, 3},     {"OneMcuRow", 40, 16, 8},
    {"TwoMcuRows", 33, 17, 2},   {"OddSize", 61, 45, 2},
    {"ThreeOfFive", 75, 77, 3},  {"MoreBandsThanRows", 50, 70, 9},
    {"EvenBands", 128, 128, 4},  {"ShortLastBand", 301, 333, 4},
    {"SevenBands", 257, 419, 7}, {"Wide", 1203, 100, 2},
};

void PrintTo(const BandCase& c, std::ostream* out)
{
    *out << c.name;
}

class JpegBands : public testing::TestWithParam<BandCase>
{
};

TEST_P(JpegBands, DecodeToTheOneBandFilesPixels)
{
    const BandCase& c = GetParam();
    const TABitmap picture = BandPicture(c.width, c.height);
    const Encoded one = EncodeInBands(picture, 1);
    const Encoded banded = EncodeInBands(picture, c.bands);
    ASSERT_TRUE(one.ok) << one.error;
    ASSERT_TRUE(banded.ok) << banded.error;

    const int mcuRows = (c.height + 15) / 16;
    const int bandMcuRows = (mcuRows + c.bands - 1) / c.bands;
    const int bands = (mcuRows + bandMcuRows - 1) / bandMcuRows;
    const Restarts restarts = RestartsOf(banded.bytes);
    EXPECT_EQ(RestartsOf(one.bytes).interval, 0u) << "one band keeps libjpeg's defaults";
    if (bands == 1) {
        EXPECT_EQ(banded.bytes, one.bytes);
    } else {
        EXPECT_EQ(restarts.interval, static_cast<unsigned>(bandMcuRows * ((c.width + 15) / 16)));
        EXPECT_EQ(restarts.markers, bands - 1);
    }
    EXPECT_EQ(Decoded(banded.bytes), Decoded(one.bytes));
    const std::string reference = ToolDecoded(one.bytes);
    if (!reference.empty()) {
        EXPECT_TRUE(ToolDecoded(banded.bytes) == reference) << "libjpeg's tool decodes other pixels";
    }
}

INSTANTIATE_TEST_SUITE_P(Encoder, JpegBands, testing::ValuesIn(kBandCases),
                         [](const testing::TestParamInfo<BandCase>& p) { return p.param.name; });

// The profile's markers, read back by libjpeg.
std::vector<std::uint8_t> ProfileOf(const std::vector<std::uint8_t>& file)
{
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_save_markers(&info, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&info, TRUE);
    JOCTET* icc = nullptr;
    unsigned size = 0;
    std::vector<std::uint8_t> profile;
    if (jpeg_read_icc_profile(&info, &icc, &size))
        profile.assign(icc, icc + size);
    std::free(icc);
    jpeg_destroy_decompress(&info);
    return profile;
}

TEST(JpegBandsFile, CarriesTheProfileOnce)
{
    // Larger than one APP2 marker holds: the profile goes in two.
    std::vector<std::uint8_t> bytes(70000);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    const TABitmap picture = BandPicture(120, 200);
    const Encoded one = EncodeInBands(picture, 1, ColourProfile(bytes));
    const Encoded banded = EncodeInBands(picture, 5, ColourProfile(bytes));
    ASSERT_TRUE(banded.ok) << banded.error;
    EXPECT_EQ(ProfileOf(banded.bytes), bytes);
    // The same markers as the one-band file's, and no more: the other bands' headers are left out.
    EXPECT_LT(banded.bytes.size(), one.bytes.size() + 200);
    EXPECT_EQ(Decoded(banded.bytes), Decoded(one.bytes));
}

TEST(JpegBandsFile, AProducersExceptionIsRethrown)
{
    const TABitmap picture = BandPicture(64, 640);
    for (const int row : {0, 300, 639})
        EXPECT_THROW(EncodeInBands(picture, 4, {}, row), std::runtime_error) << row;
}

TEST(JpegBandsFile, AFailedWriteFailsTheEncodeWithItsMessage)
{
    const TABitmap picture = BandPicture(64, 640);
    for (const int call : {0, 1, 3}) {
        const Encoded run = EncodeInBands(picture, 4, {}, -1, call);
        EXPECT_FALSE(run.ok) << call;
        EXPECT_EQ(run.error, "disk full") << call;
    }
}

} // namespace
} // namespace kw
