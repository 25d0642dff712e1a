// SPDX-License-Identifier: GPL-3.0-or-later
#include "CliOptions.h"
#include "util/Ascii.h"

#include "ColorNames.h"
#include "kw/Version.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

namespace kw {

// Turns the program's arguments into a CliOptions, or into a message or text that ends the run,
// and fits a chosen axis to a picture's size. ParseCliOptions first has Split sort the raw words
// into option values and file names, then passes them through the Read functions, which check the
// values and fill one shared CliOptions. Each step returns a message on failure and nothing on
// success, and the first message stops the parsing. The help and several messages build their
// format lists from OutputFormats(), so these follow the table. Axis limits wait for Resolve,
// because no picture size is known while parsing.
int AxisChoice::Resolve(int size) const
{
    // At least 1, so the clamp below has a valid range even for a size of 0 or 1.
    const int max = std::max(size - 1, 1);
    double axis = 0;
    switch (kind) {
    case Kind::Middle:
        // Integer division, as the help's "div 2" says: size 100 gives 49. Size 2 gives 0, which
        // the clamp raises to 1.
        axis = (size - 1) / 2;
        break;
    case Kind::Pixels:
        axis = value;
        break;
    case Kind::Percent:
        // Rounded down: 50% of 101 is 50.5 and becomes 50. 100% of 100 gives 100, which the clamp
        // lowers to 99.
        axis = std::floor(static_cast<double>(size) * value / 100.0);
        break;
    }
    // Clamped while still a double, since a huge value from the command line would not fit an int
    // and that conversion is undefined.
    return static_cast<int>(std::clamp(axis, 1.0, static_cast<double>(max)));
}

namespace {

// The words joined by `between`, and by `last` before the last one when it is given ("a, b or c").
std::string Joined(const std::vector<std::string>& words, std::string_view between, std::string_view last = {})
{
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        // The separator goes before every word but the first, so a single word stands bare and an
        // empty list gives an empty text.
        if (i > 0)
            text += i + 1 == words.size() && !last.empty() ? last : between;
        text += words[i];
    }
    return text;
}

// The output formats' words in the table's order, each made by `word` from its row.
template <typename Word> std::vector<std::string> FormatWords(Word&& word)
{
    std::vector<std::string> words;
    for (const OutputFormat& format : OutputFormats())
        words.push_back(word(format));
    return words;
}

std::vector<std::string> FormatNames()
{
    return FormatWords([](const OutputFormat& format) { return std::string(format.cliName); });
}

// The --format words as the messages list them: "jpeg, png or bmp".
std::string FormatNameList()
{
    return Joined(FormatNames(), ", ", " or ");
}

// An option of the help and its text, which starts in the column of the others.
std::string HelpLine(const std::string& option, std::string_view text)
{
    constexpr std::size_t kTextColumn = 38;
    // A 10-character option gets 28 spaces, so its text starts at column 38. From 36 characters on
    // the gap stays at 2, and longer options push their text to the right. An empty option gives a
    // continuation line of 38 spaces.
    const std::size_t gap = option.size() + 2 < kTextColumn ? kTextColumn - option.size() : 2;
    return option + std::string(gap, ' ') + std::string(text) + "\n";
}

// The help's lines that list the output formats: the --format words, the names --output-dir gives,
// and the suffixes of OUTPUT.
std::string FormatOptionLines()
{
    const std::string names = Joined(FormatNames(), "|");
    // Takes each format's first suffix without its leading character, the dot, because the help
    // line already writes one before the "<".
    const std::string outputSuffixes = Joined(
        FormatWords([](const OutputFormat& format) { return std::string(format.Suffixes().front().substr(1)); }), "|");
    return HelpLine("  --format <" + names + ">", "Output format (default: from OUTPUT's extension;") +
           HelpLine("", "required when OUTPUT is '-').") +
           HelpLine("  --output-dir <DIR>", "Write DIR/<input stem>.<" + outputSuffixes + "> for every INPUT") +
           HelpLine("", "(the directory is created when missing).") +
           HelpLine("  --jobs <N>", "Pictures worked on at once (default: one per usable") +
           HelpLine("", "core; fewer while their memory would not fit).");
}

// Suffixes of one format are joined by "/", and the formats by commas and "or", as in ".jpg/.jpeg,
// .png or .bmp". The sentence stops at "unless", so CliHelpText has to go on with the line about
// --output-dir.
std::string OutputLine()
{
    const std::vector<std::string> suffixes = FormatWords([](const OutputFormat& format) {
        return Joined({format.Suffixes().begin(), format.Suffixes().end()}, "/");
    });
    return HelpLine("  OUTPUT", "Result file (" + Joined(suffixes, ", ", " or ") + "), unless");
}

} // namespace

