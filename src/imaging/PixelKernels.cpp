// SPDX-License-Identifier: GPL-3.0-or-later
#include "PixelKernels.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12's AVX-512 header leaves a placeholder vector uninitialised on purpose and then warns about it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

namespace kw::pixels {

namespace {

// Moves 32-bit pixels for copies, fills, reversed copies, block transposes and sampled lines. The
// functions at the end are the entry points; their flags choose between a vector body and a
// portable loop. The vector copies and gathers that stream handle single pixels up to an aligned
// target address, then whole vectors, then the remaining pixels one by one. Sampling carries a
// LineWalk through those stages, so its position must stay in step with the number of pixels
// written. No fence is issued here: after streamed stores the caller must issue one before another
// thread relies on the pixels.
bool Aligned32(const void* p)
{
    return (reinterpret_cast<std::uintptr_t>(p) & 31) == 0;
}

// `last` is the address of the final source pixel, not one past it; the reads go down to last - (n
// - 1).
void ReversePortable(std::uint32_t* out, const std::uint32_t* last, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        out[i] = *(last - i);
}

// Rows are reached only through the pointer table, so the caller decides which source row feeds
// each output column. All sixteen pointers must be readable from `column` to column + 15.
void TransposePortable(const std::uint32_t* const* rows, std::ptrdiff_t column, std::uint32_t* out,
                       std::ptrdiff_t stride, bool reverse)
{
    for (int m = 0; m < kBlock; ++m) {
        // With `reverse`, source column m = 3 goes to output row 16 - 1 - 3 = 12, which flips the
        // transposed block top to bottom.
        std::uint32_t* o = out + static_cast<std::ptrdiff_t>(reverse ? kBlock - 1 - m : m) * stride;
        for (int j = 0; j < kBlock; ++j)
            o[j] = rows[j][column + m];
    }
}

// Where a walk at (x, y) asks for a line ahead: the pixel at (x + ox, y + oy), clamped to the
// source. Unsigned arithmetic throughout: a position outside the source gives some pixel inside it.
template <int Shift>
const std::uint32_t* AheadPixel(const std::uint32_t* source, std::ptrdiff_t stride, std::uint32_t x, std::uint32_t y,
                                const Lookahead& ahead)
{
    // The row is widened before the multiplication, so the product does not wrap at 32 bits. With
    // Shift 10, y = 0 and an offset of eight rows upwards, the sum wraps and gives row 4194296; an
    // index past the end then becomes lastIndex.
    const std::size_t index = static_cast<std::size_t>((y + ahead.oy) >> Shift) * static_cast<std::size_t>(stride) +
                              ((x + ahead.ox) >> Shift);
    return source + std::min(index, ahead.lastIndex);
}

// Steps [0, n) of the walk one pixel at a time; the walk ends past them.
template <int Shift>
void SampleOneByOne(const std::uint32_t* source, std::ptrdiff_t stride, LineWalk& w, std::uint32_t* out, std::int64_t n)
{
    // `w` is a reference and is left at the first step not taken, so a vector loop can carry on
    // from there. With n = 0 nothing is read and the walk stays put.
    for (std::int64_t i = 0; i < n; ++i) {
        out[i] = source[static_cast<std::ptrdiff_t>(w.sy >> Shift) * stride + (w.sx >> Shift)];
        w.sx += w.dx;
        w.sy += w.dy;
    }
}

// `w` is a copy here, so the caller's walk is not moved. The table and `source` with `stride` must
// describe the same picture: groups of four read through `rows`, the leftover pixels through
// `source`.
template <int Shift, bool Prefetch>
void SamplePortable(const std::uint32_t* const* rows, const std::uint32_t* source, std::ptrdiff_t stride, LineWalk w,
                    const Lookahead& ahead, std::uint32_t* out, std::int64_t n, bool stream)
{
    std::int64_t k = 0;
    // Four at a time: independent loads keep more of them in flight.
    for (; k + 4 <= n; k += 4) {
        // Groups are four pixels long, so testing k % 8 makes every second group send a request,
        // one per eight pixels.
        if constexpr (Prefetch)
            if (k % 8 == 0)
                __builtin_prefetch(AheadPixel<Shift>(source, stride, w.sx, w.sy, ahead));
        // Unsigned wrapping makes sx + 3 * dx equal to three single steps. With Shift 10, sx = 0
        // and dx = 886 the positions 0, 886, 1772 and 2658 give columns 0, 0, 1 and 2.
        const std::uint32_t a = rows[w.sy >> Shift][w.sx >> Shift];
        const std::uint32_t b = rows[(w.sy + w.dy) >> Shift][(w.sx + w.dx) >> Shift];
        const std::uint32_t c = rows[(w.sy + 2 * w.dy) >> Shift][(w.sx + 2 * w.dx) >> Shift];
        const std::uint32_t d = rows[(w.sy + 3 * w.dy) >> Shift][(w.sx + 3 * w.dx) >> Shift];
#if defined(__x86_64__)
        // SSE2 belongs to every x86-64 processor.
        if (stream && (reinterpret_cast<std::uintptr_t>(out + k) & 15) == 0)
            _mm_stream_si128(
                reinterpret_cast<__m128i*>(out + k),
                _mm_setr_epi32(static_cast<int>(a), static_cast<int>(b), static_cast<int>(c), static_cast<int>(d)));
        else
#endif
        {
            // Each group advances `out` by 16 bytes, so alignment is the same for the whole line:
            // one that starts off a 16-byte boundary uses these ordinary stores throughout, even
            // when `stream` is set.
            out[k] = a;
            out[k + 1] = b;
            out[k + 2] = c;
            out[k + 3] = d;
        }
        w.sx += 4 * w.dx;
        w.sy += 4 * w.dy;
    }
    // At most three pixels remain, and `w` already stands at step k.
    SampleOneByOne<Shift>(source, stride, w, out + k, n - k);
}

#if defined(__x86_64__)

// Ordinary or streaming store of eight pixels; streaming needs a 32-byte aligned address.
template <bool Stream> __attribute__((target("avx2"))) inline void Store8(std::uint32_t* out, __m256i v)
{
    if constexpr (Stream)
        _mm256_stream_si256(reinterpret_cast<__m256i*>(out), v);
    else
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
}

__attribute__((target("avx2"))) void CopyForwardStreamAvx2(std::uint32_t* out, const std::uint32_t* in, std::size_t n)
{
    std::size_t i = 0;
    // A target 20 bytes past a 32-byte boundary takes three single pixels to reach the next one.
    // The test on n ends the loop for lines too short to get there.
    for (; i < n && !Aligned32(out + i); ++i)
        out[i] = in[i];
    // Only the target can be brought to alignment this way; the source may then lie at any offset,
    // hence the unaligned load.
    for (; i + 8 <= n; i += 8)
        Store8<true>(out + i, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i)));
    for (; i < n; ++i)
        out[i] = in[i];
}

