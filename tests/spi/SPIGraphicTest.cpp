// SPDX-License-Identifier: GPL-3.0-or-later
#include "SpiTestSupport.h"

#include "cli/BatchRunner.h"
#include "codecs/LittleEndian.h"
#include "files/PictureFiles.h"
#include "platform/Graphics.h"
#include "platform/Streams.h"
#include "spi/SPIBmp.h"
#include "support/BmpHeight.h"
#include "support/ScopedEnvironment.h"
#include "util/FileBytes.h"
#include "util/Parallel.h"

namespace kw::test {
namespace {

// Runs small encoded records through fixture plug-ins, by way of graphics, bitmaps, the batch
// runner and the picture loader, and checks the pixels, sizes, messages and errors that come out.
// Load has to come before the decoding: it fills a temporary directory with plug-ins and builds
// the collection, which the graphics then find without being handed it. Listen gathers progress
// reports in arrival order, so a test can tell which plug-in was asked, how many times and how the
// load ended. The parameterised suites derive from the same fixture class and run one test body
// over a table of cases.
struct Report
{
    TProgressStage stage;
    int percent;
    std::string text;
};

// Holds what the tests share: a directory, the plug-in collection built over it and the reports
// received. Graphics are locals of the test bodies, so they are gone before these members are.
class Decoding : public SpiTest
{
protected:
    // A collection of the named fixtures, in that order.
    void Load(const std::vector<std::string>& fixtures)
    {
        // The number goes into the file name, and the tests look for that name in the reports:
        // {"picture", "jpgrefuse"} gives 0-picture.spi and 1-jpgrefuse.spi. Changing the scheme
        // breaks those expected texts.
        int n = 0;
        for (const std::string& fixture : fixtures)
            m_dir.AddFixture(fixture, std::to_string(n++) + "-" + fixture + ".spi");
        // The collection is told just the path, so the plug-in files have to be in place by now.
        m_collection = CollectionOf(m_dir.Path());
    }
    // Answers the path of the written file, ready for LoadFromFile. The extension matters to the
    // tests: it influences which reader or plug-in is asked first.
    std::string Write(const std::string& name, const ByteVector& bytes)
    {
        return m_dir.Write("pictures/" + name, bytes);
    }
    // A batch of `count` records of different heights (2, 3, ...), written as BMP files into out/ by `jobs` workers
    // at once, whatever the machine's count of cores. Answers the run's status.
    int RunBatch(int count, int jobs)
    {
        CliOptions options;
        // The height identifies the picture: input 3 has 5 rows, so an output that received
        // another worker's picture shows up by its height alone.
        for (int i = 0; i < count; ++i)
            options.inputs.push_back(
                Write("in" + std::to_string(i) + ".fx", RecordBytes({.width = 4, .height = 2 + i})));
        options.outputDir = m_dir.File("out");
        options.format = OutputFormat::Bmp;
        options.jobs = jobs;
        return RunJobs(options);
    }
    // The handler keeps a pointer to this fixture, so the graphic must not report after the
    // fixture is gone. Several loads in one test add to the same list, as nothing clears it.
    void Listen(TGraphic& graphic)
    {
        graphic.OnProgress = [this](TGraphic&, TProgressStage stage, std::uint8_t percent, bool redraw, const TRect&,
                                    const std::string& text) {
            // Checked on every report, so each test that listens also proves that a redraw is
            // asked for at the ending stage and at no other.
            EXPECT_EQ(redraw, stage == TProgressStage::psEnding);
            m_reports.push_back({stage, percent, text});
        };
    }
    // Compares whole texts, not parts, so a plug-in's name has to be given with the full message
    // around it.
    int Count(const std::string& text) const
    {
        return static_cast<int>(
            std::count_if(m_reports.begin(), m_reports.end(), [&](const Report& r) { return r.text == text; }));
    }

