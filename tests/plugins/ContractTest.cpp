// SPDX-License-Identifier: GPL-3.0-or-later
// What a host relies on from every plug-in: information texts, recognition by signature, the picture-info record,
// progress and stopping, and errors (never a crash) for cut-off or damaged data.
#include "PluginTestSupport.h"
#include "support/ProcessMemory.h"

#include <zlib.h>

#include <functional>

namespace kw::test {
namespace {

// Holds the PNG, WebP and GIF plug-in libraries to one shared contract through their exported
// functions. A table row names a library, the texts it must return and a function that makes its
// sample; the fixture loads the library for a test, which then builds the sample and passes it in
// from memory or from a file. The later part writes tiny PNG, GIF and WebP files byte by byte that
// declare huge pictures, and checks that decoding them fails. That check depends on order: the
// process's peak memory is reset and read before the decode, then read again after it.
struct PluginCase
{
    const char* name;
    const char* path;
    const char* library; // named in the title
    const char* filter;
    const char* description;
    // Run when a test asks for it, so building the table encodes nothing.
    std::function<Bytes()> sample; // a picture tall enough for several progress bands
    int sampleDepth;               // its colour depth in the picture-info record
    std::size_t tail;              // bytes at the end whose loss still leaves a whole picture (end markers)
};

// GoogleTest finds this overload through the type's namespace and prints the row's name instead of
// the raw bytes of the struct.
void PrintTo(const PluginCase& c, std::ostream* out)
{
    *out << c.name;
}

// The row order matters: the recognition test pairs its samples with these rows by index. The PNG
// tail of 12 is the whole IEND chunk (4 length, 4 type, no data, 4 CRC) and the GIF tail of 1 is
// the trailer byte. WebP has no end marker, so losing even its last byte has to be an error.
const PluginCase pluginCases[] = {
    {"Png", KW_IFPNG_PATH, "libspng", "*.png", "PNG",
     [] { return makePng({.colour = PngColour::Rgba, .width = 60, .height = 200}); }, 32, 12},
    {"Webp", KW_IFWEBP_PATH, "libwebp", "*.webp", "WebP", [] { return makeWebp(WebpKind::LosslessAlpha, 60, 200); }, 32,
     0},
    {"Gif", KW_IFGIF_PATH, "giflib", "*.gif", "GIF",
     [] { return makeGif({.transparent = true, .interlaced = true, .width = 60, .height = 200}); }, 6, 1},
};

class PluginContract : public testing::TestWithParam<PluginCase>
{
protected:
    // A fatal failure here makes GoogleTest skip the test body, so the bodies can call the library
    // without checking that it loaded.
    void SetUp() override { ASSERT_TRUE(plugin.loaded()) << plugin.error(); }

