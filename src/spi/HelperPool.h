// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "HelperClient.h"

#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// The helper processes that serve one plug-in library. A helper serves one call at a time (a plug-in from
// elsewhere need not be reentrant), but each holds its own copy of the library, so several helpers run side by
// side safely: a caller that finds every helper busy gets a new one, so that the workers of a batch have one
// each. How many callers there are at once is the batch's business (its workers start within the memory
// budget); the window has one. A helper that failed a call has ended, and the next call that needs one starts
// another.

namespace kw {

class HelperPool
{
    struct Entry
    {
        std::unique_ptr<HelperClient> helper;
        bool busy = false;
        std::thread::id user; // the thread in a call of the helper while busy
    };

public:
    HelperPool(std::string realPath, HelperKind kind);
    HelperPool(const HelperPool&) = delete;
    HelperPool& operator=(const HelperPool&) = delete;

    // One helper for the caller's calls, given back to the pool when the lease ends.
    class Lease
    {
    public:
        Lease() = default;
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&& other) noexcept;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease();

        explicit operator bool() const { return m_entry != nullptr; }
        HelperClient* operator->() const { return m_entry->helper.get(); }
        HelperClient& operator*() const { return *m_entry->helper; }

    private:
        friend HelperPool;
        Lease(HelperPool& pool, Entry& entry);
        void GiveBack();

        HelperPool* m_pool = nullptr;
        Entry* m_entry = nullptr;
    };

    // A helper that is in no call: one that waits, else a new one. Waits for a busy one only when none can be
    // started and others run. Empty when none can be had (none could start, `start` says why when given), and
    // when this thread is in a call of a helper of the library already (a progress handler that reads another
    // picture through the same plug-in): that call fails instead of waiting for itself.
    Lease Acquire(HelperStart* start = nullptr);

    // How many helpers are running now, busy or not.
    int Running() const;

private:
    void GiveBack(Entry& entry);
    // Starts a helper for the library; a Windows helper that ended before it loaded the library gets one more try
    // (Wine's server may be ending just as it connects). A load that timed out is remembered for the run.
    std::unique_ptr<HelperClient> Start(HelperStart& start) const;
    // An entry of a helper that waits, marked busy for this thread; null when there is none.
    Entry* TakeIdle();

    const std::string m_realPath;
    const HelperKind m_kind;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::list<Entry> m_entries; // a list: a lease keeps pointing at its entry while others come and go
    int m_starting = 0;         // helpers being started now
};

// Whether a load of the library at `realPath` timed out earlier in this run (not remembered on disk: a slow first
// start of Wine must not drop a plug-in for good).
bool HelperLoadTimedOut(const std::string& realPath);

} // namespace kw
