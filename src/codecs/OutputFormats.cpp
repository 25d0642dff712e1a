// SPDX-License-Identifier: GPL-3.0-or-later
#include "OutputFormats.h"

#include "BmpWriter.h"
#include "JpegCodec.h"
#include "PngWriter.h"
#include "util/Ascii.h"
#include "util/CoreTexts.h"

#include <limits>

namespace kw {

namespace {

// Keeps the output formats as one constant table and finds a row by command-line word or by file
// suffix. Both lookups walk the rows in order and answer with a pointer into the table, or null
// when nothing matches. The table lives as long as the program, so a caller may keep that pointer
// or compare it with OutputFormat::Jpeg and its siblings.
constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();
// PNG's four-byte sizes go up to 2^31 - 1 (libspng keeps to that), as far as an int goes.
constexpr std::uint64_t kPngMaxSide = 0x7FFFFFFF;

// One row per format; see OutputFormats.h for what adding one takes.
constexpr OutputFormat kOutputFormats[] = {
    {.name = "JPEG",
     .cliName = "jpeg",
     .suffixes = {".jpg", ".jpeg"},
     .errorTitle = CoreTexts::kJpegSaveError,
     .limits = {kJpegMaxDimension, kJpegMaxDimension, kUnlimited},
     .limitsCheckedFirst = false,
     .carriesColourProfile = true,
     .encode = &EncodeJpeg},
    {.name = "PNG",
     .cliName = "png",
     .suffixes = {".png"},
     .errorTitle = CoreTexts::kPngSaveError,
     .limits = {kPngMaxSide, kPngMaxSide, kUnlimited},
     .limitsCheckedFirst = false,
     .carriesColourProfile = true,
     .encode = &EncodePng},
    {.name = "BMP",
     .cliName = "bmp",
     .suffixes = {".bmp"},
     .errorTitle = CoreTexts::kBmpSaveError,
     .limits = {kBmpMaxPixels, kBmpMaxPixels, kBmpMaxPixels},
     .limitsCheckedFirst = true,
     .carriesColourProfile = false,
     .encode = &EncodeBmp},
};

// The pointers below pick their rows by index, so moving one of these three rows stops the build
// instead of making Jpeg point at another format.
static_assert(kOutputFormats[0].cliName == "jpeg" && kOutputFormats[1].cliName == "png" &&
              kOutputFormats[2].cliName == "bmp");

} // namespace

// An address in a constexpr table is a constant, so these are set before any dynamic
// initialization runs.
const OutputFormat* const OutputFormat::Jpeg = &kOutputFormats[0];
const OutputFormat* const OutputFormat::Png = &kOutputFormats[1];
const OutputFormat* const OutputFormat::Bmp = &kOutputFormats[2];

std::span<const OutputFormat> OutputFormats()
{
    return kOutputFormats;
}

const OutputFormat* OutputFormatNamed(std::string_view word)
{
    for (const OutputFormat& format : kOutputFormats) {
        if (EqualIgnoringAsciiCase(word, format.cliName))
            return &format;
        // Suffixes() ends at the first empty place, so substr(1) has a dot to drop: "JPG" misses
        // "jpeg", then matches ".jpg" as "jpg".
        for (const std::string_view suffix : format.Suffixes())
            if (EqualIgnoringAsciiCase(word, suffix.substr(1)))
                return &format;
    }
    return nullptr;
}

const OutputFormat* OutputFormatForSuffix(std::string_view suffix)
{
    // The dot counts here: ".JPG" finds JPEG, "jpg" finds nothing.
    for (const OutputFormat& format : kOutputFormats)
        for (const std::string_view own : format.Suffixes())
            if (EqualIgnoringAsciiCase(suffix, own))
                return &format;
    return nullptr;
}

} // namespace kw
