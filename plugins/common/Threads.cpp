// SPDX-License-Identifier: GPL-3.0-or-later
#include "Threads.h"

#include <algorithm>
#include <thread>

#include <sched.h>

namespace kw::plugin {

namespace {

// A plain number: a thread-local object with a destructor would tie every thread that called the plug-in to it (see
// Refusal.cpp).
thread_local int threadsGiven = 0;

int affinityCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        return std::max(1, CPU_COUNT(&set));
    }
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

} // namespace

int decodeThreads()
{
    return threadsGiven > 0 ? threadsGiven : affinityCount();
}

void setDecodeThreads(int threads)
{
    threadsGiven = std::max(threads, 0);
}

} // namespace kw::plugin
