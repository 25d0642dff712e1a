// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the real kaleidoweaver-cli and checks exit status, messages and output pixels from outside.
#include "codecs/JpegSamples.h"
#include "files/PictureFiles.h"
#include "support/BmpBuilder.h"
#include "support/DeclaredPictures.h"
#include "support/LiteralEngine.h"
#include "support/MemoryGroup.h"
#include "support/PngFiles.h"
#include "support/RunCli.h"
#include "support/TestPictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace kw {
namespace {

namespace fs = std::filesystem;

class Cli : public test::TempDirTest
{
protected:
    // Runs the program with the arguments as bytes, standard output kept apart from errors.
    static test::RunResult RunCli(const std::vector<std::string>& arguments, const test::RunOptions& options = {})
    {
        return test::RunCli(KW_CLI_PATH, arguments, options);
    }

    // Lists the names directly inside the temporary folder, files and folders alike, without
    // descending. Comparing the whole list catches stray outputs and leftovers that a check for
    // one file would miss.
    std::vector<std::string> Files() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_dir))
            names.push_back(entry.path().filename().string());
        // directory_iterator gives entries in no specified order, so they must be sorted before a
        // comparison with a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string WriteBmp(const std::string& name, const TABitmap& picture, int bits, bool topDown)
    {
        test::WriteFile(Path(name), test::BmpOf(picture, bits, topDown));
        return Path(name);
    }
};

// One command line that must be refused. The arguments may hold the placeholders IN and DIR/,
// because the list is built before any test has its temporary folder; the test body fills them in.
struct UsageCase
{
    const char* name;
    std::vector<std::string> arguments;
    const char* mentions; // the message names this
};

void PrintTo(const UsageCase& c, std::ostream* out)
{
    *out << c.name;
}

class CliUsage : public Cli, public testing::WithParamInterface<UsageCase>
{
};

TEST_P(CliUsage, IsRefusedWithStatusTwoAndOneLineNamingTheProblem)
{
    const std::string in = WriteBmp("in.bmp", TABitmap(4, 4), 24, false);
    std::vector<std::string> arguments = GetParam().arguments;
    for (std::string& argument : arguments) {
        if (argument == "IN")
            argument = in;
        else if (argument.rfind("DIR/", 0) == 0)
            argument = m_dir.string() + argument.substr(3);
    }
    const test::RunResult run = RunCli(arguments);
    EXPECT_EQ(run.exitStatus, 2) << run.err;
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
                    UsageCase{"TifName",
                              {"IN", "DIR/o.tif"},
                              "o.tif: unknown output format; name it .jpg, .jpeg, .png or .bmp, or give --format"},
                    UsageCase{"BadFormat", {"--format", "gif", "IN", "DIR/o.gif"}, "--format"},
                    UsageCase{"StandardOutputWithoutFormat", {"IN", "-"}, "needs --format"},
                    UsageCase{"StandardInputTwice", {"--output-dir", "DIR/out", "-", "IN", "-"}, "only once"},
                    UsageCase{"StandardInputInABatch", {"--output-dir", "DIR/out", "IN", "-"}, "with --output-dir"},
                    UsageCase{"OutputDirNamedDash", {"--output-dir", "-", "IN"}, "./-"}),
    [](const testing::TestParamInfo<UsageCase>& p) { return p.param.name; });

TEST_F(Cli, UnreadableInputFailsWithStatusOneAndWritesNothing)
{
    test::WriteFile(Path("broken.jpg"), {0xFF, 0xD8, 0xFF, 0x00, 0x12});
    for (const char* input : {"broken.jpg", "missing.bmp"}) {
        const test::RunResult run = RunCli({Path(input), Path("out.jpg")});
        EXPECT_EQ(run.exitStatus, 1);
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
        const test::RunResult run =
            RunCli({"--direction", directions[dir], "--axis", std::to_string(axis), "--angle", std::to_string(angle),
                    "--background", colourText, "--turn", turns[turn], in, Path("out.bmp")});
        ASSERT_EQ(run.exitStatus, 0) << run.err;

        TABitmap rot, expected, actual;
        literal::BuildRotated(clean, angle, colour, rot);
        literal::Mirror(rot, dir, axis, expected);
        literal::Turn(expected, turn);
        std::string error;
        ASSERT_TRUE(LoadPictureFile(Path("out.bmp"), actual, &error)) << error;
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
        std::vector<std::string> options;
        int width; // the result is twice the kept part
    };
    for (const Case& c :
         {Case{{}, 6}, Case{{"--axis", "2"}, 4}, Case{{"--axis", "50%"}, 6}, Case{{"--axis", "100"}, 12},
          Case{{"--axis", "0"}, 2}, Case{{"--direction", "right", "--axis", "5"}, 4}}) {
        std::vector<std::string> arguments = c.options;
        arguments.insert(arguments.end(), {in, Path("out.bmp")});
        const test::RunResult run = RunCli(arguments);
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        TABitmap out;
        std::string error;
        ASSERT_TRUE(LoadPictureFile(Path("out.bmp"), out, &error));
        EXPECT_EQ(out.Width(), c.width) << testing::PrintToString(c.options);
    }
}

