// SPDX-License-Identifier: GPL-3.0-or-later
#include "SamplePlan.h"

#include "ABitmapFilters32.h"
#include "Parallel.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kw {

namespace {

constexpr int kTileWidth = 128; // output columns per tile
constexpr int kBandHeight = 32; // output rows per tile band
constexpr std::size_t kParallelMinPixels = 1 << 16;
constexpr std::size_t kStreamMinPixels = 1 << 22; // 16 MiB of pixels: far more than the caches

std::uint32_t Wrap(long long value)
{
    return static_cast<std::uint32_t>(value); // two's complement: the 32-bit signed arithmetic's bits
}

} // namespace

SourceMapping SourceMapping::Rotation(std::int32_t angle, int width, int height, std::uint32_t noSourcePixel)
{
    const RotationFactors f = RotationFactorsFor(angle);
    SourceMapping mapping;
    mapping.kind = Kind::Rotate;
    mapping.fs = f.fs;
    mapping.fc = f.fc;
    mapping.rotWidth = width;
    mapping.rotHeight = height;
    mapping.noSourcePixel = noSourcePixel;
    return mapping;
}

SamplePlan::SamplePlan(const TABitmap& source, const SourceMapping& mapping, const AxisMaps& maps)
    : m_source(source.Bits())
    , m_sourceStride(source.Width())
    , m_width(maps.Width())
    , m_height(maps.Height())
    , m_keep(mapping.keepWithoutSource)
    , m_noSource(mapping.noSourcePixel)
{
    const bool rotate = mapping.kind == SourceMapping::Kind::Rotate;
    m_shift = rotate ? 10 : 0;
    m_rowCopies = !rotate && !maps.transposed;

    // The R-column and R-row parts of the source coordinates: X = cx(c) + rx(r), Y = cy(c) + ry(r).
    const long long hw = mapping.rotWidth / 2;
    const long long hh = mapping.rotHeight / 2;
    const long long fs = mapping.fs;
    const long long fc = mapping.fc;
    auto cx = [&](long long c) { return rotate ? (c + 1 - hw) * fc + hw * 1024 : c; };
    auto cy = [&](long long c) { return rotate ? (c + 1 - hw) * fs + hh * 1024 : 0LL; };
    auto rx = [&](long long r) { return rotate ? -(r + 1 - hh) * fs : 0LL; };
    auto ry = [&](long long r) { return rotate ? (r + 1 - hh) * fc : r; };

    // A source position counts when X and Y are not negative (as 32-bit signed values) and their
    // pixel lies inside both the source and R; one unsigned comparison tests all of that.
    long long limitW = source.Width(), limitH = source.Height();
    if (rotate) {
        limitW = std::min<long long>(limitW, mapping.rotWidth) * 1024;
        limitH = std::min<long long>(limitH, mapping.rotHeight) * 1024;
    }
    m_limitX = static_cast<std::uint32_t>(std::min<long long>(limitW, 0x80000000LL));
    m_limitY = static_cast<std::uint32_t>(std::min<long long>(limitH, 0x80000000LL));

    const auto w = static_cast<std::size_t>(m_width), h = static_cast<std::size_t>(m_height);
    m_colX64.resize(w);
    m_colY64.resize(w);
    for (std::size_t x = 0; x < w; ++x) {
        const int a = std::max(maps.alongX[x], 0);
        m_colX64[x] = maps.transposed ? rx(a) : cx(a);
        m_colY64[x] = maps.transposed ? ry(a) : cy(a);
    }
    m_rowX64.resize(h);
    m_rowY64.resize(h);
    m_rowSource.resize(h);
    for (std::size_t y = 0; y < h; ++y) {
        const int b = maps.alongY[y];
        const int a = std::max(b, 0);
        m_rowX64[y] = maps.transposed ? cx(a) : rx(a);
        m_rowY64[y] = maps.transposed ? cy(a) : ry(a);
        m_rowSource[y] = b;
    }
    // 32-bit gather indices reach every pixel of sources below 2^31 pixels.
    m_gatherIndices = source.PixelCount() < (std::size_t{1} << 31) && source.Width() > 0;
    // Row addresses looked up once, instead of a multiplication per pixel.
    m_sourceRows.resize(static_cast<std::size_t>(source.Height()));
    for (int y = 0; y < source.Height(); ++y)
        m_sourceRows[static_cast<std::size_t>(y)] = source.ScanLine(y);

    // Split the columns into runs: white ones, and for row copies straight or reversed pieces.
    auto kindOf = [&](int x) {
        const int c = maps.alongX[static_cast<std::size_t>(x)];
        if (c < 0)
            return Run::Kind::White;
        if (!m_rowCopies || c >= source.Width())
            return Run::Kind::Sample;
        return Run::Kind::Forward;
    };
    for (int x = 0; x < m_width;) {
        const int c = maps.alongX[static_cast<std::size_t>(x)];
        Run run{x, x + 1, kindOf(x), c};
        if (run.kind == Run::Kind::Forward) {
            int step = 1;
            if (x + 1 < m_width && kindOf(x + 1) == Run::Kind::Forward &&
                maps.alongX[static_cast<std::size_t>(x + 1)] == c - 1) {
                run.kind = Run::Kind::Reverse;
                step = -1;
            }
            while (run.x1 < m_width && kindOf(run.x1) == Run::Kind::Forward &&
                   maps.alongX[static_cast<std::size_t>(run.x1)] == c + step * (run.x1 - x))
                ++run.x1;
        } else if (run.kind == Run::Kind::Sample) {
            // Sample runs are cut where the coordinates stop stepping evenly.
            auto step = [&](int at, const std::vector<std::int64_t>& v) {
                return v[static_cast<std::size_t>(at)] - v[static_cast<std::size_t>(at - 1)];
            };
            if (x + 1 < m_width && kindOf(x + 1) == Run::Kind::Sample) {
                run.stepX = step(x + 1, m_colX64);
                run.stepY = step(x + 1, m_colY64);
                while (run.x1 < m_width && kindOf(run.x1) == Run::Kind::Sample && step(run.x1, m_colX64) == run.stepX &&
                       step(run.x1, m_colY64) == run.stepY)
                    ++run.x1;
            }
        } else {
            while (run.x1 < m_width && kindOf(run.x1) == run.kind)
                ++run.x1;
        }
        m_runs.push_back(run);
        x = run.x1;
    }
}

