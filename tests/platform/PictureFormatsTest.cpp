// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/PictureFormats.h"
#include "platform/Graphics.h"

#include <gtest/gtest.h>

namespace kw {
namespace {

// Checks the registry that maps file extensions to picture classes and builds the open dialog's
// filter text from its rows. The fixture's tests share one registry instance: they add or remove
// rows, then check lookups, the row list or the filter. Rows stand oldest first, while lookups and
// the filter prefer the newest. Format names, which decide which rows the filter merges, are also
// tested on their own through a static function that needs no fixture.
class PictureFormats : public testing::Test
{
protected:
    // The registry outlives each test, so rows left behind would break the next one, which counts
    // on starting from the six built-in rows.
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
    // A prefix of a registered extension is no match: "jpe" must not find "jpeg".
    EXPECT_EQ(registry.Lookup("jpe"), nullptr);
    EXPECT_EQ(registry.Lookup(""), nullptr);
}

TEST_F(PictureFormats, NewestRowWinsAndRemovingAKindRestoresTheOlderRow)
{
    // Registered in upper case and looked up in lower case below. The new row covers the built-in
    // one without replacing it, which is why removal can bring the old one back.
    registry.Register("BMP", "Plug-in bitmaps", &kPluginClass);
    registry.Register("pcx", "PCX", &kPluginClass);
    EXPECT_EQ(registry.Lookup("bmp"), &kPluginClass);
    EXPECT_EQ(registry.Rows().back().extension, "pcx");
    // Removal goes by class pointer, so this one call takes out both the bmp and the pcx row.
    registry.UnregisterClass(&kPluginClass);
    EXPECT_EQ(registry.Lookup("bmp"), &kBitmapClass);
    EXPECT_EQ(registry.Lookup("pcx"), nullptr);
    EXPECT_EQ(registry.Rows().size(), 6u);
}

// One entry per format that can become a bitmap (icons and metafiles are read but never shown),
// newest first after the entry for all of them, each under the format's even name.
TEST_F(PictureFormats, OpenDialogFilterListsAllFormatsThenEachFormatNewestFirst)
{
    EXPECT_EQ(registry.OpenDialogFilter(), "すべてのファイル (*.jpg;*.jpeg;*.bmp)|*.jpg;*.jpeg;*.bmp|"
                                           "JPEG 画像 (*.jpg;*.jpeg)|*.jpg;*.jpeg|BMP 画像 (*.bmp)|*.bmp");
    registry.Register("png", "PNG ファイル", &kPluginClass);
    // A plug-in's entry of three extensions, registered from its last one: one format.
    for (const char* extension : {"hif", "heif", "heic"})
        registry.Register(extension, "HEIF pictures", &kPluginClass);
    // The built-in ico row yields no entry, but this newer one does, because its class makes
    // bitmaps.
    registry.Register("ico", "Windows icons", &kPluginClass); // a plug-in that reads icons into bitmaps
    EXPECT_EQ(registry.OpenDialogFilter(),
              "すべてのファイル (*.ico;*.heic;*.heif;*.hif;*.png;*.jpg;*.jpeg;*.bmp)|"
              "*.ico;*.heic;*.heif;*.hif;*.png;*.jpg;*.jpeg;*.bmp|"
              "Windows icons 画像 (*.ico)|*.ico|HEIF 画像 (*.heic;*.heif;*.hif)|*.heic;*.heif;*.hif|"
              "PNG 画像 (*.png)|*.png|JPEG 画像 (*.jpg;*.jpeg)|*.jpg;*.jpeg|BMP 画像 (*.bmp)|*.bmp");
}

// Rows of one format under other descriptions (one entry per extension, a sequence of the format, another
// name of it) make one entry, placed by the format's newest row.
TEST_F(PictureFormats, OpenDialogFilterHasOneEntryPerFormatWhateverItsRowsSay)
{
    registry.Register("avif", "AVIF pictures", &kPluginClass);
    registry.Register("avifs", "AVIF picture sequences", &kPluginClass);
    registry.Register("heic", "HEIC pictures", &kPluginClass);
    registry.Register("heif", "HEIF pictures", &kPluginClass);
    registry.Register("tif", "TIFF pictures", &kPluginClass);
    registry.Register("tiff", "TIFF image", &kPluginClass);
    // This row joins the built-in jpg and jpeg rows although its class differs, since rows merge
    // by format name. As the newest row it also moves JPEG to the front.
    registry.Register("jpe", "JPEG files", &kPluginClass);
    // The entry for all formats follows the grouped order, not plain row order: jpg and jpeg come
    // right after jpe, ahead of the newer tiff.
    EXPECT_EQ(registry.OpenDialogFilter(),
              "すべてのファイル (*.jpe;*.jpg;*.jpeg;*.tiff;*.tif;*.heif;*.heic;*.avifs;*.avif;*.bmp)|"
              "*.jpe;*.jpg;*.jpeg;*.tiff;*.tif;*.heif;*.heic;*.avifs;*.avif;*.bmp|"
              "JPEG 画像 (*.jpe;*.jpg;*.jpeg)|*.jpe;*.jpg;*.jpeg|TIFF 画像 (*.tiff;*.tif)|*.tiff;*.tif|"
              "HEIF 画像 (*.heif;*.heic)|*.heif;*.heic|AVIF 画像 (*.avifs;*.avif)|*.avifs;*.avif|"
              "BMP 画像 (*.bmp)|*.bmp");
}

TEST(PictureFormatNames, AreEvenWhateverTheDescriptionsSay)
{
    struct Case
    {
        const TGraphicClass* kind;
        const char* description;
        const char* name;
    };
    // The built-in classes have fixed names. For others the name comes from the description: outer
    // blanks and trailing general words go, one after another, so "TLG Image File" becomes "TLG",
    // but a description made only of such a word stays. Then HEIC becomes HEIF and TIF becomes
    // TIFF.
    const Case cases[] = {
        {&kJpegClass, "JPEG イメージファイル", "JPEG"},
        {&kBitmapClass, "ビットマップ", "BMP"},
        {&kPluginClass, "PNG", "PNG"},
        {&kPluginClass, "HEIF pictures", "HEIF"},
        {&kPluginClass, "JPEG XL pictures ", "JPEG XL"},
        {&kPluginClass, "  Targa   Image ", "Targa"},
        {&kPluginClass, "TLG Image File", "TLG"},
        {&kPluginClass, "Colour Profile", "Colour Profile"},
        {&kPluginClass, "WebP画像", "WebP"},
        {&kPluginClass, "PNG 画像ファイル", "PNG"},
        {&kPluginClass, "AVIF picture sequences", "AVIF"},
        {&kPluginClass, "GIF animations", "GIF"},
        {&kPluginClass, "HEIC pictures", "HEIF"},
        {&kPluginClass, "heic", "HEIF"},
        {&kPluginClass, "TIF", "TIFF"},
        {&kPluginClass, "Sequence", "Sequence"},
        {&kPluginClass, "Pictures", "Pictures"},
        {&kPluginClass, "画像", "画像"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PictureFormatRegistry::FormatName(c.kind, c.description), c.name) << c.description;
}

TEST_F(PictureFormats, ASingleRowHasNoEntryForAll)
{
    // All built-in kinds must go, so that the png row added below is the only one left.
    registry.UnregisterClass(&kMetafileClass);
    registry.UnregisterClass(&kIconClass);
    registry.UnregisterClass(&kBitmapClass);
    registry.UnregisterClass(&kJpegClass);
    registry.Register("png", "PNG", &kPluginClass);
    EXPECT_EQ(registry.OpenDialogFilter(), "PNG 画像 (*.png)|*.png");
}

} // namespace
} // namespace kw