TEST_F(Cli, PictureOnePixelWideHasNoAxisFromTheRight)
{
    const std::string in = WriteBmp("thin.bmp", TABitmap(1, 5), 24, false);
    EXPECT_EQ(RunCli({in, Path("left.bmp")}).exitStatus, 0);
    const test::RunResult run = RunCli({"--direction", "right", in, Path("right.bmp")});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find("thin.bmp"), std::string::npos);
    EXPECT_FALSE(fs::exists(Path("right.bmp")));
}

TEST_F(Cli, FormatOptionDecidesOverTheName)
{
    const std::string in = WriteBmp("in.bmp", TABitmap(4, 4), 24, false);
    ASSERT_EQ(RunCli({"--format", "bmp", in, Path("out.png")}).exitStatus, 0);
    EXPECT_EQ(test::ReadFile(Path("out.png"))[0], 'B');
    ASSERT_EQ(RunCli({"--format", "jpeg", in, Path("out.bmp")}).exitStatus, 0);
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
    const test::RunResult run = RunCli({"--output-dir", Path("out"), a, Path("c.jpg"), b, a2});
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    EXPECT_NE(run.err.find("c.jpg"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("2 written, 2 failed"), std::string::npos) << run.err;
    std::vector<std::string> written;
    for (const auto& entry : fs::directory_iterator(Path("out")))
        written.push_back(entry.path().filename().string());
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{"a.jpg", "b.jpg"}));
}

// A JPEG cut short is written from what could be decoded, with a warning naming the input; the exit
// status stays 0, and a batch's summary counts it among the written as damaged.
TEST_F(Cli, ADamagedInputIsWrittenWithAWarning)
{
    const auto full = test::WriteJpeg({.width = 48, .height = 32}, test::RgbSamples(48, 32));
    test::WriteFile(Path("cut.jpg"), {full.begin(), full.begin() + static_cast<long>(full.size() * 2 / 3)});
    test::WriteFile(Path("whole.jpg"), full);
    const std::string warning = ": warning: the file is damaged (its data is corrupt or ends early)";

    test::RunResult run = RunCli({Path("cut.jpg"), Path("out.bmp")});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.err, "kaleidoweaver-cli: " + Path("cut.jpg") + warning + "; the result shows what could be read\n");
    EXPECT_TRUE(fs::exists(Path("out.bmp")));
    run = RunCli({Path("whole.jpg"), Path("out2.bmp")});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.err, "");
    // Standard input says so too.
    test::RunOptions fromInput;
    const auto cut = test::ReadFile(Path("cut.jpg"));
    fromInput.input.assign(cut.begin(), cut.end());
    run = RunCli({"--format", "bmp", "-", Path("out3.bmp")}, fromInput);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_NE(run.err.find("standard input" + warning), std::string::npos) << run.err;

    fs::create_directory(Path("out"));
    run = RunCli({"--output-dir", Path("out"), Path("cut.jpg"), Path("whole.jpg"), Path("missing.jpg")});
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    EXPECT_NE(run.err.find(Path("cut.jpg") + warning), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("kaleidoweaver-cli: 2 written (1 damaged), 1 failed\n"), std::string::npos) << run.err;
}

TEST_F(Cli, ExtremeAnglesAreAccepted)
{
    const std::string in = WriteBmp("in.bmp", TABitmap(9, 9), 24, false);
    for (const char* angle : {"-2147483648", "2147483647", "9999", "-999"})
        EXPECT_EQ(RunCli({"--angle", angle, in, Path("o.jpg")}).exitStatus, 0) << angle;
}

