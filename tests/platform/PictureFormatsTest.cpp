// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/PictureFormats.h"
#include "platform/Graphics.h"

#include <gtest/gtest.h>

namespace kw {
namespace {

class PictureFormats : public testing::Test
{
protected:
    void TearDown() override { PictureFormatRegistry::Instance().Reset(); }
    PictureFormatRegistry& registry = PictureFormatRegistry::Instance();
};

// A picture kind as a plug-in would add it.
const TGraphicClass kPluginClass{"TPluginBitmap", [] { return std::unique_ptr<TGraphic>(new TBitmap); }};

TEST_F(PictureFormats, BuiltInRowsInTheirOrder)
{
    std::vector<std::string> extensions;
    for (const auto& row : registry.Rows())
        extensions.push_back(row.extension);
    EXPECT_EQ(extensions, (std::vector<std::string>{"wmf", "emf", "ico", "bmp", "jpeg", "jpg"}));
    EXPECT_EQ(registry.Lookup("BMP"), &kBitmapClass);
    EXPECT_EQ(registry.Lookup("jpeg"), &kJpegClass);
    EXPECT_EQ(registry.Lookup("Ico"), &kIconClass);
    EXPECT_EQ(registry.Lookup("emf"), &kMetafileClass);
    EXPECT_EQ(registry.Lookup("jpe"), nullptr);
    EXPECT_EQ(registry.Lookup(""), nullptr);
}

TEST_F(PictureFormats, NewestRowWinsAndRemovingAKindRestoresTheOlderRow)
{
    registry.Register("BMP", "Plug-in bitmaps", &kPluginClass);
    registry.Register("pcx", "PCX", &kPluginClass);
    EXPECT_EQ(registry.Lookup("bmp"), &kPluginClass);
    EXPECT_EQ(registry.Rows().back().extension, "pcx");
    registry.UnregisterClass(&kPluginClass);
    EXPECT_EQ(registry.Lookup("bmp"), &kBitmapClass);
    EXPECT_EQ(registry.Lookup("pcx"), nullptr);
    EXPECT_EQ(registry.Rows().size(), 6u);
}

TEST_F(PictureFormats, OpenDialogFilterListsAllFormatsThenNewestFirst)
{
    EXPECT_EQ(registry.OpenDialogFilter(),
              "すべてのファイル (*.jpg;*.jpeg;*.bmp;*.ico;*.emf;*.wmf)|*.jpg;*.jpeg;*.bmp;*.ico;*.emf;*.wmf|"
              "JPEG イメージファイル (*.jpg)|*.jpg|JPEG イメージファイル (*.jpeg)|*.jpeg|"
              "ビットマップ (*.bmp)|*.bmp|アイコン (*.ico)|*.ico|"
              "エンハンス メタファイル (*.emf)|*.emf|メタファイル (*.wmf)|*.wmf");
    registry.Register("png", "PNG ファイル", &kPluginClass);
    EXPECT_EQ(
        registry.OpenDialogFilter().rfind("すべてのファイル (*.png;*.jpg;*.jpeg;*.bmp;*.ico;*.emf;*.wmf)|*.png;*.jpg;"
                                          "*.jpeg;*.bmp;*.ico;*.emf;*.wmf|PNG ファイル (*.png)|*.png|JPEG",
                                          0),
        0u);
}

TEST_F(PictureFormats, ASingleRowHasNoEntryForAll)
{
    registry.UnregisterClass(&kMetafileClass);
    registry.UnregisterClass(&kIconClass);
    registry.UnregisterClass(&kBitmapClass);
    registry.UnregisterClass(&kJpegClass);
    registry.Register("png", "PNG", &kPluginClass);
    EXPECT_EQ(registry.OpenDialogFilter(), "PNG (*.png)|*.png");
}

// A name whose extension no row knows is refused naming the extension as the name has it.
TEST_F(PictureFormats, AnUnknownExtensionIsNamedAsWritten)
{
    const std::pair<const char*, const char*> cases[] = {
        {"small.ppm", "Unknown picture file extension (.ppm)"},
        {"dir.d/Small.PpM", "Unknown picture file extension (.PpM)"},
        {"dir.d/noextension", "Unknown picture file extension ()"},
        {"trailing.", "Unknown picture file extension (.)"},
    };
    for (const auto& [name, message] : cases) {
        TPicture picture;
        try {
            picture.LoadFromFile(name);
            ADD_FAILURE() << name << " was not refused";
        } catch (const EInvalidGraphic& e) {
            EXPECT_EQ(std::string(e.what()), message) << name;
        }
    }
}

} // namespace
} // namespace kw
