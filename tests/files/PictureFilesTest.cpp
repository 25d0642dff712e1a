// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/PictureFiles.h"

#include "codecs/JpegSamples.h"
#include "support/BmpBuilder.h"
#include "support/ScopedSeams.h"
#include "support/SpecialFiles.h"
#include "support/TestPictures.h"
#include "util/Ascii.h"
#include "util/MemoryBudget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace kw {
namespace {

namespace fs = std::filesystem;

// The two bytes that open a JPEG's scan. Searching a file for their first occurrence splits the
// header segments in front from the coded picture data behind, which lets tests cut a file on
// either side of that point.
const std::vector<std::uint8_t> kScanMarker = {0xFF, 0xDA};

// Adds an entry count to the shared temporary folder, so that a test can show a save left nothing
// behind besides the files it names.
class TempDir : public test::TempDirTest
{
protected:
    std::size_t FileCount() const
    {
        // A default-constructed directory_iterator is the end position, so the distance is the
        // number of entries. The walk does not descend: a subfolder counts as one entry, and so
        // does a symbolic link, whatever it points to.
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()));
    }
};

// One name and the extension expected from it. The first field becomes part of the test's name, so
// it has to be unique in the suite and made of letters, digits or underscores.
struct ExtensionCase
{
    const char* name;
    const char* fileName;
    const char* extension;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the type's own namespace;
// without it a failing case is shown as raw bytes.
void PrintTo(const ExtensionCase& c, std::ostream* out)
{
    *out << c.name;
}

class Extensions : public testing::TestWithParam<ExtensionCase>
{
};

// The extension comes back with its dot and with ASCII letters upper-cased. A slash, backslash or
// colon after the last dot means the dot belongs to something other than the file's name, and the
// result is empty.
TEST_P(Extensions, FollowTheLastDotUnlessADelimiterComesAfterIt)
{
    EXPECT_EQ(ExtensionOf(GetParam().fileName), GetParam().extension);
}

// In "C:\\pictures.old\\scan" the last dot is followed by a backslash, so the answer is "" and not
// ".OLD\\SCAN". "scan." has nothing after its dot and gives "." rather than an empty string, so
// callers meet two different forms of a missing suffix.
INSTANTIATE_TEST_SUITE_P(
    PictureFiles, Extensions,
    testing::Values(ExtensionCase{"MixedCase", "photo.JpEg", ".JPEG"}, ExtensionCase{"Upper", "PHOTO.jpg", ".JPG"},
                    ExtensionCase{"Jpe", "photo.jpe", ".JPE"}, ExtensionCase{"LastDotWins", "a.tar.gz", ".GZ"},
                    ExtensionCase{"DotInFolderBackslash", "C:\\pictures.old\\scan", ""},
                    ExtensionCase{"DotInFolderSlash", "/home/me/pictures.old/scan", ""},
                    ExtensionCase{"ColonAfterDot", "a.b:c", ""}, ExtensionCase{"NoDot", "scan", ""},
                    ExtensionCase{"TrailingDot", "scan.", "."}, ExtensionCase{"Hidden", ".hidden", ".HIDDEN"},
                    ExtensionCase{"NonAsciiUntouched", "写真.bmp", ".BMP"}),
    [](const testing::TestParamInfo<ExtensionCase>& p) { return p.param.name; });

// The test takes the form that ExtensionOf returns: upper case with the dot. ".JPE" is refused
// here, which agrees with "r.jpe" being saved as a BMP below.
TEST(PictureFiles, OnlyJpgAndJpegAreJpeg)
{
    EXPECT_TRUE(IsJpegExtension(".JPG"));
    EXPECT_TRUE(IsJpegExtension(".JPEG"));
    EXPECT_FALSE(IsJpegExtension(".JPE"));
    EXPECT_FALSE(IsJpegExtension(""));
}

// The save's format follows the name's extension alone: a suffix of the table in any letter case,
// BMP for every other name.
TEST(PictureFiles, TheSaveFormatFollowsTheNamesSuffix)
{
    // The comparison is by address, so SaveFormatFor has to return a reference to the table's own
    // entry; an equal copy would fail. Each suffix is tried twice, for a suffix ".jpg" as "r.jpg"
    // and "R.JPG".
    for (const OutputFormat& format : OutputFormats())
        for (const std::string_view suffix : format.Suffixes())
            for (const std::string& name : {"r" + std::string(suffix), "R" + AsciiUppered(suffix)})
                EXPECT_EQ(&SaveFormatFor(name), &format) << name;
    // The rows after the first three all fall back to BMP: a suffix outside the table, no suffix,
    // a bare dot, or a dot that a delimiter follows, as in "a.jpg:b".
    const std::pair<const char*, const OutputFormat*> cases[] = {
        {"photo.JpEg", OutputFormat::Jpeg},
        {".png", OutputFormat::Png}, // a hidden file's name is all extension
        {"a.png.jpg", OutputFormat::Jpeg},
        {"r.jpe", OutputFormat::Bmp},
        {"r.tif", OutputFormat::Bmp},
        {"r", OutputFormat::Bmp},
        {"r.", OutputFormat::Bmp},
        {"pictures.png/scan", OutputFormat::Bmp},
        {"C:\\pictures.jpg\\scan", OutputFormat::Bmp},
        {"a.jpg:b", OutputFormat::Bmp},
    };
    for (const auto& [name, format] : cases)
        EXPECT_EQ(&SaveFormatFor(name), format) << name;
}

using PictureFileIo = TempDir;

// Checks the written header field by field at its byte offset, then one pixel from each end of the
// stored rows, so a change in row order, byte order or header size shows up separately.
TEST_F(PictureFileIo, BmpIsThirtyTwoBitBottomUpWithA54ByteHeader)
{
    TABitmap picture(640, 480);
    picture.SetPixel(0, 0, 0xFF112233);   // top-left, with a fourth byte
    picture.SetPixel(0, 479, 0x00445566); // bottom-left
    std::string error;
    ASSERT_TRUE(SaveBmpFile(Path("r.bmp"), picture, &error)) << error;
    const auto bytes = test::ReadFile(Path("r.bmp"));
    // 14 bytes of file header, 40 of info header, then four bytes a pixel. Rows of 32-bit pixels
    // are always a multiple of four bytes, so no padding enters the sum.
    ASSERT_EQ(bytes.size(), 14u + 40u + 640u * 480u * 4u);
    // Reads a little-endian 32-bit field. The file size 1228854 is 0x12C036, stored as 36 C0 12
    // 00, and the shifts put it together again whatever the host's byte order.
    auto u32 = [&](std::size_t at) {
        return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | bytes[at + 3] << 24;
    };
    EXPECT_EQ(bytes[0], 'B');
    EXPECT_EQ(bytes[1], 'M');
    EXPECT_EQ(u32(2), bytes.size());
    EXPECT_EQ(u32(10), 54u);
    EXPECT_EQ(u32(14), 40u);
    EXPECT_EQ(u32(18), 640u);
    // The height is stored as a positive number, which in a BMP means that the rows run from the
    // bottom up; a top-down file would hold a negative one.
    EXPECT_EQ(u32(22), 480u);
    EXPECT_EQ(bytes[28], 32);
    EXPECT_EQ(u32(30), 0u);                          // no compression
    EXPECT_EQ(u32(54), 0x00445566u);                 // first stored row is the bottom one
    // The picture's top row is the last of the 480 stored rows, so its first pixel is at 54 + 479
    // * 640 * 4 = 1226294.
    EXPECT_EQ(u32(54 + 479 * 640 * 4), 0x00112233u); // fourth byte written as 0
}

TEST_F(PictureFileIo, BmpVariantsReadBackTheirColours)
{
    // Six different colours for a picture of 3 x 2, so any swapped row, column or channel is
    // noticed. The width of 3 also brings in row padding: a 24-bit row has 9 bytes of pixels and
    // takes 12 in the file.
    const std::vector<std::uint32_t> colours = {0xFF0000, 0x00FF00, 0x0000FF, 0x123456, 0xFFFFFF, 0x000000};
    // The same picture in each layout. In the 8-bit one the pixels are indexes 0 to 5 into a
    // palette that holds the six colours in order, so the expected values below serve it too.
    const test::BmpLayout layouts[] = {
        {.width = 3, .height = 2, .bitsPerPixel = 24, .pixels = colours},
        {.width = 3, .height = 2, .bitsPerPixel = 24, .topDown = true, .pixels = colours},
        {.width = 3, .height = 2, .bitsPerPixel = 32, .pixels = colours},
        {.width = 3, .height = 2, .bitsPerPixel = 32, .topDown = true, .pixels = colours},
        {.width = 3, .height = 2, .bitsPerPixel = 8, .pixels = {0, 1, 2, 3, 4, 5}, .palette = colours},
    };
    for (const auto& layout : layouts) {
        test::WriteFile(Path("v.bmp"), test::BuildBmp(layout));
        TABitmap picture;
        std::string error;
        ASSERT_TRUE(LoadPictureFile(Path("v.bmp"), picture, &error)) << layout.bitsPerPixel << " " << error;
        ASSERT_EQ(picture.Width(), 3);
        ASSERT_EQ(picture.Height(), 2);
        // Pixel i is column i % 3 of row i / 3 counted from the top, for both stored row orders.
        // The mask leaves out the fourth byte, which is no part of the colour.
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(picture.Bits()[i] & 0xFFFFFF, colours[static_cast<std::size_t>(i)])
                << layout.bitsPerPixel << (layout.topDown ? " top-down" : "") << " pixel " << i;
    }
}

TEST_F(PictureFileIo, SavedPicturesLoadBack)
{
    // The largest value is 14 * 0x111111 = 0xEEEEEE, so the fourth byte stays zero and the source
    // needs no mask when it is compared with the loaded pixels.
    TABitmap picture(5, 3);
    for (int i = 0; i < 15; ++i)
        picture.Bits()[i] = static_cast<std::uint32_t>(i * 0x111111);
    std::string error;
    ASSERT_TRUE(SaveBmpFile(Path("p.bmp"), picture, &error)) << error;
    TABitmap back;
    ASSERT_TRUE(LoadPictureFile(Path("p.bmp"), back, &error)) << error;
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(back.Bits()[i] & 0xFFFFFF, picture.Bits()[i]);

    // JPEG is lossy, so the width is compared and not the pixels. The upper-case suffix shows that
    // loading ignores the letter case of the name.
    ASSERT_TRUE(SaveJpegFile(Path("p.JPG"), picture, 90, &error)) << error;
    ASSERT_TRUE(LoadPictureFile(Path("p.JPG"), back, &error)) << error;
    EXPECT_EQ(back.Width(), 5);
    // Two saves, two files: a temporary file that outlived its save would raise the count.
    EXPECT_EQ(FileCount(), 2u);
}

// Each bad input is loaded over a picture with a known size and pixel. The load must return false,
// give a message and leave that picture as it was, so callers can keep using the old one after a
// failure.
TEST_F(PictureFileIo, BadFilesFailAndLeaveThePictureAlone)
{
    const std::vector<std::uint32_t> px = {1, 2, 3, 4};
    struct Case
    {
        const char* name;
        std::string file;
        std::vector<std::uint8_t> bytes; // written unless the file is special
    };
    // The order matters: the block below fills in cases[6], the "jpeg named bmp" row, by its
    // index. A row added or removed before it has to be matched there.
    std::vector<Case> cases = {
        {"zero bytes", "empty.bmp", {}},
        {"zero-byte jpeg", "empty.jpg", {}},
        {"huge header", "huge.bmp", test::BuildBmp({.pixels = px, .headerWidth = 100000, .headerHeight = 100000})},
        {"offset past the end", "offset.bmp", test::BuildBmp({.pixels = px, .dataOffset = 1 << 30})},
        {"palette size", "palette.bmp",
         test::BuildBmp({.bitsPerPixel = 8, .pixels = {0, 0, 0, 0}, .palette = {0}, .colorsUsed = 0x7fffffff})},
        {"truncated bmp", "short.bmp",
         test::BuildBmp({.width = 40, .height = 40, .pixels = std::vector<std::uint32_t>(1600), .truncateTo = 200})},
        {"jpeg named bmp", "x.bmp", {}},
        {"unknown extension", "x.tif", test::BuildBmp({.pixels = px})},
        {"no extension", "scan", test::BuildBmp({.pixels = px})},
    };
    {
        TABitmap small(8, 8);
        std::string error;
        ASSERT_TRUE(SaveJpegFile(Path("real.jpg"), small, 75, &error));
        // A real JPEG under a .bmp name. Its content is valid, so what makes the load fail is that
        // the name chooses the reader.
        cases[6].bytes = test::ReadFile(Path("real.jpg"));
        // A file that ends before its first scan has no picture: libjpeg fails it.
        const auto& jpeg = cases[6].bytes;
        const auto scan = std::search(jpeg.begin(), jpeg.end(), kScanMarker.begin(), kScanMarker.end());
        // The new row copies its bytes before the vector grows. Growing may move the rows, and
        // jpeg is a reference into one of them, so it must not be used after this line.
        cases.push_back({"jpeg cut before its scan", "cut.jpg", {jpeg.begin(), scan}});
    }
    for (const auto& c : cases)
        test::WriteFile(Path(c.file), c.bytes);
    // A folder with a picture's name: the path exists, yet there is no file content to read. It
    // has no row in cases because WriteFile would make an ordinary file of it.
    fs::create_directory(Path("folder.bmp"));
    std::vector<std::string> files;
    for (const auto& c : cases)
        files.push_back(c.file);
    files.push_back("folder.bmp");
    files.push_back("missing.bmp");
    files.push_back("missing.jpg");
    for (const auto& file : files) {
        // Built afresh for each file, so that a picture changed by one failing load cannot hide or
        // cause a failure in the next.
        TABitmap picture(2, 2);
        picture.SetPixel(1, 1, 0xABCDEF);
        std::string error;
        EXPECT_FALSE(LoadPictureFile(Path(file), picture, &error)) << file;
        EXPECT_FALSE(error.empty()) << file;
        EXPECT_EQ(picture.Width(), 2) << file;
        EXPECT_EQ(picture.Pixel(1, 1), 0xABCDEFu) << file;
    }
}

// The counterpart of the "jpeg cut before its scan" case: once part of the scan is there, the load
// succeeds with the declared size. What the lost part looks like is not checked.
TEST_F(PictureFileIo, AJpegFileThatEndsEarlyLoadsAtItsFullSize)
{
    TABitmap picture(48, 40);
    for (std::size_t i = 0; i < picture.PixelCount(); ++i)
        picture.Bits()[i] = static_cast<std::uint32_t>(i * 0x010203);
    std::string error;
    ASSERT_TRUE(SaveJpegFile(Path("whole.jpg"), picture, 90, &error)) << error;
    const auto bytes = test::ReadFile(Path("whole.jpg"));
    const auto scan = std::search(bytes.begin(), bytes.end(), kScanMarker.begin(), kScanMarker.end());
    // Without a marker the cut below would fall at the end of the file, and the test would pass on
    // an uncut picture.
    ASSERT_NE(scan, bytes.end());
    // Keeps everything up to the scan marker and half of the bytes from there on, so the headers
    // are whole and the coded data is not.
    test::WriteFile(Path("cut.jpg"), {bytes.begin(), scan + (bytes.end() - scan) / 2});
    TABitmap loaded;
    ASSERT_TRUE(LoadPictureFile(Path("cut.jpg"), loaded, &error)) << error;
    EXPECT_EQ(loaded.Width(), 48);
    EXPECT_EQ(loaded.Height(), 40);
}

struct HugeCase
{
    const char* name;
    const char* file;
    // A plain function pointer, which lambdas without captures convert to. The bytes are thus
    // built when the test runs, not when the suite is registered.
    std::vector<std::uint8_t> (*bytes)();
    const char* size; // as the message gives it
};

void PrintTo(const HugeCase& c, std::ostream* os)
{
    *os << c.name;
}

// TestWithParam already brings in testing::Test, as TempDirTest does, so a fixture with both a
// folder and a parameter takes WithParamInterface instead.
class HugePictures : public test::TempDirTest, public testing::WithParamInterface<HugeCase>
{
};

// Small files declaring huge pictures are refused from their headers with the sizes, before
// anything large is allocated; the loading estimate sees the same size.
TEST_P(HugePictures, AreRefusedWithTheirSize)
{
    test::WriteFile(Path(GetParam().file), GetParam().bytes());
    // Sets the available memory to 2^30 bytes, or 1 GiB, so the refusal and the "1.0 GiB" in its
    // text do not depend on the machine. The override has to be in place before the load.
    test::WriteFakeMemoryRoot(m_dir / "root", std::uint64_t{1} << 30);
    const test::ScopedMemoryInfoRoot root((m_dir / "root").string());
    TABitmap picture(2, 2);
    std::string error;
    EXPECT_FALSE(LoadPictureFile(Path(GetParam().file), picture, &error));
    EXPECT_NE(error.find(std::string("(") + GetParam().size + " pixels); only 1.0 GiB of memory is available"),
              std::string::npos)
        << error;
    EXPECT_EQ(picture.Width(), 2);
    // At four bytes a pixel, 30000 x 30000 needs 3.6 GB and 65500 x 65500 about 17 GB, so both
    // cases are well over the limit of 1073741824 bytes.
    EXPECT_GT(PictureLoadBytes(Path(GetParam().file)), std::uint64_t{1} << 30);
    // The refusal's kind, with its sizes as parts for the window's words.
    LoadReport report;
    // The overload that fills a report gives the same refusal in a form that can be worded anew,
    // without taking a message apart.
    EXPECT_FALSE(LoadPictureFile(Path(GetParam().file), picture, report));
    EXPECT_EQ(report.failure.kind, LoadFailureKind::TooLarge);
    // Has to stop the test when it fails, since the next lines index the parts: width at 1, height
    // at 2 and the available memory at 3.
    ASSERT_EQ(report.failure.parts.size(), 4u);
    EXPECT_EQ(report.failure.parts[1] + " x " + report.failure.parts[2], GetParam().size);
    EXPECT_EQ(report.failure.parts[3], "1.0 GiB");
}

INSTANTIATE_TEST_SUITE_P(PictureFiles, HugePictures,
                         testing::Values(HugeCase{"ProgressiveJpeg", "huge.jpg",
                                                  [] {
                                                      // A real 16 x 16 JPEG whose declared size is then
                                                      // overwritten, so the file stays tiny. 65500 is the
                                                      // largest side that libjpeg accepts, which leaves
                                                      // memory, not the format's limit, as the reason to
                                                      // refuse.
                                                      auto bytes = test::WriteJpeg({.progressive = true},
                                                                                   test::RgbSamples(16, 16));
                                                      test::PatchJpegSize(bytes, 65500, 65500);
                                                      return bytes;
                                                  },
                                                  "65500 x 65500"},
                                         HugeCase{"RunLengthBmp", "huge.bmp",
                                                  [] {
                                                      // Run-length data can be far shorter than the pixels
                                                      // it stands for, so the file's length alone does not
                                                      // disprove the header. The declared 30000 x 30000
                                                      // has to be weighed against memory.
                                                      return test::BuildBmp({.bitsPerPixel = 8,
                                                                             .pixels = {0, 0, 0, 0},
                                                                             .palette = {0},
                                                                             .compression = 1,
                                                                             .pixelData = {0, 1},
                                                                             .headerWidth = 30000,
                                                                             .headerHeight = 30000});
                                                  },
                                                  "30000 x 30000"}),
                         [](const testing::TestParamInfo<HugeCase>& p) { return std::string(p.param.name); });

TEST_F(PictureFileIo, LoadEstimatesFollowTheHeader)
{
    TABitmap picture(300, 200);
    std::string error;
    ASSERT_TRUE(SaveJpegFile(Path("p.jpg"), picture, 75, &error)) << error;
    ASSERT_TRUE(SaveBmpFile(Path("p.bmp"), picture, &error)) << error;
    // A kind without an estimate of its own; the content does not matter, only its length of 100
    // bytes.
    test::WriteFile(Path("p.ico"), std::vector<std::uint8_t>(100));
    // The decoded pixels, plus the file and the decoder's buffers.
    EXPECT_GE(PictureLoadBytes(Path("p.jpg")), 300u * 200u * 4u);
    // The BMP file is itself as large as the decoded picture, 300 * 200 * 4 = 240000 bytes and a
    // header, so file and pixels together come to at least 480000.
    EXPECT_GE(PictureLoadBytes(Path("p.bmp")), 2 * 300u * 200u * 4u);
    EXPECT_EQ(PictureLoadBytes(Path("p.ico")), 100u); // kinds not estimated count their file
    // A file that cannot be found counts as zero and is not reported as an error here; the load is
    // what reports it.
    EXPECT_EQ(PictureLoadBytes(Path("missing.jpg")), 0u);
}

TEST_F(PictureFileIo, PathsWithJapaneseAndBlanksWork)
{
    TABitmap picture(4, 4);
    std::string error;
    // Non-ASCII bytes and blanks in one name, with the suffix still found at its end. The save and
    // the load must both reach the same file through it.
    const std::string path = Path("写真 フォルダ の 絵.jpeg");
    ASSERT_TRUE(SaveJpegFile(path, picture, 75, &error)) << error;
    TABitmap back;
    EXPECT_TRUE(LoadPictureFile(path, back, &error)) << error;
}

TEST_F(PictureFileIo, AFailedSaveKeepsTheOldFileAndLeavesNoTemporary)
{
    test::WriteFile(Path("old.jpg"), {'o', 'l', 'd'});
    test::WriteFile(Path("old.bmp"), {'o', 'l', 'd'});
    // Supplies no pixels: both saves fail on their size, so nothing from this callback ends up in
    // a checked file.
    auto rows = [](int, int, std::uint32_t*, std::ptrdiff_t) {};
    std::string error;
    // Too wide for JPEG: the encoder fails after the temporary file was opened.
    EXPECT_FALSE(SavePictureFile(Path("old.jpg"), *OutputFormat::Jpeg, 70000, 2, rows, {}, &error));
    EXPECT_FALSE(error.empty());
    // Too large for a BMP's 32-bit size fields.
    EXPECT_FALSE(SavePictureFile(Path("old.bmp"), *OutputFormat::Bmp, 40000, 40000, rows, {}, &error));
    // The old bytes are still there although the JPEG save had begun writing, because it wrote to
    // a temporary file and not to the target.
    EXPECT_EQ(test::ReadFile(Path("old.jpg")), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(test::ReadFile(Path("old.bmp")), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    // Only the two old files: the temporary that the failed JPEG save had opened is gone.
    EXPECT_EQ(FileCount(), 2u);
    // A folder that does not exist: the platform's own text comes back.
    EXPECT_FALSE(SaveBmpFile(Path("no/such/folder.bmp"), TABitmap(2, 2), &error));
    EXPECT_FALSE(error.empty());
}

// A picture too large for a BMP's 32-bit size fields is refused before the output is opened; one too
// wide for libjpeg is refused by the JPEG encoder, after the output was opened (so a folder that does
// not exist is what a file in it reports). Into a stream, neither writes a byte.
TEST_F(PictureFileIo, SizesAFormatCannotHoldAreRefusedWithTheirReason)
{
    auto rows = [](int, int, std::uint32_t*, std::ptrdiff_t) {};
    std::string error;
    // 40000 * 40000 * 4 is 6400000000 bytes, more than the 4294967295 a 32-bit field can hold. The
    // folder is missing as well, so getting the size message shows which check runs first.
    EXPECT_FALSE(SavePictureFile(Path("no/such/folder.bmp"), *OutputFormat::Bmp, 40000, 40000, rows, {}, &error));
    EXPECT_EQ(error, "The picture is too large for a BMP file");
    EXPECT_FALSE(SavePictureFile(Path("no/such/folder.jpg"), *OutputFormat::Jpeg, 70000, 2, rows, {}, &error));
    EXPECT_EQ(error, "No such file or directory");
    // This time the folder exists, so the output opens and the encoder's own message comes
    // through. The long side is the height, which has the same limit as the width.
    EXPECT_FALSE(SavePictureFile(Path("wide.jpg"), *OutputFormat::Jpeg, 2, 70000, rows, {}, &error));
    EXPECT_EQ(error, "Maximum supported image dimension is 65500 pixels");

    int ends[2];
    // Non-blocking, so that the read below returns at once from an empty pipe instead of waiting
    // for ever.
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    EXPECT_FALSE(WritePictureStream(ends[1], *OutputFormat::Bmp, 40000, 40000, rows, {}, &error));
    EXPECT_EQ(error, "The picture is too large for a BMP file");
    EXPECT_FALSE(WritePictureStream(ends[1], *OutputFormat::Jpeg, 70000, 2, rows, {}, &error));
    EXPECT_EQ(error, "Maximum supported image dimension is 65500 pixels");
    EXPECT_FALSE(WritePictureStream(ends[1], *OutputFormat::Png, 0, 2, rows, {}, &error));
    EXPECT_EQ(error, "Empty picture: nothing to write");
    std::uint8_t byte = 0;
    // The write end must still be open here: an empty pipe then gives -1, while one whose writer
    // has closed gives 0. A single written byte would give 1.
    EXPECT_EQ(::read(ends[0], &byte, 1), -1) << "nothing was written";
    ::close(ends[0]);
    ::close(ends[1]);
    // The refused wide.jpg leaves neither itself nor a temporary file.
    EXPECT_EQ(FileCount(), 0u);
}

// An output that is a FIFO or a character device, named directly or through links, is written into
// as a stream (as into a pipe or a terminal) and stays what it is; a block device or a socket is
// refused with the reason and left alone.
struct SpecialOutputCase
{
    const char* name;
    test::Special kind;
    bool throughLinks;
    const char* reason; // nullptr: written into
};

void PrintTo(const SpecialOutputCase& c, std::ostream* out)
{
    *out << c.name;
}

class SpecialOutputs : public TempDir, public testing::WithParamInterface<SpecialOutputCase>
{
};

TEST_P(SpecialOutputs, AreWrittenIntoOrRefusedNeverReplaced)
{
    const SpecialOutputCase& c = GetParam();
    const std::string special = Path("special");
    // Making device files needs a privilege that ordinary test runs lack, so those cases are
    // skipped rather than failed.
    if (!test::MakeSpecial(special, c.kind))
        GTEST_SKIP() << "this process may not make a " << test::SpecialName(c.kind) << " (device files need root)";
    std::string output = special;
    if (c.throughLinks) {
        // Two links in a chain, out.bmp to hop to special, the first target relative and the
        // second absolute, so the save has to resolve both forms.
        fs::create_symlink("special", Path("hop"));
        fs::create_symlink(Path("hop"), Path("out.bmp"));
        output = Path("out.bmp");
    }
    const TABitmap picture = test::Numbered(5, 3);
    std::string error;
    // The same picture saved to an ordinary file gives the bytes that the FIFO's reader should
    // receive. It also counts as one of the files at the end.
    ASSERT_TRUE(SaveBmpFile(Path("reference.bmp"), picture, &error)) << error;
    // The FIFO's reader is there before the save; the small picture fits in the pipe's buffer.
    const int reader = c.kind == test::Special::Fifo ? ::open(special.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;

    // "special" has no suffix and "out.bmp" has the BMP one, so both names select BMP and the
    // output can be compared with reference.bmp.
    const bool saved = SaveResultPicture(output, picture, 75, &error);

    // A save that renamed a temporary file over its target would leave an ordinary file here.
    EXPECT_EQ(test::KindAt(special), test::ModeOf(c.kind)) << "the special file is still what it was";
    if (c.reason) {
        EXPECT_FALSE(saved);
        // The message names the path the caller gave, not the file at the end of the links,
        // followed by the reason in brackets.
        EXPECT_EQ(error, std::string("BMPｾｰﾌﾞｴﾗｰ\r\n") + output + " に書き込めません (" + c.reason + ")");
    } else {
        EXPECT_TRUE(saved) << error;
    }
    if (reader >= 0) {
        std::vector<std::uint8_t> received;
        std::uint8_t buffer[4096];
        // Reads until the FIFO is drained. The save has closed its end by then, so the read after
        // the last byte returns 0 and ends the loop.
        for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;)
            received.insert(received.end(), buffer, buffer + n);
        ::close(reader);
        EXPECT_EQ(received, test::ReadFile(Path("reference.bmp"))) << "the FIFO's reader got the whole picture";
    }
    if (c.throughLinks) {
        EXPECT_TRUE(fs::is_symlink(Path("out.bmp")));
        EXPECT_TRUE(fs::is_symlink(Path("hop")));
    }
    // The special file and reference.bmp make two; the links hop and out.bmp bring it to four.
    EXPECT_EQ(FileCount(), c.throughLinks ? 4u : 2u) << "no temporary file and nothing else left";
}

INSTANTIATE_TEST_SUITE_P(
    PictureFiles, SpecialOutputs,
    testing::Values(SpecialOutputCase{"Fifo", test::Special::Fifo, false, nullptr},
                    SpecialOutputCase{"FifoThroughLinks", test::Special::Fifo, true, nullptr},
                    SpecialOutputCase{"CharDevice", test::Special::CharDevice, false, nullptr},
                    SpecialOutputCase{"CharDeviceThroughLinks", test::Special::CharDevice, true, nullptr},
                    SpecialOutputCase{"BlockDevice", test::Special::BlockDevice, false, "Is a block device"},
                    SpecialOutputCase{"BlockDeviceThroughLinks", test::Special::BlockDevice, true, "Is a block device"},
                    SpecialOutputCase{"Socket", test::Special::Socket, false, "Is a socket"},
                    SpecialOutputCase{"SocketThroughLinks", test::Special::Socket, true, "Is a socket"}),
    [](const testing::TestParamInfo<SpecialOutputCase>& p) { return p.param.name; });

// The size a header declares, upright, for the pictures the program reads itself; nothing for other
// kinds, for data the name's reader would not take, and for a header cut off before the size.
struct HeaderCase
{
    const char* name;
    const char* file;
    std::vector<std::uint8_t> (*bytes)();
    // Empty when no size may be reported, which is a result of its own and not the same as a size
    // of zero.
    std::optional<HeaderSize> size;
};

void PrintTo(const HeaderCase& c, std::ostream* os)
{
    *os << c.name;
}

class HeaderSizes : public test::TempDirTest, public testing::WithParamInterface<HeaderCase>
{
};

TEST_P(HeaderSizes, AreTheUprightDeclaredSize)
{
    const HeaderCase& c = GetParam();
    const std::vector<std::uint8_t> bytes = c.bytes();
    test::WriteFile(Path(c.file), bytes);
    const std::optional<HeaderSize> fromFile = PictureHeaderSize(Path(c.file));
    // Stops the test on a mismatch, because the lines below dereference the result whenever a size
    // is expected.
    ASSERT_EQ(fromFile.has_value(), c.size.has_value());
    if (c.size) {
        EXPECT_EQ(fromFile->width, c.size->width);
        EXPECT_EQ(fromFile->height, c.size->height);
        // The overload for bytes gets no file name and has to tell the kind from the data. It is
        // tried only where a size is expected, since some of the empty cases are empty because of
        // their name.
        const std::optional<HeaderSize> fromMemory = PictureHeaderSize(bytes.data(), bytes.size());
        ASSERT_TRUE(fromMemory.has_value());
        EXPECT_EQ(fromMemory->width, c.size->width);
        EXPECT_EQ(fromMemory->height, c.size->height);
    }
}

// A 7 x 5 picture, 35 pixels, with a chosen info header: 12 bytes is the OS/2 form, 40 the common
// one and 124 the longest. The sides differ, so swapped ones are noticed, and a top-down file must
// still report a height of 5, not -5.
std::vector<std::uint8_t> Bmp7x5(std::uint32_t headerSize, bool topDown)
{
    return test::BuildBmp({.width = 7,
                           .height = 5,
                           .topDown = topDown,
                           .pixels = std::vector<std::uint32_t>(35, 0x102030),
                           .headerSize = headerSize});
}

INSTANTIATE_TEST_SUITE_P(
    PictureFiles, HeaderSizes,
    testing::Values(
        HeaderCase{"Jpeg", "a.jpg",
                   [] { return test::WriteJpeg({.width = 40, .height = 30}, test::RgbSamples(40, 30)); },
                   HeaderSize{40, 30}},
        HeaderCase{
            "ProgressiveJpeg", "a.JPEG",
            [] { return test::WriteJpeg({.width = 40, .height = 30, .progressive = true}, test::RgbSamples(40, 30)); },
            HeaderSize{40, 30}},
        HeaderCase{"HugeJpeg", "huge.jpg",
                   [] {
                       auto bytes = test::WriteJpeg({}, test::RgbSamples(16, 16));
                       // Only the declared size is changed, and no memory limit applies to reading
                       // it: a tiny file reports 65500 x 65000 without being decoded.
                       test::PatchJpegSize(bytes, 65500, 65000);
                       return bytes;
                   },
                   HeaderSize{65500, 65000}},
        HeaderCase{"JpegTurnedByExif", "turned.jpg",
                   [] {
                       // Exif orientation 6 is a quarter turn, so the stored 40 x 30 is 30 x 40
                       // when upright.
                       return test::WithSegment(test::WriteJpeg({.width = 40, .height = 30}, test::RgbSamples(40, 30)),
                                                test::ExifSegment(6, true));
                   },
                   HeaderSize{30, 40}},
        HeaderCase{"JpegUpsideDownByExif", "half.jpg",
                   [] {
                       // Orientation 3 is a half turn, which moves the pixels but keeps the sides
                       // as they are.
                       return test::WithSegment(test::WriteJpeg({.width = 40, .height = 30}, test::RgbSamples(40, 30)),
                                                test::ExifSegment(3, false));
                   },
                   HeaderSize{40, 30}},
        HeaderCase{"JpegCutBeforeItsFrame", "cut.jpg",
                   [] {
                       auto bytes = test::WriteJpeg({.width = 40, .height = 30}, test::RgbSamples(40, 30));
                       // Twenty bytes end before the frame header, the segment that holds the
                       // size, so there is nothing to report.
                       bytes.resize(20);
                       return bytes;
                   },
                   std::nullopt},
        HeaderCase{"Bitmap", "a.bmp", [] { return Bmp7x5(40, false); }, HeaderSize{7, 5}},
        HeaderCase{"TopDownBitmap", "a.bmp", [] { return Bmp7x5(124, true); }, HeaderSize{7, 5}},
        HeaderCase{"Os2Bitmap", "a.bmp", [] { return Bmp7x5(12, false); }, HeaderSize{7, 5}},
        HeaderCase{"BitmapNamedJpeg", "a.jpg", [] { return Bmp7x5(40, false); }, std::nullopt},
        HeaderCase{"PluginFormat", "a.png", [] { return Bmp7x5(40, false); }, std::nullopt}),
    [](const testing::TestParamInfo<HeaderCase>& p) { return std::string(p.param.name); });

} // namespace
} // namespace kw
