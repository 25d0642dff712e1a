// SPDX-License-Identifier: GPL-3.0-or-later
// The command line's parsers in process: the options and the colour texts, case by case.
#include "cli/CliOptions.h"
#include "cli/ColorNames.h"
#include "kw/Version.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kw {
namespace {

// One command line that ParseCliOptions must accept. The expected result is not written out in
// full: the test builds it from a default CliOptions with one input and one output, then lets
// `change` apply the differences. A null `change` means the arguments must leave all the compared
// options at their defaults, as with "--profile=KEEP".
struct AcceptedCase
{
    // Becomes the last part of the test's name through the lambda that closes the suite below, so
    // it must be unique in the suite and hold only letters, digits and underscores; googletest
    // refuses other names.
    const char* name;
    // The words as the parser receives them, without a program name in front: the first element is
    // already an option or a file.
    std::vector<std::string> arguments;
    // What differs from the defaults with INPUT "in.bmp" and OUTPUT "out.jpg".
    std::function<void(CliOptions&)> change;
};

// googletest finds this overload by the argument's type, so it must stay in the same namespace as
// the struct. Failure messages then show the case's name as the parameter instead of a dump of the
// struct's bytes.
void PrintTo(const AcceptedCase& c, std::ostream* out)
{
    *out << c.name;
}

class CliOptionsAccepted : public testing::TestWithParam<AcceptedCase>
{
};

// Runs once for each AcceptedCase. A successful parse has options, no end status and both texts
// empty; after that the options are compared with the expected ones.
TEST_P(CliOptionsAccepted, GiveTheOptionsAsWritten)
{
    const CliParseResult parsed = ParseCliOptions(GetParam().arguments);
    // ASSERT rather than EXPECT: it leaves the test here, since dereferencing the empty optional
    // further down would be undefined behaviour.
    ASSERT_TRUE(parsed.options.has_value()) << parsed.error;
    EXPECT_FALSE(parsed.EndStatus().has_value());
    EXPECT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.shown, "");
    // Starting from CliOptions' own defaults means that the table does not pin them: a changed
    // default value moves both sides of the comparison alike.
    CliOptions expected;
    expected.inputs = {"in.bmp"};
    expected.output = "out.jpg";
    // A case with nullptr holds an empty std::function, and calling that would throw
    // std::bad_function_call.
    if (GetParam().change)
        GetParam().change(expected);
    // The members are compared one at a time so that a failure names the option that differs. A
    // member added to CliOptions goes unchecked by the table until it gets a line of its own here.
    const CliOptions& got = *parsed.options;
    EXPECT_EQ(got.inputs, expected.inputs);
    EXPECT_EQ(got.output, expected.output);
    EXPECT_EQ(got.outputDir, expected.outputDir);
    EXPECT_EQ(got.format, expected.format);
    EXPECT_EQ(got.quality, expected.quality);
    EXPECT_EQ(got.jobs, expected.jobs);
    EXPECT_EQ(got.profile, expected.profile);
    EXPECT_EQ(got.settings.angle, expected.settings.angle);
    EXPECT_EQ(got.settings.background, expected.settings.background);
    EXPECT_EQ(got.settings.dir, expected.settings.dir);
    EXPECT_EQ(got.settings.turn, expected.settings.turn);
    // Kind and value are both needed: "7" and "7%" carry the same number and differ in the kind
    // alone.
    EXPECT_EQ(got.axis.kind, expected.axis.kind);
    EXPECT_EQ(got.axis.value, expected.axis.value);
}

