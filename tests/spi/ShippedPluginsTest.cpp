// SPDX-License-Identifier: GPL-3.0-or-later
#include "SpiTestSupport.h"
#include "codecs/JpegSamples.h"
#include "spi/ReaderMemory.h"
#include "support/BmpHeight.h"
#include "support/DeclaredPictures.h"
#include "support/Pictures.h"
#include "support/RunProgram.h"

#include "codecs/BmpReader.h"
#include "files/PictureFiles.h"
#include "platform/Graphics.h"
#include "spi/SPIBmp.h"
#include "spi/SPIDeclaredSize.h"
#include "util/FileBytes.h"
#include "util/MemoryBudget.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kw::test {
namespace {

struct ShippedCase
{
    const char* name;
    std::function<Bytes()> make;
    std::function<RgbPicture(const Bytes&)> reference;
    const char* extension;
};

void PrintTo(const ShippedCase& c, std::ostream* out)
{
    *out << c.name;
}

RgbPicture RgbOf(const TABitmap& pixels)
{
    RgbPicture picture{pixels.Width(), pixels.Height(), {}};
    for (int y = 0; y < pixels.Height(); ++y)
        for (int x = 0; x < pixels.Width(); ++x) {
            const std::uint32_t p = pixels.Pixel(x, y);
            picture.rgb.insert(picture.rgb.end(), {static_cast<std::uint8_t>(p >> 16),
                                                   static_cast<std::uint8_t>(p >> 8), static_cast<std::uint8_t>(p)});
        }
    return picture;
}

// The shipped plug-ins in a collection of their own, as the program searches them.
class WithShippedPlugins : public SpiTest
{
protected:
    void SetUp() override
    {
        SpiTest::SetUp();
        m_applicationDirectory.Set(KW_PLUGIN_DIR); // the build's bin/, where the shipped plug-ins are
        m_collection = std::make_unique<TSPIs>();
        m_collection->SetGraphicPreview(false);
        m_collection->SetSearchOptions({TSPISearchOption::spsAppDir});
        m_collection->Loaded();
    }
    void TearDown() override
    {
        m_collection.reset();
        SpiTest::TearDown();
    }
    TempDir m_dir;
    std::unique_ptr<TSPIs> m_collection;
};

class ShippedPlugins : public WithShippedPlugins, public testing::WithParamInterface<ShippedCase>
{
};

// The program's search finds and loads every plug-in the build ships (KW_SHIPPED_PLUGINS: their names, separated
// by blanks), none passed over for an export it lacks or a library it cannot load.
TEST_F(WithShippedPlugins, TheSearchLoadsEveryShippedPlugin)
{
    std::set<std::string> loaded;
    for (int i = 0; i < m_collection->Count(); ++i)
        loaded.insert(std::filesystem::path(m_collection->Items(i)->FileName()).filename());
    ASSERT_NE(std::string(KW_SHIPPED_PLUGINS), "");
    std::istringstream shipped(KW_SHIPPED_PLUGINS);
    for (std::string name; shipped >> name;)
        EXPECT_EQ(loaded.count(name + ".spi"), 1u) << name;
}

TEST_P(ShippedPlugins, OpenThroughTheSourceLoaderAsTheLibraryDecodes)
{
    const Bytes bytes = GetParam().make();
    const std::string path = m_dir.Write(std::string("picture.") + GetParam().extension, bytes);
    TPicture holder;
    TABitmap pixels;
    std::string error;
    ASSERT_TRUE(LoadSourcePicture(path, holder, pixels, &error)) << error;
    const auto* bitmap = dynamic_cast<TSPIBitmap*>(holder.Graphic());
    ASSERT_NE(bitmap, nullptr);
    EXPECT_TRUE(bitmap->Data().Empty()) << "the loaded bitmap gave its pixels to the picture";
    const std::string difference = firstDifference(GetParam().reference(bytes), RgbOf(pixels));
    EXPECT_EQ(difference, "");
}

TEST_P(ShippedPlugins, CutShortIsRefusedWithoutCrash)
{
    Bytes bytes = GetParam().make();
    bytes.resize(bytes.size() / 2);
    const std::string path = m_dir.Write(std::string("cut.") + GetParam().extension, bytes);
    TPicture holder;
    TABitmap pixels;
    std::string error;
    const bool loaded = LoadSourcePicture(path, holder, pixels, &error);
    EXPECT_TRUE(loaded || error.starts_with("Susie Plugins could not decode")) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ShippedPlugins,
    testing::Values(ShippedCase{"PngRgb", [] { return makePng({.colour = PngColour::Rgb}); }, referencePng, "png"},
                    ShippedCase{"PngPaletteTrns", [] { return makePng({.colour = PngColour::Palette, .trns = true}); },
                                referencePng, "png"},
                    ShippedCase{"PngGrey16Interlaced",
                                [] { return makePng({.colour = PngColour::Grey, .bitDepth = 16, .interlaced = true}); },
                                referencePng, "png"},
                    ShippedCase{"PngRgbaNamedOtherwise", [] { return makePng({.colour = PngColour::Rgba}); },
                                referencePng, "gif"},
                    ShippedCase{"WebpLossless", [] { return makeWebp(WebpKind::Lossless); }, referenceWebp, "webp"},
                    ShippedCase{"WebpLossyAlpha", [] { return makeWebp(WebpKind::LossyAlpha); }, referenceWebp, "webp"},
                    ShippedCase{"GifTransparentInterlaced",
                                [] { return makeGif({.transparent = true, .interlaced = true}); }, referenceGif, "gif"},
                    ShippedCase{"GifAnimated", [] { return makeGif({.animated = true}); }, referenceGif, "gif"}),
    [](const testing::TestParamInfo<ShippedCase>& param) { return std::string(param.param.name); });

// A 4 x 2 uncompressed TIFF of 2-bit CMYK samples, written byte by byte: a layout the TIFF reader refuses.
Bytes TwoBitCmykTiff()
{
    using declared::PutLE;
    Bytes tiff = {'I', 'I', 42, 0};
    PutLE(tiff, 8, 4); // the only directory follows the header
    const std::uint32_t bitsAt = 8 + 2 + 10 * 12 + 4, pixelsAt = bitsAt + 8;
    const std::uint32_t entries[][4] = {
        // tag, type (3 short, 4 long), count, value or offset
        {256, 3, 1, 4},        {257, 3, 1, 2}, {258, 3, 4, bitsAt}, {259, 3, 1, 1}, {262, 3, 1, 5},
        {273, 4, 1, pixelsAt}, {277, 3, 1, 4}, {278, 3, 1, 2},      {279, 4, 1, 8}, {284, 3, 1, 1},
    };
    PutLE(tiff, 10, 2);
    for (const auto& [tag, type, count, value] : entries) {
        PutLE(tiff, tag, 2);
        PutLE(tiff, type, 2);
        PutLE(tiff, count, 4);
        PutLE(tiff, value, 4);
    }
    PutLE(tiff, 0, 4); // no next directory
    for (int i = 0; i < 4; ++i)
        PutLE(tiff, 2, 2);
    tiff.insert(tiff.end(), {0x1B, 0xE4, 0x1B, 0xE4, 0xE4, 0x1B, 0xE4, 0x1B});
    return tiff;
}

// A picture a reader refuses for what it holds is refused with the reader's reason, by the source loader and by the
// plug-in picture itself, not as a file nothing could decode. (In process only: a helper passes no reason on.)
TEST_F(WithShippedPlugins, AReaderThatRefusesAPictureGivesItsReason)
{
    const std::string path = m_dir.Write("cmyk.tif", TwoBitCmykTiff());
    const std::string expected = "Susie Plugins could not decode: TIFF: 2-bit CMYK is not supported";
    TPicture holder;
    TABitmap pixels;
    std::string error;
    EXPECT_FALSE(LoadSourcePicture(path, holder, pixels, &error));
    EXPECT_EQ(error, expected);

    TSPIGraphic graphic;
    try {
        graphic.LoadFromFile(path);
        ADD_FAILURE() << "loaded";
    } catch (const EInvalidGraphic& e) {
        EXPECT_EQ(std::string(e.what()), expected);
    }
    // The next file that fails for another reason says only that: no reason is carried over.
    const std::string broken = m_dir.Write("broken.tif", Bytes{'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0});
    EXPECT_FALSE(LoadSourcePicture(broken, holder, pixels, &error));
    EXPECT_EQ(error.find("CMYK"), std::string::npos) << error;
}

// A failed load through the shipped readers has the kind that the window words under its warning: a PNG cut
// short is damaged, an empty HEIF file is empty, words named as a PNG are read by no plug-in.
TEST_F(WithShippedPlugins, FailedLoadsHaveTheKindTheWindowShows)
{
    Bytes png = makePng({.colour = PngColour::Rgb});
    png.resize(png.size() / 2);
    const std::string words = "just some words";
    struct Case
    {
        const char* file;
        Bytes bytes;
        LoadFailureKind kind;
    };
    const Case cases[] = {
        {"cut.png", png, LoadFailureKind::Damaged},
        {"empty.heic", {}, LoadFailureKind::EmptyFile},
        {"notes.png", Bytes(words.begin(), words.end()), LoadFailureKind::NotDecoded},
    };
    for (const Case& c : cases) {
        const std::string path = m_dir.Write(c.file, c.bytes);
        TPicture holder;
        TABitmap pixels;
        LoadReport report;
        EXPECT_FALSE(LoadSourcePicture(path, holder, pixels, report)) << c.file;
        EXPECT_EQ(report.failure.kind, c.kind) << c.file << ": " << report.failure.text;
    }
}

struct DeclaredCase
{
    const char* name;
    Bytes (*make)();
    const char* extension;
    const char* size; // as the message gives it
};

void PrintTo(const DeclaredCase& c, std::ostream* out)
{
    *out << c.name;
}

class DeclaredBeyondMemory : public WithShippedPlugins, public testing::WithParamInterface<DeclaredCase>
{
protected:
    void SetUp() override
    {
        WithShippedPlugins::SetUp();
        WriteFakeMemoryRoot(std::filesystem::path(m_dir.Path()) / "root", std::uint64_t{300} << 20);
        SetMemoryInfoRoot(m_dir.File("root"));
    }
    void TearDown() override
    {
        SetMemoryInfoRoot("");
        WithShippedPlugins::TearDown();
    }
};

// A small file that declares a picture larger than the memory available is refused with its size and
// what is available, from what the plug-in's GetPictureInfo declares, before its GetPicture would
// allocate the picture; the refusal is never taken for a file no plug-in can decode.
TEST_P(DeclaredBeyondMemory, IsRefusedWithItsSizeBeforeThePluginDecodes)
{
    const std::string path = m_dir.Write(std::string("huge.") + GetParam().extension, GetParam().make());
    const std::string expected = std::string("(") + GetParam().size + " pixels); only 300.0 MiB of memory is available";
    TPicture holder;
    TABitmap pixels(2, 2);
    std::string error;
    EXPECT_FALSE(LoadSourcePicture(path, holder, pixels, &error));
    EXPECT_EQ(error.rfind("The picture needs ", 0), 0u) << error;
    EXPECT_NE(error.find(expected), std::string::npos) << error;
    EXPECT_EQ(pixels.Width(), 2);

    TSPIGraphic graphic;
    try {
        graphic.LoadFromFile(path);
        ADD_FAILURE() << "loaded";
    } catch (const ESPIPictureTooLarge& e) {
        EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
    }
    EXPECT_TRUE(graphic.Empty());
}

INSTANTIATE_TEST_SUITE_P(
    Formats, DeclaredBeyondMemory,
    testing::Values(DeclaredCase{"Gif65535Square", HugeGif, "gif", "65535 x 65535"},
                    DeclaredCase{"Png40000x20000", [] { return PngDeclaring(40000, 20000); }, "png", "40000 x 20000"},
                    DeclaredCase{"LosslessWebp16383Square", HugeLosslessWebp, "webp", "16383 x 16383"}),
    [](const testing::TestParamInfo<DeclaredCase>& param) { return std::string(param.param.name); });

// With room for it, the same kind of file goes on to the plug-in, which decodes what there is of it.
TEST_F(WithShippedPlugins, ADeclaredSizeThatFitsGoesOnToThePlugin)
{
    const std::string path = m_dir.Write("small.png", PngDeclaring(1, 1));
    WriteFakeMemoryRoot(std::filesystem::path(m_dir.Path()) / "root", std::uint64_t{300} << 20);
    SetMemoryInfoRoot(m_dir.File("root"));
    TPicture holder;
    TABitmap pixels;
    std::string error;
    const bool loaded = LoadSourcePicture(path, holder, pixels, &error);
    SetMemoryInfoRoot("");
    EXPECT_TRUE(loaded) << error;
    EXPECT_EQ(pixels.Width(), 1);
}

// The batch's estimate of a plug-in picture is what its reader takes at its peak for the size its plug-in
// declares, as the load checks it (the table of ReaderMemory.cpp: bytes per pixel for the kind of picture), with
// the file's own bytes.
TEST_F(WithShippedPlugins, LoadEstimatesFollowTheDeclaredSize)
{
    const auto expected = [](const Bytes& file, const char* reader, double width, double height) {
        return file.size() + static_cast<std::uint64_t>(
                                 std::ceil(ReaderBytesPerPixel(reader, PictureDepthKind::Plain) * width * height));
    };
    const Bytes gif = HugeGif();
    EXPECT_EQ(PluginPictureLoadBytes(m_dir.Write("huge.gif", gif)), expected(gif, "ifgif.spi", 65535, 65535));
    const Bytes png = PngDeclaring(40000, 20000);
    EXPECT_EQ(PluginPictureLoadBytes(m_dir.Write("huge.png", png)), expected(png, "ifpng.spi", 40000, 20000));
    // Named otherwise, the file is still asked of every reader.
    const Bytes webp = HugeLosslessWebp();
    EXPECT_EQ(PluginPictureLoadBytes(m_dir.Write("huge.dat", webp)), expected(webp, "ifwebp.spi", 16383, 16383));
    EXPECT_EQ(PluginPictureLoadBytes(m_dir.Write("text.txt", Bytes(100, 'x'))), 100u); // no reader: its file
    EXPECT_EQ(PluginPictureLoadBytes(m_dir.File("missing.png")), 0u);
    // Every shipped reader has its row; a reader the table does not know gets its pixel block and the 32-bit copy.
    for (const char* reader :
         {"ifpng.spi", "ifwebp.spi", "ifgif.spi", "iftiff.spi", "ifjxl.spi", "ifheif.spi", "ifavif.spi"})
        for (const PictureDepthKind kind :
             {PictureDepthKind::Plain, PictureDepthKind::Alpha, PictureDepthKind::Deep, PictureDepthKind::DeepAlpha})
            EXPECT_GE(ReaderBytesPerPixel(reader, kind), 4.0) << reader;
    const kw_spi_picture_info foreign{0, 0, 100, 10, 0, 0, 24, 0};
    EXPECT_EQ(ReaderLoadBytes("other.spi", foreign), 300u * 10 + 100u * 10 * 4);
}

enum class NotAPicture
{
    Missing,
    Unreadable,
    Fifo,
    Directory,
};

struct UnreadableCase
{
    const char* name;
    NotAPicture kind;
};

void PrintTo(const UnreadableCase& c, std::ostream* out)
{
    *out << c.name;
}

class UnreadableKinds : public WithShippedPlugins, public testing::WithParamInterface<UnreadableCase>
{
protected:
    // A name of the kind in the test's folder; false when this user can read a file of mode 000 all the same.
    bool Make(const std::string& name, NotAPicture kind)
    {
        const std::string path = m_dir.File(name);
        switch (kind) {
        case NotAPicture::Missing:
            return true;
        case NotAPicture::Unreadable:
            m_dir.Write(name, makePng({.colour = PngColour::Rgb}));
            ::chmod(path.c_str(), 0);
            return ::access(path.c_str(), R_OK) != 0;
        case NotAPicture::Fifo:
            return ::mkfifo(path.c_str(), 0600) == 0;
        case NotAPicture::Directory:
            return std::filesystem::create_directory(path);
        }
        return false;
    }
};

// What is no readable file gets the system's reason in a plug-in format as for JPEG and BMP, never the
// plug-ins' failure.
TEST_P(UnreadableKinds, GiveTheSystemsReasonInPluginFormats)
{
    for (const char* extension : {"jpg", "bmp", "png", "gif", "webp"}) {
        const std::string name = std::string("picture.") + extension;
        if (!Make(name, GetParam().kind))
            GTEST_SKIP() << "this user reads a file of mode 000";
    }
    std::string jpegReason;
    TABitmap pixels;
    ASSERT_FALSE(LoadPictureFile(m_dir.File("picture.jpg"), pixels, &jpegReason));
    EXPECT_NE(jpegReason, "");
    for (const char* extension : {"bmp", "png", "gif", "webp"}) {
        TPicture holder;
        std::string error;
        EXPECT_FALSE(LoadSourcePicture(m_dir.File(std::string("picture.") + extension), holder, pixels, &error));
        EXPECT_EQ(error, jpegReason) << extension;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnreadableKinds,
    testing::Values(UnreadableCase{"Missing", NotAPicture::Missing}, UnreadableCase{"Mode000", NotAPicture::Unreadable},
                    UnreadableCase{"Fifo", NotAPicture::Fifo}, UnreadableCase{"Directory", NotAPicture::Directory}),
    [](const testing::TestParamInfo<UnreadableCase>& param) { return std::string(param.param.name); });

TEST_F(SpiTest, TheOpenDialogListsThePluginFormatsFirstNewestFirst)
{
    m_applicationDirectory.Set(KW_PLUGIN_DIR);
    TSPIs collection;
    collection.SetSearchOptions({TSPISearchOption::spsAppDir});
    collection.Loaded();
    std::vector<std::string> pluginRows;
    for (const auto& row : PictureFormatRegistry::Instance().Rows())
        if (row.graphicClass == &kSPIBitmapClass)
            pluginRows.push_back(row.extension);
    for (const char* extension : {"png", "webp", "gif"})
        EXPECT_NE(std::find(pluginRows.begin(), pluginRows.end(), extension), pluginRows.end()) << extension;
    // The filter's entries after "all files": the newest row's format first, so the plug-ins' formats
    // before the built-in ones.
    const std::string filter = PictureFormatRegistry::Instance().OpenDialogFilter();
    const auto rows = PictureFormatRegistry::Instance().Rows();
    const auto& newest = rows.back();
    const std::string expectedStart =
        PictureFormatRegistry::FormatName(newest.graphicClass, newest.description) + " 画像 (*." + newest.extension;
    const std::size_t entries = filter.find('|', filter.find('|') + 1) + 1;
    EXPECT_EQ(filter.substr(entries, expectedStart.size()), expectedStart);
    EXPECT_EQ(newest.graphicClass, &kSPIBitmapClass);
    EXPECT_LT(filter.find("*." + pluginRows.front() + ";"), filter.find("JPEG 画像 ("));
    EXPECT_EQ(filter.find("*.ico"), std::string::npos) << "no format that cannot become a picture";
}

TEST_F(SpiTest, TheCliReadsPluginFormats)
{
    TempDir dir;
    const std::string input = dir.Write("in.png", makePng({.colour = PngColour::Rgb, .width = 8, .height = 6}));
    const std::string output = dir.File("out.bmp");
    const RunResult run = RunProgram({KW_CLI_PATH, input, output});
    EXPECT_EQ(run.exitStatus, 0) << run.Describe();
    EXPECT_EQ(BmpHeightOf(output), 6); // the picture was read: the result keeps its height
}

} // namespace
} // namespace kw::test