    // Members are destroyed in reverse order, so the collection goes before the directory that
    // holds its plug-in files. Keep this one declared first.
    TempDir m_dir;
    std::unique_ptr<TSPIs> m_collection;
    std::vector<Report> m_reports;
};

TEST_F(Decoding, AFileReadsThroughThePluginWithItsReports)
{
    Load({"picture"});
    const FixtureRecord record;
    TSPIGraphic graphic;
    Listen(graphic);
    graphic.LoadFromFile(Write("a.fx", RecordBytes(record)));
    EXPECT_EQ(graphic.Width(), 3);
    EXPECT_EQ(graphic.Height(), 2);
    // An ASSERT, because the lines below index into the list and must not run when it is too
    // short.
    ASSERT_GE(m_reports.size(), 5u);
    EXPECT_EQ(m_reports.front().text, "Loading Graphic by Susie Plugin");
    EXPECT_EQ(m_reports[1].text, "Seeking enabled Susie Plugins");
    EXPECT_EQ(m_reports[2].text, "Loading by [0-picture.spi]");
    EXPECT_EQ(m_reports.back().stage, TProgressStage::psEnding);
    EXPECT_EQ(m_reports.back().percent, 100);
    EXPECT_EQ(m_reports.back().text, "Loaded Graphic by Susie Plugin");
    // The plug-in's 0..4 of 4 become 2..99.
    std::vector<int> running;
    // Reports that come from the plug-in's own progress carry no text, which sets them apart from
    // the loader's messages.
    for (const Report& r : m_reports)
        if (r.text.empty())
            running.push_back(r.percent);
    // The values equal 2 + 97 * n / 4 with the quotient rounded: n = 1 gives 24.25, so 26; n = 2
    // gives 48.5, rounded up to 49, so 51; n = 4 gives 97, so 99.
    EXPECT_EQ(running, (std::vector<int>{2, 26, 51, 75, 99}));
    TABitmap pixels;
    graphic.CopyTo(pixels);
    EXPECT_TRUE(SamePixels(pixels, Pixels(ExpectedPicture(record))));
}

struct MacCase
{
    // Becomes the end of the test's name, so it has to be unique in the table and made of
    // characters GoogleTest accepts there.
    const char* name;
    bool macBinary;
    bool fromStream;
    // Number of bytes put in front of the record; the record starts at this offset.
    std::size_t junk;
    bool decodes;
};

void PrintTo(const MacCase& c, std::ostream* out)
{
    *out << c.name;
}

class MacBinary : public Decoding, public testing::WithParamInterface<MacCase>
{
};

TEST_P(MacBinary, TriesTheDataAfter128BytesOnlyWhenAsked)
{
    Load({"picture"});
    m_collection->SetMacBinary(GetParam().macBinary);
    const ByteVector bytes = RecordBytes({}, GetParam().junk);
    TSPIGraphic graphic;
    Listen(graphic);
    // Wrapped in a lambda so that the same load can be run plainly or inside EXPECT_THROW,
    // depending on the case.
    auto load = [&] {
        if (GetParam().fromStream) {
            TMemoryStream stream;
            stream.Write(bytes.data(), bytes.size());
            graphic.LoadFromStream(stream);
        } else {
            graphic.LoadFromFile(Write("a.fx", bytes));
        }
    };
    if (GetParam().decodes) {
        load();
        EXPECT_EQ(graphic.Width(), 3);
    } else {
        EXPECT_THROW(load(), EInvalidGraphic);
    }
    // With MacBinary on and 128 bytes of junk, the attempt at offset 0 fails and a second follows,
    // so 2. With no junk the first attempt succeeds, so 2 - 1 = 1. With MacBinary off there is one
    // attempt, whether it decodes or not.
    EXPECT_EQ(Count("Loading by [0-picture.spi]"), GetParam().macBinary ? 2 - (GetParam().junk == 0) : 1);
    // Holds for the cases that throw as well: the ending report comes once per load, not once per
    // attempt, and its text is no sign of success.
    EXPECT_EQ(Count("Loaded Graphic by Susie Plugin"), 1);
}

INSTANTIATE_TEST_SUITE_P(Offsets, MacBinary,
                         testing::Values(MacCase{"FileAt128", true, false, 128, true},
                                         MacCase{"StreamAt128", true, true, 128, true},
                                         MacCase{"FileAt128WithoutMacBinary", false, false, 128, false},
                                         MacCase{"StreamAt128WithoutMacBinary", false, true, 128, false},
                                         MacCase{"FileAt0", true, false, 0, true},
                                         MacCase{"StreamAt0WithoutMacBinary", false, true, 0, true}),
                         [](const testing::TestParamInfo<MacCase>& param) { return std::string(param.param.name); });

TEST_F(Decoding, AJpgNameWithOtherBytesReachesALaterPlugin)
{
    // The refusing plug-in is listed second on purpose for the check below: being asked first must
    // then come from the .jpg name and not from the list order.
    Load({"picture", "jpgrefuse"});
    TSPIBitmap bitmap;
    Listen(bitmap);
    bitmap.LoadFromFile(Write("photo.jpg", RecordBytes({})));
    EXPECT_EQ(bitmap.Width(), 3);
    // The jpg plug-in is asked first (at both offsets), then the other one.
    std::vector<std::string> loading;
    for (const Report& r : m_reports)
        if (r.text.starts_with("Loading by"))
            loading.push_back(r.text);
    EXPECT_EQ(loading, (std::vector<std::string>{"Loading by [1-jpgrefuse.spi]", "Loading by [1-jpgrefuse.spi]",
                                                 "Loading by [0-picture.spi]"}));
    // A TSPIBitmap closes with its own ending text, without the plug-in part that a TSPIGraphic
    // reports.
    EXPECT_EQ(m_reports.back().text, "Loaded Graphic");
    EXPECT_EQ(Count("Loaded Graphic by Susie Plugin"), 0); // the inner ending report is not relayed
}

TEST_F(Decoding, APictureShorterThanTheHeaderIsPaddedWithZeros)
{
    Load({"picture"});
    TSPIGraphic graphic;
    const ByteVector bytes = RecordBytes({});
    // Guards the premise: if the record ever grew to the header size, the load would still succeed
    // but no longer exercise the padding.
    ASSERT_LT(bytes.size(), TInSPIAbleData::kHeaderSize);
    graphic.LoadFromFile(Write("short.fx", bytes));
    EXPECT_FALSE(graphic.Empty());
}

TEST_F(Decoding, AnAbortStopsOneAttemptAndTheNextCandidateReportsAgain)
{
    Load({"picture", "nopreview"});
    TSPIGraphic graphic;
    int aborts = 0;
    graphic.OnProgress = [&](TGraphic&, TProgressStage stage, std::uint8_t, bool, const TRect&,
                             const std::string& text) {
        // The counter moves only for running reports without text, because && stops before it
        // otherwise. The first such report finds 0 and throws; the later ones find 1 or more and
        // are let through.
        if (stage == TProgressStage::psRunning && text.empty() && aborts++ == 0)
            throw EAbort();
        m_reports.push_back({stage, 0, text});
    };
    // Returning normally is part of the check: EAbort ends the attempt but does not reach the
    // caller.
    graphic.LoadFromFile(Write("a.fx", RecordBytes({})));
    EXPECT_EQ(aborts, 1 + 5); // the first attempt stops at once; the next one runs its five reports
    EXPECT_FALSE(graphic.Empty());
}

TEST_F(Decoding, AnotherFailureOfTheHandlerPropagatesAfterThePluginReturned)
{
    Load({"picture"});
    TSPIGraphic graphic;
    int endings = 0;
    graphic.OnProgress = [&](TGraphic&, TProgressStage stage, std::uint8_t, bool, const TRect&,
                             const std::string& text) {
        if (stage == TProgressStage::psEnding)
            ++endings;
        // Thrown at the first report that comes out of the plug-in's decoding. Unlike EAbort, this
        // type ends the whole load and has to arrive at the caller unchanged.
        if (stage == TProgressStage::psRunning && text.empty())
            throw std::runtime_error("handler failed");
    };
    EXPECT_THROW(graphic.LoadFromFile(Write("a.fx", RecordBytes({}))), std::runtime_error);
    // The ending report is still owed when the load fails by an exception, and it comes exactly
    // once.
    EXPECT_EQ(endings, 1);
    EXPECT_TRUE(graphic.Empty());
}

TEST_F(Decoding, AZeroDenominatorReportsOne)
{
    Load({"zerodenominator"});
    TSPIGraphic graphic;
    Listen(graphic);
    graphic.LoadFromFile(Write("a.fx", RecordBytes({})));
    ASSERT_GE(m_reports.size(), 4u);
    // Entries 0 to 2 are the loader's three messages with text, so index 3 is the first report of
    // the plug-in.
    EXPECT_EQ(m_reports[3].text, "");
    EXPECT_EQ(m_reports[3].percent, 1); // -1 + 2
}

TEST_F(Decoding, TheCallbackWithoutHandlerOrContextGoesOn)
{
    // Called directly with 1 of 2 and a context of 0, so there is no graphic to report to. The
    // answer 0 tells the plug-in to continue.
    EXPECT_EQ(TInSPIAbleData::SPIProgressCallback(1, 2, 0), 0);
}

TEST_F(Decoding, UnderGraphicPreviewThePreviewComesFirst)
{
    Load({"picture"});
    m_collection->SetGraphicPreview(true);
    TSPIGraphic graphic;
    graphic.LoadFromFile(Write("a.fx", RecordBytes({})));
    // The full picture is 3 pixels wide, so a width of 1 shows that the preview was taken.
    EXPECT_EQ(graphic.Width(), 1);
    TABitmap pixels;
    graphic.CopyTo(pixels);
    // The mask drops the top byte, leaving 0xRRGGBB, so the expected value is pure red.
    EXPECT_EQ(pixels.Pixel(0, 0) & 0xFFFFFF, 0xFF0000u);
}

TEST_F(Decoding, UnderGraphicPreviewAPluginWithoutPreviewGivesThePicture)
{
    Load({"nopreview"});
    m_collection->SetGraphicPreview(true);
    TSPIGraphic graphic;
    graphic.LoadFromFile(Write("a.fx", RecordBytes({})));
    // Width 3 is that of the full picture: a missing preview leads on to the picture and does not
    // fail the load.
    EXPECT_EQ(graphic.Width(), 3);
}

// Load is left out here, so no collection exists. The message is checked as well as the type,
// hence the try block; another exception type would escape it and fail the test.
TEST_F(Decoding, WithoutCollectionNothingDecodes)
{
    TSPIGraphic graphic;
    try {
        graphic.LoadFromFile(Write("a.fx", RecordBytes({})));
        FAIL() << "decoded";
    } catch (const EInvalidGraphic& e) {
        EXPECT_EQ(std::string(e.what()), "Susie Plugins could not decode");
    }
}

TEST_F(Decoding, ATextHandleThatIsNoBlockIsLeftAlone)
{
    Load({"textvalue"});
    TSPIGraphic graphic;
    graphic.LoadFromFile(Write("a.fx", RecordBytes({})));
    EXPECT_FALSE(graphic.Empty());
    // Released by hand so that the clean-up runs within the test. There is nothing to compare
    // afterwards: the check is that loading and releasing get through with a text handle that must
    // not be freed.
    graphic.Release();
}

struct FaultCase
{
    const char* name;
    // Describes the defect: either a fault number that the fixture plug-in acts on, or fields that
    // contradict each other, such as 17 colours at 4 bits.
    FixtureRecord record;
};

void PrintTo(const FaultCase& c, std::ostream* out)
{
    *out << c.name;
}

class BadBlocks : public Decoding, public testing::WithParamInterface<FaultCase>
{
};

TEST_P(BadBlocks, AreAFailedDecodeAndTheNextAttemptFollows)
{
    Load({"picture"});
    TSPIGraphic graphic;
    Listen(graphic);
    // Each defect has to end as an ordinary failed decode. Were the blocks believed, their sizes
    // or handles would lead to reads outside them.
    EXPECT_THROW(graphic.LoadFromFile(Write("bad.fx", RecordBytes(GetParam().record))), EInvalidGraphic);
    EXPECT_TRUE(graphic.Empty());
    EXPECT_EQ(Count("Loading by [0-picture.spi]"), 2); // offset 0 failed, offset 128 was tried next
}

// Compression 1 is run-length coding and 3 is bit fields. Bit fields go with 16 or 32 bits per
// pixel, so the 8 and 24 bit cases must be refused for the combination itself.
INSTANTIATE_TEST_SUITE_P(
    Faults, BadBlocks,
    testing::Values(FaultCase{"InfoBlockTooSmall", {.fault = 1}}, FaultCase{"BitsBlockTooSmall", {.fault = 2}},
                    FaultCase{"HugeSizes", {.fault = 3}}, FaultCase{"BitCount7", {.fault = 4}},
                    FaultCase{"TooManyColours", {.bits = 8, .fault = 5}}, FaultCase{"HeaderSize12", {.fault = 6}},
                    FaultCase{"BitsNotABlock", {.fault = 7}}, FaultCase{"InfoHandleNotAPointer", {.fault = 8}},
                    FaultCase{"BitsHandleNotAPointer", {.fault = 9}},
                    FaultCase{"ColourTableTooLong", {.bits = 4, .colours = 17}},
                    FaultCase{"Rle8", {.bits = 8, .compression = 1}},
                    FaultCase{"BitFieldsAt24Bits", {.bits = 24, .compression = 3}},
                    FaultCase{"BitFieldsAt8Bits", {.bits = 8, .compression = 3}},
                    FaultCase{"BitFieldsOverlap", {.bits = 16, .fault = 10, .compression = 3}},
                    FaultCase{"BitFieldsCutOff", {.bits = 32, .fault = 11, .compression = 3}},
                    FaultCase{"BitFieldsEmptyMask", {.bits = 32, .fault = 12, .compression = 3}},
                    FaultCase{"BitFieldsBeyondTheBitCount", {.bits = 16, .fault = 13, .compression = 3}},
                    FaultCase{"BitFieldsWithAGap", {.bits = 16, .fault = 14, .compression = 3}}),
    [](const testing::TestParamInfo<FaultCase>& param) { return std::string(param.param.name); });

struct LayoutCase
{
    const char* name;
    FixtureRecord record;
    std::uint32_t colorCount;
    // Header, masks and colour table together: 40 bytes, plus 12 for three masks under bit fields,
    // plus 4 per colour. Ten colours give 40 + 40 = 80, and 256 give 1064.
    std::uint32_t infoSize;
    // Bytes of one row, rounded up to a multiple of 4: 3 pixels of 24 bits are 9 bytes, so 12; 33
    // pixels of 1 bit need 5 bytes, so 8.
    std::uint32_t rowBytes;
    bool paletteCopy;
};

void PrintTo(const LayoutCase& c, std::ostream* out)
{
    *out << c.name;
}

class Layout : public Decoding, public testing::WithParamInterface<LayoutCase>
{
};

TEST_P(Layout, GivesTheSizesAndTheBitmapFile)
{
    Load({"picture"});
    const LayoutCase& c = GetParam();
    const std::string path = Write("a.fx", RecordBytes(c.record));
    TSPIGraphic graphic;
    graphic.LoadFromFile(path);
    EXPECT_EQ(graphic.ColorCount(), c.colorCount);
    EXPECT_EQ(graphic.InfoSize(), c.infoSize);
    // A negative height means rows stored from the top down, so the size takes the absolute value:
    // -3 rows of 8 bytes are 24 bytes.
    EXPECT_EQ(graphic.ImageSize(), c.rowBytes * static_cast<std::uint32_t>(std::abs(c.record.height)));
    EXPECT_EQ(graphic.NeedsPaletteCopy(), c.paletteCopy);
    // The sign is kept here, so a caller that wants a row count has to take the absolute value
    // itself.
    EXPECT_EQ(graphic.Height(), c.record.height);
    // A palette object is expected even for formats without colours; it then has no entries. 0x300
    // is the version number Windows gives its logical palettes.
    ASSERT_NE(graphic.Palette(), nullptr);
    EXPECT_EQ(graphic.Palette()->version, 0x300);
    EXPECT_EQ(graphic.Palette()->entries.size(), c.colorCount);

    TMemoryStream file;
    graphic.SaveToStream(file);
    // The file is a 14 byte file header, the info part and the pixels, with nothing between them.
    // For Rgb24Width3 that is 14 + 40 + 24 = 78.
    ASSERT_EQ(file.Size(), 14 + graphic.InfoSize() + graphic.ImageSize());
    // The header fields by offset: the letters BM at 0, read as a little-endian number, the file
    // size at 2 and the start of the pixels at 10.
    EXPECT_EQ(ReadLE16(file.Memory(), 0), 0x4D42u);
    EXPECT_EQ(ReadLE32(file.Memory(), 2), file.Size());
    EXPECT_EQ(ReadLE32(file.Memory(), 10), 14 + c.infoSize);

    // The bitmap the plug-in picture becomes equals what the bitmap reader makes of the blocks.
    TSPIBitmap bitmap;
    bitmap.Assign(graphic);
    EXPECT_TRUE(SamePixels(Pixels(bitmap.Data()), Pixels(ExpectedPicture(c.record))));
    if (c.paletteCopy) {
        // The fixture's colour n is red n * 7, green n * 5 and blue n * 3, each cut to one byte.
        // Colour 10 is 70, 50, 30, so 0x46321E.
        for (std::size_t n = 0; n < c.colorCount; ++n)
            EXPECT_EQ(bitmap.Data().Palette()[n],
                      static_cast<std::uint32_t>((n * 7 & 0xFF) << 16 | (n * 5 & 0xFF) << 8 | (n * 3 & 0xFF)));
    }
    // Loading hands the plug-in's pixel block to the bitmap instead of copying it: the same pixels, and
    // a copy of the bitmap stands on its own.
    TSPIBitmap loaded;
    loaded.LoadFromFile(path);
    EXPECT_TRUE(SamePixels(Pixels(loaded.Data()), Pixels(ExpectedPicture(c.record))));
    // The copy is taken before the original is replaced by an empty bitmap. If both shared the
    // plug-in's block without owning it properly, the comparison after that would read released
    // memory.
    const BitmapData copy = loaded.Data();
    loaded.Data() = BitmapData();
    EXPECT_TRUE(SamePixels(Pixels(copy), Pixels(ExpectedPicture(c.record))));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, Layout,
    testing::Values(
        LayoutCase{"Rgb24Width3", {.bits = 24, .width = 3}, 0, 40, 12, false},
        LayoutCase{"Pal8AllColours", {.bits = 8, .width = 5}, 256, 1064, 8, false},
        LayoutCase{"Pal8SomeColours", {.bits = 8, .width = 4, .colours = 10}, 10, 80, 4, false},
        LayoutCase{"Pal4", {.bits = 4, .width = 9}, 16, 104, 8, true},
        LayoutCase{"Pal1", {.bits = 1, .width = 33}, 2, 48, 8, false},
        LayoutCase{"Rgb16", {.bits = 16, .width = 3}, 0, 40, 8, false},
        LayoutCase{"Rgb32TopDown", {.bits = 32, .width = 2, .height = -3}, 0, 40, 8, false},
        LayoutCase{"Rgb16BitFields", {.bits = 16, .width = 3, .compression = 3}, 0, 52, 8, false},
        LayoutCase{"Rgb32BitFieldsTopDown", {.bits = 32, .width = 2, .height = -3, .compression = 3}, 0, 52, 8, false}),
    [](const testing::TestParamInfo<LayoutCase>& param) { return std::string(param.param.name); });

struct MaskCase
{
    const char* name;
    int bits;
    std::uint32_t colour; // of the first pixel, whose bytes are 11, 48, 85, 122
};

void PrintTo(const MaskCase& c, std::ostream* out)
{
    *out << c.name;
}

class BitFields : public Decoding, public testing::WithParamInterface<MaskCase>
{
};

TEST_P(BitFields, TheMasksPickTheChannels)
{
    Load({"picture"});
    TSPIGraphic graphic;
    // A single pixel, so its bytes are the fixed ones named at MaskCase and the result depends on
    // the masks alone.
    graphic.LoadFromFile(
        Write("a.fx", RecordBytes({.bits = GetParam().bits, .width = 1, .height = 1, .compression = 3})));
    TABitmap pixels;
    graphic.CopyTo(pixels);
    EXPECT_EQ(pixels.Pixel(0, 0) & 0xFFFFFF, GetParam().colour);
}

// Channels are scaled to 0..255: red 6 * 255 / 31 is about 49, 0x31, and blue 11 * 255 / 31 is
// about 90, 0x5A. In the 32 bit case the fourth byte belongs to no channel.
INSTANTIATE_TEST_SUITE_P(Masks, BitFields,
                         testing::Values(MaskCase{"Rgb565", 16,
                                                  0x31005A}, // 0x300B: red 6 of 31, green 0 of 63, blue 11 of 31
                                         MaskCase{"RedInTheLowByte", 32, 0x0B3055}), // red 0x0B, green 0x30, blue 0x55
                         [](const testing::TestParamInfo<MaskCase>& param) { return std::string(param.param.name); });

class StrictC99 : public Decoding, public testing::WithParamInterface<const char*>
{
};

// A plug-in built as strict C99 makes its blocks with the interface headers as any other does: a picture
// whose pixel block is a large one decodes whole.
TEST_P(StrictC99, PluginsDecodeLargePictures)
{
    Load({GetParam()});
    // One row is 3000 bytes, already a multiple of 4, so the pixel block is 300000 bytes.
    const FixtureRecord record{.bits = 24, .width = 1000, .height = 100};
    TSPIGraphic graphic;
    graphic.LoadFromFile(Write("large.fx", RecordBytes(record)));
    // Guards the premise that the block counts as a large one; below this limit the test would
    // pass without showing anything about large blocks.
    EXPECT_GE(graphic.ImageSize(), KW_SPI_HUGE_FROM);
    TABitmap pixels;
    graphic.CopyTo(pixels);
    EXPECT_TRUE(SamePixels(pixels, Pixels(ExpectedPicture(record))));
}

INSTANTIATE_TEST_SUITE_P(Builds, StrictC99, testing::Values("c99", "c99posix"),
                         [](const testing::TestParamInfo<const char*>& param) { return std::string(param.param); });

// A plug-in from elsewhere need not be reentrant: a batch calls each of its helpers from one thread at a time,
// and each helper holds a copy of the library of its own. One that keeps the picture it decodes in a global gives
// every output its own picture.
TEST_F(Decoding, ABatchCallsEachHelperOfAForeignPluginFromOneThreadAtATime)
{
    Load({"globalstate"});
    constexpr int kPictures = 16;
    // Sixteen pictures spread over four workers, with heights from 2 to 17. A global shared
    // between workers would give some output the height of another input.
    EXPECT_EQ(RunBatch(kPictures, 4), 0);
    for (int i = 0; i < kPictures; ++i)
        EXPECT_EQ(BmpHeightOf(m_dir.File("out/in" + std::to_string(i) + ".bmp")), 2 + i) << i;
}

// Calls of a batch run side by side: in the program for its own plug-ins (reentrant), in a helper per worker
// for a plug-in from elsewhere. The fixtures decode only when two of their calls run at once.
class BatchesSideBySide : public Decoding, public testing::WithParamInterface<const char*>
{
};

TEST_P(BatchesSideBySide, CallAPluginFromSeveralWorkersAtOnce)
{
    // Set before the helper that reads the plug-in's texts starts: it serves a call of the batch too.
    const std::string meeting = m_dir.File("meeting");
    std::filesystem::create_directories(meeting);
    // The object needs a name: an unnamed one would be destroyed at the end of this line, before
    // the plug-ins are loaded and the batch runs.
    const ScopedEnvironment meet("KW_FIXTURE_MEETING", meeting);
    Load({GetParam()});
    constexpr int kPictures = 6;
    EXPECT_EQ(RunBatch(kPictures, 2), 0);
    for (int i = 0; i < kPictures; ++i)
        EXPECT_EQ(BmpHeightOf(m_dir.File("out/in" + std::to_string(i) + ".bmp")), 2 + i) << i;
}

INSTANTIATE_TEST_SUITE_P(Plugins, BatchesSideBySide, testing::Values("meet", "meetforeign"),
                         [](const testing::TestParamInfo<const char*>& param) {
                             // Made into a string first, because == on two const char* would
                             // compare addresses and not characters.
                             return std::string(param.param) == "meet" ? "Own" : "Foreign";
                         });

TEST_F(Decoding, ABmpNameThatTheBitmapReaderTakesNeverReachesThePlugins)
{
    Load({"bmpentry"});
    TABitmap picture(2, 2);
    picture.FillPixel(0x123456);
    // The mixed case is deliberate for the check: .BmP has to be recognised as a bitmap name just
    // as .bmp is.
    const std::string path = m_dir.File("pictures/real.BmP");
    // Write is not used in this test, so the directory has to be made before the bitmap is saved
    // into it.
    std::filesystem::create_directories(m_dir.File("pictures"));
    std::string error;
    ASSERT_TRUE(SaveBmpFile(path, picture, &error)) << error;
    TSPIBitmap bitmap;
    Listen(bitmap);
    bitmap.LoadFromFile(path);
    EXPECT_EQ(bitmap.Width(), 2);
    // Zero, so the search for plug-ins did not even begin, although one is loaded.
    EXPECT_EQ(Count("Seeking enabled Susie Plugins"), 0);
    EXPECT_EQ(m_reports.back().text, "Loaded Graphic");
}

TEST_F(Decoding, AStreamIsReadAgainFromTheRememberedPosition)
{
    Load({"picture"});
    // At position 5: a bitmap file, which the plug-ins (tried first, no name) refuse.
    TABitmap picture(3, 1);
    picture.FillPixel(0x00FF00);
    TempDir dir;
    std::string error;
    ASSERT_TRUE(SaveBmpFile(dir.File("x.bmp"), picture, &error));
    std::vector<std::uint8_t> bmp;
    ASSERT_TRUE(ReadFileBytes(dir.File("x.bmp"), bmp, &error));
    TMemoryStream stream;
    stream.Write("junk!", 5);
    stream.Write(bmp.data(), bmp.size());
    // Moves back from the end to the first byte of the bitmap. After the plug-ins have read, the
    // bitmap reader has to start again from 5; from 0 it would meet the junk, and from where they
    // stopped, the middle of the file.
    stream.SetPosition(5);
    TSPIBitmap bitmap;
    Listen(bitmap);
    bitmap.LoadFromStream(stream);
    EXPECT_EQ(bitmap.Width(), 3);
    EXPECT_EQ(Count("Loading by [0-picture.spi]"), 2); // the plug-ins came first
}

TEST_F(Decoding, NothingDecodesGivesTheFailureAndTheEndingReport)
{
    Load({"picture"});
    TSPIBitmap bitmap;
    Listen(bitmap);
    try {
        // Two bytes that neither the plug-in nor the bitmap reader accepts, so each way of reading
        // is used up and the failure reaches the caller.
        bitmap.LoadFromFile(Write("none.fx", {'n', 'o'}));
        FAIL() << "decoded";
    } catch (const EInvalidGraphic& e) {
        EXPECT_EQ(std::string(e.what()), "Susie Plugins could not decode");
    }
    // The same text ends a successful load, so a listener cannot tell the outcome from it; the
    // exception does that.
    EXPECT_EQ(m_reports.back().text, "Loaded Graphic");
    EXPECT_EQ(m_reports.back().stage, TProgressStage::psEnding);
}

struct ResultCase
{
    const char* name;
    int result; // of GetPicture
    // The whole message, or just its beginning when thenTheMemory is set.
    const char* message;
    LoadFailureKind kind;       // as the window words the reason
    bool thenTheMemory = false; // the message goes on with the memory available
};

void PrintTo(const ResultCase& c, std::ostream* out)
{
    *out << c.name;
}

class FailedResults : public Decoding, public testing::WithParamInterface<ResultCase>
{
};

// The loader's message, which the batch and the window's standard error show, says why the plug-in
// failed where its result tells more than a refusal.
TEST_P(FailedResults, GiveTheirReasonAfterTheFailure)
{
    Load({"picture"});
    TABitmap pixels;
    std::string error;
    // The record carries the code that GetPicture is to answer. Adding 30 keeps these numbers
    // apart from the block faults 1 to 14 used by BadBlocks.
    const std::string path = Write("a.fx", RecordBytes({.fault = 30 + GetParam().result}));
    EXPECT_FALSE(LoadPictureFile(path, pixels, &error));
    if (GetParam().thenTheMemory) {
        // rfind with position 0 can match at the start only, so this asks whether the message
        // begins with the text. The amount of memory that follows differs between machines, so
        // only the words after it are looked for.
        EXPECT_EQ(error.rfind(GetParam().message, 0), 0u) << error;
        EXPECT_NE(error.find(" of memory is available"), std::string::npos) << error;
    } else {
        EXPECT_EQ(error, GetParam().message);
    }
    LoadReport report;
    // The same file through the other overload, which gives the reason as a kind and not as text.
    // Both have to agree on the failure.
    EXPECT_FALSE(LoadPictureFile(path, pixels, report));
    EXPECT_EQ(report.failure.kind, GetParam().kind);
}

INSTANTIATE_TEST_SUITE_P(
    Results, FailedResults,
    // Out of memory for a picture of the size it declared (3 x 2): the sizes, as the budget's refusal gives them.
    testing::Values(ResultCase{"OutOfMemory", KW_SPI_OUT_OF_MEMORY,
                               "The picture needs more than the 48 bytes estimated (3 x 2 pixels); only ",
                               LoadFailureKind::OutOfMemory, true},
                    ResultCase{"BrokenData", KW_SPI_BROKEN_DATA, "Susie Plugins could not decode: broken data",
                               LoadFailureKind::Damaged},
                    ResultCase{"ReadError", KW_SPI_FILE_READ_ERROR, "Susie Plugins could not decode: read error",
                               LoadFailureKind::Unreadable},
                    ResultCase{"UnknownFormat", KW_SPI_UNKNOWN_FORMAT, "Susie Plugins could not decode",
                               LoadFailureKind::NotDecoded},
                    ResultCase{"InternalError", KW_SPI_INTERNAL_ERROR, "Susie Plugins could not decode",
                               LoadFailureKind::NotDecoded},
                    ResultCase{"NotImplemented", KW_SPI_NOT_IMPLEMENTED, "Susie Plugins could not decode",
                               LoadFailureKind::NotDecoded}),
    [](const testing::TestParamInfo<ResultCase>& param) { return std::string(param.param.name); });

TEST_F(Decoding, DrawStretchesByNearestNeighbour)
{
    Load({"picture"});
    TSPIGraphic graphic;
    graphic.LoadFromFile(Write("a.fx", RecordBytes({.width = 2, .height = 2})));
    TABitmap source;
    graphic.CopyTo(source);
    TABitmap canvas(6, 4);
    canvas.FillPixel(0);
    // Right and bottom are exclusive, so the target is columns 1 to 4 and rows 0 to 3: 4 x 4
    // pixels for a 2 x 2 source.
    graphic.Draw(canvas, TRect{1, 0, 5, 4});
    for (int y = 0; y < 4; ++y) {
        // Column 0 lies left of the target and has to keep the fill colour.
        EXPECT_EQ(canvas.Pixel(0, y), 0u);
        // Each source pixel covers a 2 x 2 square: x = 1 and 2 give (x - 1) / 2 = 0, while 3 and 4
        // give 1.
        for (int x = 1; x < 5; ++x)
            EXPECT_EQ(canvas.Pixel(x, y), source.Pixel((x - 1) / 2, y / 2));
    }
}

TEST_F(Decoding, TheRegisteredKindLeavesTheRegistryWithItsRows)
{
    Load({"picture"});
    // Checked before the removal too, so that the null below shows that the row went away and not
    // that the extension was never known.
    EXPECT_EQ(PictureFormatRegistry::Instance().Lookup("fx"), &kSPIBitmapClass);
    PictureFormatRegistry::Instance().UnregisterClass(&kSPIBitmapClass);
    EXPECT_EQ(PictureFormatRegistry::Instance().Lookup("fx"), nullptr);
}

} // namespace
} // namespace kw::test
