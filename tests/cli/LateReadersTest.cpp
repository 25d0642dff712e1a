// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/BatchRunner.h"
#include "files/PictureFiles.h"
#include "platform/Graphics.h"
#include "platform/PictureFormats.h"
#include "support/BmpBuilder.h"
#include "support/BmpHeight.h"
#include "support/TestPictures.h"

#include <gtest/gtest.h>

#include <fstream>

namespace kw {
namespace {

// Stands in for a plug-in that claims "*.bmp": reads any file as a 3 x 2 picture.
class AnyFile : public TGraphic
{
public:
    void LoadFromFile(const std::string&) override {}
    int Width() const override { return 3; }
    int Height() const override { return 2; }
    void CopyTo(TABitmap& out) const override { out.SetSize(3, 2); }
};

const TGraphicClass kAnyFileClass{"TAnyFile", [] { return std::unique_ptr<TGraphic>(std::make_unique<AnyFile>()); }};

class LateReaders : public test::TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        std::string error;
        ASSERT_TRUE(SaveBmpFile(Path("plain.bmp"), TABitmap(5, 4), &error)) << error;
        std::ofstream(Path("odd.bmp")) << "not a bitmap";
        m_options.inputs = {Path("odd.bmp"), Path("plain.bmp")};
        m_options.outputDir = Path("out");
        m_options.format = OutputFormat::Bmp;
    }
    void TearDown() override
    {
        PictureFormatRegistry::Instance().UnregisterClass(&kAnyFileClass);
        TempDirTest::TearDown();
    }
    CliOptions m_options;
};

// A run that has not searched its plug-ins reads again, after the search, the inputs its own readers
// could not read; the others are read once.
TEST_F(LateReaders, AnInputTheOwnReadersRefuseIsReadAgainAfterTheSearch)
{
    int searches = 0;
    const int status = RunJobs(m_options, [&] {
        ++searches;
        PictureFormatRegistry::Instance().Register("bmp", "any file", &kAnyFileClass);
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(searches, 1);
    EXPECT_EQ(test::BmpHeightOf(Path("out/odd.bmp")), 2);
    EXPECT_EQ(test::BmpHeightOf(Path("out/plain.bmp")), 4);
}

TEST_F(LateReaders, WithoutASearchToComeTheFailureStands)
{
    EXPECT_EQ(RunJobs(m_options), 1);
    EXPECT_EQ(test::BmpHeightOf(Path("out/odd.bmp")), -1);
    EXPECT_EQ(test::BmpHeightOf(Path("out/plain.bmp")), 4);
}

TEST_F(LateReaders, AllReadInTheFirstRoundSearchesNothing)
{
    m_options.inputs = {Path("plain.bmp")};
    int searches = 0;
    EXPECT_EQ(RunJobs(m_options, [&] { ++searches; }), 0);
    EXPECT_EQ(searches, 0);
}

// Options made in code that name no format write a batch as JPEG files, as --output-dir without
// --format does: the format and the ".jpg" of the names agree.
TEST_F(LateReaders, ABatchWithoutAFormatWritesJpeg)
{
    m_options.inputs = {Path("plain.bmp")};
    m_options.format = nullptr;
    EXPECT_EQ(RunJobs(m_options), 0);
    const std::vector<std::uint8_t> bytes = test::ReadFile(Path("out/plain.jpg"));
    ASSERT_GE(bytes.size(), 3u);
    EXPECT_TRUE(StartsAsJpeg(bytes.data(), bytes.size()));
}

} // namespace
} // namespace kw
