// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/MemoryBudget.h"

#include "support/ScopedSeams.h"
#include "support/TestPictures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace kw {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = 1024 * 1024;

// One file to write into the fake tree before the memory is read. The path has no leading slash:
// joined to the test folder with the / operator of std::filesystem, an absolute path would replace
// the folder and point at the real system.
struct GroupFile
{
    const char* path; // below the fake root
    const char* text;
};

// One fake machine and the room it should report. An empty file list stands for a system without
// /proc, where nullopt is expected: not knowing is kept apart from 0, which means that nothing is
// left.
struct RootCase
{
    const char* name;
    std::vector<GroupFile> files;
    std::optional<std::uint64_t> expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RootCase. A failing case is then shown by its name.
void PrintTo(const RootCase& c, std::ostream* os)
{
    *os << c.name;
}

// MemFree is far below MemAvailable here, so a reader that took the wrong line would answer 102400
// instead of 8388608000.
constexpr const char* kMeminfo = "MemTotal: 16000000 kB\nMemFree: 100 kB\nMemAvailable: 8192000 kB\n";
// The ull suffix keeps the product in 64 bits: 8192000 x 1024 is 8388608000, more than 32 bits
// hold.
constexpr std::uint64_t kMemAvailable = 8192000ull * 1024;

// The mounts of a machine with both trees, as the kernel lists them.
constexpr const char* kMountinfo = "25 1 0:23 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"
                                   "35 31 0:32 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n";

// TempDirTest is the fixture and brings m_dir; WithParamInterface adds only the parameter.
// Deriving from TestWithParam as well would give the class a second testing::Test base.
class FakeRoots : public test::TempDirTest, public testing::WithParamInterface<RootCase>
{
};

// Builds the case's tree, then asks for the memory twice: once with the root passed in, once
// through the setting that AvailableMemory() reads. Both have to agree with the expected value.
TEST_P(FakeRoots, GiveTheLeastRoomOfMemAvailableAndEveryGroupLimit)
{
    for (const GroupFile& file : GetParam().files) {
        const fs::path path = m_dir / file.path;
        fs::create_directories(path.parent_path());
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // anything reads it.
        std::ofstream(path) << file.text;
    }
    EXPECT_EQ(AvailableMemoryUnder(m_dir.string()), GetParam().expected);
    // The same numbers through the process-wide setting.
    const test::ScopedMemoryInfoRoot root(m_dir.string());
    EXPECT_EQ(AvailableMemory(), GetParam().expected);
}

// Each expected value is the smallest of MemAvailable and the room in the groups, which is limit -
// (usage - inactive file cache). For V2LimitBelowMemAvailable that is 1073741824 - 73741824 =
// 1000000000; with inactive cache, 524288000 - 36700160 = 487587840. Neither subtraction may wrap
// below zero: usage 2000 over limit 1000 leaves 0, and cache 5000 over usage 200 leaves the full
// 1000. The case names become parts of test names, so they must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    MemoryBudget, FakeRoots,
    testing::Values(RootCase{"NoProcFiles", {}, std::nullopt},
                    RootCase{"MemAvailableAlone", {{"proc/meminfo", kMeminfo}}, kMemAvailable},
                    RootCase{"V2LimitBelowMemAvailable",
                             {{"proc/meminfo", kMeminfo},
                              {"proc/self/cgroup", "0::/app.slice/run\n"},
                              {"proc/self/mountinfo", kMountinfo},
                              {"sys/fs/cgroup/app.slice/run/memory.max", "1073741824\n"},
                              {"sys/fs/cgroup/app.slice/run/memory.current", "73741824\n"}},
                             1000000000},
                    // The file cache counts in a group's usage, but its inactive pages are given back
                    // before anything is refused: they are room.
                    RootCase{"V2InactiveFileCacheIsRoom",
                             {{"proc/meminfo", kMeminfo},
                              {"proc/self/cgroup", "0::/app.slice/run\n"},
                              {"proc/self/mountinfo", kMountinfo},
                              {"sys/fs/cgroup/app.slice/run/memory.max", "524288000\n"},
                              {"sys/fs/cgroup/app.slice/run/memory.current", "507510784\n"},
                              {"sys/fs/cgroup/app.slice/run/memory.stat",
                               "anon 20971520\nfile 486539264\nactive_file 15728640\ninactive_file 470810624\n"}},
                             524288000 - (507510784 - 470810624)},
                    RootCase{"V1InactiveFileCacheIsRoom",
                             {{"proc/meminfo", kMeminfo},
                              {"proc/self/cgroup", "4:memory:/jobs/42\n"},
                              {"proc/self/mountinfo", kMountinfo},
                              {"sys/fs/cgroup/memory/jobs/42/memory.limit_in_bytes", "524288000\n"},
                              {"sys/fs/cgroup/memory/jobs/42/memory.usage_in_bytes", "507510784\n"},
                              {"sys/fs/cgroup/memory/jobs/42/memory.stat",
                               "cache 486539264\ninactive_file 1000\ntotal_cache 486539264\n"
                               "total_inactive_file 470810624\n"}},
                             524288000 - (507510784 - 470810624)},
                    RootCase{"InactiveFileCacheBeyondTheUsageLeavesTheLimit",
                             {{"proc/meminfo", kMeminfo},
                              {"proc/self/cgroup", "0::/\n"},
                              {"proc/self/mountinfo", kMountinfo},
                              {"sys/fs/cgroup/memory.max", "1000\n"},
                              {"sys/fs/cgroup/memory.current", "200\n"},
                              {"sys/fs/cgroup/memory.stat", "inactive_file 5000\n"}},
                             1000},
                    RootCase{"V2NoLimitIsMax",
                             {{"proc/meminfo", kMeminfo},
                              {"proc/self/cgroup", "0::/app.slice/run\n"},
                              {"proc/self/mountinfo", kMountinfo},
                              {"sys/fs/cgroup/app.slice/run/memory.max", "max\n"},
                              {"sys/fs/cgroup/app.slice/run/memory.current", "73741824\n"}},
                             kMemAvailable},
                    RootCase{"V2LimitOnAParentGroup",
                             {{"proc/meminfo", kMeminfo},
                              {"proc/self/cgroup", "0::/app.slice/run\n"},
                              {"proc/self/mountinfo", kMountinfo},
                              {"sys/fs/cgroup/app.slice/run/memory.max", "max\n"},
                              {"sys/fs/cgroup/app.slice/run/memory.current", "100\n"},
                              {"sys/fs/cgroup/app.slice/memory.max", "536870912\n"},
                              {"sys/fs/cgroup/app.slice/memory.current", "268435456\n"}},
                             268435456},
                    RootCase{"V2UsageOverTheLimitLeavesNothing",
                             {{"proc/meminfo", kMeminfo},
                              {"proc/self/cgroup", "0::/\n"},
                              {"proc/self/mountinfo", kMountinfo},
                              {"sys/fs/cgroup/memory.max", "1000\n"},
                              {"sys/fs/cgroup/memory.current", "2000\n"}},
                             0},
                    RootCase{"V1MemoryController",
                             {{"proc/meminfo", kMeminfo},
                              {"proc/self/cgroup", "5:cpu,cpuacct:/\n4:memory:/jobs/42\n0::/\n"},
                              {"proc/self/mountinfo", kMountinfo},
                              {"sys/fs/cgroup/memory/jobs/42/memory.limit_in_bytes", "2147483648\n"},
                              {"sys/fs/cgroup/memory/jobs/42/memory.usage_in_bytes", "1073741824\n"}},
                             1073741824},
                    RootCase{"V1UnlimitedIsAHugeNumber",
                             {{"proc/meminfo", kMeminfo},
                              {"proc/self/cgroup", "4:memory:/jobs/42\n"},
                              {"proc/self/mountinfo", kMountinfo},
                              {"sys/fs/cgroup/memory/jobs/42/memory.limit_in_bytes", "9223372036854771712\n"},
                              {"sys/fs/cgroup/memory/jobs/42/memory.usage_in_bytes", "15912960\n"}},
                             kMemAvailable},
                    RootCase{
                        "ContainerMountShowsItsOwnGroup",
                        {{"proc/meminfo", kMeminfo},
                         {"proc/self/cgroup", "0::/docker/abc\n"},
                         {"proc/self/mountinfo", "40 30 0:40 /docker/abc /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"},
                         {"sys/fs/cgroup/memory.max", "314572800\n"},
                         {"sys/fs/cgroup/memory.current", "104857600\n"}},
                        209715200},
                    RootCase{"NoMountinfoFallsBackToTheUsualPlace",
                             {{"proc/meminfo", kMeminfo},
                              {"proc/self/cgroup", "0::/user\n"},
                              {"sys/fs/cgroup/user/memory.max", "104857600\n"},
                              {"sys/fs/cgroup/user/memory.current", "0\n"}},
                             104857600}),
    [](const testing::TestParamInfo<RootCase>& p) { return p.param.name; });