// Puts the suffixes of all formats into one flat list before joining, so "or" stands before the
// last suffix, not before the last format's group.
std::string OutputSuffixList()
{
    std::vector<std::string> suffixes;
    for (const OutputFormat& format : OutputFormats())
        suffixes.insert(suffixes.end(), format.Suffixes().begin(), format.Suffixes().end());
    return Joined(suffixes, ", ", " or ");
}

// The literal lines are padded by hand to the column HelpLine uses, so a change of kTextColumn has
// to be made here too. The defaults are also plain text here and must be kept in step with
// CliOptions and the Read functions.
std::string CliHelpText()
{
    return "Usage: kaleidoweaver-cli [options] INPUT OUTPUT\n"
           "       kaleidoweaver-cli [options] --output-dir DIR INPUT...\n"
           "Turns pictures into mirror-symmetric pictures.\n"
           "\n"
           "Options:\n"
           "  -h, --help                          Show this help.\n"
           "  --version                           Show the version.\n"
           "  --direction <left|right|top|bottom> Mirror direction (default left).\n"
           "  --axis <N|N%>                       Axis position in source pixels, or N% of the\n"
           "                                      width/height (default: the middle, (size-1) div 2).\n"
           "  --angle <DEG>                       Rotation of the source in whole degrees, clockwise\n"
           "                                      (default 0).\n"
           "  --background <COLOR>                Colour of the corners the rotation uncovers: #RRGGBB\n"
           "                                      or a CSS colour name (default: lime, pure green).\n"
           "  --turn <none|right|left|180>        Turn of the result (default none).\n"
           "  --quality <Q>                       JPEG quality 1..100 (default 75).\n"
           "  --profile <keep|srgb>               The result's colours: those of the source, with its\n"
           "                                      colour profile (default), or converted to sRGB and\n"
           "                                      written without one.\n" +
           FormatOptionLines() +
           "\n"
           "Arguments:\n"
           "  INPUT                               Picture to read: JPEG, BMP, or any format a\n"
           "                                      picture-reader plug-in reads (the shipped ones: PNG,\n"
           "                                      WebP, GIF, HEIC/HEIF, AVIF, JPEG XL, TIFF).\n"
           "                                      '-' reads standard input, the format from the data.\n" +
           OutputLine() +
           "                                      --output-dir is given. '-' writes standard output.\n"
           "'-' may stand once for each, not with --output-dir; a file named '-' is ./-.\n"
           "\n"
           "Plug-ins (*.spi, *.sph; Windows ones run under Wine) are searched in the Susie folder\n"
           "of the Wine registry, then the program's folder and lib/kaleidoweaver/plugins/ of an\n"
           "installed copy. Environment: KALEIDOWEAVER_PLUGINS_OUT_OF_PROCESS,\n"
           "KALEIDOWEAVER_PLUGIN_TIMEOUT, KALEIDOWEAVER_WINE, WINEPREFIX, XDG_CACHE_HOME.\n"
           "Exit status: 0 all written, 1 a picture could not be read or written, 2 usage error.\n"
           "See man kaleidoweaver-cli.\n";
}

