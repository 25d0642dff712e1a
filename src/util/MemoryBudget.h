// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

// How much memory the process may still take, and the check every picture load makes against it
// before allocating, so that a small file declaring a huge picture is refused with a message
// instead of growing the process until the system kills it. There is no fixed size limit: a
// picture that fits loads.

namespace kw {

// The memory this process may still take, in bytes: the system's MemAvailable, or less when the
// process's control group (v2 memory.max/memory.current, v1 memory.limit_in_bytes/
// memory.usage_in_bytes, on the group and every group above it) leaves less room. A group's inactive
// file cache (memory.stat) counts as room: the kernel reclaims it before it refuses memory. Unknown (nullopt)
// when not even MemAvailable can be read. Where the groups are and their limits are read once per run
// (per root); MemAvailable and the groups' usage at each call, since they change while a batch runs.
//
// The files are read under the root directory set by SetMemoryInfoRoot, else under the directory
// named by the environment variable KW_MEMORY_INFO_ROOT, else under "/": a directory holding
// proc/meminfo, proc/self/cgroup, proc/self/mountinfo and the group files fakes the numbers.
std::optional<std::uint64_t> AvailableMemory();

// The same, read under `root` ("" or "/" for the real system).
std::optional<std::uint64_t> AvailableMemoryUnder(const std::string& root);

// Points AvailableMemory at another root, whose groups are read again; "" goes back to the environment
// variable or "/". Returns the root set before, for a test to put back.
std::string SetMemoryInfoRoot(const std::string& root);

// The bytes of a 32-bit picture of width x height pixels.
std::uint64_t PixelBytes(std::int64_t width, std::int64_t height);

// "16.0 GiB", "512.0 MiB", "300 bytes".
std::string FormatBytes(std::uint64_t bytes);

// How PictureFits words its refusal: %1 the bytes needed, %2 x %3 the picture's size in pixels, %4 the
// bytes available (both amounts as FormatBytes gives them). The window takes the refusal apart by this
// pattern (CoreTexts::MatchPlaceholders) to word it in its own language.
inline constexpr const char* kPictureNeedsMemory =
    "The picture needs %1 (%2 x %3 pixels); only %4 of memory is available";

// Whether loading a width x height picture that needs `loadBytes` (its decoded pixels included) fits
// in the available memory, together with the copies of its 32-bit pixels that the caller keeps on
// top (PictureCopiesReserve). When it does not, false and the message that gives the sizes. An
// unknown amount of available memory lets every load go ahead.
bool PictureFits(std::int64_t width, std::int64_t height, std::uint64_t loadBytes, std::string* error);

// While alive, every PictureFits on this thread counts `copies` more 32-bit copies of the picture,
// such as the window's source, rotated source and result. Nests: the innermost one holds.
class PictureCopiesReserve
{
public:
    explicit PictureCopiesReserve(int copies);
    ~PictureCopiesReserve();
    PictureCopiesReserve(const PictureCopiesReserve&) = delete;
    PictureCopiesReserve& operator=(const PictureCopiesReserve&) = delete;

    // The copies counted on this thread now.
    static int Current();

private:
    int m_previous;
};

// Bounds what jobs running at once hold: a job waits while its bytes and those of the jobs in
// flight together exceed the budget, and while an earlier job waits. A job that finds nothing in flight always runs,
// however large, so that every job ends (its loader refuses it if it cannot fit).
class MemoryGate
{
public:
    explicit MemoryGate(std::uint64_t budget);

    void Acquire(std::uint64_t bytes);
    void Release(std::uint64_t bytes);

    // How many jobs hold the gate now, and how many wait for it.
    int InFlight() const;
    int Waiting() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_freed;
    std::uint64_t m_budget;
    std::uint64_t m_used = 0;
    int m_inFlight = 0;
    std::uint64_t m_nextTicket = 0, m_serving = 0;
};

} // namespace kw
