// SPDX-License-Identifier: GPL-3.0-or-later
#include "TemporaryNames.h"

#include "util/StopSignals.h"

#include <atomic>
#include <climits>
#include <cstring>

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

namespace kw {

namespace {

// Everything the handler touches is a fixed array of lock-free atomics and characters: nothing it
// does allocates, locks or calls a function that is not async-signal-safe.
constexpr int kSlots = 64;

enum SlotState : int
{
    kFree,
    kFilling,
    kNamed,
};

struct Slot
{
    std::atomic<int> state{kFree};
    char name[PATH_MAX]{};
};

// Initialised when the program is loaded (zero pages), not by code that touches every slot at start.
constinit Slot g_slots[kSlots];
std::atomic<int> g_busy{0}; // threads inside a TemporaryNaming

static_assert(std::atomic<int>::is_always_lock_free);

// The cleanup of a stop (see StopSignals.h): a thread that is creating or removing a temporary file
// finishes that first, then every recorded file goes.
void RemoveTemporaries()
{
    while (g_busy.load() != 0) {
        const timespec pause{0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
    for (Slot& slot : g_slots)
        if (slot.state.load() == kNamed)
            ::unlink(slot.name);
}

} // namespace

void RemoveTemporariesAtStop()
{
    AddStopCleanup(&RemoveTemporaries);
}

TemporaryNaming::TemporaryNaming()
{
    RemoveTemporariesAtStop();
    sigset_t stops;
    sigemptyset(&stops);
    for (const int signal : kStopSignals)
        sigaddset(&stops, signal);
    ::pthread_sigmask(SIG_BLOCK, &stops, &m_previous);
    g_busy.fetch_add(1);
    if (StopInProgress()) {
        // The process is ending: create nothing the handler would not see.
        g_busy.fetch_sub(1);
        for (;;)
            ::pause();
    }
}

TemporaryNaming::~TemporaryNaming()
{
    g_busy.fetch_sub(1);
    ::pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
}

TemporarySlot TemporaryNaming::Record(const char* name)
{
    const std::size_t length = std::strlen(name);
    if (length >= PATH_MAX)
        return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (g_slots[i].state.compare_exchange_strong(expected, kFilling)) {
            std::memcpy(g_slots[i].name, name, length + 1);
            g_slots[i].state.store(kNamed);
            return i;
        }
    }
    return -1;
}

void TemporaryNaming::Forget(TemporarySlot slot)
{
    if (slot >= 0 && slot < kSlots)
        g_slots[slot].state.store(kFree);
}

} // namespace kw
