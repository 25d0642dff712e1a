// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CliOptions.h"

namespace kw {

// Runs every job of the options; returns the process exit status (0 all written, 1 some input could
// not be read or some output not written). Messages go to stderr, one line each, naming the file.
int RunJobs(const CliOptions& options);

} // namespace kw
