// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/Cores.h"
#include "util/Parallel.h"

#include "support/TestPictures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <sched.h>

namespace kw {
namespace {

namespace fs = std::filesystem;

// Checks how many processors the program lets itself use, against made-up control group trees and
// against the running process. Each table row lists small text files, which the parameterised test
// writes below a fresh temporary folder; that folder then stands in for the root directory,
// together with an invented processor count, so these rows do not depend on the machine. The other
// tests read the real affinity mask. They change a mask or a worker limit only inside short-lived
// threads, joined before the test goes on.
struct QuotaFile
{
    // Written without a leading slash: joining an absolute path to the test's folder would drop
    // the folder and name the machine's real file.
    const char* path; // below the fake root
    const char* text;
};

struct QuotaCase
{
    // Also the suffix of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    std::vector<QuotaFile> files;
    int affinity; // the processors of the affinity mask
    int expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// QuotaCase. Without it a failure would show the case as raw bytes.
void PrintTo(const QuotaCase& c, std::ostream* os)
{
    *os << c.name;
}

// The mounts of a machine with both trees, the v1 processor controller beside the memory one.
constexpr const char* kMountinfo = "25 1 0:23 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n"
                                   "33 31 0:30 / /sys/fs/cgroup/cpu,cpuacct rw - cgroup cgroup rw,cpu,cpuacct\n"
                                   "35 31 0:32 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n";
// The single v2 tree is mounted at /sys/fs/cgroup itself, so the group /app.slice/run has its
// files in sys/fs/cgroup/app.slice/run below the fake root.
constexpr const char* kUnifiedOnly = "25 1 0:23 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n";

// TempDirTest is already a testing::Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class CoreQuotas : public test::TempDirTest, public testing::WithParamInterface<QuotaCase>
{
};

TEST_P(CoreQuotas, AreTheAffinityMaskBoundedByTheLeastQuotaRoundedDown)
{
    for (const QuotaFile& file : GetParam().files) {
        const fs::path path = m_dir / file.path;
        // An ofstream creates a file but not its folders, so they have to exist first. Files of
        // one case may share a folder, and creating it again does no harm.
        fs::create_directories(path.parent_path());
        // The stream is a temporary, closed at the end of this statement, so the text is in the
        // file before UsableCoresUnder reads it.
        std::ofstream(path) << file.text;
    }
    EXPECT_EQ(UsableCoresUnder(m_dir.string(), GetParam().affinity), GetParam().expected);
}

// The expected value is quota divided by period, rounded down, at least 1 and at most the mask:
// 250000 / 100000 gives 2, 50000 / 100000 gives 1, and 800000 / 100000 under a mask of 2 stays 2.
// A parent's quota counts too: the group's own "max" with 400000 / 100000 above it gives 4. In the
// container case the mount's root is the group itself, so its cpu.max lies directly at the mount
// point.
INSTANTIATE_TEST_SUITE_P(
    Cores, CoreQuotas,
    testing::Values(QuotaCase{"NoGroupFilesLeaveTheMask", {}, 15, 15}, QuotaCase{"AnEmptyMaskStillGivesOne", {}, 0, 1},
                    QuotaCase{"V2NoQuota",
                              {{"proc/self/cgroup", "0::/app.slice/run\n"},
                               {"proc/self/mountinfo", kUnifiedOnly},
                               {"sys/fs/cgroup/app.slice/run/cpu.max", "max 100000\n"}},
                              15,
                              15},
                    QuotaCase{"V2QuotaOfTwoAndAHalfCoresGivesTwo",
                              {{"proc/self/cgroup", "0::/app.slice/run\n"},
                               {"proc/self/mountinfo", kUnifiedOnly},
                               {"sys/fs/cgroup/app.slice/run/cpu.max", "250000 100000\n"}},
                              15,
                              2},
                    QuotaCase{"V2QuotaBelowOneCoreGivesOne",
                              {{"proc/self/cgroup", "0::/app.slice/run\n"},
                               {"proc/self/mountinfo", kUnifiedOnly},
                               {"sys/fs/cgroup/app.slice/run/cpu.max", "50000 100000\n"}},
                              15,
                              1},
                    QuotaCase{"V2QuotaOnAParentGroup",
                              {{"proc/self/cgroup", "0::/app.slice/run\n"},
                               {"proc/self/mountinfo", kUnifiedOnly},
                               {"sys/fs/cgroup/app.slice/run/cpu.max", "max 100000\n"},
                               {"sys/fs/cgroup/app.slice/cpu.max", "400000 100000\n"}},
                              15,
                              4},
                    QuotaCase{"AQuotaAboveTheMaskLeavesTheMask",
                              {{"proc/self/cgroup", "0::/app.slice/run\n"},
                               {"proc/self/mountinfo", kUnifiedOnly},
                               {"sys/fs/cgroup/app.slice/run/cpu.max", "800000 100000\n"}},
                              2,
                              2},
                    QuotaCase{"V1Quota",
                              {{"proc/self/cgroup", "5:cpu,cpuacct:/jobs/42\n4:memory:/jobs/42\n0::/\n"},
                               {"proc/self/mountinfo", kMountinfo},
                               {"sys/fs/cgroup/cpu,cpuacct/jobs/42/cpu.cfs_quota_us", "300000\n"},
                               {"sys/fs/cgroup/cpu,cpuacct/jobs/42/cpu.cfs_period_us", "100000\n"}},
                              15,
                              3},
                    QuotaCase{"V1MinusOneIsNoQuota",
                              {{"proc/self/cgroup", "5:cpu,cpuacct:/jobs/42\n"},
                               {"proc/self/mountinfo", kMountinfo},
                               {"sys/fs/cgroup/cpu,cpuacct/jobs/42/cpu.cfs_quota_us", "-1\n"},
                               {"sys/fs/cgroup/cpu,cpuacct/jobs/42/cpu.cfs_period_us", "100000\n"}},
                              15,
                              15},
                    // In a hybrid layout the least of both trees holds.
                    QuotaCase{"TheLeastOfBothTrees",
                              {{"proc/self/cgroup", "5:cpu,cpuacct:/jobs/42\n0::/jobs/42\n"},
                               {"proc/self/mountinfo", kMountinfo},
                               {"sys/fs/cgroup/cpu,cpuacct/jobs/42/cpu.cfs_quota_us", "600000\n"},
                               {"sys/fs/cgroup/cpu,cpuacct/jobs/42/cpu.cfs_period_us", "100000\n"},
                               {"sys/fs/cgroup/unified/jobs/42/cpu.max", "200000 100000\n"}},
                              15,
                              2},
                    QuotaCase{
                        "ContainerMountShowsItsOwnGroup",
                        {{"proc/self/cgroup", "0::/docker/abc\n"},
                         {"proc/self/mountinfo", "40 30 0:40 /docker/abc /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"},
                         {"sys/fs/cgroup/cpu.max", "200000 100000\n"}},
                        15,
                        2},
                    QuotaCase{"AMalformedQuotaIsNone",
                              {{"proc/self/cgroup", "0::/\n"},
                               {"proc/self/mountinfo", kUnifiedOnly},
                               {"sys/fs/cgroup/cpu.max", "-5 100000\n"}},
                              6,
                              6}),
    [](const testing::TestParamInfo<QuotaCase>& p) { return p.param.name; });

TEST(Cores, AThreadOnOneProcessorCountsOne)
{
    cpu_set_t mask;
    ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
    int first = 0;
    // The first allowed processor is looked up, since processor 0 may be outside the mask and
    // pinning to it would then fail. The loop ends because a running thread's mask has at least
    // one processor.
    while (!CPU_ISSET(first, &mask))
        ++first;
    // Stays 0 when the pinning is refused, so that the expectation of 1 fails instead of passing
    // unnoticed.
    int counted = 0;
    // With a pid of 0, sched_setaffinity changes the calling thread alone. Joining makes `counted`
    // ready to read.
    std::thread([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        if (sched_setaffinity(0, sizeof one, &one) == 0)
            counted = AffinityCores();
    }).join();
    EXPECT_EQ(counted, 1);
    // The test's own thread still has the mask read at the start, so its count must be unaffected
    // by the pinned thread.
    EXPECT_EQ(AffinityCores(), CPU_COUNT(&mask));
}

TEST(Cores, TheUsableCoresAreSharedOutAmongPicturesAtLeastOneEach)
{
    const int cores = UsableCores();
    EXPECT_GE(cores, 1);
    // A quota can only lower the number taken from the mask.
    EXPECT_LE(cores, AffinityCores());
    EXPECT_EQ(CoresPerPicture(1), cores);
    // Zero pictures count as one, so there is no division by zero.
    EXPECT_EQ(CoresPerPicture(0), cores);
    EXPECT_EQ(CoresPerPicture(2), std::max(1, cores / 2));
    // More pictures than cores would give a share of 0, which is raised to 1: 8 cores among 9
    // pictures give 1 each.
    EXPECT_EQ(CoresPerPicture(cores + 1), 1);
    // ParallelFor runs the usable cores' worth of parts at once, or the share a thread was given.
    EXPECT_EQ(WorkerCount(), cores);
    // The limit is set in a thread of its own so that the test's thread does not take it on.
    std::thread([] {
        SetWorkerLimit(CoresPerPicture(3));
        EXPECT_EQ(WorkerCount(), CoresPerPicture(3));
    }).join();
}

} // namespace
} // namespace kw
