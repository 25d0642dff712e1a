// SPDX-License-Identifier: GPL-3.0-or-later
#include "codecs/JpegCodec.h"

#include "EncodedJpeg.h"
#include "JpegSamples.h"
#include "support/BmpBuilder.h"
#include "support/ProcessMemory.h"
#include "support/RunProgram.h"
#include "support/ScopedSeams.h"
#include "support/TempFolder.h"
#include "support/TestPictures.h"
#include "util/MemoryBudget.h"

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
    // Red rises from 0 to 255 across the width and green down the height; blue stays within 0..63.
    // The lower bound of 1 on the divisors keeps a picture one pixel wide or high from dividing by
    // zero.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.SetPixel(x, y,
                           static_cast<std::uint32_t>((x * 255 / std::max(w - 1, 1)) << 16 |
                                                      (y * 255 / std::max(h - 1, 1)) << 8 | ((x ^ y) & 0x3F)));
    return image;
}

std::vector<std::uint8_t> Encode(const TABitmap& picture, int quality)
{
    EncodeOptions options;
    options.quality = quality;
    return test::EncodedJpeg(picture, options);
}

// A one-component JPEG with a smooth ramp of all 256 levels, written with libjpeg directly.
std::vector<std::uint8_t> GreyJpeg(int w, int h)
{
    // x + y runs from 0 to w + h - 2, so the last pixel gets 255; w + h must exceed 2. At 256 x 64
    // the divisor is 318, more than 255, so consecutive diagonals differ by at most one level and
    // none is skipped.
    std::vector<std::uint8_t> ramp;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ramp.push_back(static_cast<std::uint8_t>((x + y) * 255 / (w + h - 2)));
    return test::WriteJpeg({.width = w, .height = h, .input = JCS_GRAYSCALE, .stored = JCS_GRAYSCALE}, ramp);
}

// Where the first scan header (SOS) starts.
std::size_t ScanStart(const std::vector<std::uint8_t>& bytes)
{
    // The search starts behind the start marker and compares byte pairs without following segment
    // lengths. If there is no scan it returns the size of the data, which callers can test for;
    // the loop condition also covers empty input.
    for (std::size_t i = 2; i + 1 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA)
            return i;
    return bytes.size();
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
    // The differences are summed over 37 * 23 * 3 = 2553 channel values and judged by their mean,
    // so single pixels at sharp edges may be further off than 6 levels.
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
    // The frame header marker tells the two kinds apart: 0xC0 for baseline, 0xC2 for progressive.
    // Within compressed scan data a 0xFF byte is followed by a zero, so picture content can't
    // produce either pair.
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
        baseline |= bytes[i] == 0xFF && bytes[i + 1] == 0xC0;
        progressive |= bytes[i] == 0xFF && bytes[i + 1] == 0xC2;
    }
    EXPECT_TRUE(baseline);
    EXPECT_FALSE(progressive);
}

TEST(JpegCodec, GreyscaleArrivesWithAtMost236Greys)
{
    // The input contains 256 grey levels, so the decoder has to merge some of them to meet the
    // limit checked below.
    const auto bytes = GreyJpeg(256, 64);
    TABitmap decoded;
    std::string error;
    ASSERT_TRUE(DecodeJpeg(bytes.data(), bytes.size(), decoded, &error)) << error;
    std::set<std::uint32_t> colours;
    for (std::size_t i = 0; i < decoded.PixelCount(); ++i) {
        // The top byte of a pixel is masked off because it carries no colour. The two comparisons
        // then require equal red, green and blue.
        const std::uint32_t p = decoded.Bits()[i] & 0xFFFFFF;
        EXPECT_EQ(p & 0xFF, (p >> 8) & 0xFF);
        EXPECT_EQ(p & 0xFF, (p >> 16) & 0xFF);
        colours.insert(p);
    }
    EXPECT_LE(colours.size(), 236u);
    // The lower bound catches a decoder that meets the limit by collapsing the ramp to a few
    // greys.
    EXPECT_GT(colours.size(), 100u);
}