template <int Shift, bool Keep> void SamplePlan::SampleSpan(int y, int x0, int x1, std::uint32_t* out) const
{
    const std::uint32_t rowX = Wrap(m_rowX64[static_cast<std::size_t>(y)]);
    const std::uint32_t rowY = Wrap(m_rowY64[static_cast<std::size_t>(y)]);
    const std::uint32_t* source = m_source;
    const std::ptrdiff_t stride = m_sourceStride;
    const std::uint32_t limitX = m_limitX, limitY = m_limitY, noSource = m_noSource;
    for (int x = x0; x < x1; ++x) {
        const std::uint32_t sx = Wrap(m_colX64[static_cast<std::size_t>(x)]) + rowX;
        const std::uint32_t sy = Wrap(m_colY64[static_cast<std::size_t>(x)]) + rowY;
        if (sx < limitX && sy < limitY)
            out[x] = source[static_cast<std::ptrdiff_t>(sy >> Shift) * stride + (sx >> Shift)];
        else if constexpr (!Keep)
            out[x] = noSource;
    }
}

namespace {

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) // b > 0
{
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// Narrows [lo, hi) to the k for which 0 <= v0 + k * d < limit.
void KeepInside(std::int64_t v0, std::int64_t d, std::int64_t limit, std::int64_t& lo, std::int64_t& hi)
{
    if (d == 0) {
        if (v0 < 0 || v0 >= limit)
            hi = lo;
        return;
    }
    if (d > 0) {
        lo = std::max(lo, -FloorDiv(v0, d));         // ceil(-v0 / d)
        hi = std::min(hi, -FloorDiv(v0 - limit, d)); // ceil((limit - v0) / d)
    } else {
        const std::int64_t e = -d;
        hi = std::min(hi, FloorDiv(v0, e) + 1);
        lo = std::max(lo, FloorDiv(v0 - limit, e) + 1);
    }
}

bool Fits32(std::int64_t v)
{
    return v >= INT32_MIN && v <= INT32_MAX;
}

} // namespace

