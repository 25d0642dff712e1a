// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/Parallel.h"

#include "support/ScopedSeams.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kw {
namespace {

// ParallelFor with threads available, and on a system that refuses to start any.
class ParallelForThreads : public testing::TestWithParam<bool>
{
protected:
    // Set while the fixture is built, so it holds before the test body starts a thread and until
    // the fixture is destroyed.
    const test::ScopedThreadsCanStart m_threads{GetParam()};
};

TEST_P(ParallelForThreads, RunsEveryPartOnce)
{
    std::vector<int> runs(100, 0);
    std::set<std::thread::id> threads;
    std::mutex mutex;
    // Parts may run at the same time, so the shared counts and thread ids are changed under the
    // lock.
    ParallelFor(100, [&](int part) {
        std::lock_guard lock(mutex);
        ++runs[static_cast<std::size_t>(part)];
        threads.insert(std::this_thread::get_id());
    });
    EXPECT_EQ(runs, std::vector<int>(100, 1));
    // Without threads the caller must do all the work itself. With threads, which one takes a part
    // is left open.
    if (!GetParam()) {
        EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
    }
}

TEST_P(ParallelForThreads, RethrowsAPartsExceptionAfterTheOthersRan)
{
    std::vector<int> runs(20, 0);
    std::mutex mutex;
    auto body = [&](int part) {
        {
            std::lock_guard lock(mutex);
            ++runs[static_cast<std::size_t>(part)];
        }
        if (part == 7)
            throw std::runtime_error("part 7");
    };
    EXPECT_THROW(ParallelFor(20, body), std::runtime_error);
    // Part 7 counts itself before it throws, and the parts after it still run: every count is 1.
    EXPECT_EQ(runs, std::vector<int>(20, 1));
}

TEST_P(ParallelForThreads, TryStartThreadStartsOnlyWhereThreadsCan)
{
    bool ran = false;
    std::jthread thread = TryStartThread([&] { ran = true; });
    EXPECT_EQ(thread.joinable(), GetParam());
    // Joining an empty thread would throw; joining a started one makes its write to `ran` visible
    // here.
    if (thread.joinable())
        thread.join();
    EXPECT_EQ(ran, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Parallel, ParallelForThreads, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "Threads" : "NoThreads"; });

} // namespace
} // namespace kw
