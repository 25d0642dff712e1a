// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/LargeMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <thread>

namespace kw {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

std::uintptr_t Address(const void* p)
{
    return reinterpret_cast<std::uintptr_t>(p);
}

TEST(LargeMemory, LargeBlocksStartOnAHugePageSmallOnesOnACacheLine)
{
    for (const std::size_t bytes : {std::size_t{1}, std::size_t{4000}, 256 * std::size_t{1024}, 5 * kMiB}) {
        void* p = AllocateLarge(bytes);
        EXPECT_EQ(Address(p) % (bytes >= 256 * 1024 ? 2 * kMiB : 64), 0u) << bytes;
        static_cast<char*>(p)[bytes - 1] = 1; // the whole request is usable
        FreeLarge(p);
    }
}

TEST(LargeMemory, AWorkerTakesBackABlockOfAboutTheSizeItFreed)
{
    const LargeBlockReuse reuse;
    void* picture = AllocateLarge(6 * kMiB);
    void* strips = AllocateLarge(300 * 1024);
    FreeLarge(picture);
    FreeLarge(strips);
    void* again = AllocateLarge(6 * kMiB - 4096); // the next picture, a little smaller
    EXPECT_EQ(again, picture);
    void* small = AllocateLarge(300 * 1024);
    EXPECT_EQ(small, strips);
    FreeLarge(small);
    FreeLarge(again);
    // A much smaller request leaves the picture's block alone.
    void* tiny = AllocateLarge(1024);
    EXPECT_NE(tiny, picture);
    FreeLarge(tiny);
    // A larger request cannot use either and gets a block of its own.
    void* larger = AllocateLarge(20 * kMiB);
    EXPECT_NE(larger, picture);
    EXPECT_EQ(Address(larger) % (2 * kMiB), 0u);
    FreeLarge(larger);
}

TEST(LargeMemory, OnlyTheThreadThatFreedABlockTakesItBack)
{
    const LargeBlockReuse reuse;
    void* block = AllocateLarge(4 * kMiB);
    FreeLarge(block);
    void* elsewhere = nullptr;
    std::thread([&] {
        const LargeBlockReuse theirs;
        elsewhere = AllocateLarge(4 * kMiB);
        FreeLarge(elsewhere);
    }).join();
    EXPECT_NE(elsewhere, block);
    void* here = AllocateLarge(4 * kMiB);
    EXPECT_EQ(here, block);
    FreeLarge(here);
}

} // namespace
} // namespace kw