namespace {

std::string Trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    // The search from the end can't fail here, as a non-blank character was found above. For "
    // 50% " it runs from index 2 to 4 and keeps 3 characters.
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Takes the whole text or nothing: "12px" stops before the end and an out-of-range number sets an
// error code, and both give no value. Blanks are not skipped, so callers trim first.
std::optional<int> ParseInt(const std::string& text)
{
    int value = 0;
    const char* end = text.data() + text.size();
    // from_chars reads a minus sign but not a plus sign, so a leading "+" is stepped over here.
    const char* start = text.data() + (!text.empty() && text[0] == '+' ? 1 : 0);
    const auto [stop, ec] = std::from_chars(start, end, value);
    if (ec != std::errc() || stop != end || start == end)
        return std::nullopt;
    return value;
}

// The arguments split into option values and file names, before any value is judged.
struct RawArguments
{
    // Keys are stored without the leading dashes, as the Read functions look them up.
    std::map<std::string, std::string> values; // option name -> last value given
    bool help = false, version = false;
    std::vector<std::string> positional;
};

// Names listed here are accepted by Split and need a value. A new one also needs a Read function
// that looks it up, or it is accepted without effect.
constexpr const char* kValueOptions[] = {"direction", "axis",    "angle",  "background", "turn",
                                         "quality",   "profile", "format", "output-dir", "jobs"};

bool TakesValue(const std::string& name)
{
    return std::find(std::begin(kValueOptions), std::end(kValueOptions), name) != std::end(kValueOptions);
}

// Fills `raw` and returns nothing, or returns the message for the first word it can't place.
// Values are stored unchecked, so a later repeat of an option replaces an earlier one even if that
// one was invalid.
std::optional<std::string> Split(const std::vector<std::string>& arguments, RawArguments& raw)
{
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // The size test lets "-" through as a file name, and the empty argument as well. After
        // "--" everything is a file name, including a second "--".
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            raw.positional.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        if (argument == "-h" || argument == "--help") {
            raw.help = true;
            continue;
        }
        if (argument == "--version") {
            raw.version = true;
            continue;
        }
        // Quoted as typed: "-dash.jpg" may be a file name that wants "--" before it.
        if (argument.rfind("--", 0) != 0)
            return "Unknown option '" + argument + "'.";
        // Cut at the first "=", so a value may contain others. In "--axis=50%" the sign is at
        // index 6, and the 4 characters from index 2 give "axis".
        const std::size_t equals = argument.find('=');
        const std::string name = argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        if (!TakesValue(name))
            return "Unknown option '" + argument + "'.";
        if (equals != std::string::npos) {
            raw.values[name] = argument.substr(equals + 1);
        } else if (i + 1 < arguments.size()) {
            // The next argument is taken whatever it looks like, so "--angle -90" works. Advancing
            // `i` keeps the loop from reading the value again as an option or file name.
            raw.values[name] = arguments[++i];
        } else {
            return "Missing value after '--" + name + "'.";
        }
    }
    return std::nullopt;
}

std::optional<std::string> ReadDirection(const RawArguments& raw, CliOptions& options)
{
    const auto given = raw.values.find("direction");
    // The default runs through the same table as a given word, so the direction is set on every
    // successful call.
    const std::string dir = given == raw.values.end() ? "left" : AsciiLowered(given->second);
    static const std::map<std::string, SymDir> kDirections{{"left", SymDir::FromLeft},
                                                           {"right", SymDir::FromRight},
                                                           {"top", SymDir::FromTop},
                                                           {"bottom", SymDir::FromBottom}};
    const auto found = kDirections.find(dir);
    if (found == kDirections.end())
        return "--direction: unknown direction '" + dir + "' (left, right, top or bottom)";
    options.settings.dir = found->second;
    return std::nullopt;
}

