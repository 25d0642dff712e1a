// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "EncoderIo.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The formats that results are written in, one row each (OutputFormats.cpp): what the command line
// calls the format, the suffixes that choose it, the title of the error box when its save fails,
// the largest picture it holds, whether it can carry a colour profile, and its encoder. The window's
// save, the command line's --format, its output names and its messages all read this table.
//
// Adding an output format:
//  1. Write its encoder beside the others in this folder (XxxWriter.h/.cpp, listed in CMakeLists.txt,
//     with its library linked there), in the form of `Encoder`: it refuses an empty picture and one
//     beyond its limits before it hands on a byte.
//  2. Add its row to kOutputFormats: the help and the messages list the formats in the rows' order
//     (the static_assert there keeps the rows that code names in their places). Its error title goes
//     into util/CoreTexts.h with the others; the window translates it, so it also goes into
//     translations/*.ts (the build's kw_main_lupdate target adds it).
// The rest follows from the row: a save under one of its suffixes writes it, --format takes its name
// (and its suffixes without the dot), --output-dir names its files with its first suffix, the help and
// the messages list it, and the table's test checks it. The README and the manual page list the
// formats by hand, and the command line's tests quote its help and messages as they are.

namespace kw {

// Writes a width x height picture whose 32-bit rows come from `producer` in one format, handing the
// bytes to `consumer` as they are made. Answers false with the reason when it cannot.
using Encoder = bool (*)(int width, int height, const RowProducer& producer, const ByteConsumer& consumer,
                         const EncodeOptions& options, std::string* error);

// The largest picture a format holds.
struct OutputLimits
{
    std::uint64_t maxWidth;
    std::uint64_t maxHeight;
    std::uint64_t maxPixels; // width x height

    constexpr bool Holds(int width, int height) const
    {
        const auto w = static_cast<std::uint64_t>(width);
        const auto h = static_cast<std::uint64_t>(height);
        return width > 0 && height > 0 && w <= maxWidth && h <= maxHeight && w * h <= maxPixels;
    }
};

inline constexpr std::size_t kMaxOutputSuffixes = 4;

struct OutputFormat
{
    std::string_view name;    // as messages name it: "JPEG"
    std::string_view cliName; // the word --format takes, in lower case: "jpeg"
    // The suffixes that choose the format, in lower case, with their dot (a file name's suffix matches
    // in any letter case). The first one names the files that --output-dir writes; unused places stay
    // empty.
    std::array<std::string_view, kMaxOutputSuffixes> suffixes;
    const char* errorTitle; // the first line of the error box when a save fails (util/CoreTexts.h)
    OutputLimits limits;
    // Whether the writer refuses a picture beyond `limits` before it opens the output (BMP: its size
    // fields tell from the size alone). Otherwise the encoder refuses it with its own reason, before it
    // writes a byte but after the output was opened.
    bool limitsCheckedFirst;
    // Whether the format can hold an ICC profile: a result with a profile is written with it, else
    // converted to sRGB (files/PictureFiles.cpp).
    bool carriesColourProfile;
    Encoder encode;

    // The suffixes in use.
    constexpr std::span<const std::string_view> Suffixes() const
    {
        std::size_t count = 0;
        while (count < suffixes.size() && !suffixes[count].empty())
            ++count;
        return {suffixes.data(), count};
    }

    // The rows that code names.
    static const OutputFormat* const Jpeg;
    static const OutputFormat* const Png;
    static const OutputFormat* const Bmp;
};

// Every output format, in the order the help and the messages list them.
std::span<const OutputFormat> OutputFormats();

// The format whose name (or one of whose suffixes without the dot) is `word`, in any letter case; null
// when none is.
const OutputFormat* OutputFormatNamed(std::string_view word);

// The format that `suffix` (with its dot, ".JPG" as ExtensionOf gives it) chooses, in any letter case;
// null when none does.
const OutputFormat* OutputFormatForSuffix(std::string_view suffix);

} // namespace kw
