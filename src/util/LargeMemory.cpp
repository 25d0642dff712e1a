// SPDX-License-Identifier: GPL-3.0-or-later
#include "LargeMemory.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <malloc.h>
#include <sys/mman.h>

namespace kw {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kHugeFrom = std::size_t{256} << 10;
constexpr std::size_t kKeptBlocks = 8;

struct Block
{
    void* p;
    std::size_t bytes;
};

// The blocks a thread keeps while a LargeBlockReuse lives on it, oldest first.
struct KeptBlocks
{
    int users = 0;
    std::vector<Block> blocks;

    // The smallest kept block that holds `bytes` at `alignment` without wasting most of itself.
    void* Take(std::size_t bytes, std::size_t alignment)
    {
        auto best = blocks.end();
        for (auto it = blocks.begin(); it != blocks.end(); ++it) {
            const bool fits = it->bytes >= bytes && it->bytes <= 2 * bytes + kHugePage &&
                              reinterpret_cast<std::uintptr_t>(it->p) % alignment == 0;
            if (fits && (best == blocks.end() || it->bytes < best->bytes))
                best = it;
        }
        if (best == blocks.end()) {
            // The pictures grew: the smaller blocks are not likely to be asked for again soon.
            std::erase_if(blocks, [&](const Block& block) {
                if (block.bytes >= bytes)
                    return false;
                std::free(block.p);
                return true;
            });
            return nullptr;
        }
        void* p = best->p;
        blocks.erase(best);
        return p;
    }

    void Keep(void* p)
    {
        if (blocks.size() == kKeptBlocks) {
            std::free(blocks.front().p);
            blocks.erase(blocks.begin());
        }
        blocks.push_back({p, ::malloc_usable_size(p)});
    }

    void FreeAll()
    {
        for (const Block& block : blocks)
            std::free(block.p);
        blocks.clear();
    }
};

thread_local KeptBlocks t_kept;

} // namespace

void* AllocateLarge(std::size_t bytes)
{
    if (bytes > static_cast<std::size_t>(-1) - kHugePage)
        throw std::bad_alloc();
    const std::size_t alignment = bytes >= kHugeFrom ? kHugePage : 64;
    // aligned_alloc wants a multiple of the alignment; whole huge pages also let the system back
    // the last one with a huge page.
    const std::size_t rounded = (std::max<std::size_t>(bytes, 1) + alignment - 1) & ~(alignment - 1);
    if (t_kept.users > 0)
        if (void* kept = t_kept.Take(rounded, alignment))
            return kept;
    void* p = std::aligned_alloc(alignment, rounded);
    if (!p)
        throw std::bad_alloc();
    if (alignment == kHugePage)
        ::madvise(p, rounded, MADV_HUGEPAGE);
    return p;
}

void FreeLarge(void* p) noexcept
{
    if (!p)
        return;
    if (t_kept.users > 0) {
        try {
            t_kept.Keep(p);
            return;
        } catch (...) {
            // No room to note the block: it goes back at once.
        }
    }
    std::free(p);
}

void KeepFreedHeapForReuse()
{
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

LargeBlockReuse::LargeBlockReuse()
{
    ++t_kept.users;
}

LargeBlockReuse::~LargeBlockReuse()
{
    if (--t_kept.users == 0)
        t_kept.FreeAll();
}

} // namespace kw