// Without --axis the kind stays Middle. A percentage may have a fraction, as in "12.5%", while a
// pixel position must be whole. There is no upper limit here: 150% is accepted, and Resolve brings
// it into the picture.
std::optional<std::string> ReadAxis(const RawArguments& raw, CliOptions& options)
{
    const auto given = raw.values.find("axis");
    if (given == raw.values.end())
        return std::nullopt;
    std::string text = Trimmed(given->second);
    const bool percent = !text.empty() && text.back() == '%';
    if (percent)
        text.pop_back();
    double value = 0;
    const auto [stop, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    const bool ok = ec == std::errc() && stop == text.data() + text.size() && !text.empty();
    // from_chars also reads "inf" and "nan", and neither compares as less than 0, hence the
    // explicit finite test.
    if (!ok || !std::isfinite(value) || value < 0 || (!percent && value != std::floor(value)))
        return "--axis: '" + given->second + "' is not a pixel position or a percentage";
    options.axis.kind = percent ? AxisChoice::Kind::Percent : AxisChoice::Kind::Pixels;
    options.axis.value = value;
    return std::nullopt;
}

// Options that were not given leave the defaults in CliOptions untouched. The angle may be any
// int, negative ones included.
std::optional<std::string> ReadNumbers(const RawArguments& raw, CliOptions& options)
{
    const auto angle = raw.values.find("angle");
    if (angle != raw.values.end()) {
        const auto value = ParseInt(Trimmed(angle->second));
        if (!value)
            return "--angle: '" + angle->second + "' is not a whole number of degrees in the 32-bit range";
        options.settings.angle = *value;
    }
    const auto quality = raw.values.find("quality");
    if (quality != raw.values.end()) {
        const auto value = ParseInt(Trimmed(quality->second));
        if (!value || *value < 1 || *value > 100)
            return "--quality: '" + quality->second + "' is not a quality from 1 to 100";
        options.quality = *value;
    }
    const auto jobs = raw.values.find("jobs");
    if (jobs != raw.values.end()) {
        const auto value = ParseInt(Trimmed(jobs->second));
        // 0 is refused although CliOptions uses it for one picture per usable core; that setting
        // is reached by leaving --jobs out.
        if (!value || *value < 1)
            return "--jobs: '" + jobs->second + "' is not a number of pictures (1 or more)";
        options.jobs = *value;
    }
    return std::nullopt;
}

std::optional<std::string> ReadColorAndTurn(const RawArguments& raw, CliOptions& options)
{
    const auto background = raw.values.find("background");
    if (background != raw.values.end()) {
        const auto color = ParseColorText(Trimmed(background->second));
        if (!color)
            return "--background: '" + background->second + "' is not a colour (#RRGGBB or a colour name)";
        options.settings.background = *color;
    }
    const auto turn = raw.values.find("turn");
    const std::string t = turn == raw.values.end() ? "none" : AsciiLowered(turn->second);
    static const std::map<std::string, ResultTurn> kTurns{{"none", ResultTurn::None},
                                                          {"right", ResultTurn::Right90},
                                                          {"left", ResultTurn::Left90},
                                                          {"180", ResultTurn::Half}};
    const auto found = kTurns.find(t);
    if (found == kTurns.end())
        return "--turn: unknown turn '" + t + "' (none, right, left or 180)";
    options.settings.turn = found->second;
    return std::nullopt;
}

std::optional<std::string> ReadProfile(const RawArguments& raw, CliOptions& options)
{
    const auto given = raw.values.find("profile");
    if (given == raw.values.end())
        return std::nullopt;
    const std::string choice = AsciiLowered(given->second);
    if (choice == "keep")
        options.profile = ProfileChoice::Keep;
    else if (choice == "srgb")
        options.profile = ProfileChoice::Srgb;
    else
        return "--profile: unknown choice '" + choice + "' (keep or srgb)";
    return std::nullopt;
}

// Has to run before ReadFiles, which relies on `format` being null exactly when --format was not
// given.
std::optional<std::string> ReadFormat(const RawArguments& raw, CliOptions& options)
{
    const auto format = raw.values.find("format");
    if (format == raw.values.end())
        return std::nullopt;
    options.format = OutputFormatNamed(format->second);
    if (!options.format)
        return "--format: unknown format '" + AsciiLowered(format->second) + "' (" + FormatNameList() + ")";
    return std::nullopt;
}

// "-" stands for standard input as INPUT and for standard output as OUTPUT, each at most once; a file
// of that name is reached as "./-".
std::optional<std::string> ReadStandardStreams(const CliOptions& options)
{
    // Compares contents, not pointers, as the inputs are std::string. Only the --output-dir form
    // can count more than one, since the other form has a single input.
    const auto dashes = std::count(options.inputs.begin(), options.inputs.end(), kStandardStream);
    if (dashes > 1)
        return "'-' (standard input) may be given only once; a file named '-' is ./-";
    if (!options.outputDir.empty()) {
        if (options.outputDir == kStandardStream)
            return "--output-dir: '-' is no folder here; a folder named '-' is ./-";
        if (dashes > 0)
            return "'-' (standard input) cannot be read with --output-dir; a file named '-' is ./-";
        return std::nullopt;
    }
    // "-" has no suffix to choose a format from, so --format must name it.
    if (options.output == kStandardStream && !options.format)
        return "OUTPUT '-' (standard output) needs --format " + FormatNameList();
    return std::nullopt;
}

// Chooses between the two forms: with --output-dir every file name is an input, without it there
// must be exactly two, INPUT then OUTPUT. The "-" rules are checked last, once inputs, output and
// format are settled.
std::optional<std::string> ReadFiles(const RawArguments& raw, CliOptions& options)
{
    const auto dir = raw.values.find("output-dir");
    if (dir != raw.values.end()) {
        options.outputDir = dir->second;
        if (options.outputDir.empty())
            return "--output-dir: the directory name is empty";
        if (raw.positional.empty())
            return "no INPUT given";
        options.inputs = raw.positional;
        // Only the --output-dir form falls back to JPEG here. In the other form null is kept,
        // meaning that OUTPUT's suffix decides.
        if (!options.format)
            options.format = OutputFormat::Jpeg;
        return ReadStandardStreams(options);
    }
    if (raw.positional.size() != 2)
        return raw.positional.size() < 2 ? "expected INPUT and OUTPUT (or --output-dir DIR INPUT...)"
                                         : "too many arguments: expected INPUT OUTPUT (or --output-dir DIR INPUT...)";
    options.inputs = {raw.positional[0]};
    options.output = raw.positional[1];
    return ReadStandardStreams(options);
}

} // namespace