#if defined(__x86_64__)
namespace {

bool HasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

// Eight pixels per step with the gather instruction; every index lies inside the source (the
// caller has cut the run to the pixels with a source) and fits 32 bits.
template <int Shift, bool Stream>
__attribute__((target("avx2"))) void GatherLinearAvx2(const std::uint32_t* source, std::int32_t stride,
                                                      std::uint32_t sx, std::uint32_t sy, std::int32_t dx,
                                                      std::int32_t dy, std::uint32_t* out, std::int64_t n)
{
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    __m256i x =
        _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(sx)), _mm256_mullo_epi32(lanes, _mm256_set1_epi32(dx)));
    __m256i y =
        _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(sy)), _mm256_mullo_epi32(lanes, _mm256_set1_epi32(dy)));
    const __m256i stepX = _mm256_set1_epi32(8 * dx), stepY = _mm256_set1_epi32(8 * dy);
    const __m256i rowLength = _mm256_set1_epi32(stride);
    std::int64_t i = 0;
    if constexpr (Stream) {
        // Streaming stores want 32-byte aligned addresses: the first pixels go one by one.
        for (; i < n && (reinterpret_cast<std::uintptr_t>(out + i) & 31) != 0; ++i) {
            out[i] = source[static_cast<std::ptrdiff_t>(sy >> Shift) * stride + (sx >> Shift)];
            sx += static_cast<std::uint32_t>(dx);
            sy += static_cast<std::uint32_t>(dy);
        }
        x = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(sx)), _mm256_mullo_epi32(lanes, _mm256_set1_epi32(dx)));
        y = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(sy)), _mm256_mullo_epi32(lanes, _mm256_set1_epi32(dy)));
    }
    const std::int64_t head = i;
    for (; i + 8 <= n; i += 8) {
        const __m256i index =
            _mm256_add_epi32(_mm256_mullo_epi32(_mm256_srli_epi32(y, Shift), rowLength), _mm256_srli_epi32(x, Shift));
        const __m256i pixels = _mm256_i32gather_epi32(reinterpret_cast<const int*>(source), index, 4);
        if constexpr (Stream)
            _mm256_stream_si256(reinterpret_cast<__m256i*>(out + i), pixels);
        else
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), pixels);
        x = _mm256_add_epi32(x, stepX);
        y = _mm256_add_epi32(y, stepY);
    }
    sx += static_cast<std::uint32_t>(i - head) * static_cast<std::uint32_t>(dx);
    sy += static_cast<std::uint32_t>(i - head) * static_cast<std::uint32_t>(dy);
    for (; i < n; ++i) {
        out[i] = source[static_cast<std::ptrdiff_t>(sy >> Shift) * stride + (sx >> Shift)];
        sx += static_cast<std::uint32_t>(dx);
        sy += static_cast<std::uint32_t>(dy);
    }
}

} // namespace
#endif

template <int Shift, bool Keep>
void SamplePlan::SampleLinear(const Run& run, int y, int x0, int x1, std::uint32_t* out, bool stream) const
{
    const auto yi = static_cast<std::size_t>(y);
    const std::int64_t n = x1 - x0;
    const std::int64_t startX = m_colX64[static_cast<std::size_t>(x0)] + m_rowX64[yi];
    const std::int64_t startY = m_colY64[static_cast<std::size_t>(x0)] + m_rowY64[yi];
    const std::int64_t endX = startX + (n - 1) * run.stepX, endY = startY + (n - 1) * run.stepY;
    if (!Fits32(startX) || !Fits32(startY) || !Fits32(endX) || !Fits32(endY)) {
        // The 32-bit arithmetic wraps somewhere in this piece: take it pixel by pixel.
        SampleSpan<Shift, Keep>(y, x0, x1, out);
        return;
    }
    // The pixels with a source form one stretch; the ones before and after it have none.
    std::int64_t lo = 0, hi = n;
    KeepInside(startX, run.stepX, m_limitX, lo, hi);
    KeepInside(startY, run.stepY, m_limitY, lo, hi);
    if (lo >= hi)
        lo = hi = 0;
    if constexpr (!Keep) {
        std::fill(out + x0, out + x0 + lo, m_noSource);
        std::fill(out + x0 + hi, out + x1, m_noSource);
    }
    auto sx = static_cast<std::uint32_t>(startX + lo * run.stepX);
    auto sy = static_cast<std::uint32_t>(startY + lo * run.stepY);
    const auto dx = static_cast<std::uint32_t>(run.stepX), dy = static_cast<std::uint32_t>(run.stepY);
    const std::uint32_t* source = m_source;
    const std::ptrdiff_t stride = m_sourceStride;
    std::uint32_t* o = out + x0 + lo;
    const std::uint32_t* const* rows = m_sourceRows.data();
    std::int64_t k = lo;
#if defined(__x86_64__)
    if (m_gatherIndices && hi - lo >= 16 && HasAvx2()) {
        if (stream)
            GatherLinearAvx2<Shift, true>(source, static_cast<std::int32_t>(stride), sx, sy,
                                          static_cast<std::int32_t>(dx), static_cast<std::int32_t>(dy), o, hi - lo);
        else
            GatherLinearAvx2<Shift, false>(source, static_cast<std::int32_t>(stride), sx, sy,
                                           static_cast<std::int32_t>(dx), static_cast<std::int32_t>(dy), o, hi - lo);
        return;
    }
#endif
    // Four at a time: independent loads keep more of them in flight.
    for (; k + 4 <= hi; k += 4) {
        const std::uint32_t a = rows[sy >> Shift][sx >> Shift];
        const std::uint32_t b = rows[(sy + dy) >> Shift][(sx + dx) >> Shift];
        const std::uint32_t c = rows[(sy + 2 * dy) >> Shift][(sx + 2 * dx) >> Shift];
        const std::uint32_t d = rows[(sy + 3 * dy) >> Shift][(sx + 3 * dx) >> Shift];
        o[0] = a;
        o[1] = b;
        o[2] = c;
        o[3] = d;
        o += 4;
        sx += 4 * dx;
        sy += 4 * dy;
    }
    for (; k < hi; ++k) {
        *o++ = rows[sy >> Shift][sx >> Shift];
        sx += dx;
        sy += dy;
    }
}

