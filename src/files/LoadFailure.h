// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Why a picture file did not load, sorted into the kinds that the window words its reasons by, with
// the parts such a reason names. The loader's own English text goes along, for standard error and the
// command line.

namespace kw {

enum class LoadFailureKind
{
    Unreadable,     // the file cannot be opened or read; parts: the system's reason
    EmptyFile,      // the file holds no bytes
    NoExtension,    // the name has no extension, so no reader can be chosen
    NoReader,       // no reader takes the extension, or its pictures cannot become a bitmap; parts: ".ico"
    NotThisFormat,  // the extension's own reader finds data of another kind; parts: the format ("JPEG")
    Damaged,        // the data is broken or ends before the picture does; parts: the reader's words, if any
    TooLarge,       // the picture does not fit in memory; parts: bytes needed, width, height, bytes available
    OutOfMemory,    // memory ran out while the picture was read; parts, where a plug-in needed more than
                    // the estimate for a declared size: the estimate, width, height, bytes available
    PluginCrashed,  // the plug-in that tried it crashed; parts: the plug-in's file name
    PluginTimedOut, // the plug-in that tried it did not answer in time; parts: the plug-in's file name
    NotDecoded,     // plug-ins were asked, none decoded it, none said why
    Other,          // none of these: the text is the reason
};

struct LoadFailure
{
    LoadFailureKind kind = LoadFailureKind::Other;
    std::vector<std::string> parts;
    std::string text; // the loader's own words (English)
};

// What a load tells besides its picture.
struct LoadReport
{
    LoadFailure failure; // after a failed load: why
    // After a successful load: the reader found the data corrupt or ending early and gave what it could
    // decode (the rest of the picture is what the reader filled in).
    bool damaged = false;
};

// The kind of a failure that a reader or the plug-in host gave as `text`: the memory budget's refusal
// (MemoryBudget.h's pattern), a lack of memory, or the plug-ins' failure with the reason their results
// gave; anything else is Other.
LoadFailure ClassifyLoadFailure(std::string text);

// The same for a failure of the plug-in picture kind: its "could not decode" with or without a reason.
LoadFailure ClassifyPluginFailure(std::string text);

// A failure of `kind` with `parts`, for the loader's checks that know the kind themselves.
LoadFailure MakeLoadFailure(LoadFailureKind kind, std::string text, std::vector<std::string> parts = {});

} // namespace kw
