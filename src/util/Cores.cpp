// SPDX-License-Identifier: GPL-3.0-or-later
#include "Cores.h"

#include "ControlGroups.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <sched.h>

namespace kw {

namespace {

// The cores one group's quota allows, as a fraction: quota microseconds of processor time in every
// period. Nothing when the group sets no quota.
std::optional<double> QuotaIn(const std::string& folder, GroupTree tree)
{
    if (tree == GroupTree::Unified) {
        // "max 100000" (no quota) or "200000 100000".
        const std::vector<std::string> lines = LinesOf(folder + "/cpu.max");
        if (lines.empty())
            return std::nullopt;
        std::istringstream fields(lines.front());
        std::string quota;
        double period = 0;
        // The word "max" reads fine as a quota and is turned away by the digit test; the period
        // test keeps the division below from dividing by zero.
        if (!(fields >> quota >> period) || period <= 0 || quota.empty() ||
            quota.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        return std::strtod(quota.c_str(), nullptr) / period;
    }
    // v1: cpu.cfs_quota_us is -1 when the group sets none.
    const std::optional<std::uint64_t> quota = NumberIn(folder + "/cpu.cfs_quota_us");
    const std::optional<std::uint64_t> period = NumberIn(folder + "/cpu.cfs_period_us");
    if (!quota || !period || *period == 0)
        return std::nullopt;
    // Left as a fraction so that quotas compare exactly; 150000 over 100000 is 1.5 here and is
    // rounded down only in UsableCoresIn.
    return static_cast<double>(*quota) / static_cast<double>(*period);
}

// The least quota of the process's groups in both trees.
std::optional<double> LeastQuota(const GroupListing& listing)
{
    // Empty means that no group sets a quota, which must stay distinct from a very small one.
    std::optional<double> least;
    // A group is also bound by the quotas of the groups above it, hence the minimum over every
    // folder, not just the process's own.
    for (const GroupTree tree : {GroupTree::Unified, GroupTree::V1Cpu})
        for (const std::string& folder : GroupFolders(listing, tree))
            if (const std::optional<double> quota = QuotaIn(folder, tree))
                least = least ? std::min(*least, *quota) : *quota;
    return least;
}

} // namespace

int AffinityCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    // hardware_concurrency may answer 0 when the count is unknown.
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

namespace {

int UsableCoresIn(const GroupListing& listing, int affinityCores)
{
    // Being at least 1 also keeps the upper bound of the clamp below from falling under its lower
    // one, which std::clamp does not allow.
    int cores = std::max(1, affinityCores);
    // With 8 cores, a quota of 2.5 gives 2, 0.5 gives 1 and 12 gives 8.
    if (const std::optional<double> quota = LeastQuota(listing))
        cores = static_cast<int>(std::clamp(*quota, 1.0, static_cast<double>(cores)));
    return cores;
}

} // namespace

int UsableCoresUnder(const std::string& root, int affinityCores)
{
    return UsableCoresIn(ReadGroupListing(PrefixOfRoot(root)), affinityCores);
}

int UsableCores()
{
    // Initialised once, even when several threads call at the same time; later changes to the
    // mask, quota or environment variable go unnoticed.
    static const int cores = [] {
        const char* fake = std::getenv("KW_MEMORY_INFO_ROOT");
        return UsableCoresIn(*RunGroupListing(PrefixOfRoot(fake ? fake : "")), AffinityCores());
    }();
    return cores;
}

int CoresPerPicture(int picturesAtOnce)
{
    // A count of zero or less is treated as one picture. With 8 cores, 3 pictures get 2 each and
    // 16 get 1 each.
    return std::max(1, UsableCores() / std::max(1, picturesAtOnce));
}

} // namespace kw
