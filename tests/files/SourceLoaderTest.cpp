// SPDX-License-Identifier: GPL-3.0-or-later
// Loading a source picture by file name (extension rule, registry, picture kinds) and saving results.
#include "files/PictureFiles.h"
#include "platform/Graphics.h"

#include "codecs/JpegSamples.h"

#include "support/BmpBuilder.h"
#include "support/TestPictures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace kw {
namespace {

namespace fs = std::filesystem;

// The tests load and save pictures through files in a temporary folder. The fixture encodes one
// small JPEG, keeps its bytes and stores them under whatever name a test asks for, so that equal
// content can take different routes. Loads are judged by the return value, the graphic left in the
// holder and the output picture, whose size before the call shows whether a refusal touched it. A
// derived fixture runs a table of failing files through both forms of the loader, and the last
// test classifies bare error texts without a file. The format registry is one shared instance, so
// teardown resets it.
class SourceLoader : public test::TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        TABitmap picture(6, 4);
        picture.Fill(0x0000FF);
        std::string error;
        // A fatal failure here makes gtest skip the test body, so no test runs on missing JPEG
        // bytes.
        ASSERT_TRUE(SaveJpegFile(Path("source.jpg"), picture, 90, &error)) << error;
        m_jpeg = test::ReadFile(Path("source.jpg"));
    }
    void TearDown() override
    {
        TempDirTest::TearDown();
        // Without the reset, the jpe row registered by one test would still be there for later
        // tests in the same process, and the refusal of photo.jpe would depend on their order.
        PictureFormatRegistry::Instance().Reset();
    }
    // Writes the stored bytes under the given name and returns the full path, so that a call can
    // stand directly as the loader's argument.
    std::string WithJpeg(const std::string& name) const
    {
        test::WriteFile(Path(name), m_jpeg);
        return Path(name);
    }

    // The encoded 6 x 4 picture; a width of 6 after a load therefore means that these bytes were
    // decoded.
    std::vector<std::uint8_t> m_jpeg;
};

TEST_F(SourceLoader, JpegExtensionsInAnyCaseTakeTheJpegPath)
{
    for (const char* name : {"photo.JpEg", "PHOTO.jpg", "x.jpeg"}) {
        // A new holder for each name, so that the null graphic checked below is the outcome of
        // this load alone.
        TPicture holder;
        TABitmap out;
        std::string error;
        EXPECT_TRUE(LoadSourcePicture(WithJpeg(name), holder, out, &error)) << name << error;
        EXPECT_EQ(out.Width(), 6);
        EXPECT_EQ(holder.Graphic(), nullptr) << "the JPEG path does not use the registry";
    }
}

TEST_F(SourceLoader, OtherExtensionsGoThroughTheRegistry)
{
    TPicture holder;
    // One pixel wide, unlike the 6 x 4 JPEG, so the width check after the three refusals shows
    // that none of them replaced it.
    TABitmap out(1, 1);
    std::string error;
    // No row for jpe: refused, whatever the content.
    EXPECT_FALSE(LoadSourcePicture(WithJpeg("photo.jpe"), holder, out, &error));
    // The message gives the extension in capitals with its dot, although the file name has it in
    // small letters.
    EXPECT_NE(error.find(".JPE"), std::string::npos) << error;
    // A JPEG named .bmp reaches the bitmap reader, which refuses it.
    EXPECT_FALSE(LoadSourcePicture(WithJpeg("x.bmp"), holder, out, &error));
    // A folder delimiter after the only dot: no extension.
    EXPECT_FALSE(LoadSourcePicture(WithJpeg("pictures.old") + "/scan", holder, out, &error));
    EXPECT_EQ(out.Width(), 1);
    // Once a kind announces jpe, the same file loads through the registry.
    PictureFormatRegistry::Instance().Register("jpe", "JPEG", &kJpegClass);
    // The file is still in the folder from the refused attempt above; only the registry has
    // changed in between.
    EXPECT_TRUE(LoadSourcePicture(Path("photo.jpe"), holder, out, &error)) << error;
    EXPECT_EQ(out.Width(), 6);
    // On this route the holder keeps the decoded graphic, whereas the direct JPEG route leaves it
    // null.
    ASSERT_NE(dynamic_cast<TJPEGImage*>(holder.Graphic()), nullptr);
}

