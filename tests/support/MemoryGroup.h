// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kw::test {

// Whether this build runs under the address sanitizer, whose shadow memory and quarantine a memory group counts
// too: what such a test measures is then not the program's.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

// A memory control group of the test's own, made below the group the test runs in (the memory controller of
// cgroup v1, or cgroup v2), with a limit on the memory of what runs in it; removed when it goes. A program run
// with RunOptions::memoryGroup set to ProcsFile() starts inside it: what it takes beyond the limit gets it
// killed, as on a machine (or a container) that has no more.
class MemoryGroup
{
public:
    // Null, with the reason in `why`, where no such group can be made (no memory controller, no right to
    // make a group below the test's own) or would not measure the program (a sanitizer build).
    static std::unique_ptr<MemoryGroup> Make(std::uint64_t limitBytes, std::string* why);
    ~MemoryGroup();
    MemoryGroup(const MemoryGroup&) = delete;
    MemoryGroup& operator=(const MemoryGroup&) = delete;

    // The file a process writes its id into to join the group.
    std::string ProcsFile() const { return m_folder + "/cgroup.procs"; }
    // The most memory the group's processes have held at once, in bytes (0 when the system does not say).
    std::uint64_t Peak() const;

private:
    MemoryGroup(std::string folder, bool v1);

    std::string m_folder;
    bool m_v1;
};

} // namespace kw::test