// The names come out as Cli/CliOptionsAccepted.GiveTheOptionsAsWritten/Defaults and so on, which
// is the form a --gtest_filter has to match.
INSTANTIATE_TEST_SUITE_P(
    Cli, CliOptionsAccepted,
    testing::Values(AcceptedCase{"Defaults", {"in.bmp", "out.jpg"}, nullptr},
                    AcceptedCase{"EveryOptionWithItsValueAfter",
                                 {"--direction", "bottom", "--axis", "7", "--angle", "-30", "--background", "#102030",
                                  "--turn", "180", "--quality", "90", "--format", "png", "in.bmp", "out.jpg"},
                                 [](CliOptions& o) {
                                     o.settings.dir = SymDir::FromBottom;
                                     // A bare number is a pixel position; the percent sign is what
                                     // selects the other kind, as in the next case.
                                     o.axis = {AxisChoice::Kind::Pixels, 7};
                                     o.settings.angle = -30;
                                     // Red lies in the low byte, so the text's byte pairs appear
                                     // in reverse: #102030 has red 0x10, green 0x20 and blue 0x30,
                                     // which gives 0x302010.
                                     o.settings.background = 0x302010;
                                     o.settings.turn = ResultTurn::Half;
                                     o.quality = 90;
                                     // The format given wins over the extension: the output stays
                                     // out.jpg although PNG is asked for.
                                     o.format = OutputFormat::Png;
                                 }},
                    AcceptedCase{"ValuesAfterAnEqualsSign",
                                 {"--direction=top", "--axis=12.5%", "--angle=+45", "--background=Navy", "--turn=left",
                                  "--quality=1", "--format=bmp", "in.bmp", "out.jpg"},
                                 [](CliOptions& o) {
                                     o.settings.dir = SymDir::FromTop;
                                     // A fraction is accepted with the percent sign only; "2.5"
                                     // without one is among the refused cases below. 12.5 has an
                                     // exact binary form, so comparing with equality is sound.
                                     o.axis = {AxisChoice::Kind::Percent, 12.5};
                                     o.settings.angle = 45;
                                     // Navy is #000080 in CSS. Its blue of 0x80 lands in the high
                                     // byte, hence 0x800000.
                                     o.settings.background = 0x800000;
                                     o.settings.turn = ResultTurn::Left90;
                                     // The lowest quality accepted. The case after this one takes
                                     // 100, the highest, and the refused cases hold the neighbours
                                     // 0 and 101.
                                     o.quality = 1;
                                     o.format = OutputFormat::Bmp;
                                 }},
                    AcceptedCase{"OptionsBetweenAndAfterTheFiles",
                                 {"in.bmp", "--turn", "right", "out.jpg", "--quality", "100"},
                                 [](CliOptions& o) {
                                     o.settings.turn = ResultTurn::Right90;
                                     o.quality = 100;
                                 }},
                    AcceptedCase{"JobsInABatch",
                                 {"--jobs", "3", "--output-dir", "out", "in.bmp"},
                                 [](CliOptions& o) {
                                     // The number is kept as written, with no cap at this stage:
                                     // the next case expects 500 back unchanged.
                                     o.jobs = 3;
                                     o.outputDir = "out";
                                     // With an output folder the files named are all inputs, so
                                     // the "out.jpg" that the test put into the expected options
                                     // has to be removed again.
                                     o.output.clear();
                                     o.format = OutputFormat::Jpeg;
                                 }},
                    AcceptedCase{
                        "MoreJobsThanCores", {"--jobs=+500", "in.bmp", "out.jpg"}, [](CliOptions& o) { o.jobs = 500; }},
                    AcceptedCase{"ProfileSrgb",
                                 {"--profile", "srgb", "in.bmp", "out.jpg"},
                                 [](CliOptions& o) { o.profile = ProfileChoice::Srgb; }},
                    AcceptedCase{"ProfileKeepInAnyCase", {"--profile=KEEP", "in.bmp", "out.jpg"}, nullptr},
                    AcceptedCase{"TheLastOfARepeatedOptionCounts",
                                 {"--angle", "10", "in.bmp", "out.jpg", "--angle=20"},
                                 [](CliOptions& o) { o.settings.angle = 20; }},
                    AcceptedCase{"WordsInAnyCase",
                                 {"--direction", "RIGHT", "--turn", "None", "--format", "JPG", "in.bmp", "out.jpg"},
                                 [](CliOptions& o) {
                                     // "None" has no line here because no turn is the default.
                                     // "JPG" is taken as another word for JPEG, though the error
                                     // for an unknown format lists only "jpeg".
                                     o.settings.dir = SymDir::FromRight;
                                     o.format = OutputFormat::Jpeg;
                                 }},
                    AcceptedCase{"NumbersWithSpacesAround",
                                 {"--angle", " 7 ", "--quality", "\t50\n", "--axis", " 3 ", "in.bmp", "out.jpg"},
                                 [](CliOptions& o) {
                                     // White space around a number is dropped, tabs and line ends
                                     // included, before the number is judged. The three options
                                     // here show it for a whole number of degrees, a quality and
                                     // an axis.
                                     o.settings.angle = 7;
                                     o.quality = 50;
                                     o.axis = {AxisChoice::Kind::Pixels, 3};
                                 }},
                    AcceptedCase{"TheExtremeAngles",
                                 {"--angle", "-2147483648", "in.bmp", "out.jpg"},
                                 [](CliOptions& o) { o.settings.angle = -2147483647 - 1; }},
                    AcceptedCase{"AValueThatLooksLikeAnOption",
                                 {"--output-dir", "--angle", "in.bmp"},
                                 [](CliOptions& o) {
                                     // An option that needs a value takes the next word whatever
                                     // it looks like. "--angle" therefore becomes the folder's
                                     // name, and "in.bmp" is left as the input rather than being
                                     // read as an angle.
                                     o.outputDir = "--angle";
                                     o.output.clear();
                                     o.format = OutputFormat::Jpeg;
                                 }},
                    AcceptedCase{"DoubleDashEndsTheOptions",
                                 {"--", "-in.bmp", "--out.jpg"},
                                 [](CliOptions& o) {
                                     // The "--" itself is dropped, and the words after it are
                                     // files even with leading dashes. Without it "-in.bmp" would
                                     // be read as an option.
                                     o.inputs = {"-in.bmp"};
                                     o.output = "--out.jpg";
                                 }},
                    AcceptedCase{"ALoneDashIsStandardInput", {"-", "out.jpg"}, [](CliOptions& o) { o.inputs = {"-"}; }},
                    AcceptedCase{"DashesForBothStandardStreams",
                                 {"--format", "png", "-", "-"},
                                 [](CliOptions& o) {
                                     // Here "-" is stored as it stands for input and output alike.
                                     // The format has to be given, since a dash has no extension
                                     // to take it from; the same output without --format is
                                     // refused below.
                                     o.inputs = {"-"};
                                     o.output = "-";
                                     o.format = OutputFormat::Png;
                                 }},
                    AcceptedCase{"AFileNamedDashAsDotSlashDash",
                                 {"--format=bmp", "./-", "./-"},
                                 [](CliOptions& o) {
                                     // The path is kept exactly as typed, not shortened to "-",
                                     // because the shortened form would mean a standard stream.
                                     o.inputs = {"./-"};
                                     o.output = "./-";
                                     o.format = OutputFormat::Bmp;
                                 }},
                    AcceptedCase{"AnOutputFolderTakesEveryInputAndWritesJpegByDefault",
                                 {"--output-dir=results", "a.bmp", "b.jpg", "c.png"},
                                 [](CliOptions& o) {
                                     o.outputDir = "results";
                                     // The inputs keep the order of the command line. Without
                                     // --output-dir three file names are an error, as the
                                     // "ThreeFiles" case below shows.
                                     o.inputs = {"a.bmp", "b.jpg", "c.png"};
                                     o.output.clear();
                                     o.format = OutputFormat::Jpeg;
                                 }},
                    AcceptedCase{"AnOutputFolderKeepsTheFormatGiven",
                                 {"--format", "png", "--output-dir", "results", "a.bmp"},
                                 [](CliOptions& o) {
                                     o.outputDir = "results";
                                     o.inputs = {"a.bmp"};
                                     o.output.clear();
                                     // The folder's JPEG default only fills in for a missing
                                     // --format. Here --format even comes before --output-dir, so
                                     // the default must not overwrite a choice already made.
                                     o.format = OutputFormat::Png;
                                 }}),
    [](const testing::TestParamInfo<AcceptedCase>& p) { return std::string(p.param.name); });

