// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace kw::test {

// What the program says of a native test plug-in that writes through a null pointer: the signal, or in a
// sanitizer's build the status with which the sanitizer ends the helper after its report.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr const char* kPluginCrashReason = "the plug-in's helper ended (status 1)";
#else
inline constexpr const char* kPluginCrashReason = "the plug-in crashed (signal 11)";
#endif

} // namespace kw::test
