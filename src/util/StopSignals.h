// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What a program does when it is stopped by Ctrl+C (SIGINT), SIGTERM or SIGHUP: the cleanups that its
// parts registered run (temporary files removed, helper processes ended), then it ends with the status
// 128 + the signal's number. Every cleanup is async-signal-safe: it runs inside the signal handler.

namespace kw {

using StopCleanup = void (*)();

// Installs the handlers of the three signals (once, and only for those whose handling is the system's
// default: an ignored signal stays ignored).
void InstallStopHandlers();

// Adds a cleanup (once per function; at most a few in all), run in the order added. Installs the handlers.
void AddStopCleanup(StopCleanup cleanup);

// Whether a handler has begun to end the process: what is made from now on would not be cleaned up.
bool StopInProgress();

// The three signals, for a thread that blocks them while it records something its cleanup must see.
inline constexpr int kStopSignals[] = {2 /* SIGINT */, 15 /* SIGTERM */, 1 /* SIGHUP */};

} // namespace kw
