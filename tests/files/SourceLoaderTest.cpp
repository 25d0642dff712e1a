// SPDX-License-Identifier: GPL-3.0-or-later
// Loading a source picture by file name (extension rule, registry, picture kinds) and saving results.
#include "files/PictureFiles.h"
#include "platform/Graphics.h"

#include "support/BmpBuilder.h"
#include "support/TestPictures.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kw {
namespace {

namespace fs = std::filesystem;

class SourceLoader : public test::TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        TABitmap picture(6, 4);
        picture.Fill(0x0000FF);
        std::string error;
        ASSERT_TRUE(SaveJpegFile(Path("source.jpg"), picture, 90, &error)) << error;
        m_jpeg = test::ReadFile(Path("source.jpg"));
    }
    void TearDown() override
    {
        TempDirTest::TearDown();
        PictureFormatRegistry::Instance().Reset();
    }
    std::string WithJpeg(const std::string& name) const
    {
        test::WriteFile(Path(name), m_jpeg);
        return Path(name);
    }

    std::vector<std::uint8_t> m_jpeg;
};

TEST_F(SourceLoader, JpegExtensionsInAnyCaseTakeTheJpegPath)
{
    for (const char* name : {"photo.JpEg", "PHOTO.jpg", "x.jpeg"}) {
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
    TABitmap out(1, 1);
    std::string error;
    // No row for jpe: refused, whatever the content, the extension named as the name has it.
    EXPECT_FALSE(LoadSourcePicture(WithJpeg("photo.jpe"), holder, out, &error));
    EXPECT_NE(error.find("(.jpe)"), std::string::npos) << error;
    // A JPEG named .bmp reaches the bitmap reader, which refuses it.
    EXPECT_FALSE(LoadSourcePicture(WithJpeg("x.bmp"), holder, out, &error));
    // A folder delimiter after the only dot: no extension.
    EXPECT_FALSE(LoadSourcePicture(WithJpeg("pictures.old") + "/scan", holder, out, &error));
    EXPECT_EQ(out.Width(), 1);
    // Once a kind announces jpe, the same file loads through the registry.
    PictureFormatRegistry::Instance().Register("jpe", "JPEG", &kJpegClass);
    EXPECT_TRUE(LoadSourcePicture(Path("photo.jpe"), holder, out, &error)) << error;
    EXPECT_EQ(out.Width(), 6);
    ASSERT_NE(dynamic_cast<TJPEGImage*>(holder.Graphic()), nullptr);
}

TEST_F(SourceLoader, IconsAndMetafilesLoadButCannotBecomeTheSource)
{
    // An icon directory with one 32 x 32 entry; a placeable metafile header.
    std::vector<std::uint8_t> icon(6 + 16 + 40, 0);
    icon[2] = 1;
    icon[4] = 1;
    icon[6] = 32;
    icon[7] = 32;
    test::WriteFile(Path("x.ico"), icon);
    std::vector<std::uint8_t> wmf(40, 0);
    for (int i = 0; i < 4; ++i)
        wmf[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(0x9AC6CDD7u >> (8 * i));
    wmf[10] = 100;
    wmf[12] = 50;
    test::WriteFile(Path("x.wmf"), wmf);

    TPicture holder;
    TABitmap out(2, 2);
    std::string error;
    EXPECT_FALSE(LoadSourcePicture(Path("x.ico"), holder, out, &error));
    ASSERT_NE(dynamic_cast<TIcon*>(holder.Graphic()), nullptr) << "the holder keeps the icon";
    EXPECT_EQ(holder.Graphic()->Width(), 32);
    EXPECT_FALSE(LoadSourcePicture(Path("x.wmf"), holder, out, &error));
    ASSERT_NE(dynamic_cast<TMetafile*>(holder.Graphic()), nullptr);
    EXPECT_EQ(holder.Graphic()->Width(), 100);
    EXPECT_EQ(out.Width(), 2);

    // A failed read keeps the picture the holder had.
    test::WriteFile(Path("bad.ico"), {1, 2, 3});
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
        EXPECT_EQ(test::ReadFile(Path(name))[0], 0xFF) << name;
    }
    // .png names are PNG files; every other name is a BMP.
    for (const char* name : {"r.png", "R.PNG"}) {
        ASSERT_TRUE(SaveResultPicture(Path(name), result, 75, &errorText));
        const auto bytes = test::ReadFile(Path(name));
        ASSERT_GE(bytes.size(), 8u);
        EXPECT_EQ(std::string(bytes.begin() + 1, bytes.begin() + 4), "PNG") << name;
    }
    for (const char* name : {"r.jpe", "r", "r.tif"}) {
        ASSERT_TRUE(SaveResultPicture(Path(name), result, 75, &errorText));
        EXPECT_EQ(test::ReadFile(Path(name))[0], 'B') << name;
    }
    // A quality from an edited settings file is kept inside 1..100.
    ASSERT_TRUE(SaveResultPicture(Path("q500.jpg"), result, 500, &errorText));
    ASSERT_TRUE(SaveResultPicture(Path("q100.jpg"), result, 100, &errorText));
    EXPECT_EQ(test::ReadFile(Path("q500.jpg")), test::ReadFile(Path("q100.jpg")));

    EXPECT_FALSE(SaveResultPicture(Path("missing/r.jpg"), result, 75, &errorText));
    EXPECT_EQ(errorText, "Jpegｾｰﾌﾞｴﾗｰ\r\nNo such file or directory");
    EXPECT_FALSE(SaveResultPicture(Path("missing/r.bmp"), result, 75, &errorText));
    EXPECT_EQ(errorText, "BMPｾｰﾌﾞｴﾗｰ\r\nNo such file or directory");
    EXPECT_FALSE(SaveResultPicture(Path("missing/r.png"), result, 75, &errorText));
    EXPECT_EQ(errorText, "PNGｾｰﾌﾞｴﾗｰ\r\nNo such file or directory");
}

} // namespace
} // namespace kw
