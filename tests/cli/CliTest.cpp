// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the real kaleidoweaver-cli and checks exit status, messages and output pixels from outside.
#include "files/PictureFiles.h"
#include "support/BmpBuilder.h"
#include "support/LiteralEngine.h"
#include "support/TestPictures.h"

#include <QProcess>
#include <QString>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

namespace kw {
namespace {

namespace fs = std::filesystem;

struct Outcome
{
    int status;
    std::string err;
};

class Cli : public test::TempDirTest
{
protected:
    Outcome RunCli(const QStringList& arguments) const
    {
        QProcess process;
        process.start(KW_CLI_PATH, arguments);
        EXPECT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "the program crashed";
        return {process.exitCode(), process.readAllStandardError().toStdString()};
    }

    std::vector<std::string> Files() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_dir))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string WriteBmp(const std::string& name, const TABitmap& picture, int bits, bool topDown)
    {
        test::BmpLayout layout;
        layout.width = picture.Width();
        layout.height = picture.Height();
        layout.bitsPerPixel = bits;
        layout.topDown = topDown;
        for (std::size_t i = 0; i < picture.PixelCount(); ++i)
            layout.pixels.push_back(picture.Bits()[i] & 0xFFFFFF);
        test::WriteFile(Path(name), test::BuildBmp(layout));
        return Path(name);
    }
};

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

struct UsageCase
{
    const char* name;
    QStringList arguments;
    const char* mentions; // the message names this
};

class CliUsage : public Cli, public testing::WithParamInterface<UsageCase>
{
};

TEST_P(CliUsage, IsRefusedWithStatusTwoAndOneLineNamingTheProblem)
{
    const std::string in = WriteBmp("in.bmp", TABitmap(4, 4), 24, false);
    QStringList arguments = GetParam().arguments;
    arguments.replaceInStrings("IN", Q(in));
    arguments.replaceInStrings("DIR", Q(m_dir.string()));
    const Outcome run = RunCli(arguments);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find(GetParam().mentions), std::string::npos) << run.err;
    EXPECT_EQ(Files(), std::vector<std::string>{"in.bmp"});
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CliUsage,
    testing::Values(UsageCase{"NoArguments", {}, "INPUT"}, UsageCase{"OnlyInput", {"IN"}, "INPUT"},
                    UsageCase{"UnknownOption", {"--mirror", "IN", "DIR/o.bmp"}, "mirror"},
                    UsageCase{"BadDirection", {"--direction", "diagonal", "IN", "DIR/o.bmp"}, "--direction"},
                    UsageCase{"FractionalAngle", {"--angle", "1.5", "IN", "DIR/o.bmp"}, "--angle"},
                    UsageCase{"AngleOutOfRange", {"--angle", "99999999999", "IN", "DIR/o.bmp"}, "--angle"},
                    UsageCase{"QualityZero", {"--quality", "0", "IN", "DIR/o.jpg"}, "--quality"},
                    UsageCase{"QualityTooHigh", {"--quality", "101", "IN", "DIR/o.jpg"}, "--quality"},
                    UsageCase{"BadTurn", {"--turn", "45", "IN", "DIR/o.bmp"}, "--turn"},
                    UsageCase{"BadColour", {"--background", "#12345", "IN", "DIR/o.bmp"}, "--background"},
                    UsageCase{"BadAxis", {"--axis", "middle", "IN", "DIR/o.bmp"}, "--axis"},
                    UsageCase{"NegativeAxis", {"--axis", "-3", "IN", "DIR/o.bmp"}, "--axis"},
                    UsageCase{"PngName", {"IN", "DIR/o.png"}, "o.png"},
                    UsageCase{"BadFormat", {"--format", "gif", "IN", "DIR/o.gif"}, "--format"}),
    [](const testing::TestParamInfo<UsageCase>& p) { return p.param.name; });