using MemoryLayout = test::TempDirTest;

// A run reads where its groups are and their limits once; what they use, and MemAvailable, at every
// check, since those change while a batch runs. Another root is read again.
TEST_F(MemoryLayout, ReadTheLimitsOnceAndTheUsageEveryTime)
{
    // Opening the stream truncates the file, so a second call for the same path replaces the text,
    // as a changing kernel file would.
    const auto write = [&](const char* path, const std::string& text) {
        fs::create_directories((m_dir / path).parent_path());
        std::ofstream(m_dir / path) << text;
    };
    write("proc/meminfo", kMeminfo);
    write("proc/self/cgroup", "0::/run\n");
    write("proc/self/mountinfo", kMountinfo);
    write("sys/fs/cgroup/run/memory.max", "1000000\n");
    write("sys/fs/cgroup/run/memory.current", "1000\n");
    const test::ScopedMemoryInfoRoot root(m_dir.string());
    // 1000000 - 1000, far below MemAvailable. This first check is also the one that reads the
    // limit for the checks after it.
    EXPECT_EQ(AvailableMemory(), 999000u);
    write("sys/fs/cgroup/run/memory.current", "5000\n");
    write("sys/fs/cgroup/run/memory.max", "2000000\n");
    // Usage and limit have both changed on disk, but only the usage counts: 1000000 - 5000 =
    // 995000. Reading the limit again would give 1995000.
    EXPECT_EQ(AvailableMemory(), 995000u);
    write("proc/meminfo", "MemAvailable: 100 kB\n");
    // MemAvailable is now 100 x 1024 = 102400, less than the group's 995000, so it decides the
    // answer.
    EXPECT_EQ(AvailableMemory(), 102400u);
    // Set again, the root's limits are read again.
    write("proc/meminfo", kMeminfo);
    // The path is the same as before, so it is the act of setting the root, not a different path,
    // that drops the remembered limits. The usage file still says 5000, hence 2000000 - 5000
    // below.
    const test::ScopedMemoryInfoRoot again(m_dir.string());
    EXPECT_EQ(AvailableMemory(), 1995000u);
}

