// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "EngineKernels.h"

#include <cstddef>
#include <cstdint>

// The engine's innermost pixel loops, each in a portable version and, on x86-64, an AVX2 version
// (`simd`). Both give the same pixels. `stream` asks for stores that bypass the caches where the
// target address allows them; the caller issues the fence.

namespace kw::pixels {

// out[i] = in[i] for 0 <= i < n.
void CopyForward(std::uint32_t* out, const std::uint32_t* in, std::size_t n, bool stream, bool simd);

// out[i] = pixel for 0 <= i < n.
void Fill(std::uint32_t* out, std::uint32_t pixel, std::size_t n, bool stream, bool simd);

// out[i] = last[-i] for 0 <= i < n.
void CopyReverse(std::uint32_t* out, const std::uint32_t* last, std::size_t n, bool stream, bool simd);

// Output rows and source columns per transposed block.
inline constexpr int kBlock = 16;

// A kBlock x kBlock transpose: output row m (row kBlock - 1 - m when `reverse`) column j becomes
// rows[j][column + m]. Output rows lie `stride` pixels apart.
void TransposeBlock(const std::uint32_t* const* rows, std::ptrdiff_t column, std::uint32_t* out, std::ptrdiff_t stride,
                    bool reverse, bool stream, bool simd);

// A straight walk through the source in 32-bit wrapping fixed point: pixel i comes from
// X = sx + i * dx, Y = sy + i * dy, shifted right by the plan's shift.
struct LineWalk
{
    std::uint32_t sx, sy, dx, dy;
};

// Asks for source lines while a walk samples: every eighth step also asks for the line of the
// position (X + ox, Y + oy), whose pixel index is clamped to `lastIndex` (the source's last pixel).
// A walk over a large source otherwise waits on every line it gathers, since lines many rows
// apart are a pattern the processor's own prefetchers do not follow; asking a few rows ahead,
// spread over the work, keeps enough lines on their way. A request never faults, and one for a
// position outside the source is merely wasted.
struct Lookahead
{
    std::uint32_t ox, oy;
    std::size_t lastIndex;
};

// out[i] = source pixel of step i of the walk, 0 <= i < n; every step must land inside the source.
// `gather` says how the pixels are loaded (see Gather); `ahead` (may be null) asks for lines ahead as
// the walk goes.
template <int Shift>
void SampleLine(const std::uint32_t* const* rows, const std::uint32_t* source, std::ptrdiff_t stride, LineWalk walk,
                const Lookahead* ahead, std::uint32_t* out, std::int64_t n, bool stream, Gather gather);

} // namespace kw::pixels
