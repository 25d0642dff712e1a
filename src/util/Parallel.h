// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

namespace kw {

// Runs body(part) for part = 0 .. parts - 1, spread over the cores this thread may use (WorkerCount);
// returns when all have run.
// The first exception thrown by a part is rethrown after every part has finished. When no thread can
// be started (memory or process limits), the calling thread runs the parts itself.
void ParallelFor(int parts, const std::function<void(int part)>& body);

// How many parts ParallelFor, called from this thread, runs at once (at least 1): the process's usable
// cores (UsableCores, util/Cores.h), or the limit set on this thread. A batch worker sets its share of
// the cores (CoresPerPicture), and whatever splits its work into threads (the engine, the encoder's
// bands, the plug-ins' libraries) asks this. SetWorkerLimit(0) restores the usable cores.
int WorkerCount();
void SetWorkerLimit(int workers);

// Whether TryStartThread may start threads; tests turn it off to play a system out of threads
// (the setting replaced is returned, for a test to put back).
bool ThreadsCanStart();
bool SetThreadsCanStartForTesting(bool can);

// Starts a thread running `body`, or returns an empty (not joinable) one when the system refuses:
// the caller then does the work itself.
template <class Body> std::jthread TryStartThread(Body&& body)
{
    if (!ThreadsCanStart())
        return {};
    try {
        return std::jthread(std::forward<Body>(body));
    } catch (const std::system_error&) {
        return {};
    } catch (const std::bad_alloc&) {
        return {};
    }
}

} // namespace kw