__attribute__((target("avx2"))) void FillStreamAvx2(std::uint32_t* out, std::uint32_t pixel, std::size_t n)
{
    std::size_t i = 0;
    for (; i < n && !Aligned32(out + i); ++i)
        out[i] = pixel;
    const __m256i v = _mm256_set1_epi32(static_cast<int>(pixel));
    // Streaming stores fault on an unaligned address, so this loop depends on the single-pixel
    // loop before it.
    for (; i + 8 <= n; i += 8)
        Store8<true>(out + i, v);
    for (; i < n; ++i)
        out[i] = pixel;
}

template <bool Stream>
__attribute__((target("avx2"))) void CopyReverseAvx2(std::uint32_t* out, const std::uint32_t* last, std::size_t n)
{
    // Lane 0 takes loaded lane 7, lane 1 takes lane 6, and so on. This permute crosses the two
    // 128-bit halves, so one instruction reverses all eight pixels.
    const __m256i backwards = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    std::size_t i = 0;
    if constexpr (Stream)
        for (; i < n && !Aligned32(out + i); ++i)
            out[i] = *(last - i);
    for (; i + 8 <= n; i += 8) {
        // The load starts at the lowest address of the group: for i = 0 it covers last[-7] to
        // last[0]. Since i + 8 <= n, it never reaches below last - (n - 1).
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(last - i - 7));
        Store8<Stream>(out + i, _mm256_permutevar8x32_epi32(v, backwards));
    }
    for (; i < n; ++i)
        out[i] = *(last - i);
}

