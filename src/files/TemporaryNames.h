// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The names of the temporary files being written, so that a run stopped by Ctrl+C (SIGINT), SIGTERM
// or SIGHUP removes them before it ends.

#include <signal.h>

namespace kw {

// Where a name was recorded; -1 when it could not be (no free place, a name too long): that file is
// then simply not removed at a stop.
using TemporarySlot = int;

// Installs the handlers of SIGINT, SIGTERM and SIGHUP (see util/StopSignals.h) with the removal of the
// recorded files among their cleanups: a stop in the middle of any write ends the same way (the status
// 128 + the signal's number), whatever kind of temporary file it used.
void RemoveTemporariesAtStop();

// Brackets the creation or the removal of a named temporary file together with its recording. While
// one is alive, the calling thread takes none of the three signals, and a handler running on another
// thread waits for it to end: a file is never created after the handler has looked, nor looked for
// while only half recorded. The first one installs the handlers.
class TemporaryNaming
{
public:
    TemporaryNaming();
    ~TemporaryNaming();
    TemporaryNaming(const TemporaryNaming&) = delete;
    TemporaryNaming& operator=(const TemporaryNaming&) = delete;

    TemporarySlot Record(const char* name);
    void Forget(TemporarySlot slot);

private:
    sigset_t m_previous; // the thread's signal mask before
};

} // namespace kw