// One command line after which the program stops without processing a picture, either because it
// asked for a text (status 0) or because it was wrong (status 2).
struct EndCase
{
    const char* name;
    std::vector<std::string> arguments;
    int status;           // the exit status the run ends with
    std::string expected; // the usage error (status 2) or the start of the text shown (status 0)
};

void PrintTo(const EndCase& c, std::ostream* out)
{
    *out << c.name;
}

class CliOptionsEnd : public testing::TestWithParam<EndCase>
{
};

// The counterpart of the test above: no options come back, and exactly one of the two texts is
// filled, chosen by the status.
TEST_P(CliOptionsEnd, EndTheRunWithTheirStatusAndText)
{
    const CliParseResult parsed = ParseCliOptions(GetParam().arguments);
    EXPECT_FALSE(parsed.options.has_value());
    // EndStatus returns an optional, and an empty one equals no number, so this also fails when
    // the parser reports no end at all.
    EXPECT_EQ(parsed.EndStatus(), GetParam().status);
    if (GetParam().status == 2) {
        // Usage errors are compared whole, so rewording a message in the parser means changing its
        // case here too.
        EXPECT_EQ(parsed.error, GetParam().expected);
        EXPECT_EQ(parsed.shown, "");
    } else {
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // "starts with" test. The help text can thus grow without touching the cases; the whole
        // text is streamed to show what came instead.
        EXPECT_EQ(parsed.shown.rfind(GetParam().expected, 0), 0u) << parsed.shown;
        EXPECT_EQ(parsed.error, "");
    }
}

