// SPDX-License-Identifier: MIT
//
// Copyright (c) 2026 The Kaleidoweaver authors
//
// Permission is hereby granted, free of charge, to any person obtaining a copy of this software and associated
// documentation files (the "Software"), to deal in the Software without restriction, including without limitation the
// rights to use, copy, modify, merge, publish, distribute, sublicense, and/or sell copies of the Software, and to
// permit persons to whom the Software is furnished to do so, subject to the following conditions:
//
// The above copyright notice and this permission notice shall be included in all copies or substantial portions of
// the Software.
//
// THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED, INCLUDING BUT NOT LIMITED TO THE
// WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE AUTHORS OR
// COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR
// OTHERWISE, ARISING FROM, OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE SOFTWARE.
//
// This header is under the MIT licence (unlike the rest of Kaleidoweaver, which is GPL-3.0-or-later), so that a
// plug-in built against it may be under any licence.
//
// Memory blocks exchanged between a picture-reader plug-in and its host.
//
// A plug-in returns its decoded bitmap in blocks made here; the host reads and frees them with the same
// functions. Each block is one area of the C library's allocator (freed with free()): a 16-byte header (a magic number
// and the data size) followed by the data, so a host can check that a handle really is a block and how many bytes it
// may read before it reads any. Host and plug-ins share the process's C library, so a block allocated by one may be
// freed by the other.
//
// Usable from C99 on and from C++11 on; everything is static inline, nothing to link. Large blocks start on a huge
// page where the C library declares an aligned allocation to the including file: in C++, from C11 on, and in C99
// when a POSIX level of 2001 or later is asked for (_POSIX_C_SOURCE >= 200112L or _XOPEN_SOURCE >= 600, defined
// before the first system header, as the GNU dialects do). Strict C99 without it gets the same blocks from
// malloc(), only not aligned: the pixels then cost more page faults, nothing else changes.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#ifdef __linux__
#include <sys/mman.h>
#endif

/* The casts (KW_SPI_STATIC_CAST, KW_SPI_REINTERPRET_CAST), with the interface's other shared definitions. */
#include "spi_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque, pointer-sized handle of a block; 0 means "no block". */
typedef struct kw_spi_block* kw_spi_handle;

/* "KWSPIBLK" as a little-endian number; a freed block has its magic cleared. */
#define KW_SPI_BLOCK_MAGIC UINT64_C(0x4B4C42495053574B)

/* Header in front of the data. 16 bytes, so the data keeps malloc's 16-byte alignment. */
typedef struct kw_spi_block_header
{
    uint64_t magic;
    uint64_t size;
} kw_spi_block_header;

/* Blocks of this many bytes or more start on a 2 MiB boundary and are offered to the system for huge pages: a
   picture's pixels then cost a few hundred page faults instead of tens of thousands. */
#define KW_SPI_HUGE_FROM (UINT64_C(256) << 10)
#define KW_SPI_HUGE_PAGE (UINT64_C(2) << 20)

/* Memory for a large block of `total` bytes, header included: on a huge-page boundary where an aligned allocation
   is declared (see the top of this file), offered to the system for huge pages where that advice is declared.
   Always released with free(). 0 when the memory is not available. */
static inline void* kw_spi_alloc_large(size_t total)
{
    void* memory = 0;
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L)
    memory = aligned_alloc(KW_SPI_STATIC_CAST(size_t, KW_SPI_HUGE_PAGE), total);
#elif (defined(_POSIX_C_SOURCE) && _POSIX_C_SOURCE >= 200112L) || (defined(_XOPEN_SOURCE) && _XOPEN_SOURCE >= 600)
    if (posix_memalign(&memory, KW_SPI_STATIC_CAST(size_t, KW_SPI_HUGE_PAGE), total) != 0) {
        memory = 0;
    }
#else
    return malloc(total);
#endif
#ifdef MADV_HUGEPAGE
    if (memory != 0) {
        madvise(memory, total, MADV_HUGEPAGE);
    }
#endif
    return memory;
}

/* Allocates a block of `size` data bytes (not cleared). Returns 0 when the memory is not available. */
static inline kw_spi_handle kw_spi_alloc(size_t size)
{
    if (size > KW_SPI_STATIC_CAST(size_t, PTRDIFF_MAX) - sizeof(kw_spi_block_header) - KW_SPI_HUGE_PAGE) {
        return 0;
    }
    size_t total = sizeof(kw_spi_block_header) + size;
    kw_spi_block_header* header = 0;
    if (total >= KW_SPI_HUGE_FROM) {
        total = (total + KW_SPI_HUGE_PAGE - 1) & ~KW_SPI_STATIC_CAST(size_t, KW_SPI_HUGE_PAGE - 1);
        header = KW_SPI_STATIC_CAST(kw_spi_block_header*, kw_spi_alloc_large(total));
    } else {
        header = KW_SPI_STATIC_CAST(kw_spi_block_header*, malloc(total));
    }
    if (header == 0) {
        return 0;
    }
    header->magic = KW_SPI_BLOCK_MAGIC;
    header->size = KW_SPI_STATIC_CAST(uint64_t, size);
    return KW_SPI_REINTERPRET_CAST(kw_spi_handle, header);
}

/* Non-zero when `h` is a live block made by kw_spi_alloc. A handle that was never a pointer to readable memory
   cannot be detected; this check catches blocks of other allocators, freed blocks and plain zero. */
static inline int kw_spi_is_block(kw_spi_handle h)
{
    return h != 0 && KW_SPI_REINTERPRET_CAST(const kw_spi_block_header*, h)->magic == KW_SPI_BLOCK_MAGIC;
}

/* Pointer to the block's data, or 0 when `h` is not a block. */
static inline void* kw_spi_lock(kw_spi_handle h)
{
    if (!kw_spi_is_block(h)) {
        return 0;
    }
    return KW_SPI_REINTERPRET_CAST(kw_spi_block_header*, h) + 1;
}

/* Ends an access begun by kw_spi_lock. Blocks never move, so there is nothing to do; kept so that code reads the
   same on every platform. */
static inline void kw_spi_unlock(kw_spi_handle h)
{
    (void)h;
}

/* Real size of the block's data in bytes, 0 when `h` is not a block. */
static inline size_t kw_spi_size(kw_spi_handle h)
{
    if (!kw_spi_is_block(h)) {
        return 0;
    }
    return KW_SPI_STATIC_CAST(size_t, KW_SPI_REINTERPRET_CAST(const kw_spi_block_header*, h)->size);
}

/* Frees a block; 0 and non-blocks are ignored (a non-block is not ours to free). */
static inline void kw_spi_free(kw_spi_handle h)
{
    if (!kw_spi_is_block(h)) {
        return;
    }
    KW_SPI_REINTERPRET_CAST(kw_spi_block_header*, h)->magic = 0;
    free(h);
}

#ifdef __cplusplus
}
#endif