// No fake root is set here, so this reads the machine the tests run on. The ASSERT ends the test
// before an empty optional could be dereferenced.
TEST(MemoryBudget, TheRealSystemHasSomeMemory)
{
    const std::optional<std::uint64_t> available = AvailableMemory();
    ASSERT_TRUE(available.has_value());
    EXPECT_GT(*available, 0u);
}

// Sizes go by powers of 1024 with one decimal, and plain bytes have none: 1536 / 1024 = 1.5. A
// pixel takes 4 bytes, so 65500 x 65500 needs 17161000000 bytes, about 15.98 GiB, which rounds to
// 16.0. That product does not fit in 32 bits, so it also checks that PixelBytes calculates in a
// wider type.
TEST(MemoryBudget, SizesReadInTheLargestUnit)
{
    EXPECT_EQ(FormatBytes(300), "300 bytes");
    EXPECT_EQ(FormatBytes(1536), "1.5 KiB");
    EXPECT_EQ(FormatBytes(512 * kMiB), "512.0 MiB");
    EXPECT_EQ(FormatBytes(PixelBytes(65500, 65500)), "16.0 GiB");
    EXPECT_EQ(PixelBytes(0, 10), 0u);
}

using PictureChecks = test::TempDirTest;

// With 100 MiB available, a picture is judged by its own bytes plus those of the copies reserved
// on the calling thread. The message tells the total, so 3000 x 3000 with three more copies reads
// 137.3 MiB, the same as a single 6000 x 6000.
TEST_F(PictureChecks, RefuseWhatDoesNotFitWithTheSizes)
{
    fs::create_directories(m_dir / "proc");
    std::ofstream(m_dir / "proc" / "meminfo") << "MemAvailable: " << 100 * 1024 << " kB\n"; // 100 MiB
    const test::ScopedMemoryInfoRoot root(m_dir.string());
    std::string error;
    EXPECT_TRUE(PictureFits(4000, 4000, PixelBytes(4000, 4000), &error)); // 61 MiB
    EXPECT_FALSE(PictureFits(6000, 6000, PixelBytes(6000, 6000), &error));
    EXPECT_EQ(error, "The picture needs 137.3 MiB (6000 x 6000 pixels); only 100.0 MiB of memory is available");
    {
        // Three more copies of a 3000 x 3000 picture: 4 x 34.3 MiB.
        const PictureCopiesReserve reserve(3);
        // The reserve lasts as long as its object: the count is 3 inside this block and back to 0
        // after it.
        EXPECT_EQ(PictureCopiesReserve::Current(), 3);
        EXPECT_FALSE(PictureFits(3000, 3000, PixelBytes(3000, 3000), &error));
        EXPECT_NE(error.find("needs 137.3 MiB (3000 x 3000 pixels)"), std::string::npos) << error;
        // Another thread counts no copies.
        bool elsewhere = false;
        // On its own the picture needs 34.3 MiB and fits. The join comes before the result is
        // read, so a plain bool is enough.
        std::thread([&] { elsewhere = PictureFits(3000, 3000, PixelBytes(3000, 3000), nullptr); }).join();
        EXPECT_TRUE(elsewhere);
    }
    EXPECT_EQ(PictureCopiesReserve::Current(), 0);
    EXPECT_TRUE(PictureFits(3000, 3000, PixelBytes(3000, 3000), &error));
}