// Transposes in place: every input is read into temporaries before any r[i] is overwritten. The
// unpacks work inside each 128-bit half, so they first gather columns four rows at a time, and the
// final permutes join the halves.
__attribute__((target("avx2"))) inline void Transpose8(__m256i (&r)[8])
{
    const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
    const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
    const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
    const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
    // With rows a, b, c and d, t0 holds a0 b0 a1 b1 and t2 holds c0 d0 c1 d1 in their low halves,
    // so u0 starts with a0 b0 c0 d0. Its high half holds the same rows' column 4.
    const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
    const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
    const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
    const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
    // 0x20 joins the two low halves, giving columns 0 to 3; 0x31 joins the two high halves, giving
    // columns 4 to 7.
    r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
    r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
    r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
    r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
    r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
    r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
    r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
    r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

// Four 8 x 8 transposes; every output row gets its 64 bytes from two consecutive stores.
template <bool Stream>
__attribute__((target("avx2"))) void TransposeAvx2(const std::uint32_t* const* rows, std::ptrdiff_t column,
                                                   std::uint32_t* out, std::ptrdiff_t stride, bool reverse)
{
    // Reversed blocks take their source columns from the right, so that the output rows are still
    // written from the top down.
    for (int step = 0; step < 2; ++step) {
        // When reversed, the first step takes columns 8 to 15. Its first store has k = 7 and m =
        // 15, which is output row 0; the second step begins with m = 7 at row 8.
        const int half = reverse ? 1 - step : step;
        __m256i left[8], right[8];
        for (int j = 0; j < 8; ++j) {
            left[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[j] + column + 8 * half));
            right[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[8 + j] + column + 8 * half));
        }
        // After this, left[k] holds source column 8 * half + k from rows 0 to 7, the first half of
        // an output row, and right[k] the same column from rows 8 to 15, the second half.
        Transpose8(left);
        Transpose8(right);
        for (int i = 0; i < 8; ++i) {
            const int k = reverse ? 7 - i : i;
            const int m = 8 * half + k;
            std::uint32_t* o = out + static_cast<std::ptrdiff_t>(reverse ? kBlock - 1 - m : m) * stride;
            Store8<Stream>(o, left[k]);
            Store8<Stream>(o + 8, right[k]);
        }
    }
}

void AdvanceWalk(LineWalk& w, std::int64_t steps)
{
    // Cutting `steps` to 32 bits loses nothing, because positions are themselves kept modulo 2^32.
    w.sx += static_cast<std::uint32_t>(steps) * w.dx;
    w.sy += static_cast<std::uint32_t>(steps) * w.dy;
}

// How many pixels (at most n) a walk writing to `out` takes one by one before streaming stores of
// `bytes` bytes can take over.
std::int64_t StepsToAlignment(const std::uint32_t* out, std::int64_t n, std::uintptr_t bytes)
{
    // `bytes` must be a power of two for this mask to give the remainder. An address 40 bytes past
    // a 64-byte boundary needs (64 - 40) / 4 = 6 single pixels.
    const std::uintptr_t misalignment = reinterpret_cast<std::uintptr_t>(out) & (bytes - 1);
    if (misalignment == 0)
        return 0;
    return std::min<std::int64_t>(n, static_cast<std::int64_t>((bytes - misalignment) / sizeof(std::uint32_t)));
}

