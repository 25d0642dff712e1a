// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The fault shim (FaultShim.c) preloaded into the command-line program. KW_FAULT_SHIM, KW_ASAN_RUNTIME
// and KW_SANITIZED come from the test program's build (CMakeLists.txt beside this file).

#include "support/RunProgram.h"

#include <cstdlib>
#include <string>

namespace kw::test {

// Makes `options` preload the shim with `fault` (KW_FAULT's items; "": no shim at all), the faults that
// name the target meeting only the file `target`. The shim's variables of the test's own environment
// never reach the program.
inline void PreloadFaultShim(RunOptions& options, const std::string& fault, const std::string& target = {})
{
    for (const char* name : {"LD_PRELOAD", "KW_FAULT", "KW_FAULT_TARGET", "KW_FAULT_STALLED"})
        options.unsetEnvironment.emplace_back(name);
    if (fault.empty())
        return;
    // A sanitized program wants its runtime first among the preloaded libraries.
    const std::string runtime = KW_ASAN_RUNTIME;
    options.setEnvironment.push_back("LD_PRELOAD=" + (runtime.empty() ? "" : runtime + ":") + KW_FAULT_SHIM);
    options.setEnvironment.push_back("KW_FAULT=" + fault);
    if (!target.empty())
        options.setEnvironment.push_back("KW_FAULT_TARGET=" + target);
    if (KW_SANITIZED && runtime.empty()) {
        // The runtime is linked in statically or cannot be named: let it come after the shim.
        const char* given = std::getenv("ASAN_OPTIONS");
        const std::string before = given && *given ? std::string(given) + ":" : "";
        options.setEnvironment.push_back("ASAN_OPTIONS=" + before + "verify_asan_link_order=0");
    }
}

} // namespace kw::test
