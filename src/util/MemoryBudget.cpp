// SPDX-License-Identifier: GPL-3.0-or-later
#include "MemoryBudget.h"

#include "CoreTexts.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <utility>
#include <vector>

namespace kw {

namespace {

std::mutex g_rootMutex;
std::string g_root;

thread_local int t_pictureCopies = 0;

std::string RootPrefix(const std::string& root)
{
    if (root.empty() || root == "/")
        return {};
    return root.back() == '/' ? root.substr(0, root.size() - 1) : root;
}

std::vector<std::string> Lines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A file holding one decimal number, as the group files do. "max" (no v2 limit) and anything else
// unreadable give nullopt.
std::optional<std::uint64_t> NumberIn(const std::string& path)
{
    std::ifstream in(path);
    std::string word;
    if (!(in >> word) || word.empty() || word.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    errno = 0;
    const unsigned long long value = std::strtoull(word.c_str(), nullptr, 10);
    if (errno == ERANGE)
        return std::nullopt;
    return static_cast<std::uint64_t>(value);
}

// The group's inactive file pages, from its memory.stat: page cache that the kernel gives back
// before it refuses the group anything, so it is room although the group's usage counts it. The v1
// tree lists the group's own figure and, as total_inactive_file, its subtree's; v2 has one figure.
std::uint64_t InactiveFileBytes(const std::string& statFile, bool v1)
{
    const std::string key = v1 ? "total_inactive_file " : "inactive_file ";
    for (const std::string& line : Lines(statFile)) {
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
    for (const std::string& line : Lines(prefix + "/proc/meminfo")) {
        if (line.rfind("MemAvailable:", 0) != 0)
            continue;
        std::istringstream fields(line.substr(13));
        std::uint64_t kib = 0;
        if (fields >> kib)
            return kib * 1024;
    }
    return std::nullopt;
}

// mountinfo writes blanks and the like in paths as backslash and three octal digits.
std::string Unescape(const std::string& field)
{
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string digits = field.substr(i + 1, 3);
            if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string::npos) {
                out += static_cast<char>(std::strtol(digits.c_str(), nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

bool HasItem(const std::string& list, const std::string& item)
{
    std::istringstream items(list);
    for (std::string word; std::getline(items, word, ',');)
        if (word == item)
            return true;
    return false;
}

struct Hierarchy
{
    std::string mountRoot;  // the part of the group tree the mount shows
    std::string mountPoint; // where it is mounted
};

// The mount of the v2 tree (v1 = false) or of the v1 memory controller.
std::optional<Hierarchy> FindMount(const std::string& prefix, bool v1)
{
    for (const std::string& line : Lines(prefix + "/proc/self/mountinfo")) {
        const std::size_t dash = line.find(" - ");
        if (dash == std::string::npos)
            continue;
        std::istringstream head(line.substr(0, dash)), tail(line.substr(dash + 3));
        std::string id, parent, device, root, point, type, source, options;
        if (!(head >> id >> parent >> device >> root >> point) || !(tail >> type >> source >> options))
            continue;
        if (v1 ? (type == "cgroup" && HasItem(options, "memory")) : type == "cgroup2")
            return Hierarchy{Unescape(root), Unescape(point)};
    }
    return std::nullopt;
}

// The process's group path in the v2 tree or the v1 memory tree, from /proc/self/cgroup.
std::optional<std::string> GroupPath(const std::string& prefix, bool v1)
{
    for (const std::string& line : Lines(prefix + "/proc/self/cgroup")) {
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        if (v1 ? HasItem(controllers, "memory") : (line.substr(0, first) == "0" && controllers.empty()))
            return line.substr(second + 1);
    }
    return std::nullopt;
}

// What the limit of the one group in `dir` leaves: its limit less its usage, the inactive file cache
// not counted as used. Nothing when the group sets no limit.
std::optional<std::uint64_t> RoomIn(const std::string& dir, bool v1)
{
    const auto limit = NumberIn(dir + (v1 ? "/memory.limit_in_bytes" : "/memory.max"));
    const auto usage = NumberIn(dir + (v1 ? "/memory.usage_in_bytes" : "/memory.current"));
    if (!limit || !usage)
        return std::nullopt;
    const std::uint64_t inactive = InactiveFileBytes(dir + "/memory.stat", v1);
    const std::uint64_t used = *usage > inactive ? *usage - inactive : 0;
    return *limit > used ? *limit - used : 0;
}

// What the limits of the process's group and of every group above it leave, the least of them.
std::optional<std::uint64_t> GroupRoom(const std::string& prefix, bool v1)
{
    const std::optional<std::string> group = GroupPath(prefix, v1);
    if (!group)
        return std::nullopt;
    const Hierarchy mount =
        FindMount(prefix, v1).value_or(Hierarchy{"/", v1 ? "/sys/fs/cgroup/memory" : "/sys/fs/cgroup"});
    // The mount may show only part of the tree (a container's own group): the path is taken below
    // the mount's root, or the mount point itself stands for the group when the path lies elsewhere.
    std::string relative = *group;
    if (mount.mountRoot != "/") {
        if (relative.rfind(mount.mountRoot, 0) == 0)
            relative = relative.substr(mount.mountRoot.size());
        else
            relative.clear();
    }
    std::optional<std::uint64_t> room;
    const std::string base = prefix + mount.mountPoint;
    while (true) {
        while (!relative.empty() && relative.back() == '/')
            relative.pop_back();
        const std::string dir = base + relative;
        if (const std::optional<std::uint64_t> left = RoomIn(dir, v1))
            room = room ? std::min(*room, *left) : *left;
        if (relative.empty())
            break;
        relative.erase(relative.rfind('/'));
    }
    return room;
}

std::optional<std::uint64_t> Least(std::optional<std::uint64_t> a, std::optional<std::uint64_t> b)
{
    if (a && b)
        return std::min(*a, *b);
    return a ? a : b;
}

} // namespace

std::optional<std::uint64_t> AvailableMemoryUnder(const std::string& root)
{
    const std::string prefix = RootPrefix(root);
    std::optional<std::uint64_t> room = MemAvailable(prefix);
    if (!room)
        return std::nullopt;
    room = Least(room, GroupRoom(prefix, false));
    return Least(room, GroupRoom(prefix, true));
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
    return AvailableMemoryUnder(root);
}

std::string SetMemoryInfoRoot(const std::string& root)
{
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