    // Loaded while the fixture is constructed. GoogleTest builds a new fixture for each test and
    // sets the parameter first, so GetParam() already works here.
    PluginLibrary plugin{GetParam().path};
};

TEST_P(PluginContract, InformationTexts)
{
    // The pair is the returned length and the text itself.
    EXPECT_EQ(plugin.info(0), std::make_pair(4, std::string("00IN")));
    const auto [titleLength, title] = plugin.info(1);
    EXPECT_EQ(titleLength, static_cast<int>(title.size()));
    EXPECT_NE(title.find("Kaleidoweaver"), std::string::npos) << title;
    EXPECT_NE(title.find(GetParam().library), std::string::npos) << title;
    EXPECT_EQ(plugin.info(2).second, GetParam().filter);
    EXPECT_EQ(plugin.info(3).second, GetParam().description);
    // Indexes past the last text and negative ones must give length 0.
    for (const int index : {4, 5, -1, 1000}) {
        EXPECT_EQ(plugin.info(index).first, 0) << "index " << index;
    }
}

TEST_P(PluginContract, InformationTextIsCutToTheBuffer)
{
    // The second argument is the buffer size, terminating zero included: 5 leaves room for 4
    // characters, 3 for "00" and 1 for the empty text. The returned length is that of the cut
    // text, not of the full one.
    EXPECT_EQ(plugin.info(1, 5), std::make_pair(4, plugin.info(1).second.substr(0, 4)));
    EXPECT_EQ(plugin.info(0, 3), std::make_pair(2, std::string("00")));
    EXPECT_EQ(plugin.info(0, 1), std::make_pair(0, std::string()));
    EXPECT_EQ(plugin.info(0, 0).first, 0);
}

TEST_P(PluginContract, RecognisesItsDataBySignatureNotByName)
{
    // Must stay in the order of pluginCases, since index i picks both the sample and the name it
    // is compared with. A new row there needs a sample at the same place here.
    const Bytes samples[] = {makePng({}), makeWebp(WebpKind::Lossless), makeGif({})};
    for (std::size_t i = 0; i < std::size(samples); ++i) {
        const Bytes head = headOf(samples[i]);
        // The name deliberately names another format: only the data counts.
        const bool own = std::string(pluginCases[i].name) == GetParam().name;
        EXPECT_EQ(plugin.isSupported("picture.bmp", head.data()) != 0, own) << pluginCases[i].name;
        EXPECT_EQ(plugin.isSupported("", head.data()) != 0, own) << pluginCases[i].name;
    }
    // The opposite case: the name now carries the plug-in's own extension, but a head of zeros
    // must still be refused.
    const Bytes zeros(KW_SPI_HEAD_SIZE, 0);
    EXPECT_EQ(plugin.isSupported(GetParam().filter, zeros.data()), 0);
}

TEST_P(PluginContract, PictureInfoFromFileAndMemory)
{
    const Bytes sample = GetParam().sample();
    const TempFile file(sample, junkLength);
    kw_spi_picture_info fromFile;
    kw_spi_picture_info fromMemory;
    // Both records start with the same non-zero filler. A field the plug-in leaves unwritten would
    // pass the memcmp, being equal in both, but then fails the checks against fixed values below.
    std::memset(&fromFile, 0xCC, sizeof fromFile);
    std::memset(&fromMemory, 0xCC, sizeof fromMemory);
    // The second argument depends on the source: for a file it is the offset where the picture
    // starts, here behind the junk, and for memory it is the size of the data.
    ASSERT_EQ(plugin.getPictureInfo(file.path().c_str(), junkLength, KW_SPI_SOURCE_FILE, &fromFile), KW_SPI_SUCCESS);
    ASSERT_EQ(plugin.getPictureInfo(reinterpret_cast<const char*>(sample.data()),
                                    static_cast<std::intptr_t>(sample.size()), KW_SPI_SOURCE_MEMORY, &fromMemory),
              KW_SPI_SUCCESS);
    EXPECT_EQ(std::memcmp(&fromFile, &fromMemory, sizeof fromFile), 0);
    EXPECT_EQ(fromFile.left, 0);
    EXPECT_EQ(fromFile.top, 0);
    EXPECT_EQ(fromFile.width, 60);
    EXPECT_EQ(fromFile.height, 200);
    EXPECT_EQ(fromFile.colour_depth, GetParam().sampleDepth);
    const std::uint32_t text = fromFile.text; // copied: a packed field cannot bind to a reference
    EXPECT_EQ(text, 0u);
}

TEST_P(PluginContract, ArgumentAndFileErrors)
{
    Decode missing;
    missing.result =
        plugin.getPicture("/nonexistent/kw-picture", 0, KW_SPI_SOURCE_FILE, &missing.info, &missing.bits, nullptr, 0);
    EXPECT_EQ(missing.result, KW_SPI_FILE_READ_ERROR);
    EXPECT_EQ(missing.info, nullptr);
    const Bytes sample = GetParam().sample();
    const auto* data = reinterpret_cast<const char*>(sample.data());
    // Data and size are good here, so only the source flag 7 can be the reason for the refusal.
    Decode badFlag;
    badFlag.result =
        plugin.getPicture(data, static_cast<std::intptr_t>(sample.size()), 7, &badFlag.info, &badFlag.bits, nullptr, 0);
    EXPECT_EQ(badFlag.result, KW_SPI_INVALID_ARGUMENT);
    Decode negative;
    negative.result = plugin.getPicture(data, -1, KW_SPI_SOURCE_MEMORY, &negative.info, &negative.bits, nullptr, 0);
    EXPECT_EQ(negative.result, KW_SPI_INVALID_ARGUMENT);
    Decode junk;
    const Bytes notAPicture(300, 0x5A);
    decodeFrom(plugin, SourceForm::Memory, notAPicture, junk);
    EXPECT_EQ(junk.result, KW_SPI_UNKNOWN_FORMAT);
    // Ten bytes are no whole picture either, so this also requires the missing output pointers to
    // be reported ahead of any error in the data.
    EXPECT_EQ(plugin.getPicture(data, 10, KW_SPI_SOURCE_MEMORY, nullptr, nullptr, nullptr, 0), KW_SPI_INVALID_ARGUMENT);
}

TEST_P(PluginContract, HasNoPreviewExport)
{
    EXPECT_EQ(plugin.getPreview, nullptr);
}

TEST_P(PluginContract, ReportsProgressFromStartToEnd)
{
    const Bytes sample = GetParam().sample();
    for (const SourceForm form : allSourceForms) {
        SCOPED_TRACE(nameOf(form));
        ProgressLog log;
        Decode decode;
        decodeFrom(plugin, form, sample, decode, ProgressLog::callback, reinterpret_cast<intptr_t>(&log));
        ASSERT_EQ(decode.result, KW_SPI_SUCCESS);
        ASSERT_GE(log.calls.size(), 3u) << "start, at least one band, end";
        EXPECT_EQ(log.calls.front().first, 0);
        // The last report must reach its own total, so a host's progress bar ends full.
        EXPECT_EQ(log.calls.back().first, log.calls.back().second);
        for (std::size_t i = 0; i < log.calls.size(); ++i) {
            EXPECT_GT(log.calls[i].second, 0);
            EXPECT_LE(log.calls[i].first, log.calls[i].second);
            if (i > 0) {
                // Repeated values are allowed, a step back is not.
                EXPECT_GE(log.calls[i].first, log.calls[i - 1].first);
            }
        }
    }
}

TEST_P(PluginContract, StopsWhenTheCallbackSaysSo)
{
    const Bytes sample = GetParam().sample();
    ProgressLog full;
    // The unstopped run counts the reports, which gives the number of places to stop at. The
    // wrapper is needed because a fatal failure inside a helper ends only the helper, and the
    // count would then be wrong.
    ASSERT_NO_FATAL_FAILURE(decodeLoggingProgress(plugin, sample, full));
    // Stopping at any report, the last one included, frees everything and says "aborted".
    expectStopsAtEveryReport(plugin, sample, static_cast<int>(full.calls.size()));
}

// Lengths to cut a sample at: every length for small data, a spread otherwise, and the last few before the tail.
std::vector<std::size_t> cutLengths(std::size_t end)
{
    std::vector<std::size_t> lengths;
    // Below 500 bytes the step is 1 and every length is taken. For 1000 it is 4, giving 0, 4, 8 up
    // to 996.
    const std::size_t step = std::max<std::size_t>(1, end / 250);
    for (std::size_t n = 0; n < end; n += step) {
        lengths.push_back(n);
    }
    // Adds the last 16 lengths, 984 to 999 for an end of 1000; the end itself is left out. Some
    // lengths come twice, which only repeats a check. The condition keeps the unsigned subtraction
    // from wrapping for short data.
    for (std::size_t n = end > 16 ? end - 16 : 0; n < end; ++n) {
        lengths.push_back(n);
    }
    return lengths;
}

TEST_P(PluginContract, CutOffDataIsAnError)
{
    const Bytes sample = GetParam().sample();
    // Without this the unsigned subtraction in the next line could wrap to an enormous length.
    ASSERT_GT(sample.size(), GetParam().tail);
    for (const std::size_t length : cutLengths(sample.size() - GetParam().tail)) {
        const Bytes cut(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(length));
        SCOPED_TRACE("cut at " + std::to_string(length));
        // Files cost more; a sample of lengths is enough.
        constexpr SourceForm fromMemoryAndFile[] = {SourceForm::Memory, SourceForm::FileAfterJunk};
        // Memory comes first in the array, so a count of 1 means memory alone: length 14 is tried
        // both ways, length 15 only from memory.
        expectRefused(plugin, cut, std::nullopt, std::span(fromMemoryAndFile).first(length % 7 == 0 ? 2 : 1));
    }
}

TEST_P(PluginContract, DamagedDataFailsOrGivesAConsistentBitmap)
{
    const Bytes sample = GetParam().sample();
    expectDamageFailsOrGivesAConsistentBitmap(plugin, sample, 300, {0xFF, 0x00, 0x80});
}

INSTANTIATE_TEST_SUITE_P(ShippedPlugins, PluginContract, testing::ValuesIn(pluginCases),
                         [](const testing::TestParamInfo<PluginCase>& param) { return std::string(param.param.name); });

// ---- Huge declared pictures without data ----------------------------------------------------------------------

void putLittle16(Bytes& out, unsigned value)
{
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}
void putLittle32(Bytes& out, std::uint32_t value)
{
    // The low half goes first, so 0x12345678 becomes 78 56 34 12.
    putLittle16(out, value & 0xFFFF);
    putLittle16(out, value >> 16);
}
void putBig32(Bytes& out, std::uint32_t value)
{
    // The high byte goes first, so 30001 (0x7531) becomes 00 00 75 31.
    for (const int shift : {24, 16, 8, 0}) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}
void putPngChunk(Bytes& out, const char* type, const Bytes& data)
{
    putBig32(out, static_cast<std::uint32_t>(data.size()));
    // Noted after the length field, because a PNG chunk's CRC covers its type and data but not its
    // length.
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    putBig32(out, static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

// A 30001 x 30000 RGB PNG whose image data holds a few hundred bytes of its first row.
Bytes hugePngWithoutData()
{
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    putBig32(header, 30001);
    putBig32(header, 30000);
    header.insert(header.end(), {8, 2, 0, 0, 0});
    putPngChunk(png, "IHDR", header);
    // A full row takes 1 filter byte and 30001 * 3 colour bytes, 90004 in all, so these 500 bytes
    // end within the first row.
    const Bytes firstBytes(500, 0);
    // The buffer has the worst-case size; compress() puts the real size into length, and the
    // resize drops the unused rest.
    Bytes compressed(compressBound(firstBytes.size()));
    uLongf length = compressed.size();
    compress(compressed.data(), &length, firstBytes.data(), firstBytes.size());
    compressed.resize(length);
    putPngChunk(png, "IDAT", compressed);
    putPngChunk(png, "IEND", {});
    return png;
}

// A 65535 x 65535 GIF screen and frame (with a transparent index if asked) that ends where its pixels should start.
Bytes hugeGifWithoutData(bool transparent)
{
    Bytes gif = {'G', 'I', 'F', '8', '9', 'a'};
    putLittle16(gif, 65535);
    putLittle16(gif, 65535);
    gif.insert(gif.end(), {0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF});
    // The transparency extension has to stand before the frame it applies to, which starts at
    // 0x2C.
    if (transparent) {
        gif.insert(gif.end(), {0x21, 0xF9, 4, 1, 0, 0, 1, 0});
    }
    gif.push_back(0x2C);
    for (const unsigned value : {0u, 0u, 65535u, 65535u}) {
        putLittle16(gif, value);
    }
    // The empty data block right after the code size ends the pixel data before it begins.
    gif.insert(gif.end(), {0, 2, 0, 0x3B});
    return gif;
}

// A 16383 x 16383 lossless WebP with alpha: the header and nothing after it.
Bytes hugeWebpWithoutData()
{
    Bytes webp = {'R', 'I', 'F', 'F'};
    // A RIFF size counts what follows it: 4 for "WEBP", 8 for the chunk's name and size, 6 for its
    // 5 bytes and the padding. The whole file is 26 bytes.
    putLittle32(webp, 4 + 8 + 6);
    webp.insert(webp.end(), {'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'});
    putLittle32(webp, 5);
    const std::uint32_t bits = 16382u | (16382u << 14) | (1u << 28); // sides minus one, alpha, version 0
    webp.push_back(0x2F);
    putLittle32(webp, bits);
    webp.push_back(0); // padding to an even chunk size
    return webp;
}

struct HugeCase
{
    const char* name;
    const char* path;
    std::function<Bytes()> data;
};

void PrintTo(const HugeCase& c, std::ostream* out)
{
    *out << c.name;
}

const HugeCase hugeCases[] = {
    {"Png", KW_IFPNG_PATH, hugePngWithoutData},
    {"GifOpaque", KW_IFGIF_PATH, [] { return hugeGifWithoutData(false); }},
    {"GifTransparent", KW_IFGIF_PATH, [] { return hugeGifWithoutData(true); }},
    {"Webp", KW_IFWEBP_PATH, hugeWebpWithoutData},
};

class HugePictureWithoutData : public testing::TestWithParam<HugeCase>
{
};

// A tiny file declaring a huge picture fails without the pixel block costing resident memory: no page of it is
// touched before its row has data.
TEST_P(HugePictureWithoutData, FailsWithoutResidentGrowth)
{
    // The library and the file's bytes are in memory before the first reading, so they do not
    // count as growth.
    const PluginLibrary plugin(GetParam().path);
    ASSERT_TRUE(plugin.loaded()) << plugin.error();
    const Bytes data = GetParam().data();
    if (kSanitizerShadowMemory) {
        GTEST_SKIP() << "the address sanitizer's shadow memory for the huge block would be measured, not the plug-in";
    }
    // The peak never falls by itself; without a reset, a larger peak from an earlier test could
    // hide the growth looked for here.
    if (!ResetPeakResidentSet()) {
        GTEST_SKIP() << "the kernel does not let this process reset its peak resident set";
    }
    const long before = StatusKib("VmHWM");
    Decode decode;
    decodeFrom(plugin, SourceForm::Memory, data, decode);
    const long growthKib = StatusKib("VmHWM") - before;
    EXPECT_NE(decode.result, KW_SPI_SUCCESS);
    EXPECT_EQ(decode.bits, nullptr);
    // The limit of 64 MiB leaves the decoders working memory. Even the smallest picture, 16383 x
    // 16383, would need about 256 MiB at one byte a pixel, so a block touched throughout goes far
    // over it.
    EXPECT_LT(growthKib, 64 * 1024) << "the peak resident set grew by " << growthKib << " KiB";
}

INSTANTIATE_TEST_SUITE_P(ShippedPlugins, HugePictureWithoutData, testing::ValuesIn(hugeCases),
                         [](const testing::TestParamInfo<HugeCase>& param) { return std::string(param.param.name); });

} // namespace
} // namespace kw::test