// Returns once at least count jobs are queued in the gate, which makes the order of the threads
// certain without sleeping. There is no time limit: if the jobs never queue, the test hangs here.
void WaitUntilWaiting(const MemoryGate& gate, int count)
{
    while (gate.Waiting() < count)
        std::this_thread::yield();
}

// The gate has room for 100 and 60 is taken. InFlight() counts running jobs and Waiting() queued
// ones, not their sizes; each job releases the amount it acquired.
TEST(MemoryGate, HoldsBackJobsThatDoNotFitBesideTheRunningOnesInOrder)
{
    MemoryGate gate(100);
    gate.Acquire(60);
    // Atomic because both threads add to it while the test reads it.
    std::atomic<int> started{0};
    std::thread large([&] {
        gate.Acquire(60); // 120 > 100: waits for the first
        ++started;
        gate.Release(60);
    });
    // The large job must be queued before the small one starts. Otherwise the small one could
    // arrive first and run at once, as 60 + 10 fits in 100.
    WaitUntilWaiting(gate, 1);
    // A job that would fit waits behind the earlier one, so large jobs are not overtaken for ever.
    std::thread small([&] {
        gate.Acquire(10);
        ++started;
        gate.Release(10);
    });
    WaitUntilWaiting(gate, 2);
    EXPECT_EQ(started.load(), 0);
    EXPECT_EQ(gate.InFlight(), 1);
    // Now both can run, even side by side (60 + 10 = 70). The final counts are therefore checked
    // only after both joins.
    gate.Release(60);
    large.join();
    small.join();
    EXPECT_EQ(started.load(), 2);
    EXPECT_EQ(gate.InFlight(), 0);
    EXPECT_EQ(gate.Waiting(), 0);
}

// A job of 1000 would never fit in 100, so with nothing else running it is let in rather than left
// waiting for ever. Two jobs of 50 then fill the limit exactly, which still counts as fitting. All
// of this runs on one thread, so an Acquire that blocked would hang the test.
TEST(MemoryGate, AJobAloneAlwaysRuns)
{
    MemoryGate gate(100);
    gate.Acquire(1000);
    EXPECT_EQ(gate.InFlight(), 1);
    gate.Release(1000);
    gate.Acquire(50);
    gate.Acquire(50);
    EXPECT_EQ(gate.InFlight(), 2);
    gate.Release(50);
    gate.Release(50);
}

} // namespace
} // namespace kw
