// SPDX-License-Identifier: GPL-3.0-or-later
#include "ControlGroups.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace kw {

namespace {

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

// The v1 controller's name, or nullptr for the unified tree.
const char* ControllerOf(GroupTree tree)
{
    switch (tree) {
    case GroupTree::V1Memory:
        return "memory";
    case GroupTree::V1Cpu:
        return "cpu";
    case GroupTree::Unified:
        break;
    }
    return nullptr;
}

struct Hierarchy
{
    std::string mountRoot;  // the part of the group tree the mount shows
    std::string mountPoint; // where it is mounted
};

// Where the tree is mounted, from mountinfo; the usual place when mountinfo does not say.
Hierarchy FindMount(const GroupListing& listing, const char* controller)
{
    for (const std::string& line : listing.mounts) {
        const std::size_t dash = line.find(" - ");
        if (dash == std::string::npos)
            continue;
        std::istringstream head(line.substr(0, dash)), tail(line.substr(dash + 3));
        std::string id, parent, device, root, point, type, source, options;
        if (!(head >> id >> parent >> device >> root >> point) || !(tail >> type >> source >> options))
            continue;
        if (controller ? (type == "cgroup" && HasItem(options, controller)) : type == "cgroup2")
            return Hierarchy{Unescape(root), Unescape(point)};
    }
    return Hierarchy{"/", controller ? std::string("/sys/fs/cgroup/") + controller : "/sys/fs/cgroup"};
}

// The process's group path in the unified tree or a v1 controller's tree, from /proc/self/cgroup.
std::optional<std::string> GroupPath(const GroupListing& listing, const char* controller)
{
    for (const std::string& line : listing.groups) {
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        if (controller ? HasItem(controllers, controller) : (line.substr(0, first) == "0" && controllers.empty()))
            return line.substr(second + 1);
    }
    return std::nullopt;
}

} // namespace

GroupListing ReadGroupListing(const std::string& prefix)
{
    return GroupListing{prefix, LinesOf(prefix + "/proc/self/cgroup"), LinesOf(prefix + "/proc/self/mountinfo")};
}

namespace {

std::mutex g_runMutex;
std::shared_ptr<const GroupListing> g_run;

} // namespace

std::shared_ptr<const GroupListing> RunGroupListing(const std::string& prefix)
{
    const std::lock_guard lock(g_runMutex);
    if (!g_run || g_run->prefix != prefix)
        g_run = std::make_shared<const GroupListing>(ReadGroupListing(prefix));
    return g_run;
}

void ForgetRunGroupListing()
{
    const std::lock_guard lock(g_runMutex);
    g_run.reset();
}

std::vector<std::string> GroupFolders(const GroupListing& listing, GroupTree tree)
{
    const char* controller = ControllerOf(tree);
    const std::optional<std::string> group = GroupPath(listing, controller);
    if (!group)
        return {};
    const Hierarchy mount = FindMount(listing, controller);
    // The mount may show only part of the tree (a container's own group): the path is taken below
    // the mount's root, or the mount point itself stands for the group when the path lies elsewhere.
    std::string relative = *group;
    if (mount.mountRoot != "/") {
        if (relative.rfind(mount.mountRoot, 0) == 0)
            relative = relative.substr(mount.mountRoot.size());
        else
            relative.clear();
    }
    std::vector<std::string> folders;
    const std::string base = listing.prefix + mount.mountPoint;
    while (true) {
        while (!relative.empty() && relative.back() == '/')
            relative.pop_back();
        folders.push_back(base + relative);
        if (relative.empty())
            break;
        relative.erase(relative.rfind('/'));
    }
    return folders;
}

std::string PrefixOfRoot(const std::string& root)
{
    if (root.empty() || root == "/")
        return {};
    return root.back() == '/' ? root.substr(0, root.size() - 1) : root;
}

std::vector<std::string> LinesOf(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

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

} // namespace kw