// The shown text is tested first because help and version also leave `options` empty, and would
// otherwise exit with 2.
std::optional<int> CliParseResult::EndStatus() const
{
    if (!shown.empty())
        return 0;
    if (!options)
        return 2;
    return std::nullopt;
}

// An unknown option wins over --help, because Split fails first, but a bad value doesn't: "--angle
// x --help" still shows the help. When both are given, help goes before version.
CliParseResult ParseCliOptions(const std::vector<std::string>& arguments)
{
    CliParseResult result;
    RawArguments raw;
    if (auto problem = Split(arguments, raw)) {
        result.error = *problem;
        return result;
    }
    if (raw.help) {
        result.shown = CliHelpText();
        return result;
    }
    if (raw.version) {
        result.shown = std::string("kaleidoweaver-cli ") + KW_VERSION + "\n";
        return result;
    }
    CliOptions options;
    // The order decides which of several errors is reported, and ReadFormat must stay ahead of
    // ReadFiles.
    for (auto* read :
         {&ReadDirection, &ReadAxis, &ReadNumbers, &ReadColorAndTurn, &ReadProfile, &ReadFormat, &ReadFiles}) {
        if (auto problem = read(raw, options)) {
            result.error = *problem;
            return result;
        }
    }
    // Set only after every reader has succeeded, so a caller never gets half-filled options along
    // with an error.
    result.options = std::move(options);
    return result;
}

} // namespace kw
