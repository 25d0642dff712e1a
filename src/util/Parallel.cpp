// SPDX-License-Identifier: GPL-3.0-or-later
#include "Parallel.h"

#include "Cores.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace kw {

namespace {
thread_local int t_limit = 0;
std::atomic<bool> g_threadsCanStart{true};
} // namespace

bool ThreadsCanStart()
{
    return g_threadsCanStart.load(std::memory_order_relaxed);
}

bool SetThreadsCanStartForTesting(bool can)
{
    return g_threadsCanStart.exchange(can, std::memory_order_relaxed);
}

int WorkerCount()
{
    int limit = t_limit;
    if (limit <= 0)
        limit = UsableCores();
    return limit;
}

void SetWorkerLimit(int workers)
{
    t_limit = std::max(workers, 0);
}

void ParallelFor(int parts, const std::function<void(int part)>& body)
{
    if (parts <= 0)
        return;
    const int workers = std::min(WorkerCount(), parts);
    if (workers == 1) {
        for (int part = 0; part < parts; ++part)
            body(part);
        return;
    }
    // Pieces of work are handed out one at a time so that uneven ones still keep every core busy.
    std::atomic<int> next{0};
    std::exception_ptr failure;
    std::mutex failureMutex;
    auto run = [&] {
        for (int part; (part = next.fetch_add(1)) < parts;) {
            try {
                body(part);
            } catch (...) {
                std::lock_guard lock(failureMutex);
                if (!failure)
                    failure = std::current_exception();
            }
        }
    };
    // Helpers that cannot start leave their parts to the others: the calling thread always runs.
    std::vector<std::jthread> helpers;
    try {
        helpers.reserve(static_cast<std::size_t>(workers - 1));
    } catch (const std::bad_alloc&) {
    }
    for (int i = 1; i < workers && helpers.size() < helpers.capacity(); ++i) {
        std::jthread helper = TryStartThread(run);
        if (!helper.joinable())
            break;
        helpers.push_back(std::move(helper));
    }
    run();
    helpers.clear();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace kw