TEST_F(Cli, UnreadableInputFailsWithStatusOneAndWritesNothing)
{
    test::WriteFile(Path("broken.jpg"), {0xFF, 0xD8, 0xFF, 0x00, 0x12});
    for (const char* input : {"broken.jpg", "missing.bmp"}) {
        const Outcome run = RunCli({Q(Path(input)), Q(Path("out.jpg"))});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(input), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    EXPECT_EQ(Files(), std::vector<std::string>{"broken.jpg"});
}

// The CLI's pixels are the composer's: BMP in, BMP out, against the plain step-by-step composer.
TEST_F(Cli, OutputPixelsAreTheComposedResult)
{
    std::mt19937 rng(31337);
    const char* directions[] = {"left", "right", "top", "bottom"};
    const char* turns[] = {"none", "right", "left", "180"};
    for (int round = 0; round < 12; ++round) {
        const int w = 1 + static_cast<int>(rng() % 40), h = 1 + static_cast<int>(rng() % 40);
        const TABitmap source = literal::RandomImage(rng, w, h);
        const int bits = round % 2 ? 32 : 24;
        const std::string in = WriteBmp("in.bmp", source, bits, round % 3 == 0);
        TABitmap clean = source;
        for (std::size_t i = 0; i < clean.PixelCount(); ++i)
            clean.Bits()[i] &= 0xFFFFFF;

        const int dir = round % 4;
        const int turn = static_cast<int>(rng() % 4);
        std::int32_t angle = static_cast<std::int32_t>(rng() % 11000) - 999;
        if (angle % 30 == 0 && angle % 90 != 0)
            ++angle;
        const TColor colour = static_cast<TColor>(rng() & 0xFFFFFF);
        const int size = dir < 2 ? w : h;
        const int axis = size > 1 ? 1 + static_cast<int>(rng() % static_cast<unsigned>(size - 1)) : 1;
        if ((dir == 1 && w < 2) || (dir == 3 && h < 2))
            continue; // no result for this direction; covered below
        char colourText[8];
        std::snprintf(colourText, sizeof colourText, "#%02x%02x%02x", colour & 0xFF, (colour >> 8) & 0xFF,
                      (colour >> 16) & 0xFF);
        const Outcome run =
            RunCli({"--direction", directions[dir], "--axis", QString::number(axis), "--angle", QString::number(angle),
                    "--background", colourText, "--turn", turns[turn], Q(in), Q(Path("out.bmp"))});
        ASSERT_EQ(run.status, 0) << run.err;

        TABitmap rot, expected, actual;
        literal::BuildRotated(clean, angle, colour, rot);
        literal::Mirror(rot, dir, axis, expected);
        literal::Turn(expected, turn);
        std::string error;
        ASSERT_TRUE(LoadPictureFile(Q(Path("out.bmp")), actual, &error)) << error;
        ASSERT_EQ(actual.Width(), expected.Width());
        ASSERT_EQ(actual.Height(), expected.Height());
        for (std::size_t i = 0; i < actual.PixelCount(); ++i)
            ASSERT_EQ(actual.Bits()[i] & 0xFFFFFF, expected.Bits()[i] & 0xFFFFFF)
                << w << "x" << h << " " << directions[dir] << " axis " << axis << " angle " << angle << " turn "
                << turns[turn] << " pixel " << i;
    }
}

TEST_F(Cli, AxisDefaultsToTheMiddleAndStaysInsideThePicture)
{
    TABitmap source(7, 1);
    for (int x = 0; x < 7; ++x)
        source.SetPixel(x, 0, static_cast<std::uint32_t>(x + 1));
    const std::string in = WriteBmp("in.bmp", source, 24, false);
    struct Case
    {
        QStringList options;
        int width; // the result is twice the kept part
    };
    for (const Case& c :
         {Case{{}, 6}, Case{{"--axis", "2"}, 4}, Case{{"--axis", "50%"}, 6}, Case{{"--axis", "100"}, 12},
          Case{{"--axis", "0"}, 2}, Case{{"--direction", "right", "--axis", "5"}, 4}}) {
        const Outcome run = RunCli(c.options + QStringList{Q(in), Q(Path("out.bmp"))});
        ASSERT_EQ(run.status, 0) << run.err;
        TABitmap out;
        std::string error;
        ASSERT_TRUE(LoadPictureFile(Q(Path("out.bmp")), out, &error));
        EXPECT_EQ(out.Width(), c.width) << c.options.join(' ').toStdString();
    }
}

TEST_F(Cli, PictureOnePixelWideHasNoAxisFromTheRight)
{
    const std::string in = WriteBmp("thin.bmp", TABitmap(1, 5), 24, false);
    EXPECT_EQ(RunCli({Q(in), Q(Path("left.bmp"))}).status, 0);
    const Outcome run = RunCli({"--direction", "right", Q(in), Q(Path("right.bmp"))});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("thin.bmp"), std::string::npos);
    EXPECT_FALSE(fs::exists(Path("right.bmp")));
}

TEST_F(Cli, FormatOptionDecidesOverTheName)
{
    const std::string in = WriteBmp("in.bmp", TABitmap(4, 4), 24, false);
    ASSERT_EQ(RunCli({"--format", "bmp", Q(in), Q(Path("out.png"))}).status, 0);
    EXPECT_EQ(test::ReadFile(Path("out.png"))[0], 'B');
    ASSERT_EQ(RunCli({"--format", "jpeg", Q(in), Q(Path("out.bmp"))}).status, 0);
    EXPECT_EQ(test::ReadFile(Path("out.bmp"))[0], 0xFF);
}

TEST_F(Cli, BatchGoesOnPastABadInputAndSummarises)
{
    fs::create_directory(Path("out"));
    const std::string a = WriteBmp("a.bmp", TABitmap(6, 4), 24, false);
    const std::string b = WriteBmp("b.bmp", TABitmap(5, 3), 32, true);
    test::WriteFile(Path("c.jpg"), {1, 2, 3});
    fs::create_directory(Path("sub"));
    const std::string a2 = WriteBmp("sub/a.bmp", TABitmap(3, 3), 24, false);
    const Outcome run = RunCli({"--output-dir", Q(Path("out")), Q(a), Q(Path("c.jpg")), Q(b), Q(a2)});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("c.jpg"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("2 written, 2 failed"), std::string::npos) << run.err;
    std::vector<std::string> written;
    for (const auto& entry : fs::directory_iterator(Path("out")))
        written.push_back(entry.path().filename().string());
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{"a.jpg", "b.jpg"}));
}

TEST_F(Cli, ExtremeAnglesAreAccepted)
{
    const std::string in = WriteBmp("in.bmp", TABitmap(9, 9), 24, false);
    for (const char* angle : {"-2147483648", "2147483647", "9999", "-999"})
        EXPECT_EQ(RunCli({"--angle", angle, Q(in), Q(Path("o.jpg"))}).status, 0) << angle;
}

} // namespace
} // namespace kw
