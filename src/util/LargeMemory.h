// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <new>

// Memory for pictures and whole files. A first touch of each 4 KiB page costs a fault, and in a
// virtual machine a fault costs microseconds: a 6 MB picture paid more for its faults than for its
// decoding. Blocks of 256 KiB or more are therefore aligned to 2 MiB and offered to the system for
// huge pages, which it fills a 2 MiB page at a time: clearing 2 MiB costs less than 64 such faults.

namespace kw {

// `bytes` of uninitialised memory, 64-byte aligned at least. Throws std::bad_alloc. Free with
// FreeLarge.
void* AllocateLarge(std::size_t bytes);
void FreeLarge(void* p) noexcept;

// While one lives on a thread, the large blocks that thread frees are kept and handed out again by
// its next allocations of about their size, instead of going back to the system and coming back as
// fresh pages to fault in. A batch worker holds one around its pictures, which mostly share a size.
// The blocks kept are freed when it ends; a request that none of them fits first frees the smaller
// ones, so a worker holds little more than its largest picture needs.
class LargeBlockReuse
{
public:
    LargeBlockReuse();
    ~LargeBlockReuse();
    LargeBlockReuse(const LargeBlockReuse&) = delete;
    LargeBlockReuse& operator=(const LargeBlockReuse&) = delete;
};

// Sets the C library's heap for a picture program; each program calls it first. By default the
// library hands the top of its heap back to the system once 128 KiB of it are free, and serves
// blocks from 128 KiB up with fresh mappings: a recomposition's tables of a few hundred kilobytes,
// freed and made again for every step of a dragged axis, then cost page faults each time. Here
// blocks up to 32 MiB come from the heap and up to 64 MiB of freed heap is kept for reuse.
void KeepFreedHeapForReuse();

// An allocator over AllocateLarge that leaves new elements uninitialised (a vector of bytes about
// to be overwritten by a read need not be cleared first).
template <typename T> struct LargeAllocator
{
    using value_type = T;
    LargeAllocator() = default;
    template <typename U> LargeAllocator(const LargeAllocator<U>&) noexcept {}
    T* allocate(std::size_t n)
    {
        if (n > static_cast<std::size_t>(-1) / sizeof(T))
            throw std::bad_alloc();
        return static_cast<T*>(AllocateLarge(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t) noexcept { FreeLarge(p); }
    template <typename U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <typename U, typename... Args> void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(static_cast<Args&&>(args)...);
    }
    template <typename U> bool operator==(const LargeAllocator<U>&) const noexcept { return true; }
};

} // namespace kw
