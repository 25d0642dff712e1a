// SPDX-License-Identifier: GPL-3.0-or-later
#include "LoadFailure.h"

#include "util/CoreTexts.h"
#include "util/MemoryBudget.h"

#include <optional>
#include <utility>

namespace kw {

namespace {

// The plug-in host's failure when no plug-in decoded the data ("the platform's invalid-picture error"),
// followed by ": " and the reason when a plug-in's result gave one.
constexpr std::string_view kCouldNotDecode = "Susie Plugins could not decode";

// The reasons the host puts after it, from the plug-ins' results, and their kinds.
struct PluginReason
{
    std::string_view words;
    LoadFailureKind kind;
};
// How a plug-in's lack of memory for a declared size words its estimate, in the budget's refusal.
constexpr std::string_view kMoreThan = "more than the ", kEstimated = " estimated";

constexpr PluginReason kPluginReasons[] = {
    {"broken data", LoadFailureKind::Damaged},
    {"out of memory", LoadFailureKind::OutOfMemory},
    {"read error", LoadFailureKind::Unreadable},
};

// The failed call of a plug-in in its helper process, as the host reports it after the plug-in's path
// ("/p/x.spi: the plug-in crashed (signal 11)", "/p/x.spi: no answer within the time limit", "/p/x.spi: the
// plug-in's helper ended (status 1)"): its kind, and the plug-in's file name as its part.
std::optional<LoadFailure> HelperFailure(std::string_view reason, const std::string& text)
{
    const std::size_t colon = reason.find(": ");
    if (colon == std::string_view::npos)
        return std::nullopt;
    const std::string_view path = reason.substr(0, colon), what = reason.substr(colon + 2);
    const std::string name(path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1));
    // A helper that ended in the middle of the call (a sanitizer's report, a broken channel, a signal) ended
    // the plug-in's work as a crash does.
    if (what.starts_with("the plug-in crashed") || what.starts_with("the plug-in's helper "))
        return MakeLoadFailure(LoadFailureKind::PluginCrashed, text, {name});
    if (what.ends_with("within the time limit"))
        return MakeLoadFailure(LoadFailureKind::PluginTimedOut, text, {name});
    return std::nullopt;
}

} // namespace

LoadFailure MakeLoadFailure(LoadFailureKind kind, std::string text, std::vector<std::string> parts)
{
    return LoadFailure{kind, std::move(parts), std::move(text)};
}

LoadFailure ClassifyLoadFailure(std::string text)
{
    if (std::optional<std::vector<std::string>> parts = CoreTexts::MatchPlaceholders(kPictureNeedsMemory, text)) {
        // A plug-in that ran out of memory although the estimate had fitted: the budget's sizes, with the
        // estimate the plug-in needed more than ("more than the 48 bytes estimated").
        std::string_view needed = (*parts)[0];
        if (needed.starts_with(kMoreThan) && needed.ends_with(kEstimated)) {
            needed = needed.substr(kMoreThan.size(), needed.size() - kMoreThan.size() - kEstimated.size());
            (*parts)[0] = std::string(needed);
            return MakeLoadFailure(LoadFailureKind::OutOfMemory, std::move(text), std::move(*parts));
        }
        return MakeLoadFailure(LoadFailureKind::TooLarge, std::move(text), std::move(*parts));
    }
    // Every reader's lack of memory begins so ("Out of memory for a picture of 6000 x 4000 pixels").
    if (std::string_view(text).starts_with("Out of memory"))
        return MakeLoadFailure(LoadFailureKind::OutOfMemory, std::move(text));
    if (std::string_view(text).starts_with(kCouldNotDecode))
        return ClassifyPluginFailure(std::move(text));
    return MakeLoadFailure(LoadFailureKind::Other, std::move(text));
}

LoadFailure ClassifyPluginFailure(std::string text)
{
    const std::string_view view(text);
    if (!view.starts_with(kCouldNotDecode))
        return ClassifyLoadFailure(std::move(text));
    std::string_view reason = view.substr(kCouldNotDecode.size());
    if (reason.starts_with(": "))
        reason.remove_prefix(2);
    for (const PluginReason& known : kPluginReasons)
        if (reason == known.words)
            return MakeLoadFailure(known.kind, std::move(text),
                                   known.kind == LoadFailureKind::Unreadable ? std::vector<std::string>{"read error"}
                                                                             : std::vector<std::string>{});
    if (reason.empty())
        return MakeLoadFailure(LoadFailureKind::NotDecoded, std::move(text));
    if (std::optional<LoadFailure> helper = HelperFailure(reason, text))
        return std::move(*helper);
    // A reason the host gives that has no kind of its own: shown as the host words it.
    return MakeLoadFailure(LoadFailureKind::Other, std::move(text));
}

} // namespace kw
