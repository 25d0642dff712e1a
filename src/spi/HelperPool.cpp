// SPDX-License-Identifier: GPL-3.0-or-later
#include "HelperPool.h"

#include <algorithm>
#include <set>
#include <utility>

namespace kw {

namespace {

std::mutex g_timedOutMutex;
std::set<std::string> g_timedOut; // libraries whose load did not end within the time limit in this run

} // namespace

bool HelperLoadTimedOut(const std::string& realPath)
{
    const std::lock_guard lock(g_timedOutMutex);
    return g_timedOut.count(realPath) != 0;
}

HelperPool::HelperPool(std::string realPath, HelperKind kind)
    : m_realPath(std::move(realPath))
    , m_kind(kind)
{
}

std::unique_ptr<HelperClient> HelperPool::Start(HelperStart& start) const
{
    std::unique_ptr<HelperClient> helper = HelperClient::Start(m_realPath, m_kind, &start);
    // Wine's server may be ending just as a new helper connects to it (it ends a few seconds after its last
    // client): a helper that ended before it loaded the library, rather than one that could not load it or did not
    // load it in time, gets one more try.
    if (!helper && m_kind != HelperKind::Native && start.outcome == HelperStart::Ended)
        helper = HelperClient::Start(m_realPath, m_kind, &start);
    if (start.outcome == HelperStart::TimedOut) {
        const std::lock_guard lock(g_timedOutMutex);
        g_timedOut.insert(m_realPath);
    }
    return helper;
}

HelperPool::Entry* HelperPool::TakeIdle()
{
    // A helper that failed its last call has ended: it goes, and the next start replaces it.
    m_entries.remove_if([](const Entry& entry) { return !entry.busy && !entry.helper->Alive(); });
    const auto idle = std::find_if(m_entries.begin(), m_entries.end(), [](const Entry& entry) { return !entry.busy; });
    if (idle == m_entries.end())
        return nullptr;
    idle->busy = true;
    idle->user = std::this_thread::get_id();
    return &*idle;
}

HelperPool::Lease HelperPool::Acquire(HelperStart* start)
{
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock lock(m_mutex);
    bool startFailed = false;
    while (true) {
        if (Entry* idle = TakeIdle())
            return Lease(*this, *idle);
        if (std::any_of(m_entries.begin(), m_entries.end(), [&](const Entry& entry) { return entry.user == self; }))
            return {}; // this thread's own call holds a helper: waiting for it would wait for ever
        if (!startFailed) {
            // Started outside the lock: a start under Wine takes seconds, and the others' calls go on meanwhile.
            ++m_starting;
            lock.unlock();
            HelperStart outcome;
            std::unique_ptr<HelperClient> helper = Start(outcome);
            lock.lock();
            --m_starting;
            if (start)
                *start = outcome;
            if (helper) {
                m_entries.push_back(Entry{std::move(helper), true, self});
                return Lease(*this, m_entries.back());
            }
            startFailed = true;
            m_changed.notify_all();
        }
        // No helper of its own: the caller takes its turn on one of the others, if any are left.
        if (m_entries.empty() && m_starting == 0)
            return {};
        m_changed.wait(lock);
    }
}

void HelperPool::GiveBack(Entry& entry)
{
    {
        const std::lock_guard lock(m_mutex);
        entry.busy = false;
        entry.user = {};
        if (!entry.helper->Alive())
            m_entries.remove_if([&](const Entry& kept) { return &kept == &entry; });
    }
    m_changed.notify_all();
}

int HelperPool::Running() const
{
    const std::lock_guard lock(m_mutex);
    return static_cast<int>(std::count_if(m_entries.begin(), m_entries.end(),
                                          [](const Entry& entry) { return entry.busy || entry.helper->Alive(); }));
}

HelperPool::Lease::Lease(HelperPool& pool, Entry& entry)
    : m_pool(&pool)
    , m_entry(&entry)
{
}

HelperPool::Lease::Lease(Lease&& other) noexcept
    : m_pool(std::exchange(other.m_pool, nullptr))
    , m_entry(std::exchange(other.m_entry, nullptr))
{
}

HelperPool::Lease& HelperPool::Lease::operator=(Lease&& other) noexcept
{
    if (this != &other) {
        GiveBack();
        m_pool = std::exchange(other.m_pool, nullptr);
        m_entry = std::exchange(other.m_entry, nullptr);
    }
    return *this;
}

HelperPool::Lease::~Lease()
{
    GiveBack();
}

void HelperPool::Lease::GiveBack()
{
    if (m_entry)
        m_pool->GiveBack(*m_entry);
    m_pool = nullptr;
    m_entry = nullptr;
}

} // namespace kw
