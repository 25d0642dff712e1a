// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What this process holds in memory, for the tests that check that a refused or failed load never
// touched the memory it would have needed.

#include <fstream>
#include <sstream>
#include <string>

#include <sys/resource.h>

namespace kw::test {

// One of the process's memory figures from /proc/self/status ("VmHWM", "VmRSS"), in KiB; -1 when missing.
inline long StatusKib(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) {
            std::istringstream value(line.substr(field.size() + 1));
            long kib = -1;
            value >> kib;
            return kib;
        }
    }
    return -1;
}

// Resets the process's resident-set high-water mark (VmHWM) to its current resident set; false when the
// kernel refuses.
inline bool ResetPeakResidentSet()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return clear.good() && StatusKib("VmHWM") >= 0;
}

// The process's peak resident set since it started, in KiB (it never goes down).
inline long PeakResidentKib()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The address sanitizer writes shadow memory for the whole of every block it allocates and frees (an eighth of the
// block's size), which hides what the code under test itself touches.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitizerShadowMemory = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitizerShadowMemory = true;
#else
inline constexpr bool kSanitizerShadowMemory = false;
#endif
#else
inline constexpr bool kSanitizerShadowMemory = false;
#endif

} // namespace kw::test
