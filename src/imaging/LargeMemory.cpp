// SPDX-License-Identifier: GPL-3.0-or-later
#include "LargeMemory.h"

#include <algorithm>
#include <cstdlib>

#include <sys/mman.h>

namespace kw {

void* AllocateLarge(std::size_t bytes)
{
    constexpr std::size_t kHugePage = std::size_t{2} << 20;
    constexpr std::size_t kHugeFrom = std::size_t{256} << 10;
    if (bytes > static_cast<std::size_t>(-1) - kHugePage)
        throw std::bad_alloc();
    const std::size_t alignment = bytes >= kHugeFrom ? kHugePage : 64;
    // aligned_alloc wants a multiple of the alignment; whole huge pages also let the system back
    // the last one with a huge page.
    const std::size_t rounded = (std::max<std::size_t>(bytes, 1) + alignment - 1) & ~(alignment - 1);
    void* p = std::aligned_alloc(alignment, rounded);
    if (!p)
        throw std::bad_alloc();
    if (alignment == kHugePage)
        ::madvise(p, rounded, MADV_HUGEPAGE);
    return p;
}

void FreeLarge(void* p) noexcept
{
    std::free(p);
}

} // namespace kw