// No result may replace an input of the same run, however the names are spelt: such an input is
// refused with a message, the others are processed, and the originals keep their bytes.
TEST_F(Cli, BatchNeverReplacesItsInputs)
{
    const std::string a = WriteBmp("a.bmp", TABitmap(6, 4), 24, false);
    TABitmap picture(5, 3);
    std::string error;
    ASSERT_TRUE(SaveJpegFile(Path("b.jpg"), picture, 90, &error)) << error;
    ASSERT_TRUE(SaveJpegFile(Path("c.jpg"), picture, 90, &error)) << error;
    fs::create_symlink(Path("c.jpg"), Path("link-to-c.jpg"));
    const auto originalB = test::ReadFile(Path("b.jpg"));
    const auto originalC = test::ReadFile(Path("c.jpg"));
    // b.jpg would be written over itself; "sub/../c.jpg" is c.jpg by another spelling, through a link.
    fs::create_directory(Path("sub"));
    const test::RunResult run =
        RunCli({"--output-dir", m_dir.string() + "/sub/..", a, Path("b.jpg"), Path("link-to-c.jpg")});
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    EXPECT_NE(run.err.find("b.jpg: skipped"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("link-to-c.jpg"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("1 written, 2 failed"), std::string::npos) << run.err;
    EXPECT_EQ(test::ReadFile(Path("b.jpg")), originalB);
    EXPECT_EQ(test::ReadFile(Path("c.jpg")), originalC);
    EXPECT_TRUE(fs::exists(Path("a.jpg")));

    // Two inputs of one stem beside their outputs: the first result would replace the second input.
    const std::string d = WriteBmp("d.bmp", TABitmap(4, 4), 24, false);
    ASSERT_TRUE(SaveJpegFile(Path("d.jpg"), picture, 90, &error)) << error;
    const auto originalD = test::ReadFile(Path("d.jpg"));
    const test::RunResult same = RunCli({"--output-dir", m_dir.string(), d, Path("d.jpg")});
    EXPECT_EQ(same.exitStatus, 1) << same.err;
    EXPECT_EQ(test::ReadFile(Path("d.jpg")), originalD);

    // The two-argument form may still write over its own input: the write is atomic.
    EXPECT_EQ(RunCli({Path("b.jpg"), Path("b.jpg")}).exitStatus, 0);
    EXPECT_NE(test::ReadFile(Path("b.jpg")), originalB);
}

TEST_F(Cli, OutputDirectoryIsCreatedWhenMissing)
{
    const std::string a = WriteBmp("a.bmp", TABitmap(6, 4), 24, false);
    const test::RunResult run = RunCli({"--format", "png", "--output-dir", Path("new/deeper"), a});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    const auto bytes = test::ReadFile(Path("new/deeper/a.png"));
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(std::string(bytes.begin() + 1, bytes.begin() + 4), "PNG");
    // A file where the directory should be: refused, nothing written.
    test::WriteFile(Path("plain"), {1});
    EXPECT_EQ(RunCli({"--output-dir", Path("plain"), a}).exitStatus, 1);
}

// .png names (and --format png) are written as 8-bit RGB PNG holding exactly the composed pixels.
TEST_F(Cli, PngNamesAreWrittenAsLosslessPng)
{
    std::mt19937 rng(8);
    const std::string in = WriteBmp("in.bmp", literal::RandomImage(rng, 9, 7), 24, false);
    ASSERT_EQ(RunCli({"--angle", "33", in, Path("out.bmp")}).exitStatus, 0);
    ASSERT_EQ(RunCli({"--angle", "33", in, Path("out.png")}).exitStatus, 0);
    ASSERT_EQ(RunCli({"--angle", "33", "--format", "png", in, Path("out.img")}).exitStatus, 0);
    TABitmap expected;
    std::string error;
    ASSERT_TRUE(LoadPictureFile(Path("out.bmp"), expected, &error)) << error;
    for (const char* name : {"out.png", "out.img"}) {
        const test::PngFile png = test::ReadPng(test::ReadFile(Path(name)));
        ASSERT_TRUE(png.read) << name;
        EXPECT_EQ(png.header.bit_depth, 8);
        EXPECT_EQ(png.header.color_type, SPNG_COLOR_TYPE_TRUECOLOR);
        EXPECT_TRUE(png.profile.empty()) << name; // an untagged source makes an untagged result
        ASSERT_EQ(png.pixels.Width(), expected.Width());
        ASSERT_EQ(png.pixels.Height(), expected.Height());
        for (std::size_t i = 0; i < expected.PixelCount(); ++i)
            ASSERT_EQ(png.pixels.Bits()[i], expected.Bits()[i] & 0xFFFFFF) << name << " pixel " << i;
    }
}

// Names are bytes: a Latin-1 or Shift-JIS name that is not UTF-8 opens and is written unchanged.
TEST_F(Cli, FileNamesThatAreNotUtf8WorkUnchanged)
{
    const std::string latin1 = Path("caf\xe9.bmp");        // "café" in Latin-1
    const std::string shiftJis = Path("\x8e\xca\x90\x5e"); // "写真" in Shift-JIS
    test::WriteFile(latin1,
                    test::BuildBmp({.width = 4, .height = 2, .pixels = std::vector<std::uint32_t>(8, 0x123456)}));
    const test::RunResult run = RunCli({latin1, shiftJis + ".bmp"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_TRUE(fs::exists(shiftJis + ".bmp"));
    const test::RunResult batch = RunCli({"--output-dir", shiftJis, latin1});
    ASSERT_EQ(batch.exitStatus, 0) << batch.err;
    EXPECT_TRUE(fs::exists(shiftJis + "/caf\xe9.jpg"));
    // A name that cannot be read is printed as given.
    const test::RunResult missing = RunCli({Path("gone\xff.bmp"), Path("o.bmp")});
    EXPECT_EQ(missing.exitStatus, 1);
    EXPECT_NE(missing.err.find("gone\xff.bmp"), std::string::npos);
}

// Decodes a PNG file held in memory into 0xRRGGBB pixels, and gives its size.
std::vector<std::uint32_t> DecodePng(const std::vector<std::uint8_t>& bytes, int& width, int& height)
{
    spng_ctx* context = spng_ctx_new(0);
    spng_ihdr header{};
    std::vector<std::uint8_t> rgb;
    width = height = -1;
    // The header has to be read before decoding, since it gives the size of the buffer. The sizes
    // are handed out only once the pixels have been decoded too.
    if (spng_set_png_buffer(context, bytes.data(), bytes.size()) == 0 && spng_get_ihdr(context, &header) == 0) {
        rgb.resize(static_cast<std::size_t>(header.width) * header.height * 3);
        if (spng_decode_image(context, rgb.data(), rgb.size(), SPNG_FMT_RGB8, 0) == 0) {
            width = static_cast<int>(header.width);
            height = static_cast<int>(header.height);
        }
    }
    spng_ctx_free(context);
    std::vector<std::uint32_t> pixels;
    // A failed decode leaves `rgb` sized but without a picture; width is still -1 then, which
    // keeps the loop from running.
    for (std::size_t i = 0; width > 0 && i + 2 < rgb.size(); i += 3)
        pixels.push_back(std::uint32_t{rgb[i]} << 16 | std::uint32_t{rgb[i + 1]} << 8 | rgb[i + 2]);
    return pixels;
}

// "-" as INPUT reads standard input, the format from its content; "-" as OUTPUT writes standard
// output in the format --format names. Each run must give exactly the bytes that the same run over
// files gives, and nothing else on either stream.
struct StreamCase
{
    const char* name;
    const char* input; // the source picture's file type: "jpg", "bmp" or "png" (read by the plug-in)
    bool fromStandardInput;
    const char* format; // --format
    bool toStandardOutput;
};

const StreamCase kStreamCases[] = {
    {"JpegFromStandardInput", "jpg", true, "bmp", false},
    {"BmpFromStandardInput", "bmp", true, "bmp", false},
    {"PngFromStandardInputThroughThePlugin", "png", true, "png", false},
    {"JpegToStandardOutput", "bmp", false, "jpeg", true},
    {"BmpToStandardOutput", "jpg", false, "bmp", true},
    {"PngToStandardOutput", "bmp", false, "png", true},
    {"StandardInputToStandardOutput", "png", true, "jpeg", true},
};

// gtest calls this to print the parameter. Without it, gtest would print the raw bytes of the
// struct, pointers included, which change from run to run.
void PrintTo(const StreamCase& c, std::ostream* out)
{
    *out << c.name;
}

class CliStreams : public Cli, public testing::WithParamInterface<StreamCase>
{
protected:
    // The source picture saved as `type`: random pixels, so that any mix-up shows.
    std::string WriteSource(const std::string& type)
    {
        // The fixed seed gives the same picture in every case. JPEG loses detail on saving, but
        // that does no harm: both runs of the test read this one saved file.
        std::mt19937 rng(4711);
        const TABitmap picture = literal::RandomImage(rng, 23, 17);
        const std::string name = Path("source." + type);
        std::string error;
        const bool saved = type == "jpg"   ? SaveJpegFile(name, picture, 90, &error)
                           : type == "png" ? SavePngFile(name, picture, &error)
                                           : SaveBmpFile(name, picture, &error);
        EXPECT_TRUE(saved) << error;
        return name;
    }
};

TEST_P(CliStreams, GiveWhatTheSameRunOverFilesGives)
{
    const StreamCase& c = GetParam();
    const std::string source = WriteSource(c.input);
    const std::string extension = std::string(".") + (std::string(c.format) == "jpeg" ? "jpg" : c.format);
    const std::vector<std::string> options{"--angle", "20", "--format", c.format};

    std::vector<std::string> arguments = options;
    arguments.insert(arguments.end(), {source, Path("expected" + extension)});
    ASSERT_EQ(RunCli(arguments).exitStatus, 0);
    const std::vector<std::uint8_t> expected = test::ReadFile(Path("expected" + extension));

    arguments = options;
    arguments.push_back(c.fromStandardInput ? "-" : source);
    arguments.push_back(c.toStandardOutput ? "-" : Path("actual" + extension));
    test::RunOptions run;
    if (c.fromStandardInput) {
        const std::vector<std::uint8_t> bytes = test::ReadFile(source);
        run.input.assign(bytes.begin(), bytes.end());
    }
    const test::RunResult outcome = RunCli(arguments, run);
    const std::string& out = outcome.out;
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    std::vector<std::uint8_t> actual(out.begin(), out.end());
    if (c.toStandardOutput)
        EXPECT_FALSE(fs::exists(Path("-")));
    else {
        actual = test::ReadFile(Path("actual" + extension));
        EXPECT_EQ(out, "");
    }
    EXPECT_EQ(actual, expected);

    // What came out decodes as a picture of the result's size: the 23 columns kept up to the middle
    // axis (11) and mirrored, the 17 rows all.
    int width = 0, height = 0;
    if (extension == ".png") {
        const std::size_t pixels = DecodePng(actual, width, height).size();
        EXPECT_EQ(pixels, std::size_t{22} * 17);
    } else {
        test::WriteFile(Path("decoded" + extension), actual);
        TABitmap decoded;
        std::string error;
        ASSERT_TRUE(LoadPictureFile(Path("decoded" + extension), decoded, &error)) << error;
        width = decoded.Width();
        height = decoded.Height();
    }
    EXPECT_EQ(width, 22);
    EXPECT_EQ(height, 17);
}

INSTANTIATE_TEST_SUITE_P(Cli, CliStreams, testing::ValuesIn(kStreamCases),
                         [](const testing::TestParamInfo<StreamCase>& p) { return p.param.name; });

// Standard input that holds no picture fails the run with status 1 and one message that names
// "standard input" and the reason; nothing is written.
struct UnreadableInputCase
{
    const char* name;
    std::string input;
    const char* reason;
    // 0 leaves the memory figures alone; any other value is served to the program through a fake
    // root folder.
    std::uint64_t memory = 0; // the memory available, when the test sets it
};

// The lengths 6 and 5 are needed because the data holds zero bytes: without them the strings would
// end at the first one, after 4 and 3 bytes. The last case offers 3 MiB of input against 1 MiB of
// memory.
const UnreadableInputCase kUnreadableInputs[] = {
    {"Empty", "", "No data"},
    {"Garbage", "this is no picture at all\n", "Not a picture"},
    {"CutBitmap", std::string("BM\x36\x10\x00\x00", 6), "Bitmap"},
    {"BrokenJpeg", std::string("\xFF\xD8\xFF\x00\x12", 5), ""},
    {"LargerThanTheMemoryAvailable", std::string(std::size_t{3} << 20, 'x'),
     "The data is larger than the 1.0 MiB of memory available", std::uint64_t{1} << 20},
};

void PrintTo(const UnreadableInputCase& c, std::ostream* out)
{
    *out << c.name;
}

class CliUnreadableInput : public Cli, public testing::WithParamInterface<UnreadableInputCase>
{
};

TEST_P(CliUnreadableInput, FailsWithStatusOneNamingStandardInput)
{
    const UnreadableInputCase& c = GetParam();
    test::RunOptions run{.input = c.input};
    if (c.memory) {
        test::WriteFakeMemoryRoot(m_dir / "root", c.memory);
        run.setEnvironment = {"KW_MEMORY_INFO_ROOT=" + (m_dir / "root").string()};
    }
    for (const char* output : {"out.jpg", "-"}) {
        const test::RunResult outcome =
            RunCli({"--format", "jpeg", "-", std::string(output) == "-" ? "-" : Path(output)}, run);
        const std::string& out = outcome.out;
        EXPECT_EQ(outcome.exitStatus, 1) << outcome.err;
        EXPECT_EQ(outcome.err.rfind(std::string("kaleidoweaver-cli: standard input: cannot read: ") + c.reason, 0), 0u)
            << outcome.err;
        EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
        EXPECT_EQ(out, "");
    }
    fs::remove_all(m_dir / "root");
    EXPECT_EQ(Files(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cli, CliUnreadableInput, testing::ValuesIn(kUnreadableInputs),
                         [](const testing::TestParamInfo<UnreadableInputCase>& p) { return p.param.name; });

// A picture that cannot go out on standard output (nobody reads it any more, or there is none) fails
// the run with status 1 and the reason, never by a signal, in each format.
struct LostOutputCase
{
    const char* name;
    bool readerGone; // else descriptor 1 is closed
    const char* reason;
};

// The reasons are the system's own texts for EPIPE and EBADF.
const LostOutputCase kLostOutputs[] = {
    {"PipeWhoseReaderHasGone", true, "Broken pipe"},
    {"Closed", false, "Bad file descriptor"},
};

void PrintTo(const LostOutputCase& c, std::ostream* out)
{
    *out << c.name;
}

class CliLostOutput : public Cli, public testing::WithParamInterface<LostOutputCase>
{
};

// Calls RunProgram directly, because RunCli does not pass on the signal. Writing to a pipe without
// a reader raises SIGPIPE, which ends a process by default; the run must instead see the failed
// write and exit with status 1.
TEST_P(CliLostOutput, FailsWithStatusOneAndTheReason)
{
    const LostOutputCase& c = GetParam();
    const std::string in = WriteBmp("in.bmp", TABitmap(300, 200), 24, false);
    for (const char* format : {"jpeg", "png", "bmp"}) {
        const test::RunResult run = test::RunProgram({KW_CLI_PATH, "--format", format, in, "-"},
                                                     {.closedOutput = c.readerGone, .noOutput = !c.readerGone});
        EXPECT_EQ(run.signal, 0) << format << ": " << run.Describe();
        EXPECT_EQ(run.exitStatus, 1) << format << ": " << run.Describe();
        EXPECT_EQ(run.err, std::string("kaleidoweaver-cli: standard output: cannot write: ") + c.reason + "\n")
            << format;
    }
    EXPECT_EQ(Files(), std::vector<std::string>{"in.bmp"});
}

INSTANTIATE_TEST_SUITE_P(Cli, CliLostOutput, testing::ValuesIn(kLostOutputs),
                         [](const testing::TestParamInfo<LostOutputCase>& p) { return p.param.name; });

// A file named "-" is reached as "./-", as OUTPUT and as INPUT: it is then a file like any other, never
// a standard stream. As INPUT it is read as files are, by its extension, which it lacks: it is refused
// under its name, and the picture on standard input is left alone.
TEST_F(Cli, AFileNamedDashIsReachedAsDotSlashDash)
{
    std::mt19937 rng(5);
    const std::string in = WriteBmp("in.bmp", literal::RandomImage(rng, 8, 6), 24, false);
    const test::RunOptions inFolder{.workingDirectory = m_dir.string()};
    const test::RunResult written = RunCli({"--format", "bmp", "in.bmp", "./-"}, inFolder);
    ASSERT_EQ(written.exitStatus, 0) << written.err;
    EXPECT_EQ(written.out, "");
    ASSERT_EQ(RunCli({in, Path("expected.bmp")}).exitStatus, 0);
    EXPECT_EQ(test::ReadFile(Path("-")), test::ReadFile(Path("expected.bmp")));

    const std::vector<std::uint8_t> bytes = test::ReadFile(in);
    test::RunOptions withInput = inFolder;
    withInput.input.assign(bytes.begin(), bytes.end());
    const test::RunResult read = RunCli({"./-", "read.bmp"}, withInput);
    EXPECT_EQ(read.exitStatus, 1);
    EXPECT_EQ(read.err, "kaleidoweaver-cli: ./-: cannot read: Unknown picture file extension ()\n");
    EXPECT_FALSE(fs::exists(Path("read.bmp")));
}

TEST_F(Cli, HelpAndVersionPrintAndSucceed)
{
    const test::RunResult version = RunCli({"--version"});
    EXPECT_EQ(version.exitStatus, 0);
    EXPECT_EQ(version.out.rfind("kaleidoweaver-cli ", 0), 0u) << version.out;
    const test::RunResult help = RunCli({"--help"});
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_NE(help.out.find("--output-dir"), std::string::npos) << help.out;
    EXPECT_TRUE(Files().empty());
}

// Runs the program with the memory checks reading the fake root's numbers.
class CliWithMemory : public Cli
{
protected:
    test::RunResult RunWithAvailable(std::uint64_t bytes, const std::vector<std::string>& arguments)
    {
        test::WriteFakeMemoryRoot(m_dir / "root", bytes);
        return RunCli(arguments, {.setEnvironment = {"KW_MEMORY_INFO_ROOT=" + (m_dir / "root").string()}});
    }
};

TEST_F(CliWithMemory, APictureTooLargeForMemoryFailsAloneWithItsSize)
{
    auto huge = test::WriteJpeg({.progressive = true}, test::RgbSamples(16, 16));
    test::PatchJpegSize(huge, 65500, 65500);
    test::WriteFile(Path("huge.jpg"), huge);
    test::WriteFile(Path("small.bmp"),
                    test::BuildBmp({.width = 4, .height = 2, .pixels = std::vector<std::uint32_t>(8, 0x123456)}));
    const test::RunResult run =
        RunWithAvailable(std::uint64_t{1} << 30, {"--output-dir", Path("out"), Path("huge.jpg"), Path("small.bmp")});
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    EXPECT_NE(run.err.find("huge.jpg: cannot read: The picture needs "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("(65500 x 65500 pixels); only 1.0 GiB of memory is available"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("1 written, 1 failed"), std::string::npos) << run.err;
    EXPECT_TRUE(fs::exists(Path("out/small.jpg")));
    EXPECT_FALSE(fs::exists(Path("out/huge.jpg")));
}

// A result that the output format cannot hold is refused from the input's header, before the picture
// is decoded: here before the memory budget, which would refuse the decode itself, is even asked. A
// result that the format holds goes on to the decoder (and so to the budget's refusal).
TEST_F(CliWithMemory, AResultTooLargeForTheFormatIsRefusedFromTheHeader)
{
    auto huge = test::WriteJpeg({}, test::RgbSamples(16, 16));
    test::PatchJpegSize(huge, 65500, 65500);
    test::WriteFile(Path("huge.jpg"), huge);
    struct Case
    {
        std::vector<std::string> options;
        const char* output;
        std::string message; // its start, after the output's name
    };
    const Case cases[] = {
        {{},
         "out.bmp",
         ": cannot write: the result of " + Path("huge.jpg") +
             " would be 65498 x 65500 pixels, too large for a BMP file\n"},
        {{"--direction", "right", "--axis", "1", "--turn", "left"},
         "out.jpg",
         ": cannot write: the result of " + Path("huge.jpg") +
             " would be 65500 x 130998 pixels, too large for a "
             "JPEG file\n"},
        {{"--direction", "top", "--axis", "5", "--format", "png"}, "out", ": cannot write: the result of"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = c.options;
        arguments.push_back(Path("huge.jpg"));
        arguments.push_back(Path(c.output));
        const test::RunResult run = RunWithAvailable(std::uint64_t{1} << 30, arguments);
        EXPECT_EQ(run.exitStatus, 1) << run.err;
        if (std::string_view(c.output) == "out") {
            // 65500 x 10 fits a PNG: the decoder is asked, and the budget refuses.
            EXPECT_NE(run.err.find("huge.jpg: cannot read: The picture needs "), std::string::npos) << run.err;
        } else {
            EXPECT_EQ(run.err.rfind("kaleidoweaver-cli: " + Path(c.output) + c.message, 0), 0u) << run.err;
        }
        EXPECT_FALSE(fs::exists(Path(c.output)));
    }
    // Standard input is refused from its bytes' header the same way.
    test::RunOptions fromInput{.setEnvironment = {"KW_MEMORY_INFO_ROOT=" + (m_dir / "root").string()}};
    fromInput.input.assign(huge.begin(), huge.end());
    const test::RunResult run = RunCli({"--format", "bmp", "-", Path("in.bmp")}, fromInput);
    EXPECT_NE(run.err.find(": cannot write: the result of standard input would be 65498 x 65500 pixels"),
              std::string::npos)
        << run.err;
}

// Pictures read by plug-ins are refused from the size their plug-in declares, with that size and what
// is available, before the plug-in allocates them; the rest of the batch goes on.
TEST_F(CliWithMemory, PluginPicturesTooLargeForMemoryFailWithTheirSize)
{
    test::WriteFile(Path("screen.gif"), test::HugeGif());
    test::WriteFile(Path("wide.png"), test::PngDeclaring(40000, 20000));
    test::WriteFile(Path("square.webp"), test::HugeLosslessWebp());
    test::WriteFile(Path("small.bmp"),
                    test::BuildBmp({.width = 4, .height = 2, .pixels = std::vector<std::uint32_t>(8, 0x123456)}));
    const test::RunResult run =
        RunWithAvailable(std::uint64_t{300} << 20, {"--output-dir", Path("out"), Path("screen.gif"), Path("wide.png"),
                                                    Path("square.webp"), Path("small.bmp")});
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    for (const auto& [name, size] : {std::pair{"screen.gif", "65535 x 65535"}, std::pair{"wide.png", "40000 x 20000"},
                                     std::pair{"square.webp", "16383 x 16383"}}) {
        const std::size_t at = run.err.find(std::string(name) + ": cannot read: The picture needs ");
        ASSERT_NE(at, std::string::npos) << run.err;
        const std::string line = run.err.substr(at, run.err.find('\n', at) - at);
        EXPECT_NE(line.find(std::string("(") + size + " pixels); only 300.0 MiB of memory is available"),
                  std::string::npos)
            << line;
    }
    EXPECT_EQ(run.err.find("could not decode"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("1 written, 3 failed"), std::string::npos) << run.err;
    EXPECT_TRUE(fs::exists(Path("out/small.jpg")));
}

TEST_F(CliWithMemory, ABatchWhosePicturesFitOnlyOneAtATimeStillDoesThemAll)
{
    // Each picture's share (source and result strips) exceeds these 4 MiB: they run one by one.
    std::vector<std::string> arguments = {"--output-dir", Path("out")};
    std::vector<fs::path> outputs;
    for (int i = 0; i < 6; ++i) {
        std::string stem = "p";
        stem += std::to_string(i);
        outputs.push_back(m_dir / "out" / (stem + ".jpg"));
        const std::string name = Path(stem + (i % 2 ? ".bmp" : ".jpg"));
        if (i % 2)
            test::WriteFile(
                name, test::BuildBmp({.width = 8, .height = 8, .pixels = std::vector<std::uint32_t>(64, 0x204060)}));
        else
            test::WriteFile(name, test::WriteJpeg({.width = 40, .height = 30}, test::RgbSamples(40, 30)));
        arguments.push_back(name);
    }
    const test::RunResult run = RunWithAvailable(std::uint64_t{4} << 20, arguments);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    for (const fs::path& output : outputs)
        EXPECT_TRUE(fs::exists(output)) << output;
}

// What --help and --version print is the run's result: a standard output that takes nothing (a full disk, here a
// device of the test's own that answers every write with "No space left on device") fails the run with the reason.
TEST_F(Cli, HelpAndVersionThatCannotBeWrittenFailWithTheReason)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "skipped: only root can make the full device";
    const std::string full = Path("full");
    ASSERT_EQ(::mknod(full.c_str(), S_IFCHR | 0600, makedev(1, 7)), 0) << std::strerror(errno);
    for (const char* option : {"--help", "--version", "-h"}) {
        const test::RunResult run =
            test::RunProgram({"/bin/sh", "-c", "exec \"$0\" \"$1\" >\"$2\"", KW_CLI_PATH, option, full});
        EXPECT_EQ(run.exitStatus, 1) << option;
        EXPECT_EQ(run.err, "kaleidoweaver-cli: standard output: cannot write: No space left on device\n") << option;
    }
    EXPECT_EQ(RunCli({"--version"}).exitStatus, 0);
}

// --list-plugins names every folder searched and every plug-in found, with its kind and how it runs; the user's own
// folder comes last, its plug-ins run in helper processes, and what it holds that is not to be used is listed with
// why.
TEST_F(Cli, ListPluginsTellsWhereEachPluginIsHowItRunsAndWhyOnesWerePassedOver)
{
    const fs::path program = fs::path(KW_CLI_PATH).parent_path();
    const fs::path mine = m_dir / "data" / "kaleidoweaver" / "plugins";
    fs::create_directories(mine);
    fs::permissions(mine, fs::perms::owner_all);
    fs::copy_file(program / "ifpng.spi", mine / "mypng.spi");
    fs::copy_file(program / "ifgif.spi", mine / "shared.spi");
    fs::permissions(mine / "shared.spi", fs::perms::group_write, fs::perm_options::add);
    test::WriteFile((mine / "notes.spi").string(), std::vector<std::uint8_t>{0x6e, 0x6f, 0x74, 0x65});
    const test::RunResult run = RunCli({"--list-plugins"}, {.setEnvironment = {"XDG_DATA_HOME=" + Path("data")}});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const std::string expected[] = {
        "Plug-in folders, searched in this order:\n",
        "  " + program.string() + "/ (the program's)\n",
        "  " + mine.string() + "/ (your own plug-ins)\n",
        "  " + (program / "ifpng.spi").string() +
            "\n      picture reader (00IN), native, in the program's process: *.png\n",
        "  " + (mine / "mypng.spi").string() + "\n      picture reader (00IN), native, in a helper process: *.png\n",
        "  " + (mine / "shared.spi").string() + "\n      passed over: others may write the file\n",
        "  " + (mine / "notes.spi").string() +
            "\n      passed over: neither a library of this system nor a Windows DLL\n",
    };
    std::size_t from = 0;
    for (const std::string& part : expected) {
        const std::size_t at = run.out.find(part, from);
        EXPECT_NE(at, std::string::npos) << "after offset " << from << ": " << part << "in:\n" << run.out;
        from = at == std::string::npos ? from : at + part.size();
    }
    EXPECT_EQ(run.err, "");
}

// The memory a reader's library takes is counted before it decodes: a JPEG XL picture with alpha, whose library
// holds about 44 bytes a pixel, is refused with its size in a memory group that cannot hold it, never killed; a
// smaller one decodes there. (Flat pictures, a few hundred bytes each, in tests/cli/data.)
TEST_F(Cli, APictureItsGroupCannotHoldIsRefusedNotKilled)
{
    std::string why;
    const auto group = test::MemoryGroup::Make(std::uint64_t{300} << 20, &why);
    if (!group)
        GTEST_SKIP() << "no memory group: " << why;
    const std::string data = KW_CLI_TEST_DATA;
    const test::RunOptions inGroup{.memoryGroup = group->ProcsFile()};
    const test::RunResult big = RunCli({data + "/flat-alpha-3000.jxl", Path("big.bmp")}, inGroup);
    EXPECT_EQ(big.signal, 0) << "killed: " << big.Describe();
    EXPECT_EQ(big.exitStatus, 1) << big.Describe();
    EXPECT_NE(big.err.find("The picture needs "), std::string::npos) << big.err;
    EXPECT_NE(big.err.find("(3000 x 3000 pixels); only "), std::string::npos) << big.err;
    const test::RunResult small = RunCli({data + "/flat-alpha-1000.jxl", Path("small.bmp")}, inGroup);
    EXPECT_EQ(small.exitStatus, 0) << small.Describe();
    EXPECT_TRUE(fs::exists(Path("small.bmp")));
}

} // namespace
} // namespace kw
