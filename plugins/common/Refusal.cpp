// SPDX-License-Identifier: GPL-3.0-or-later
#include "Refusal.h"

#include <algorithm>
#include <cstring>

namespace kw::plugin {

std::string& refusalText()
{
    thread_local std::string text;
    return text;
}

int copyRefusal(char* buffer, int length)
{
    const std::string& text = refusalText();
    if (buffer == nullptr || length <= 0 || text.empty()) {
        return 0;
    }
    const std::size_t n = std::min(text.size(), static_cast<std::size_t>(length - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

} // namespace kw::plugin