// The pixel indices of eight walk positions.
template <int Shift> __attribute__((target("avx2"))) inline __m256i IndexOf(__m256i x, __m256i y, __m256i rowLength)
{
    // The shifts are logical, treating positions as unsigned just as the scalar loops do. The
    // product keeps its low 32 bits, and the gather reads indices as signed, so real pixel indices
    // must fit 31 bits.
    return _mm256_add_epi32(_mm256_mullo_epi32(_mm256_srli_epi32(y, Shift), rowLength), _mm256_srli_epi32(x, Shift));
}

// Eight pixels per step with the gather instruction; every index lies inside the source and fits 32
// bits. With Prefetch, each eight also ask for the line ahead of their first step.
template <int Shift, bool Stream, bool Prefetch>
__attribute__((target("avx2"))) void GatherAvx2(const std::uint32_t* source, std::int32_t stride, LineWalk w,
                                                const Lookahead& ahead, std::uint32_t* out, std::int64_t n)
{
    std::int64_t i = Stream ? StepsToAlignment(out, n, 32) : 0;
    SampleOneByOne<Shift>(source, stride, w, out, i);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const auto dx = static_cast<int>(w.dx), dy = static_cast<int>(w.dy);
    // Lane j starts j steps along the walk, at sx + j * dx; afterwards all lanes move eight steps
    // together. This must follow the single pixels above, which have already moved `w`.
    __m256i x =
        _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(w.sx)), _mm256_mullo_epi32(lanes, _mm256_set1_epi32(dx)));
    __m256i y =
        _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(w.sy)), _mm256_mullo_epi32(lanes, _mm256_set1_epi32(dy)));
    const __m256i stepX = _mm256_set1_epi32(8 * dx), stepY = _mm256_set1_epi32(8 * dy);
    const __m256i rowLength = _mm256_set1_epi32(stride);
    // Indices of the source fit 31 bits here, and so does its last one.
    const __m256i aheadX = _mm256_set1_epi32(static_cast<int>(ahead.ox));
    // Without Prefetch these values come from an all-zero Lookahead and are not used.
    const __m256i aheadY = _mm256_set1_epi32(static_cast<int>(ahead.oy));
    const __m256i lastIndex = _mm256_set1_epi32(static_cast<int>(ahead.lastIndex));
    const std::int64_t head = i;
    for (; i + 8 <= n; i += 8) {
        if constexpr (Prefetch) {
            // The index may have wrapped, so the comparison has to be unsigned to bring it within
            // the source. It can name a different pixel than AheadPixel would, which affects only
            // the request, not the output.
            const __m256i far = _mm256_min_epu32(
                IndexOf<Shift>(_mm256_add_epi32(x, aheadX), _mm256_add_epi32(y, aheadY), rowLength), lastIndex);
            __builtin_prefetch(source + static_cast<std::uint32_t>(_mm256_extract_epi32(far, 0)));
        }
        const __m256i index = IndexOf<Shift>(x, y, rowLength);
        // The scale of 4 turns pixel indices into byte offsets.
        Store8<Stream>(out + i, _mm256_i32gather_epi32(reinterpret_cast<const int*>(source), index, 4));
        x = _mm256_add_epi32(x, stepX);
        y = _mm256_add_epi32(y, stepY);
    }
    // The loop moved only x and y, so `w` still stands at step `head`. For n = 21 without
    // streaming, two rounds write 16 pixels, `w` catches up by 16, and five are left.
    AdvanceWalk(w, i - head);
    SampleOneByOne<Shift>(source, stride, w, out + i, n - i);
}

// The pixel indices of sixteen walk positions.
template <int Shift>
__attribute__((target("avx512f"))) inline __m512i IndexOf16(__m512i x, __m512i y, __m512i rowLength)
{
    return _mm512_add_epi32(_mm512_mullo_epi32(_mm512_srli_epi32(y, Shift), rowLength), _mm512_srli_epi32(x, Shift));
}

