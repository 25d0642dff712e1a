// SPDX-License-Identifier: GPL-3.0-or-later
#include "Refusal.h"

#include <algorithm>
#include <cstring>

namespace kw::plugin {

namespace {

// A plain buffer, not a std::string: a thread-local object with a destructor would tie every thread that ever
// called the plug-in to it (its destructor runs at the thread's end), which a host that unloads plug-ins must not
// have to reckon with.
thread_local char refusal[256];

} // namespace

int refuse(int result, const std::string& text)
{
    const std::size_t n = std::min(text.size(), sizeof refusal - 1);
    std::memcpy(refusal, text.data(), n);
    refusal[n] = '\0';
    return result;
}

void clearRefusal()
{
    refusal[0] = '\0';
}

int copyRefusal(char* buffer, int length)
{
    const std::size_t size = std::strlen(refusal);
    if (buffer == nullptr || length <= 0 || size == 0) {
        return 0;
    }
    const std::size_t n = std::min(size, static_cast<std::size_t>(length - 1));
    std::memcpy(buffer, refusal, n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

} // namespace kw::plugin
