// SPDX-License-Identifier: GPL-3.0-or-later
#include "Pictures.h"
#include "SpiTestSupport.h"
#include "support/BmpHeight.h"
#include "support/RunProgram.h"

#include "codecs/BmpReader.h"
#include "files/PictureFiles.h"
#include "platform/Graphics.h"
#include "spi/SPIBmp.h"
#include "util/FileBytes.h"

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

class ShippedPlugins : public SpiTest, public testing::WithParamInterface<ShippedCase>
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

TEST_P(ShippedPlugins, OpenThroughTheSourceLoaderAsTheLibraryDecodes)
{
    const Bytes bytes = GetParam().make();
    const std::string path = m_dir.Write(std::string("picture.") + GetParam().extension, bytes);
    TPicture holder;
    TABitmap pixels;
    std::string error;
    ASSERT_TRUE(LoadSourcePicture(path, holder, pixels, &error)) << error;
    EXPECT_NE(dynamic_cast<TSPIBitmap*>(holder.Graphic()), nullptr);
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
    EXPECT_TRUE(loaded || error == "Susie Plugins could not decode") << error;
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
    // The filter's entries after "all files": the newest row first, so the plug-in rows before the built-in ones.
    const std::string filter = PictureFormatRegistry::Instance().OpenDialogFilter();
    std::string expectedStart;
    const auto rows = PictureFormatRegistry::Instance().Rows();
    const auto& newest = rows.back();
    expectedStart = newest.description + " (*." + newest.extension + ")|*." + newest.extension;
    const std::size_t entries = filter.find('|', filter.find('|') + 1) + 1;
    EXPECT_EQ(filter.substr(entries, expectedStart.size()), expectedStart);
    EXPECT_EQ(newest.graphicClass, &kSPIBitmapClass);
    EXPECT_LT(filter.find("*." + pluginRows.front() + ")"), filter.find("(*.jpg)"));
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