TEST(JpegCodec, BadDataFailsWithAMessageAndLeavesTheTargetAlone)
{
    const auto good = Encode(Picture(40, 40), 90);
    const std::vector<std::uint8_t> cases[] = {
        {},                                                                // nothing
        {good.begin(), good.begin() + 2},                                  // just the start marker
        {good.begin(), good.begin() + static_cast<long>(ScanStart(good))}, // cut before the first scan
        std::vector<std::uint8_t>(300, 0xAB),                              // garbage
        test::BuildBmp({.pixels = {1, 2, 3, 4}}),                          // a bitmap, not a JPEG
    };
    for (const auto& bytes : cases) {
        // A new target for each case, with a size and a marked pixel that none of the inputs would
        // give. A decoder that resized or cleared it before finding the error would fail the
        // checks below.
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
    // This refuses the very first piece of output, so the text it sets has to travel through the
    // encoder to the caller unchanged.
    auto consumer = [](const std::uint8_t*, std::size_t, std::string* message) {
        *message = "No space left on device";
        return false;
    };
    std::string error;
    EXPECT_FALSE(EncodeJpeg(300, 300, producer, consumer, {}, &error));
    EXPECT_EQ(error, "No space left on device");
    // An empty width and one beyond the 16-bit size field of a JPEG frame header are both refused.
    // These two calls check the result alone, as `error` already holds text from the call before.
    EXPECT_FALSE(EncodeJpeg(0, 10, producer, consumer, {}, &error));
    EXPECT_FALSE(EncodeJpeg(70000, 10, producer, consumer, {}, &error));
}

// The decoder gives exactly what libjpeg's own tool gives with the floating-point DCT.
TEST(JpegCodec, DecodesLikeTheReferenceTool)
{
    const std::string djpeg = test::FindInPath("djpeg");
    if (djpeg.empty())
        GTEST_SKIP() << "djpeg is not installed";
    const test::TempFolder dir("kw-jpeg");
    const std::string jpeg = dir.File("in.jpg");
    const auto bytes = Encode(Picture(61, 45), 80);
    test::WriteFile(jpeg, bytes);
    // The tool reads the picture on its standard input and writes the PPM on its standard output.
    const test::RunResult run =
        test::RunProgram({djpeg, "-dct", "float"}, {.input = std::string(bytes.begin(), bytes.end())});
    ASSERT_EQ(run.exitStatus, 0) << run.Describe();
    const std::vector<std::uint8_t> reference(run.out.begin(), run.out.end());
    TABitmap decoded;
    std::string error;
    ASSERT_TRUE(ReadJpegFile(jpeg, decoded, &error)) << error;
    const std::string header = "P6\n61 45\n255\n";
    ASSERT_EQ(reference.size(), header.size() + 61 * 45 * 3);
    for (int i = 0; i < 61 * 45; ++i) {
        const std::uint8_t* rgb = reference.data() + header.size() + 3 * i;
        ASSERT_EQ(decoded.Bits()[i] & 0xFFFFFF, static_cast<std::uint32_t>(rgb[0] << 16 | rgb[1] << 8 | rgb[2])) << i;
    }
}

TEST(JpegCodec, MissingFileAndDirectoryFail)
{
    TABitmap target;
    std::string error;
    EXPECT_FALSE(ReadJpegFile("/nonexistent/x.jpg", target, &error));
    EXPECT_FALSE(error.empty());
    // The directory does exist, so this covers a path that is found but can't be read as a file.
    EXPECT_FALSE(ReadJpegFile(std::filesystem::temp_directory_path().string(), target, &error));
}

struct LayoutCase
{
    const char* name;
    bool progressive;
};

// GoogleTest finds this overload through the namespace of the type, so it has to stay beside
// LayoutCase. Without it a failure would show the parameter as raw bytes.
void PrintTo(const LayoutCase& c, std::ostream* os)
{
    *os << c.name;
}

// Shared by the truncation and the memory tests below, because the two layouts differ in both: a
// progressive file spreads a row over several scans and needs the coefficients of the whole
// picture in memory.
const auto kLayouts = testing::Values(LayoutCase{"Baseline", false}, LayoutCase{"Progressive", true});
// The names become part of the test names, so they may hold letters, digits and underscores but no
// spaces or hyphens.
const auto kLayoutName = [](const testing::TestParamInfo<LayoutCase>& p) { return std::string(p.param.name); };

class TruncatedJpeg : public testing::TestWithParam<LayoutCase>
{
};

// Only a libjpeg error fails a read: a file that ends early loads at its full size, the missing part
// filled by libjpeg, whether or not an end marker follows the cut; such a file is marked damaged.
TEST_P(TruncatedJpeg, LoadsWhatLibjpegDecodes)
{
    const auto full =
        test::WriteJpeg({.width = 64, .height = 64, .progressive = GetParam().progressive}, test::RgbSamples(64, 64));
    const std::size_t scan = ScanStart(full);
    ASSERT_LT(scan, full.size());
    const std::vector<std::uint8_t> cut(full.begin(),
                                        full.begin() + static_cast<long>(scan + (full.size() - scan) / 2));
    std::vector<std::uint8_t> cutWithEnd = cut;
    cutWithEnd.push_back(0xFF);
    cutWithEnd.push_back(0xD9);

    TABitmap whole, shortened, ended;
    std::string error;
    bool damaged[3] = {true, false, false};
    ASSERT_TRUE(DecodeJpeg(full.data(), full.size(), whole, &error, &damaged[0])) << error;
    ASSERT_TRUE(DecodeJpeg(cut.data(), cut.size(), shortened, &error, &damaged[1])) << error;
    ASSERT_TRUE(DecodeJpeg(cutWithEnd.data(), cutWithEnd.size(), ended, &error, &damaged[2])) << error;
    EXPECT_FALSE(damaged[0]) << "the whole file";
    EXPECT_TRUE(damaged[1]) << "cut";
    EXPECT_TRUE(damaged[2]) << "cut, then an end marker";
    EXPECT_EQ(shortened.Width(), 64);
    EXPECT_EQ(shortened.Height(), 64);
    EXPECT_TRUE(std::equal(shortened.Bits(), shortened.Bits() + shortened.PixelCount(), ended.Bits()));
    if (!GetParam().progressive) { // the rows before the cut are decoded in full
        EXPECT_TRUE(std::equal(whole.ScanLine(0), whole.ScanLine(0) + 64, shortened.ScanLine(0)));
    }
    // The complete file also reads the same without its end marker.
    const std::vector<std::uint8_t> unended(full.begin(), full.end() - 2);
    TABitmap again;
    bool unendedDamaged = false;
    ASSERT_TRUE(DecodeJpeg(unended.data(), unended.size(), again, &error, &unendedDamaged)) << error;
    EXPECT_TRUE(std::equal(whole.Bits(), whole.Bits() + whole.PixelCount(), again.Bits()));
    EXPECT_TRUE(unendedDamaged) << "the file ends before its end marker";
}

// Corrupt entropy data (bytes overwritten in the middle of the scan) decodes, marked damaged.
TEST_P(TruncatedJpeg, CorruptDataIsMarkedDamaged)
{
    auto bytes =
        test::WriteJpeg({.width = 64, .height = 64, .progressive = GetParam().progressive}, test::RgbSamples(64, 64));
    const std::size_t scan = ScanStart(bytes);
    for (std::size_t i = scan + (bytes.size() - scan) / 3; i < scan + (bytes.size() - scan) / 2; ++i)
        bytes[i] = 0xFE; // runs of one bits: no Huffman code reads them
    TABitmap picture;
    std::string error;
    bool damaged = false;
    ASSERT_TRUE(DecodeJpeg(bytes.data(), bytes.size(), picture, &error, &damaged)) << error;
    EXPECT_TRUE(damaged);
    EXPECT_EQ(picture.Width(), 64);
}

INSTANTIATE_TEST_SUITE_P(JpegCodec, TruncatedJpeg, kLayouts, kLayoutName);

class HugeJpeg : public test::TempDirTest, public testing::WithParamInterface<LayoutCase>
{
};

// A small file declaring 65,500 x 65,500 pixels is refused from its header with the sizes, before
// anything large is allocated.
TEST_P(HugeJpeg, IsRefusedBeforeAllocating)
{
    auto bytes = test::WriteJpeg({.progressive = GetParam().progressive}, test::RgbSamples(16, 16));
    test::PatchJpegSize(bytes, 65500, 65500);
    test::WriteFakeMemoryRoot(m_dir, std::uint64_t{10} << 30);
    const test::ScopedMemoryInfoRoot root(m_dir.string());

    const long before = test::PeakResidentKib();
    TABitmap target(2, 2);
    std::string error;
    EXPECT_FALSE(DecodeJpeg(bytes.data(), bytes.size(), target, &error));
    EXPECT_EQ(error.rfind("The picture needs ", 0), 0u) << error;
    EXPECT_NE(error.find(" GiB (65500 x 65500 pixels); only 10.0 GiB of memory is available"), std::string::npos)
        << error;
    EXPECT_EQ(target.Width(), 2);
    EXPECT_LT(test::PeakResidentKib() - before, 64 * 1024) << "the refused load grew the process";

    // The estimate counts the pixels and, for a progressive file, the whole picture's coefficients:
    // 8188 x 8188 luminance blocks and two quarter-size chroma planes, 128 bytes a block.
    const std::optional<std::uint64_t> needs = JpegLoadBytes(bytes.data(), bytes.size());
    ASSERT_TRUE(needs.has_value());
    const std::uint64_t coefficients = 8188ull * 8188 * 128 + 2 * 4094ull * 4094 * 128;
    if (GetParam().progressive) {
        EXPECT_GE(*needs, PixelBytes(65500, 65500) + coefficients);
    } else {
        EXPECT_LT(*needs, PixelBytes(65500, 65500) + coefficients / 8);
    }
}

TEST_P(HugeJpeg, ThatFitsLoads)
{
    // No fixed cap: a picture within the available memory loads.
    const auto bytes = test::WriteJpeg({.width = 1200, .height = 900, .progressive = GetParam().progressive},
                                       test::RgbSamples(1200, 900));
    // 64 MiB is enough for either layout: the pixels take 1200 * 900 * 4 = 4,320,000 bytes, and
    // the coefficients of the progressive file add a few megabytes.
    test::WriteFakeMemoryRoot(m_dir, std::uint64_t{64} << 20);
    const test::ScopedMemoryInfoRoot root(m_dir.string());
    TABitmap picture;
    std::string error;
    ASSERT_TRUE(DecodeJpeg(bytes.data(), bytes.size(), picture, &error)) << error;
    EXPECT_EQ(picture.Width(), 1200);
    // With too little left beside it, the same picture is refused.
    test::WriteFakeMemoryRoot(m_dir, std::uint64_t{4} << 20);
    EXPECT_FALSE(DecodeJpeg(bytes.data(), bytes.size(), picture, &error));
    EXPECT_NE(error.find("(1200 x 900 pixels)"), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(JpegCodec, HugeJpeg, kLayouts, kLayoutName);

struct InkCase
{
    const char* name;
    J_COLOR_SPACE stored;
    // WriteJpeg applies this to CMYK files alone; for YCCK libjpeg writes the marker by itself.
    bool adobeMarker;
    bool invertedInks; // as Adobe's programs store them: 255 = no ink
};

void PrintTo(const InkCase& c, std::ostream* os)
{
    *os << c.name;
}

class InkJpeg : public testing::TestWithParam<InkCase>
{
};

// Four flat 16 x 16 patches of C, M, Y, K.
constexpr std::uint8_t kInks[4][4] = {{0, 0, 0, 0}, {255, 0, 0, 0}, {0, 128, 255, 64}, {50, 100, 150, 200}};

TEST_P(InkJpeg, LoadsAsRgb)
{
    const InkCase& c = GetParam();
    std::vector<std::uint8_t> samples;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            for (std::uint8_t ink : kInks[(y / 16) * 2 + x / 16])
                samples.push_back(c.invertedInks ? static_cast<std::uint8_t>(255 - ink) : ink);
    const auto bytes = test::WriteJpeg({.width = 32,
                                        .height = 32,
                                        .input = JCS_CMYK,
                                        .stored = c.stored,
                                        .adobeMarker = c.adobeMarker,
                                        .quality = 100},
                                       samples);
    TABitmap picture;
    std::string error;
    ASSERT_TRUE(DecodeJpeg(bytes.data(), bytes.size(), picture, &error)) << error;
    ASSERT_EQ(picture.Width(), 32);
    for (int patch = 0; patch < 4; ++patch) {
        // Samples the middle of each patch, for example (24, 24) for patch 3, well away from its
        // borders.
        const std::uint32_t p = picture.Pixel((patch % 2) * 16 + 8, (patch / 2) * 16 + 8);
        const auto* ink = kInks[patch];
        for (int channel = 0; channel < 3; ++channel) {
            // Each ink darkens its own channel and black darkens the three together. Patch 3 has
            // cyan 50 and black 200, so red is 205 * 55 / 255 = 44. The tolerance of 3 leaves room
            // for compression and rounding.
            const int expected = (255 - ink[channel]) * (255 - ink[3]) / 255;
            const int got = static_cast<int>(p >> (16 - 8 * channel) & 0xFF);
            EXPECT_NEAR(got, expected, 3) << "patch " << patch << " channel " << channel;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(JpegCodec, InkJpeg,
                         testing::Values(InkCase{"AdobeCmyk", JCS_CMYK, true, true},
                                         InkCase{"PlainCmyk", JCS_CMYK, false, false},
                                         InkCase{"AdobeYcck", JCS_YCCK, true, true}),
                         [](const testing::TestParamInfo<InkCase>& p) { return std::string(p.param.name); });

} // namespace
} // namespace kw

namespace kw {
namespace {

// A progressive file whose last scan is repeated: every scan costs a pass over the picture's
// coefficients, so a few megabytes of repeats could keep the decoder busy for hours.
std::vector<std::uint8_t> WithLastScanRepeated(std::vector<std::uint8_t> bytes, int repeats)
{
    // The loop runs on after a match, so the last scan header wins. The input must contain a scan
    // and finish with the end marker, as the files from WriteJpeg do.
    std::size_t lastScan = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA)
            lastScan = i;
    const std::size_t end = bytes.size() - 2; // the end-of-image marker
    // The copy runs from the scan header up to the end marker. Tables defined ahead of that header
    // are not repeated, but they stay in effect for the copies that follow.
    const std::vector<std::uint8_t> scan(bytes.begin() + static_cast<std::ptrdiff_t>(lastScan),
                                         bytes.begin() + static_cast<std::ptrdiff_t>(end));
    std::vector<std::uint8_t> out(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(end));
    for (int i = 0; i < repeats; ++i)
        out.insert(out.end(), scan.begin(), scan.end());
    // The end marker was left out of both the base and the repeated part, so it is added once,
    // behind the last copy.
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

TEST(JpegScans, AFileOfMoreThanFiveHundredScansIsBroken)
{
    const auto bytes = test::WriteJpeg({.width = 32, .height = 32, .progressive = true}, test::RgbSamples(32, 32));
    TABitmap picture;
    std::string error;
    // Ten scans of the encoder's own and 480 repeats: within the limit, read as usual.
    const auto many = WithLastScanRepeated(bytes, 480);
    EXPECT_TRUE(DecodeJpeg(many.data(), many.size(), picture, &error)) << error;
    EXPECT_EQ(picture.Width(), 32);
    // The 600 repeats and the encoder's own ten make 610 scans, over the limit of 500. The picture
    // itself is still 32 x 32, so its size can't be the reason for the refusal.
    const auto broken = WithLastScanRepeated(bytes, 600);
    // Sized unlike the file's picture, so the width check at the end shows that the refused load
    // left the target as it was.
    TABitmap untouched(3, 2);
    EXPECT_FALSE(DecodeJpeg(broken.data(), broken.size(), untouched, &error));
    EXPECT_NE(error.find("more than 500 scans"), std::string::npos) << error;
    EXPECT_EQ(untouched.Width(), 3);
}

} // namespace
} // namespace kw
