// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Where the control groups of this process are, as the system shows them in /proc/self/cgroup and
// /proc/self/mountinfo: the folders whose limits bound what the process may take (memory, processor
// time). The memory budget and the count of usable cores read their limits there.
//
// Every path is read under a prefix: "" for the real system, or a folder that holds proc/self/cgroup,
// proc/self/mountinfo and the group files of a faked system (tests).

namespace kw {

// The tree a limit lives in: the unified (v2) tree, or the v1 tree of one controller.
enum class GroupTree
{
    Unified,
    V1Memory,
    V1Cpu,
};

// The folders of the process's group in `tree` and of every group above it that the mount shows,
// the process's own first: empty when the process is in no group of that tree.
std::vector<std::string> GroupFolders(const std::string& prefix, GroupTree tree);

// The prefix that paths are read under for a root folder: "" for "" and "/", else the root without a
// trailing slash.
std::string PrefixOfRoot(const std::string& root);

// The lines of a text file; none when it cannot be read.
std::vector<std::string> LinesOf(const std::string& path);

// The decimal number that a group file holds as its first word. Nothing for "max" (no limit), a
// negative number (v1's -1, no limit), anything else that is no number, or a file that cannot be read.
std::optional<std::uint64_t> NumberIn(const std::string& path);

} // namespace kw
