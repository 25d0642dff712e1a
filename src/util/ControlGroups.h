// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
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

// What the system says of the process's groups (/proc/self/cgroup) and of the mounts
// (/proc/self/mountinfo), read once for every tree that is looked at.
struct GroupListing
{
    std::string prefix;
    std::vector<std::string> groups; // the lines of proc/self/cgroup
    std::vector<std::string> mounts; // the lines of proc/self/mountinfo
};

// Both files, read now under `prefix`.
GroupListing ReadGroupListing(const std::string& prefix);

// The listing of the run: read under `prefix` at the first call and kept, so that the usable cores and the
// memory budget read the two files once between them; a call with another prefix reads that one's (tests).
std::shared_ptr<const GroupListing> RunGroupListing(const std::string& prefix);
// Makes the next RunGroupListing read the files again (tests that change them).
void ForgetRunGroupListing();

// The folders of the process's group in `tree` and of every group above it that the mount shows,
// the process's own first: empty when the process is in no group of that tree.
std::vector<std::string> GroupFolders(const GroupListing& listing, GroupTree tree);

// The prefix that paths are read under for a root folder: "" for "" and "/", else the root without a
// trailing slash.
std::string PrefixOfRoot(const std::string& root);

// The lines of a text file; none when it cannot be read.
std::vector<std::string> LinesOf(const std::string& path);

// The decimal number that a group file holds as its first word. Nothing for "max" (no limit), a
// negative number (v1's -1, no limit), anything else that is no number, or a file that cannot be read.
std::optional<std::uint64_t> NumberIn(const std::string& path);

} // namespace kw
