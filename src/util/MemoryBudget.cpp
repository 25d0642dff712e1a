// SPDX-License-Identifier: GPL-3.0-or-later
#include "MemoryBudget.h"

#include "ControlGroups.h"
#include "CoreTexts.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

namespace kw {

namespace {

std::mutex g_rootMutex;
std::string g_root;

thread_local int t_pictureCopies = 0;

// The group's inactive file pages, from its memory.stat: page cache that the kernel gives back
// before it refuses the group anything, so it is room although the group's usage counts it. The v1
// tree lists the group's own figure and, as total_inactive_file, its subtree's; v2 has one figure.
std::uint64_t InactiveFileBytes(const std::string& statFile, bool v1)
{
    const std::string key = v1 ? "total_inactive_file " : "inactive_file ";
    for (const std::string& line : LinesOf(statFile)) {
        if (line.rfind(key, 0) != 0)
            continue;
        errno = 0;
        const unsigned long long value = std::strtoull(line.c_str() + key.size(), nullptr, 10);
        return errno == ERANGE ? 0 : static_cast<std::uint64_t>(value);
    }
    return 0;
}

std::optional<std::uint64_t> MemAvailable(const std::string& prefix)
{
    for (const std::string& line : LinesOf(prefix + "/proc/meminfo")) {
        if (line.rfind("MemAvailable:", 0) != 0)
            continue;
        std::istringstream fields(line.substr(13));
        std::uint64_t kib = 0;
        if (fields >> kib)
            return kib * 1024;
    }
    return std::nullopt;
}

// A group whose memory limit bounds the process: the process's own or one above it.
struct LimitedGroup
{
    std::string folder;
    std::uint64_t limit = 0;
    bool v1 = false;
};

// A v1 limit this high is the kernel's way of writing "none" (its largest page count in bytes).
constexpr std::uint64_t kNoLimit = std::uint64_t{1} << 62;

// The groups of the process (v2, and the v1 memory controller's) that set a limit: where they are
// and their limits, which change only when somebody reconfigures the group.
std::vector<LimitedGroup> LimitedGroupsIn(const GroupListing& listing)
{
    std::vector<LimitedGroup> groups;
    for (const bool v1 : {false, true})
        for (const std::string& folder : GroupFolders(listing, v1 ? GroupTree::V1Memory : GroupTree::Unified))
            if (const auto limit = NumberIn(folder + (v1 ? "/memory.limit_in_bytes" : "/memory.max"));
                limit && *limit < kNoLimit)
                groups.push_back({folder, *limit, v1});
    return groups;
}

// What the group's limit leaves now: its limit less its usage, the inactive file cache not counted as
// used. Nothing when its usage cannot be read.
std::optional<std::uint64_t> RoomIn(const LimitedGroup& group)
{
    const auto usage = NumberIn(group.folder + (group.v1 ? "/memory.usage_in_bytes" : "/memory.current"));
    if (!usage)
        return std::nullopt;
    const std::uint64_t inactive = InactiveFileBytes(group.folder + "/memory.stat", group.v1);
    const std::uint64_t used = *usage > inactive ? *usage - inactive : 0;
    return group.limit > used ? group.limit - used : 0;
}

// MemAvailable, or less when a group's limit leaves less room.
std::optional<std::uint64_t> RoomUnder(const std::string& prefix, const std::vector<LimitedGroup>& groups)
{
    std::optional<std::uint64_t> room = MemAvailable(prefix);
    if (!room)
        return std::nullopt;
    for (const LimitedGroup& group : groups)
        if (const std::optional<std::uint64_t> left = RoomIn(group))
            room = std::min(*room, *left);
    return room;
}

// The groups with a limit, found once per root: a run reads the layout and the limits once, and only
// MemAvailable and the groups' usage each time a picture asks.
struct Layout
{
    std::string prefix;
    std::vector<LimitedGroup> groups;
};

std::mutex g_layoutMutex;
std::shared_ptr<const Layout> g_layout;

std::shared_ptr<const Layout> LayoutOf(const std::string& prefix)
{
    std::lock_guard lock(g_layoutMutex);
    if (!g_layout || g_layout->prefix != prefix)
        g_layout = std::make_shared<const Layout>(Layout{prefix, LimitedGroupsIn(*RunGroupListing(prefix))});
    return g_layout;
}

} // namespace

std::optional<std::uint64_t> AvailableMemoryUnder(const std::string& root)
{
    const std::string prefix = PrefixOfRoot(root);
    return RoomUnder(prefix, LimitedGroupsIn(ReadGroupListing(prefix)));
}

std::optional<std::uint64_t> AvailableMemory()
{
    std::string root;
    {
        std::lock_guard lock(g_rootMutex);
        root = g_root;
    }
    if (root.empty())
        if (const char* fake = std::getenv("KW_MEMORY_INFO_ROOT"))
            root = fake;
    const std::shared_ptr<const Layout> layout = LayoutOf(PrefixOfRoot(root));
    return RoomUnder(layout->prefix, layout->groups);
}

std::string SetMemoryInfoRoot(const std::string& root)
{
    {
        std::lock_guard lock(g_layoutMutex);
        g_layout.reset(); // the next check reads the new root's groups
        ForgetRunGroupListing();
    }
    std::lock_guard lock(g_rootMutex);
    return std::exchange(g_root, root);
}

std::uint64_t PixelBytes(std::int64_t width, std::int64_t height)
{
    if (width <= 0 || height <= 0)
        return 0;
    return static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 4;
}

std::string FormatBytes(std::uint64_t bytes)
{
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024)
        return std::to_string(bytes) + " bytes";
    double value = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    while (value >= 1024 && unit + 1 < std::size(units)) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

bool PictureFits(std::int64_t width, std::int64_t height, std::uint64_t loadBytes, std::string* error)
{
    const auto copies = static_cast<std::uint64_t>(std::max(0, t_pictureCopies));
    const std::uint64_t needed = loadBytes + copies * PixelBytes(width, height);
    const std::optional<std::uint64_t> available = AvailableMemory();
    if (!available || needed <= *available)
        return true;
    if (error)
        *error = CoreTexts::FillPlaceholders(kPictureNeedsMemory, {FormatBytes(needed), std::to_string(width),
                                                                   std::to_string(height), FormatBytes(*available)});
    return false;
}

PictureCopiesReserve::PictureCopiesReserve(int copies)
    : m_previous(t_pictureCopies)
{
    t_pictureCopies = copies;
}

PictureCopiesReserve::~PictureCopiesReserve()
{
    t_pictureCopies = m_previous;
}

int PictureCopiesReserve::Current()
{
    return t_pictureCopies;
}

MemoryGate::MemoryGate(std::uint64_t budget)
    : m_budget(budget)
{
}

void MemoryGate::Acquire(std::uint64_t bytes)
{
    std::unique_lock lock(m_mutex);
    // Jobs go in the order they asked, so a large one is not overtaken for ever by small ones.
    const std::uint64_t ticket = m_nextTicket++;
    m_freed.wait(lock, [&] {
        return ticket == m_serving && (m_inFlight == 0 || bytes <= m_budget - std::min(m_used, m_budget));
    });
    ++m_serving;
    m_used += bytes;
    ++m_inFlight;
    lock.unlock();
    m_freed.notify_all(); // the next in line may fit too
}

void MemoryGate::Release(std::uint64_t bytes)
{
    {
        std::lock_guard lock(m_mutex);
        m_used -= std::min(bytes, m_used);
        --m_inFlight;
    }
    m_freed.notify_all();
}

int MemoryGate::InFlight() const
{
    std::lock_guard lock(m_mutex);
    return m_inFlight;
}

int MemoryGate::Waiting() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_nextTicket - m_serving);
}

} // namespace kw