void SamplePlan::RenderRow(int y, int x0, int x1, std::uint32_t* out, bool stream) const
{
    const auto yi = static_cast<std::size_t>(y);
    if (m_rowSource[yi] < 0) {
        std::fill(out + x0, out + x1, kWhitePixel);
        return;
    }
    const std::uint32_t* sourceRow = nullptr;
    if (m_rowCopies) {
        // A row copy reads one source row; a row outside the source has no source anywhere.
        const int r = m_rowSource[yi];
        if (static_cast<std::uint32_t>(r) >= m_limitY) {
            if (!m_keep)
                std::fill(out + x0, out + x1, m_noSource);
            return;
        }
        sourceRow = m_source + static_cast<std::ptrdiff_t>(r) * m_sourceStride;
    }
    for (const Run& run : m_runs) {
        const int a = std::max(run.x0, x0);
        const int b = std::min(run.x1, x1);
        if (a >= b)
            continue;
        switch (run.kind) {
        case Run::Kind::White:
            std::fill(out + a, out + b, kWhitePixel);
            break;
        case Run::Kind::Forward:
            std::memcpy(out + a, sourceRow + run.sourceColumn + (a - run.x0),
                        static_cast<std::size_t>(b - a) * sizeof(std::uint32_t));
            break;
        case Run::Kind::Reverse: {
            const std::uint32_t* s = sourceRow + run.sourceColumn - (a - run.x0);
            for (int x = a; x < b; ++x)
                out[x] = *s--;
            break;
        }
        case Run::Kind::Sample:
            if (m_shift == 10)
                m_keep ? SampleLinear<10, true>(run, y, a, b, out, stream)
                       : SampleLinear<10, false>(run, y, a, b, out, stream);
            else
                m_keep ? SampleLinear<0, true>(run, y, a, b, out, stream)
                       : SampleLinear<0, false>(run, y, a, b, out, stream);
            break;
        }
    }
}

void SamplePlan::RenderRows(int y0, int y1, std::uint32_t* rows, std::ptrdiff_t stride) const
{
    RenderBand(y0, y1, rows, stride, false);
}

void SamplePlan::RenderBand(int y0, int y1, std::uint32_t* rows, std::ptrdiff_t stride, bool stream) const
{
    y0 = std::max(y0, 0);
    y1 = std::min(y1, m_height);
    // Row copies read whole source rows in order; everything else goes tile by tile.
    const int tile = m_rowCopies ? std::max(m_width, 1) : kTileWidth;
    for (int x0 = 0; x0 < m_width; x0 += tile) {
        const int x1 = std::min(x0 + tile, m_width);
        for (int y = y0; y < y1; ++y)
            RenderRow(y, x0, x1, rows + static_cast<std::ptrdiff_t>(y - y0) * stride, stream);
    }
}

void SamplePlan::Render(TABitmap& out) const
{
    // A target of another size is a caller's bug, not a picture problem: stop at once, in every build.
    if (out.Width() != m_width || out.Height() != m_height) {
        std::fprintf(stderr, "SamplePlan::Render: target %d x %d for a plan of %d x %d\n", out.Width(), out.Height(),
                     m_width, m_height);
        std::abort();
    }
    RenderInto(out.Bits(), out.Width());
}

void SamplePlan::RenderInto(std::uint32_t* rows, std::ptrdiff_t stride) const
{
    if (m_width <= 0 || m_height <= 0)
        return;
    const int bands = (m_height + kBandHeight - 1) / kBandHeight;
    // A whole large picture is written past the caches: nothing reads it back soon, and streaming
    // stores spare the reads that ordinary stores make of every target line.
    const bool stream = static_cast<std::size_t>(m_width) * static_cast<std::size_t>(m_height) >= kStreamMinPixels;
    auto renderBand = [&](int band) {
        const int y0 = band * kBandHeight;
        RenderBand(y0, std::min(y0 + kBandHeight, m_height), rows + static_cast<std::ptrdiff_t>(y0) * stride, stride,
                   stream);
#if defined(__x86_64__)
        if (stream)
            _mm_sfence(); // make the streamed pixels visible before this band counts as done
#endif
    };
    if (static_cast<std::size_t>(m_width) * static_cast<std::size_t>(m_height) < kParallelMinPixels) {
        for (int band = 0; band < bands; ++band)
            renderBand(band);
        return;
    }
    ParallelFor(bands, renderBand);
}

} // namespace kw
