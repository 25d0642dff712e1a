// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CliOptions.h"

#include <cstdint>
#include <functional>
#include <string>

#include <unistd.h>

namespace kw {

struct TGraphicClass;

// Standard input and output as a run in the two-argument form reaches them through "-".
struct StandardStreams
{
    int input = STDIN_FILENO;
    // Where OUTPUT "-" is written: standard output, or the copy of it that the program keeps while its
    // own standard output points elsewhere, so that nothing but the picture reaches it.
    int output = STDOUT_FILENO;
    // The picture kind that reads standard input's bytes when they are no JPEG file: the plug-ins' kind,
    // which reads BMP too. Null: the bitmap reader alone.
    const TGraphicClass* bytesKind = nullptr;
};

// Runs every job of the options; returns the process exit status (0 all written, 1 some input could
// not be read or some output not written). Messages go to stderr, one line each, naming the file.
// `searchPlugins`, when given, registers the plug-ins' formats: it is called once, after the other
// pictures, when some input other than a JPEG file could not be read, and those inputs are read again.
// `pluginLoadBytes`, when given, tells what loading a picture that the program has no reader of its own
// for takes, as its plug-in declares it; with several pictures at once, the memory gate counts that
// instead of the file's size. Each worker asks it for its own picture, several at once.
// A batch works on options.jobs pictures at once, else on one per usable core (util/Cores.h), fewer while
// their memory would not fit together; each picture gets its share of the cores for its own threads.
// INPUT "-" is read whole from `streams.input` before anything else, at most as much as the memory
// available, and OUTPUT "-" is written to `streams.output`; messages name them "standard input" and
// "standard output".
using PluginLoadBytes = std::function<std::uint64_t(const std::string& path)>;
int RunJobs(const CliOptions& options, const std::function<void()>& searchPlugins = nullptr,
            const PluginLoadBytes& pluginLoadBytes = nullptr, const StandardStreams& streams = {});

} // namespace kw
