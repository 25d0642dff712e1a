// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/MemoryGroup.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace kw::test {

namespace {

// The test's own group in the v1 memory hierarchy or in the v2 tree, from /proc/self/cgroup and where the
// hierarchy is mounted.
bool OwnGroup(std::string& folder, bool& v1)
{
    // The kernel writes one hierarchy per line as id:controllers:path. "5:cpu,memory:/user" splits
    // at its first two colons into the controllers "cpu,memory" and the path "/user".
    std::ifstream groups("/proc/self/cgroup");
    for (std::string line; std::getline(groups, line);) {
        const std::size_t first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (controllers == "memory" || controllers.find("memory,") != std::string::npos ||
            controllers.find(",memory") != std::string::npos) {
            folder = "/sys/fs/cgroup/memory" + path;
            v1 = true;
            // A v1 memory line settles the answer, even when it is no: the v2 tree is not tried
            // after it.
            return ::access((folder + "/memory.limit_in_bytes").c_str(), F_OK) == 0;
        }
    }
    // A second pass, so that a v1 memory line wins over the v2 line whichever of them comes first
    // in the file.
    std::ifstream again("/proc/self/cgroup");
    for (std::string line; std::getline(again, line);) {
        if (line.rfind("0::", 0) == 0) {
            folder = "/sys/fs/cgroup" + line.substr(3);
            v1 = false;
            // The root group of the v2 tree has no memory.max, so the tree's own
            // cgroup.controllers is enough here; whether a group can be made and limited shows in
            // Make.
            return ::access((folder + "/memory.max").c_str(), F_OK) == 0 ||
                   ::access("/sys/fs/cgroup/cgroup.controllers", F_OK) == 0;
        }
    }
    return false;
}

// The flush comes before the stream is tested: the kernel refuses a value at the write itself,
// which would otherwise happen in the destructor, with nobody to see it fail.
bool WriteNumber(const std::string& file, std::uint64_t value)
{
    std::ofstream out(file);
    out << value;
    out.flush();
    return static_cast<bool>(out);
}

} // namespace

std::unique_ptr<MemoryGroup> MemoryGroup::Make(std::uint64_t limitBytes, std::string* why)
{
    if (kSanitized) {
        *why = "the sanitizers' own memory (shadow, quarantine) is not what the program takes";
        return nullptr;
    }
    std::string own;
    bool v1 = false;
    if (!OwnGroup(own, v1)) {
        *why = "this machine has no memory control group that the test runs in";
        return nullptr;
    }
    // The process id keeps parallel test programs apart, the counter the groups within one
    // program: "kw-test-1234-0", then "kw-test-1234-1".
    static std::atomic<int> counter{0};
    const std::string folder = own + "/kw-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    if (::mkdir(folder.c_str(), 0755) != 0) {
        *why = "no group can be made below " + own + ": " + std::strerror(errno);
        return nullptr;
    }
    // Owned from here on, so the return for a failed limit also removes the folder. The
    // constructor is private, which rules out std::make_unique.
    std::unique_ptr<MemoryGroup> group(new MemoryGroup(folder, v1));
    // For v2 a refused swap limit is tolerated; the memory limit alone decides.
    const bool limited =
        v1 ? WriteNumber(folder + "/memory.limit_in_bytes", limitBytes)
           : WriteNumber(folder + "/memory.max", limitBytes) && (WriteNumber(folder + "/memory.swap.max", 0) || true);
    if (!limited) {
        *why = "the limit of the group " + folder + " cannot be set";
        return nullptr;
    }
    // Written after the plain limit, because v1 refuses a memory-plus-swap limit below the memory
    // limit.
    if (v1 && ::access((folder + "/memory.memsw.limit_in_bytes").c_str(), F_OK) == 0)
        WriteNumber(folder + "/memory.memsw.limit_in_bytes", limitBytes); // no swap to escape into
    return group;
}

MemoryGroup::MemoryGroup(std::string folder, bool v1)
    : m_folder(std::move(folder))
    , m_v1(v1)
{
}

// Up to 100 tries 10 ms apart, about a second in all. An error other than EBUSY ends the loop at
// once.
MemoryGroup::~MemoryGroup()
{
    // The processes that ran in it have ended by now; an empty group can be removed.
    for (int i = 0; i < 100 && ::rmdir(m_folder.c_str()) != 0 && errno == EBUSY; ++i)
        ::usleep(10000);
}

// A file that cannot be opened or read as a number leaves the value at 0.
std::uint64_t MemoryGroup::Peak() const
{
    std::ifstream in(m_folder + (m_v1 ? "/memory.max_usage_in_bytes" : "/memory.peak"));
    std::uint64_t value = 0;
    in >> value;
    return value;
}

} // namespace kw::test