// Built from KW_VERSION, so a new version number needs no edit here. The line end belongs to the
// expected text and rules out anything following the number.
const std::string kVersionLine = std::string("kaleidoweaver-cli ") + KW_VERSION + "\n";

// The number cases sit just outside their ranges: 2147483648 is one above the largest 32-bit
// integer, and 0 and 101 enclose the qualities. The messages also fix how input is quoted: choice
// words appear in lower case ("Up" as 'up', "GIF" as 'gif'), whereas unknown options are quoted as
// typed, value included ('--mirror=3').
INSTANTIATE_TEST_SUITE_P(
    Cli, CliOptionsEnd,
    testing::Values(
        EndCase{"Help", {"--help"}, 0, "Usage: kaleidoweaver-cli [options] INPUT OUTPUT\n"},
        EndCase{"ShortHelp", {"-h"}, 0, "Usage: "},
        // Help and version come before any value is judged.
        EndCase{"HelpBesideABadValue", {"--angle", "x", "in.bmp", "--help"}, 0, "Usage: "},
        EndCase{"Version", {"--version"}, 0, kVersionLine},
        EndCase{"HelpBeforeVersion", {"--version", "--help"}, 0, "Usage: "},
        EndCase{"NoArguments", {}, 2, "expected INPUT and OUTPUT (or --output-dir DIR INPUT...)"},
        EndCase{"OnlyAnInput", {"in.bmp"}, 2, "expected INPUT and OUTPUT (or --output-dir DIR INPUT...)"},
        EndCase{"ThreeFiles",
                {"a.bmp", "b.bmp", "c.bmp"},
                2,
                "too many arguments: expected INPUT OUTPUT (or --output-dir DIR INPUT...)"},
        EndCase{"UnknownShortOption", {"-x", "in.bmp", "out.jpg"}, 2, "Unknown option '-x'."},
        EndCase{"UnknownLongOption", {"--mirror", "in.bmp", "out.jpg"}, 2, "Unknown option '--mirror'."},
        EndCase{"UnknownOptionWithAValue", {"--mirror=3", "in.bmp", "out.jpg"}, 2, "Unknown option '--mirror=3'."},
        EndCase{"OptionWithoutItsValue", {"in.bmp", "out.jpg", "--angle"}, 2, "Missing value after '--angle'."},
        EndCase{"UnknownDirection",
                {"--direction", "Up", "in.bmp", "out.jpg"},
                2,
                "--direction: unknown direction 'up' (left, right, top or bottom)"},
        EndCase{"NegativeAxis",
                {"--axis", "-3", "in.bmp", "out.jpg"},
                2,
                "--axis: '-3' is not a pixel position or a percentage"},
        EndCase{"FractionalAxisInPixels",
                {"--axis=2.5", "in.bmp", "out.jpg"},
                2,
                "--axis: '2.5' is not a pixel position or a percentage"},
        EndCase{"AxisWithoutANumber",
                {"--axis", "%", "in.bmp", "out.jpg"},
                2,
                "--axis: '%' is not a pixel position or a percentage"},
        EndCase{"FractionalAngle",
                {"--angle", "1.5", "in.bmp", "out.jpg"},
                2,
                "--angle: '1.5' is not a whole number of degrees in the 32-bit range"},
        EndCase{"AngleBeyond32Bits",
                {"--angle", "2147483648", "in.bmp", "out.jpg"},
                2,
                "--angle: '2147483648' is not a whole number of degrees in the 32-bit range"},
        EndCase{
            "QualityZero", {"--quality", "0", "in.bmp", "out.jpg"}, 2, "--quality: '0' is not a quality from 1 to 100"},
        EndCase{"QualityAboveAHundred",
                {"--quality=101", "in.bmp", "out.jpg"},
                2,
                "--quality: '101' is not a quality from 1 to 100"},
        EndCase{
            "NoJobs", {"--jobs", "0", "in.bmp", "out.jpg"}, 2, "--jobs: '0' is not a number of pictures (1 or more)"},
        EndCase{"JobsThatAreNoNumber",
                {"--jobs=all", "in.bmp", "out.jpg"},
                2,
                "--jobs: 'all' is not a number of pictures (1 or more)"},
        EndCase{"ShortHexColour",
                {"--background", "#12345", "in.bmp", "out.jpg"},
                2,
                "--background: '#12345' is not a colour (#RRGGBB or a colour name)"},
        EndCase{"UnknownProfileChoice",
                {"--profile", "P3", "in.bmp", "out.jpg"},
                2,
                "--profile: unknown choice 'p3' (keep or srgb)"},
        EndCase{"UnknownTurn",
                {"--turn", "45", "in.bmp", "out.jpg"},
                2,
                "--turn: unknown turn '45' (none, right, left or 180)"},
        EndCase{"UnknownFormat",
                {"--format", "GIF", "in.bmp", "out.jpg"},
                2,
                "--format: unknown format 'gif' (jpeg, png or bmp)"},
        EndCase{"EmptyOutputFolder", {"--output-dir=", "in.bmp"}, 2, "--output-dir: the directory name is empty"},
        EndCase{"OutputFolderWithoutInputs", {"--output-dir", "results"}, 2, "no INPUT given"},
        EndCase{"StandardOutputWithoutAFormat",
                {"in.bmp", "-"},
                2,
                "OUTPUT '-' (standard output) needs --format jpeg, png or bmp"},
        EndCase{"StandardInputTwice",
                {"--output-dir", "results", "-", "a.bmp", "-"},
                2,
                "'-' (standard input) may be given only once; a file named '-' is ./-"},
        EndCase{"StandardInputInAFolderRun",
                {"--output-dir", "results", "a.bmp", "-"},
                2,
                "'-' (standard input) cannot be read with --output-dir; a file named '-' is ./-"},
        EndCase{"OutputFolderNamedDash",
                {"--output-dir", "-", "a.bmp"},
                2,
                "--output-dir: '-' is no folder here; a folder named '-' is ./-"}),
    [](const testing::TestParamInfo<EndCase>& p) { return std::string(p.param.name); });

