// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "codecs/OutputFormats.h"
#include "imaging/Symmetry.h"

#include <optional>
#include <string>
#include <vector>

namespace kw {

// The axis as given: pixels, or percent of the picture's width or height; unset means the middle
// that loading a picture sets.
struct AxisChoice
{
    enum class Kind
    {
        Middle,
        Pixels,
        Percent,
    } kind = Kind::Middle;
    double value = 0;

    // The axis for a picture whose size along the mirror direction is `size`, kept inside the axis
    // slider's range 1 .. size - 1 (at least 1).
    int Resolve(int size) const;
};

// What becomes of the colour profile a picture was read with (--profile).
enum class ProfileChoice
{
    Keep, // the result is written in the source's colours, with its profile (BMP: converted to sRGB)
    Srgb, // the result is converted to sRGB and written without a profile
};

// The name that stands for standard input as INPUT and for standard output as OUTPUT.
inline constexpr const char* kStandardStream = "-";

struct CliOptions
{
    CompositionSettings settings; // axis resolved per picture
    AxisChoice axis;
    int quality = 75;
    ProfileChoice profile = ProfileChoice::Keep;
    // The output format --format names; null: the one OUTPUT's suffix chooses. JPEG with --output-dir
    // when none is named.
    const OutputFormat* format = nullptr;
    // How many pictures a batch works on at once (--jobs); 0: as many as there are usable cores. Fewer
    // either way while their memory would not fit together.
    int jobs = 0;
    std::string outputDir;           // batch mode when not empty
    std::vector<std::string> inputs; // one or more; file names are bytes, passed on unchanged
    std::string output;              // single mode
};

struct CliParseResult
{
    std::optional<CliOptions> options;
    std::string error; // usage error (exit 2)
    std::string shown; // the help or version text, when one was asked for (exit 0)

    // How a run that ends with the parsing exits: 0 after the help or version text, 2 after a usage
    // error. Nothing when the options are complete and the pictures are to be made.
    std::optional<int> EndStatus() const;
};

// Parses the arguments after the program name. Options may come before, between or after the
// file names, as "--name value" or "--name=value"; "--" ends the options.
CliParseResult ParseCliOptions(const std::vector<std::string>& arguments);

// The help text.
std::string CliHelpText();

// The output formats' suffixes as the messages list them: ".jpg, .jpeg, .png or .bmp".
std::string OutputSuffixList();

} // namespace kw
