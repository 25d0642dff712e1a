// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

namespace kw {

// Runs body(part) for part = 0 .. parts - 1, spread over the machine's cores; returns when all have run.
// The first exception thrown by a part is rethrown after every part has finished.
void ParallelFor(int parts, const std::function<void(int part)>& body);

// How many parts ParallelFor, called from this thread, runs at once (at least 1). SetWorkerLimit(0)
// restores the machine's count; a batch worker that already keeps a core busy sets 1.
int WorkerCount();
void SetWorkerLimit(int workers);

} // namespace kw