// The help names the output formats where it lists them: the --format words, the names an output folder
// gets, the suffixes of OUTPUT.
TEST(CliHelp, ListsTheOutputFormats)
{
    // Each text searched for begins and ends with a line end, so it must match a complete line.
    // Changing the column widths or the wrapping of the help breaks this as surely as changing the
    // formats.
    const std::string help = CliHelpText();
    for (const char* line :
         {"\n  --format <jpeg|png|bmp>             Output format (default: from OUTPUT's extension;\n",
          "\n  --output-dir <DIR>                  Write DIR/<input stem>.<jpg|png|bmp> for every INPUT\n",
          "\n  OUTPUT                              Result file (.jpg/.jpeg, .png or .bmp), unless\n"})
        EXPECT_NE(help.find(line), std::string::npos) << line << "\nin:\n" << help;
}

// One text for ParseColorText with the colour it must give; nullopt stands for a text that is
// refused.
struct ColorCase
{
    const char* text;
    std::optional<TColor> expected; // red in the low byte
};

TEST(CliColorText, HexFormsAndNamesInAnyCase)
{
    // Colours such as lime and grey read the same with red and blue exchanged, so the byte order
    // is proved by the others: "#1a2B3c" must give 0x3C2B1A. The names at both ends of the table,
    // and words sorting before and after them, cover the limits of the lookup.
    const ColorCase cases[] = {
        {"#000000", 0x000000},
        {"#FF0000", 0x0000FF},
        {"#00ff00", 0x00FF00},
        {"#0000Ff", 0xFF0000},
        {"#1a2B3c", 0x3C2B1A},
        {"lime", 0x00FF00},
        {"LIME", 0x00FF00},
        {"Lime", 0x00FF00},
        {"aliceblue", 0xFFF8F0},     // the table's first name
        {"YellowGreen", 0x32CD9A},   // and its last
        {"rebeccapurple", 0x993366}, // the newest keyword
        {"grey", 0x808080},          // both spellings
        {"gray", 0x808080},
        {"lightGoldenRodYellow", 0xD2FAFA},
        {"", std::nullopt},
        {"#", std::nullopt},
        {"#12345", std::nullopt},      // five digits
        {"#1234567", std::nullopt},    // seven
        {"#12345g", std::nullopt},     // not a hex digit
        {"123456", std::nullopt},      // no '#'
        {"#fff", std::nullopt},        // the short CSS form is not taken
        {"lime ", std::nullopt},       // spaces are the caller's to trim
        {"transparent", std::nullopt}, // a CSS keyword but not a colour name
        {"aaa", std::nullopt},         // before the first name
        {"zzz", std::nullopt},         // after the last
        {"blu", std::nullopt},         // a prefix of a name
        {"blues", std::nullopt},       // a name and more
        {"l\xc3\xafme", std::nullopt}, // not ASCII
    };
    // The loop carries on after a mismatch, so one run reports every wrong text. The quotes in the
    // message make a trailing space, as in "lime ", visible.
    for (const ColorCase& c : cases)
        EXPECT_EQ(ParseColorText(c.text), c.expected) << '"' << c.text << '"';
}

