// SPDX-License-Identifier: GPL-3.0-or-later
#include "CoreTexts.h"

namespace kw::CoreTexts {

// Puts arguments into numbered placeholders and, in the other direction, recovers them from a
// finished text. Filling copies a placeholder unchanged when it has no argument: with one
// argument, "%2" stays. Matching is a backtracking search that calls itself for the rest of the
// pattern after each placeholder, sharing one set of nine slots.
std::string FillPlaceholders(std::string_view pattern, std::initializer_list<std::string_view> arguments)
{
    std::string text;
    text.reserve(pattern.size());
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
        const auto index = static_cast<std::size_t>(next - '1');
        if (pattern[i] == '%' && next >= '1' && next <= '9' && index < arguments.size()) {
            text.append(*(arguments.begin() + index));
            ++i;
        } else {
            text.push_back(pattern[i]);
        }
    }
    return text;
}

namespace {

// Whether `pattern` from `p` matches `text` from `t`, filling `parts` (indexed by placeholder number);
// the text of a placeholder grows until what follows it matches.
bool MatchFrom(std::string_view pattern, std::size_t p, std::string_view text, std::size_t t,
               std::vector<std::optional<std::string>>& parts)
{
    while (p < pattern.size()) {
        const char next = p + 1 < pattern.size() ? pattern[p + 1] : '\0';
        if (pattern[p] == '%' && next >= '1' && next <= '9') {
            auto& part = parts[static_cast<std::size_t>(next - '1')];
            // Starting at t lets a placeholder be empty. For "%1-%2" and "a-b-c", %1 fails as ""
            // and succeeds as "a"; %2 then grows to "b-c", since shorter texts leave a remainder.
            for (std::size_t end = t; end <= text.size(); ++end) {
                const std::string_view candidate = text.substr(t, end - t);
                if (part && *part != candidate)
                    continue; // a placeholder named twice takes the same text both times
                const std::optional<std::string> before = part;
                part = std::string(candidate);
                if (MatchFrom(pattern, p + 2, text, end, parts))
                    return true;
                // Puts back what an earlier occurrence had set, or nothing, so a failed attempt
                // does not constrain the next one.
                part = before;
            }
            return false;
        }
        if (t >= text.size() || pattern[p] != text[t])
            return false;
        ++p;
        ++t;
    }
    return t == text.size();
}

} // namespace

std::optional<std::vector<std::string>> MatchPlaceholders(std::string_view pattern, std::string_view text)
{
    std::vector<std::optional<std::string>> parts(9);
    if (!MatchFrom(pattern, 0, text, 0, parts))
        return std::nullopt;
    std::vector<std::string> found;
    for (const auto& part : parts) {
        // Stops at the first unused number: a pattern with only "%1" and "%3" yields just the
        // first part.
        if (!part)
            break;
        found.push_back(*part);
    }
    return found;
}

} // namespace kw::CoreTexts