TEST_F(SourceLoader, IconsAndMetafilesLoadButCannotBecomeTheSource)
{
    // An icon directory with one 32 x 32 entry; a placeable metafile header.
    std::vector<std::uint8_t> icon(6 + 16 + 40, 0);
    // The header fields are little-endian words, so the low byte is enough: type 1 for an icon at
    // byte 2 and a count of one at byte 4. Bytes 6 and 7 are the entry's width and height.
    icon[2] = 1;
    icon[4] = 1;
    icon[6] = 32;
    icon[7] = 32;
    test::WriteFile(Path("x.ico"), icon);
    std::vector<std::uint8_t> wmf(40, 0);
    // Stores the key of a placeable metafile low byte first: D7, CD, C6, 9A.
    for (int i = 0; i < 4; ++i)
        wmf[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(0x9AC6CDD7u >> (8 * i));
    // These are the low bytes of the right and bottom edges of the bounding box. Left and top stay
    // 0, so the width is 100 - 0 = 100.
    wmf[10] = 100;
    wmf[12] = 50;
    test::WriteFile(Path("x.wmf"), wmf);

    TPicture holder;
    TABitmap out(2, 2);
    std::string error;
    EXPECT_FALSE(LoadSourcePicture(Path("x.ico"), holder, out, &error));
    // The load is refused only after the file was read, so false does not mean that the holder is
    // unchanged.
    ASSERT_NE(dynamic_cast<TIcon*>(holder.Graphic()), nullptr) << "the holder keeps the icon";
    EXPECT_EQ(holder.Graphic()->Width(), 32);
    EXPECT_FALSE(LoadSourcePicture(Path("x.wmf"), holder, out, &error));
    ASSERT_NE(dynamic_cast<TMetafile*>(holder.Graphic()), nullptr);
    EXPECT_EQ(holder.Graphic()->Width(), 100);
    // Checked after both refusals: neither the 32 wide icon nor the 100 wide metafile reached the
    // output.
    EXPECT_EQ(out.Width(), 2);

    // A failed read keeps the picture the holder had.
    test::WriteFile(Path("bad.ico"), {1, 2, 3});
    // This has to follow the metafile load: the holder must already own a picture for the next
    // check to show that it was kept.
    EXPECT_FALSE(LoadSourcePicture(Path("bad.ico"), holder, out, &error));
    EXPECT_NE(dynamic_cast<TMetafile*>(holder.Graphic()), nullptr);
}

TEST_F(SourceLoader, SavingPicksTheFormatByTheFinalNameAndReportsFailures)
{
    TABitmap result(8, 8);
    result.Fill(0x00FF00);
    std::string errorText;
    for (const char* name : {"r.JPG", "r.jpeg", "r.JpG"}) {
        ASSERT_TRUE(SaveResultPicture(Path(name), result, 75, &errorText));
        // A JPEG file starts with the marker FF D8, a BMP file with the letters BM, so the first
        // byte tells the two apart.
        EXPECT_EQ(test::ReadFile(Path(name))[0], 0xFF) << name;
    }
    // .png names are PNG files; every other name is a BMP.
    for (const char* name : {"r.png", "R.PNG"}) {
        ASSERT_TRUE(SaveResultPicture(Path(name), result, 75, &errorText));
        const auto bytes = test::ReadFile(Path(name));
        // The signature of a PNG file is 8 bytes long. The fatal check comes first because the
        // next line forms iterators up to byte 4.
        ASSERT_GE(bytes.size(), 8u);
        // The name stands in bytes 1 to 3, after a first byte that is not a letter.
        EXPECT_EQ(std::string(bytes.begin() + 1, bytes.begin() + 4), "PNG") << name;
    }
    // jpe counts as a JPEG name neither here nor in the loader's direct route, and a name without
    // any extension also gives a BMP.
    for (const char* name : {"r.jpe", "r", "r.tif"}) {
        ASSERT_TRUE(SaveResultPicture(Path(name), result, 75, &errorText));
        EXPECT_EQ(test::ReadFile(Path(name))[0], 'B') << name;
    }
    // A quality from an edited settings file is kept inside 1..100.
    ASSERT_TRUE(SaveResultPicture(Path("q500.jpg"), result, 500, &errorText));
    ASSERT_TRUE(SaveResultPicture(Path("q100.jpg"), result, 100, &errorText));
    // Equal files show that 500 was lowered to 100, as the picture and the other inputs are the
    // same.
    EXPECT_EQ(test::ReadFile(Path("q500.jpg")), test::ReadFile(Path("q100.jpg")));

    // A refused save names the file.
    EXPECT_FALSE(SaveResultPicture(Path("missing/r.jpg"), result, 75, &errorText));
    // The message is a heading for the format, a CR LF, the full path and the system's reason.
    // Only the heading and the path differ between the three formats.
    EXPECT_EQ(errorText, "Jpegｾｰﾌﾞｴﾗｰ\r\n" + Path("missing/r.jpg") + " に書き込めません (No such file or directory)");
    EXPECT_FALSE(SaveResultPicture(Path("missing/r.bmp"), result, 75, &errorText));
    EXPECT_EQ(errorText, "BMPｾｰﾌﾞｴﾗｰ\r\n" + Path("missing/r.bmp") + " に書き込めません (No such file or directory)");
    EXPECT_FALSE(SaveResultPicture(Path("missing/r.png"), result, 75, &errorText));
    EXPECT_EQ(errorText, "PNGｾｰﾌﾞｴﾗｰ\r\n" + Path("missing/r.png") + " に書き込めません (No such file or directory)");
}

// Every failure of a load has a kind, told before the reader runs where the name and the file's first
// bytes tell it, and the parts its reason names; the loader's own words stay as the readers give them.
struct FailureCase
{
    // Also becomes the last part of the gtest name, so it must be unique in the table and hold
    // only letters, digits or underscores.
    const char* name;
    std::string file;                                  // under the test's folder
    std::function<void(const std::string& path)> make; // makes the file (none: it does not exist)
    LoadFailureKind kind;
    std::vector<std::string> parts; // empty: not checked
    const char* words;              // the start of the loader's text
};

// gtest finds this by argument-dependent lookup and prints the name instead of the raw bytes of
// the struct.
void PrintTo(const FailureCase& c, std::ostream* out)
{
    *out << c.name;
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second testing::Test
// base beside the one that SourceLoader already has.
class LoadFailures : public SourceLoader, public testing::WithParamInterface<FailureCase>
{
};

// Each row is loaded twice, through the report and through the plain string, and both must refuse
// it with the same text.
TEST_P(LoadFailures, HaveTheirKindAndTheReadersWords)
{
    const FailureCase& c = GetParam();
    const std::string path = Path(c.file);
    // A row with nullptr holds an empty std::function, and calling that would throw.
    if (c.make)
        c.make(path);
    TPicture holder;
    TABitmap out(3, 2);
    LoadReport report;
    EXPECT_FALSE(LoadSourcePicture(path, holder, out, report));
    EXPECT_EQ(report.failure.kind, c.kind) << report.failure.text;
    if (!c.parts.empty()) {
        EXPECT_EQ(report.failure.parts, c.parts);
    }
    // With a start position of 0, rfind can match only at the beginning, so a result of 0 means
    // that the text starts with these words.
    EXPECT_EQ(report.failure.text.rfind(c.words, 0), 0u) << report.failure.text;
    EXPECT_EQ(out.Width(), 3);
    // The text alone is what the loader gave before there were kinds.
    std::string error;
    EXPECT_FALSE(LoadSourcePicture(path, holder, out, &error));
    EXPECT_EQ(error, report.failure.text);
}

// Builds the table when the suite is instantiated; the files themselves are made later, inside
// each test's own folder.
std::vector<FailureCase> FailureCases()
{
    // The content is captured by value because the returned function runs long after this call has
    // ended.
    auto bytes = [](std::vector<std::uint8_t> content) {
        return [content](const std::string& path) { test::WriteFile(path, content); };
    };
    auto text = [](const std::string& words) {
        return [words](const std::string& path) { test::WriteFile(path, {words.begin(), words.end()}); };
    };
    // A folder with a picture's name: the path exists and its extension is known, yet it cannot be
    // read as a file.
    auto folder = [](const std::string& path) { fs::create_directory(path); };
    std::vector<std::uint8_t> icon(6 + 16 + 40, 0);
    icon[2] = icon[4] = 1;
    icon[6] = icon[7] = 32;
    auto jpeg = test::WriteJpeg({.width = 32, .height = 32}, test::RgbSamples(32, 32));
    // Keeps the start of image marker and the next two bytes, so the file still begins as a JPEG.
    // A segment length counts its own two bytes, so 1 is below the smallest valid value, and the
    // kind is Damaged rather than NotThisFormat.
    std::vector<std::uint8_t> brokenHeader(jpeg.begin(), jpeg.begin() + 4);
    brokenHeader.insert(brokenHeader.end(), {0x00, 0x01, 0xFF, 0xD9}); // a marker length of 1
    // EmptyBitmap, TextNamedBitmap and CutBitmap share the reader's words but have three different
    // kinds, so the text alone cannot decide the kind. For x.Xyz the part is in small letters
    // while the reader's text has capitals.
    return {
        {"MissingFile", "missing.jpg", nullptr, LoadFailureKind::Unreadable, {"No such file or directory"}, "No such"},
        {"Folder", "folder.bmp", folder, LoadFailureKind::Unreadable, {}, ""},
        {"EmptyJpeg", "empty.jpg", bytes({}), LoadFailureKind::EmptyFile, {}, "Empty JPEG image"},
        {"EmptyBitmap", "empty.bmp", bytes({}), LoadFailureKind::EmptyFile, {}, "Bitmap image is not valid"},
        {"TextNamedJpeg",
         "notes.jpg",
         text("just some words"),
         LoadFailureKind::NotThisFormat,
         {"JPEG"},
         "Not a JPEG file"},
        {"TextNamedBitmap",
         "notes.bmp",
         text("just some words"),
         LoadFailureKind::NotThisFormat,
         {"BMP"},
         "Bitmap image is not valid"},
        {"Icon", "x.ico", bytes(icon), LoadFailureKind::NoReader, {".ico"}, "Cannot assign"},
        {"UnknownExtension",
         "x.Xyz",
         text("whatever"),
         LoadFailureKind::NoReader,
         {".xyz"},
         "Unknown picture file extension (.XYZ)"},
        {"NoExtension", "plain", text("whatever"), LoadFailureKind::NoExtension, {}, "Unknown picture file extension"},
        {"BrokenJpegHeader", "broken.jpg", bytes(brokenHeader), LoadFailureKind::Damaged, {}, ""},
        {"CutBitmap", "cut.bmp", bytes({'B', 'M', 0, 0}), LoadFailureKind::Damaged, {}, "Bitmap image is not valid"},
    };
}

INSTANTIATE_TEST_SUITE_P(SourceLoader, LoadFailures, testing::ValuesIn(FailureCases()),
                         [](const testing::TestParamInfo<FailureCase>& p) { return std::string(p.param.name); });

// A JPEG file cut short loads with what libjpeg decoded, and the report says it is damaged.
TEST_F(SourceLoader, ACutJpegLoadsMarkedDamaged)
{
    const auto full = test::WriteJpeg({.width = 64, .height = 64}, test::RgbSamples(64, 64));
    test::WriteFile(Path("whole.jpg"), full);
    // The cut is far enough in for the header to survive, so the size is still known. The product
    // is taken before the division to lose less to rounding.
    test::WriteFile(Path("cut.jpg"), {full.begin(), full.begin() + static_cast<long>(full.size() * 2 / 3)});
    TPicture holder;
    TABitmap out;
    LoadReport report;
    // The whole file goes first as a control. The same report then serves the cut one, so the flag
    // must be set by the second load.
    ASSERT_TRUE(LoadSourcePicture(Path("whole.jpg"), holder, out, report));
    EXPECT_FALSE(report.damaged);
    ASSERT_TRUE(LoadSourcePicture(Path("cut.jpg"), holder, out, report));
    EXPECT_TRUE(report.damaged);
    // The picture keeps its full width although part of the data is absent.
    EXPECT_EQ(out.Width(), 64);
}

// The kinds of the texts that readers and the plug-in host give.
TEST(LoadFailureKinds, FollowTheTextsOfTheBudgetAndTheHost)
{
    struct Case
    {
        const char* text;
        LoadFailureKind kind;
        // Compared in every row, unlike the parts of FailureCase: an empty list here means that no
        // parts may be given.
        std::vector<std::string> parts;
    };
    // The first two texts end alike, but a need above the available memory is TooLarge, while
    // exceeding the estimate is OutOfMemory. After the plug-in prefix comes either a bare reason
    // or a path with what happened to it, and the part is then the name after the last slash:
    // /p/crash.spi gives crash.spi. A colon alone is not enough, as the TIFF row shows.
    const Case cases[] = {
        {"The picture needs 63.9 GiB (131000 x 131000 pixels); only 20.3 GiB of memory is available",
         LoadFailureKind::TooLarge,
         {"63.9 GiB", "131000", "131000", "20.3 GiB"}},
        {"The picture needs more than the 48 bytes estimated (3 x 2 pixels); only 1.0 GiB of memory is available",
         LoadFailureKind::OutOfMemory,
         {"48 bytes", "3", "2", "1.0 GiB"}},
        {"Out of memory", LoadFailureKind::OutOfMemory, {}},
        {"Out of memory for a picture of 6000 x 4000 pixels", LoadFailureKind::OutOfMemory, {}},
        {"Susie Plugins could not decode", LoadFailureKind::NotDecoded, {}},
        {"Susie Plugins could not decode: broken data", LoadFailureKind::Damaged, {}},
        {"Susie Plugins could not decode: out of memory", LoadFailureKind::OutOfMemory, {}},
        {"Susie Plugins could not decode: read error", LoadFailureKind::Unreadable, {"read error"}},
        {"Susie Plugins could not decode: something new", LoadFailureKind::Other, {}},
        {"Susie Plugins could not decode: /p/crash.spi: the plug-in crashed (signal 11)",
         LoadFailureKind::PluginCrashed,
         {"crash.spi"}},
        {"Susie Plugins could not decode: /p/x.sph: the plug-in crashed (exception c0000005)",
         LoadFailureKind::PluginCrashed,
         {"x.sph"}},
        {"Susie Plugins could not decode: /p/hang.spi: no answer within the time limit",
         LoadFailureKind::PluginTimedOut,
         {"hang.spi"}},
        {"Susie Plugins could not decode: /p/x.spi: the plug-in's helper ended (status 1)",
         LoadFailureKind::PluginCrashed,
         {"x.spi"}},
        {"Susie Plugins could not decode: x.spi: the plug-in's helper was ended by signal 9",
         LoadFailureKind::PluginCrashed,
         {"x.spi"}},
        {"Susie Plugins could not decode: /p/x.spi: it said nothing new", LoadFailureKind::Other, {}},
        // A reader's own reason (its GetErrorText) is shown as it gives it.
        {"Susie Plugins could not decode: TIFF: 2-bit CMYK is not supported", LoadFailureKind::Other, {}},
        {"Susie Plugins could not decode: /p/slow.spi: the plug-in did not load within the time limit",
         LoadFailureKind::PluginTimedOut,
         {"slow.spi"}},
        {"Bogus marker length", LoadFailureKind::Other, {}},
    };
    for (const Case& c : cases) {
        const LoadFailure failure = ClassifyLoadFailure(c.text);
        EXPECT_EQ(failure.kind, c.kind) << c.text;
        EXPECT_EQ(failure.parts, c.parts) << c.text;
        EXPECT_EQ(failure.text, c.text);
    }
}

} // namespace
} // namespace kw