// GatherAvx2 sixteen pixels at a time with the AVX-512 gather: a streamed store writes a whole output
// line. With Prefetch, each sixteen ask for the lines ahead of steps 0 and 8.
template <int Shift, bool Stream, bool Prefetch>
__attribute__((target("avx512f"))) void GatherAvx512(const std::uint32_t* source, std::int32_t stride, LineWalk w,
                                                     const Lookahead& ahead, std::uint32_t* out, std::int64_t n)
{
    std::int64_t i = Stream ? StepsToAlignment(out, n, 64) : 0;
    SampleOneByOne<Shift>(source, stride, w, out, i);
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const auto dx = static_cast<int>(w.dx), dy = static_cast<int>(w.dy);
    __m512i x =
        _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(w.sx)), _mm512_mullo_epi32(lanes, _mm512_set1_epi32(dx)));
    __m512i y =
        _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(w.sy)), _mm512_mullo_epi32(lanes, _mm512_set1_epi32(dy)));
    const __m512i stepX = _mm512_set1_epi32(16 * dx), stepY = _mm512_set1_epi32(16 * dy);
    const __m512i rowLength = _mm512_set1_epi32(stride);
    const __m512i aheadX = _mm512_set1_epi32(static_cast<int>(ahead.ox));
    const __m512i aheadY = _mm512_set1_epi32(static_cast<int>(ahead.oy));
    const __m512i lastIndex = _mm512_set1_epi32(static_cast<int>(ahead.lastIndex));
    // The aligned 512-bit store below requires this 64-byte alignment.
    alignas(64) std::uint32_t far[16];
    const std::int64_t head = i;
    for (; i + 16 <= n; i += 16) {
        if constexpr (Prefetch) {
            _mm512_store_si512(far, _mm512_min_epu32(IndexOf16<Shift>(_mm512_add_epi32(x, aheadX),
                                                                      _mm512_add_epi32(y, aheadY), rowLength),
                                                     lastIndex));
            // Lanes 0 and 8 together keep the rate at one request per eight pixels, as in
            // GatherAvx2.
            __builtin_prefetch(source + far[0]);
            __builtin_prefetch(source + far[8]);
        }
        // This intrinsic takes the indices before the base address, the reverse of the AVX2 one.
        const __m512i pixels =
            _mm512_i32gather_epi32(IndexOf16<Shift>(x, y, rowLength), reinterpret_cast<const int*>(source), 4);
        if constexpr (Stream)
            _mm512_stream_si512(reinterpret_cast<__m512i*>(out + i), pixels);
        else
            _mm512_storeu_si512(out + i, pixels);
        x = _mm512_add_epi32(x, stepX);
        y = _mm512_add_epi32(y, stepY);
    }
    AdvanceWalk(w, i - head);
    SampleOneByOne<Shift>(source, stride, w, out + i, n - i);
}
#endif

} // namespace

void CopyForward(std::uint32_t* out, const std::uint32_t* in, std::size_t n, bool stream, bool simd)
{
#if defined(__x86_64__)
    // Streaming needs both flags; `stream` without `simd` falls through to memcpy, whose ranges
    // must not overlap.
    if (stream && simd) {
        CopyForwardStreamAvx2(out, in, n);
        return;
    }
#endif
    (void)stream;
    (void)simd;
    std::memcpy(out, in, n * sizeof(std::uint32_t));
}

void Fill(std::uint32_t* out, std::uint32_t pixel, std::size_t n, bool stream, bool simd)
{
#if defined(__x86_64__)
    if (stream && simd) {
        FillStreamAvx2(out, pixel, n);
        return;
    }
#endif
    (void)stream;
    (void)simd;
    std::fill(out, out + n, pixel);
}