// The axis for a picture `size` pixels along the mirror direction, as --axis gave it (the middle when not
// given, pixels, or percent of the size rounded down), kept inside the axis slider's range 1 .. size - 1;
// a picture of one pixel gets 1, though it has no axis.
TEST(CliAxisChoice, ResolvesInsideThePicture)
{
    constexpr auto kMiddle = AxisChoice::Kind::Middle;
    constexpr auto kPixels = AxisChoice::Kind::Pixels;
    constexpr auto kPercent = AxisChoice::Kind::Percent;
    const struct
    {
        const char* name;
        // The value is a floating-point number for both kinds, which allows 12.5 percent as well
        // as a pixel position of 1e12. That position exceeds a 32-bit int, so it has to be limited
        // before it is converted; converting it first would be undefined behaviour.
        AxisChoice choice;
        int size;
        // Worked through: 99.9% of 10 is 9.99, rounded down to 9; 10% of 9 is 0.9, rounded down to
        // 0 and raised to 1. For a size of 1 the range 1 .. 0 is empty and the lower end must win:
        // limiting 5 to 0 first and then raising it to 1 gives the expected 1, while the opposite
        // order would give 0.
        int expected;
    } cases[] = {
        // The middle: (size - 1) / 2 rounded down, at least 1.
        {"the middle of 10", {kMiddle, 0}, 10, 4},
        {"the middle of 11", {kMiddle, 0}, 11, 5},
        {"the middle of 3", {kMiddle, 0}, 3, 1},
        {"the middle of 2", {kMiddle, 0}, 2, 1},
        {"the middle of 1", {kMiddle, 0}, 1, 1},
        // Pixels: as given inside the range, the nearer end of the range outside it.
        {"pixel 0 of 10", {kPixels, 0}, 10, 1},
        {"pixel 1 of 10", {kPixels, 1}, 10, 1},
        {"pixel 6 of 10", {kPixels, 6}, 10, 6},
        {"pixel 9 of 10", {kPixels, 9}, 10, 9},
        {"pixel 10 of 10", {kPixels, 10}, 10, 9},
        {"pixel 11 of 10", {kPixels, 11}, 10, 9},
        {"pixel 10^12 of 10", {kPixels, 1e12}, 10, 9},
        {"pixel 1 of 2", {kPixels, 1}, 2, 1},
        {"pixel 2 of 2", {kPixels, 2}, 2, 1},
        {"pixel 0 of 1", {kPixels, 0}, 1, 1},
        {"pixel 5 of 1", {kPixels, 5}, 1, 1},
        // Percent of the size, rounded down, then kept inside the same range.
        {"50% of 10", {kPercent, 50}, 10, 5},
        {"50% of 11", {kPercent, 50}, 11, 5},
        {"12.5% of 40", {kPercent, 12.5}, 40, 5},
        {"99.9% of 10", {kPercent, 99.9}, 10, 9},
        {"0% of 10", {kPercent, 0}, 10, 1},
        {"10% of 9", {kPercent, 10}, 9, 1},
        {"100% of 10", {kPercent, 100}, 10, 9},
        {"150% of 10", {kPercent, 150}, 10, 9},
        {"50% of 2", {kPercent, 50}, 2, 1},
        {"50% of 1", {kPercent, 50}, 1, 1},
    };
    // The case's name is the only clue in a failure message to which row went wrong, so it states
    // both the choice and the size.
    for (const auto& c : cases)
        EXPECT_EQ(c.choice.Resolve(c.size), c.expected) << c.name;
}

} // namespace
} // namespace kw
