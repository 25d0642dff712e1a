// SPDX-License-Identifier: GPL-3.0-or-later
#include "CoreTexts.h"

namespace kw::CoreTexts {

// Fills numbered placeholders by one left-to-right scan that copies everything else unchanged.
std::string FillPlaceholders(std::string_view pattern, std::initializer_list<std::string_view> arguments)
{
    std::string text;
    text.reserve(pattern.size());
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
        const auto index = static_cast<std::size_t>(next - '1');
        // With two arguments, "%2" gives index 1 and is replaced; "%3" gives index 2 and stays as
        // written.
        if (pattern[i] == '%' && next >= '1' && next <= '9' && index < arguments.size()) {
            text.append(*(arguments.begin() + index));
            ++i;
        } else {
            text.push_back(pattern[i]);
        }
    }
    return text;
}

} // namespace kw::CoreTexts
