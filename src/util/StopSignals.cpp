// SPDX-License-Identifier: GPL-3.0-or-later
#include "StopSignals.h"

#include <atomic>
#include <mutex>

#include <signal.h>
#include <unistd.h>

namespace kw {

namespace {

// The header spells the signal numbers out; a platform where they differ fails to compile here.
static_assert(SIGINT == kStopSignals[0] && SIGTERM == kStopSignals[1] && SIGHUP == kStopSignals[2]);

constexpr int kCleanups = 8;

// The handler reads only lock-free atomics.
std::atomic<StopCleanup> g_cleanups[kCleanups];
std::atomic<bool> g_leaving{false};
std::once_flag g_installed;
std::mutex g_addMutex;

void CleanUpAndExit(int signal)
{
    // The exchange lets a single handler through, so the cleanups run once even when signals reach
    // two threads.
    if (g_leaving.exchange(true)) {
        // Another thread's handler is ending the process.
        for (;;)
            ::pause();
    }
    // Slots fill from the front, so index order is the order added. SIGINT then ends with status
    // 128 + 2 = 130.
    for (std::atomic<StopCleanup>& cleanup : g_cleanups)
        if (const StopCleanup run = cleanup.load())
            run();
    ::_exit(128 + signal);
}

void InstallHandlersNow()
{
    for (const int signal : kStopSignals) {
        struct sigaction current
        {
        };
        // SA_SIGINFO is tested first, because sa_handler may share its storage with sa_sigaction
        // and means nothing when that flag is set.
        if (::sigaction(signal, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) != 0 ||
            current.sa_handler != SIG_DFL)
            continue; // ignored, or handled by the program itself
        struct sigaction handler
        {
        };
        handler.sa_handler = &CleanUpAndExit;
        sigemptyset(&handler.sa_mask);
        // Blocks all three while the handler runs: a second signal on the same thread would
        // otherwise interrupt the cleanups and wait in pause() for good.
        for (const int other : kStopSignals)
            sigaddset(&handler.sa_mask, other);
        ::sigaction(signal, &handler, nullptr);
    }
}

} // namespace

void InstallStopHandlers()
{
    std::call_once(g_installed, &InstallHandlersNow);
}

void AddStopCleanup(StopCleanup cleanup)
{
    {
        // Serializes adders, so two cannot claim the same empty slot; the handler reads without
        // it.
        const std::lock_guard lock(g_addMutex);
        for (std::atomic<StopCleanup>& slot : g_cleanups) {
            if (slot.load() == cleanup)
                break;
            if (!slot.load()) {
                slot.store(cleanup);
                break;
            }
        }
    }
    InstallStopHandlers();
}

bool StopInProgress()
{
    return g_leaving.load();
}

} // namespace kw
