// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CliOptions.h"

#include <functional>

namespace kw {

// Runs every job of the options; returns the process exit status (0 all written, 1 some input could
// not be read or some output not written). Messages go to stderr, one line each, naming the file.
// `searchPlugins`, when given, registers the plug-ins' formats: it is called once, after the other
// pictures, when some input other than a JPEG file could not be read, and those inputs are read again.
int RunJobs(const CliOptions& options, const std::function<void()>& searchPlugins = nullptr);

} // namespace kw
