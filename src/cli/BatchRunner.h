// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CliOptions.h"

#include <cstdint>
#include <functional>
#include <string>

namespace kw {

// Runs every job of the options; returns the process exit status (0 all written, 1 some input could
// not be read or some output not written). Messages go to stderr, one line each, naming the file.
// `searchPlugins`, when given, registers the plug-ins' formats: it is called once, after the other
// pictures, when some input other than a JPEG file could not be read, and those inputs are read again.
// `pluginLoadBytes`, when given, tells what loading a picture that the program has no reader of its own
// for takes, as its plug-in declares it; with several pictures at once, the memory gate counts that
// instead of the file's size. It calls the plug-ins, so it is asked before the workers start.
using PluginLoadBytes = std::function<std::uint64_t(const std::string& path)>;
int RunJobs(const CliOptions& options, const std::function<void()>& searchPlugins = nullptr,
            const PluginLoadBytes& pluginLoadBytes = nullptr);

} // namespace kw