void CopyReverse(std::uint32_t* out, const std::uint32_t* last, std::size_t n, bool stream, bool simd)
{
#if defined(__x86_64__)
    // Here `simd` alone selects the vector loop, unlike in CopyForward and Fill, and `stream` only
    // chooses the kind of store.
    if (simd) {
        stream ? CopyReverseAvx2<true>(out, last, n) : CopyReverseAvx2<false>(out, last, n);
        return;
    }
#endif
    (void)stream;
    (void)simd;
    ReversePortable(out, last, n);
}

// If the target or stride does not suit streaming, the request is dropped and the block is written
// with ordinary stores. The portable version ignores `stream` as well.
void TransposeBlock(const std::uint32_t* const* rows, std::ptrdiff_t column, std::uint32_t* out, std::ptrdiff_t stride,
                    bool reverse, bool stream, bool simd)
{
#if defined(__x86_64__)
    if (simd) {
        // Streaming needs every output row piece aligned, which a stride of a multiple of 8 pixels keeps.
        if (stream && Aligned32(out) && stride % 8 == 0)
            TransposeAvx2<true>(rows, column, out, stride, reverse);
        else
            TransposeAvx2<false>(rows, column, out, stride, reverse);
        return;
    }
#endif
    (void)stream;
    (void)simd;
    TransposePortable(rows, column, out, stride, reverse);
}

template <int Shift>
void SampleLine(const std::uint32_t* const* rows, const std::uint32_t* source, std::ptrdiff_t stride, LineWalk walk,
                const Lookahead* ahead, std::uint32_t* out, std::int64_t n, bool stream, Gather gather)
{
    const Lookahead none{0, 0, 0};
#if defined(__x86_64__)
    // The vector loops multiply in 32-bit lanes, so a caller that asks for gathers must have a
    // stride that fits.
    const auto rowLength = static_cast<std::int32_t>(stride);
    // Nothing here checks the processor, so `gather` must name a kind it supports. Aligning can
    // use up to 15 pixels, and from 32 on at least one full group of sixteen still remains.
    if (gather == Gather::Avx512 && n >= 32) {
        if (ahead)
            stream ? GatherAvx512<Shift, true, true>(source, rowLength, walk, *ahead, out, n)
                   : GatherAvx512<Shift, false, true>(source, rowLength, walk, *ahead, out, n);
        else
            stream ? GatherAvx512<Shift, true, false>(source, rowLength, walk, none, out, n)
                   : GatherAvx512<Shift, false, false>(source, rowLength, walk, none, out, n);
        return;
    }
    // Avx512 lines of 16 to 31 pixels also come here. Aligning takes at most seven, leaving at
    // least one group of eight.
    if (gather != Gather::None && n >= 16) {
        if (ahead)
            stream ? GatherAvx2<Shift, true, true>(source, rowLength, walk, *ahead, out, n)
                   : GatherAvx2<Shift, false, true>(source, rowLength, walk, *ahead, out, n);
        else
            stream ? GatherAvx2<Shift, true, false>(source, rowLength, walk, none, out, n)
                   : GatherAvx2<Shift, false, false>(source, rowLength, walk, none, out, n);
        return;
    }
#endif
    (void)gather;
    // Lines too short for a gather also end up here, whatever `gather` says. The choice on `ahead`
    // is made once per line, so the loop itself does not test it.
    ahead ? SamplePortable<Shift, true>(rows, source, stride, walk, *ahead, out, n, stream)
          : SamplePortable<Shift, false>(rows, source, stride, walk, none, out, n, stream);
}

// The template's body is visible only in this source file, so other files can link only against
// the shifts instantiated here: 0 for whole-pixel steps and 10 for steps of 1/1024 pixel. Another
// shift needs its own line.
template void SampleLine<0>(const std::uint32_t* const*, const std::uint32_t*, std::ptrdiff_t, LineWalk,
                            const Lookahead*, std::uint32_t*, std::int64_t, bool, Gather);
template void SampleLine<10>(const std::uint32_t* const*, const std::uint32_t*, std::ptrdiff_t, LineWalk,
                             const Lookahead*, std::uint32_t*, std::int64_t, bool, Gather);

} // namespace kw::pixels
