// SPDX-License-Identifier: GPL-3.0-or-later
#include "SamplePlan.h"

#include "ABitmapFilters32.h"
#include "PixelKernels.h"
#include "util/Parallel.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kw {

namespace {

constexpr int kTileWidth = 512;    // output columns per tile: long rows keep the per-row set-up small
constexpr int kBandHeight = 256;   // output rows per tile band
constexpr int kPrefetchRows = 16;  // how far ahead rotations ask for source lines
constexpr int kMaxGroups = 4;      // groups of kBlock rows a transposed band renders together
constexpr int kBlockPrefetch = 32; // how many source rows ahead transposes ask for lines
constexpr std::size_t kParallelMinPixels = 1 << 16;
constexpr std::size_t kStreamMinPixels = 1 << 22; // 16 MiB of pixels: far more than the caches

std::uint32_t Wrap(long long value)
{
    return static_cast<std::uint32_t>(value); // two's complement: the 32-bit signed arithmetic's bits
}

// The R-column and R-row parts of the source coordinates: X = ColumnX(c) + RowX(r),
// Y = ColumnY(c) + RowY(r); without a rotation R is the source itself.
struct CoordinateParts
{
    bool rotate;
    long long hw, hh, fs, fc;

    long long ColumnX(long long c) const { return rotate ? (c + 1 - hw) * fc + hw * 1024 : c; }
    long long ColumnY(long long c) const { return rotate ? (c + 1 - hw) * fs + hh * 1024 : 0; }
    long long RowX(long long r) const { return rotate ? -(r + 1 - hh) * fs : 0; }
    long long RowY(long long r) const { return rotate ? (r + 1 - hh) * fc : r; }
};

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
    , m_profile(source.Profile())
{
    MakeCoordinateTables(source, mapping, maps);
    SplitRuns(maps, source.Width());
    PlanTransposedBlocks(source, maps);
}

void SamplePlan::MakeCoordinateTables(const TABitmap& source, const SourceMapping& mapping, const AxisMaps& maps)
{
    const bool rotate = mapping.kind == SourceMapping::Kind::Rotate;
    m_shift = rotate ? 10 : 0;
    m_rowCopies = !rotate && !maps.transposed;
    m_transposedCopy = !rotate && maps.transposed;

    SetSourceLimits(source, mapping);

    const CoordinateParts parts{rotate, mapping.rotWidth / 2, mapping.rotHeight / 2, mapping.fs, mapping.fc};
    const auto w = static_cast<std::size_t>(m_width), h = static_cast<std::size_t>(m_height);
    m_colX64.resize(w);
    m_colY64.resize(w);
    for (std::size_t x = 0; x < w; ++x) {
        const int a = std::max(maps.alongX[x], 0);
        m_colX64[x] = maps.transposed ? parts.RowX(a) : parts.ColumnX(a);
        m_colY64[x] = maps.transposed ? parts.RowY(a) : parts.ColumnY(a);
    }
    m_rowX64.resize(h);
    m_rowY64.resize(h);
    m_rowSource.resize(h);
    for (std::size_t y = 0; y < h; ++y) {
        const int a = std::max(maps.alongY[y], 0);
        m_rowX64[y] = maps.transposed ? parts.ColumnX(a) : parts.RowX(a);
        m_rowY64[y] = maps.transposed ? parts.ColumnY(a) : parts.RowY(a);
        m_rowSource[y] = maps.alongY[y];
    }
    // 32-bit gather indices reach every pixel of sources below 2^31 pixels.
    m_gatherIndices = source.PixelCount() < (std::size_t{1} << 31) && source.Width() > 0;
    m_lastIndex = source.Empty() ? 0 : source.PixelCount() - 1;
    // Row addresses looked up once, instead of a multiplication per pixel.
    m_sourceRows.resize(static_cast<std::size_t>(source.Height()));
    for (int y = 0; y < source.Height(); ++y)
        m_sourceRows[static_cast<std::size_t>(y)] = source.ScanLine(y);
}

void SamplePlan::SetSourceLimits(const TABitmap& source, const SourceMapping& mapping)
{
    // A source position counts when X and Y are not negative (as 32-bit signed values) and their
    // pixel lies inside both the source and R; one unsigned comparison tests all of that.
    long long limitW = source.Width(), limitH = source.Height();
    if (mapping.kind == SourceMapping::Kind::Rotate) {
        limitW = std::min<long long>(limitW, mapping.rotWidth) * 1024;
        limitH = std::min<long long>(limitH, mapping.rotHeight) * 1024;
    }
    m_limitX = static_cast<std::uint32_t>(std::min<long long>(limitW, 0x80000000LL));
    m_limitY = static_cast<std::uint32_t>(std::min<long long>(limitH, 0x80000000LL));
}

SamplePlan::Run::Kind SamplePlan::KindOf(const AxisMaps& maps, int sourceWidth, int x) const
{
    const int c = maps.alongX[static_cast<std::size_t>(x)];
    if (c < 0)
        return Run::Kind::White;
    if (!m_rowCopies || c >= sourceWidth)
        return Run::Kind::Sample;
    return Run::Kind::Forward;
}

SamplePlan::Run SamplePlan::NextRun(const AxisMaps& maps, int sourceWidth, int x) const
{
    auto at = [&](int i) { return maps.alongX[static_cast<std::size_t>(i)]; };
    auto kind = [&](int i) { return KindOf(maps, sourceWidth, i); };
    const int c = at(x);
    Run run{x, x + 1, kind(x), c};
    if (run.kind == Run::Kind::Forward) {
        // A straight or reversed piece of one source row.
        int step = 1;
        if (x + 1 < m_width && kind(x + 1) == Run::Kind::Forward && at(x + 1) == c - 1) {
            run.kind = Run::Kind::Reverse;
            step = -1;
        }
        while (run.x1 < m_width && kind(run.x1) == Run::Kind::Forward && at(run.x1) == c + step * (run.x1 - x))
            ++run.x1;
        return run;
    }
    if (run.kind == Run::Kind::White) {
        while (run.x1 < m_width && kind(run.x1) == Run::Kind::White)
            ++run.x1;
        return run;
    }
    // Sample runs are cut where the coordinates stop stepping evenly.
    if (x + 1 >= m_width || kind(x + 1) != Run::Kind::Sample)
        return run;
    auto step = [&](int i, const std::vector<std::int64_t>& v) {
        return v[static_cast<std::size_t>(i)] - v[static_cast<std::size_t>(i - 1)];
    };
    run.stepX = step(x + 1, m_colX64);
    run.stepY = step(x + 1, m_colY64);
    while (run.x1 < m_width && kind(run.x1) == Run::Kind::Sample && step(run.x1, m_colX64) == run.stepX &&
           step(run.x1, m_colY64) == run.stepY)
        ++run.x1;
    return run;
}

void SamplePlan::SplitRuns(const AxisMaps& maps, int sourceWidth)
{
    // White runs, pieces of source rows for row copies, and evenly stepping sample runs.
    for (int x = 0; x < m_width;) {
        m_runs.push_back(NextRun(maps, sourceWidth, x));
        x = m_runs.back().x1;
    }
}

void SamplePlan::PlanTransposedBlocks(const TABitmap& source, const AxisMaps& maps)
{
    if (!m_transposedCopy)
        return;
    // Output column x shows source row alongX[x]; output row y shows source column alongY[y].
    const auto w = static_cast<std::size_t>(m_width);
    m_columnRows.assign(w, nullptr);
    m_columnStretchEnd.assign(w, 0);
    for (std::size_t x = 0; x < w; ++x) {
        const int r = maps.alongX[x];
        if (r >= 0 && r < source.Height())
            m_columnRows[x] = source.ScanLine(r);
    }
    int end = m_width;
    for (int x = m_width - 1; x >= 0; --x) {
        if (!m_columnRows[static_cast<std::size_t>(x)])
            end = x;
        m_columnStretchEnd[static_cast<std::size_t>(x)] = end;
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

void SamplePlan::InsideStretch(std::int64_t startX, std::int64_t startY, const Run& run, std::int64_t& lo,
                               std::int64_t& hi) const
{
    // Both ends inside the source: so is every step between them, and no division is needed.
    auto inside = [](std::int64_t v, std::uint32_t limit) { return v >= 0 && v < limit; };
    const std::int64_t endX = startX + (hi - 1) * run.stepX, endY = startY + (hi - 1) * run.stepY;
    if (inside(startX, m_limitX) && inside(startY, m_limitY) && inside(endX, m_limitX) && inside(endY, m_limitY))
        return;
    KeepInside(startX, run.stepX, m_limitX, lo, hi);
    KeepInside(startY, run.stepY, m_limitY, lo, hi);
}

template <int Shift, bool Keep>
void SamplePlan::SampleLinear(const Run& run, int y, int x0, int x1, std::uint32_t* out, bool stream,
                              EngineKernels kernels, const pixels::Lookahead* ahead) const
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
    InsideStretch(startX, startY, run, lo, hi);
    if (lo >= hi)
        lo = hi = 0;
    if constexpr (!Keep) {
        pixels::Fill(out + x0, m_noSource, static_cast<std::size_t>(lo), stream, kernels.simd);
        pixels::Fill(out + x0 + hi, m_noSource, static_cast<std::size_t>(n - hi), stream, kernels.simd);
    }
    const pixels::LineWalk walk{static_cast<std::uint32_t>(startX + lo * run.stepX),
                                static_cast<std::uint32_t>(startY + lo * run.stepY),
                                static_cast<std::uint32_t>(run.stepX), static_cast<std::uint32_t>(run.stepY)};
    pixels::SampleLine<Shift>(m_sourceRows.data(), m_source, m_sourceStride, walk, ahead, out + x0 + lo, hi - lo,
                              stream, m_gatherIndices ? kernels.gather : Gather::None);
}

void SamplePlan::RenderSampleRun(const Run& run, int y, int x0, int x1, std::uint32_t* out, bool stream,
                                 EngineKernels kernels, const pixels::Lookahead* ahead) const
{
    if (m_shift == 10)
        m_keep ? SampleLinear<10, true>(run, y, x0, x1, out, stream, kernels, ahead)
               : SampleLinear<10, false>(run, y, x0, x1, out, stream, kernels, ahead);
    else
        m_keep ? SampleLinear<0, true>(run, y, x0, x1, out, stream, kernels, ahead)
               : SampleLinear<0, false>(run, y, x0, x1, out, stream, kernels, ahead);
}

void SamplePlan::RenderRow(int y, int x0, int x1, std::uint32_t* out, bool stream, EngineKernels kernels,
                           const pixels::Lookahead* ahead) const
{
    const auto yi = static_cast<std::size_t>(y);
    const auto n = static_cast<std::size_t>(x1 - x0);
    if (m_rowSource[yi] < 0) {
        pixels::Fill(out + x0, kWhitePixel, n, stream, kernels.simd);
        return;
    }
    const std::uint32_t* sourceRow = nullptr;
    if (m_rowCopies) {
        // A row copy reads one source row; a row outside the source has no source anywhere.
        const int r = m_rowSource[yi];
        if (static_cast<std::uint32_t>(r) >= m_limitY) {
            if (!m_keep)
                pixels::Fill(out + x0, m_noSource, n, stream, kernels.simd);
            return;
        }
        sourceRow = m_source + static_cast<std::ptrdiff_t>(r) * m_sourceStride;
    }
    for (const Run& run : m_runs) {
        const int a = std::max(run.x0, x0);
        const int b = std::min(run.x1, x1);
        if (a >= b)
            continue;
        const auto pieceLength = static_cast<std::size_t>(b - a);
        switch (run.kind) {
        case Run::Kind::White:
            pixels::Fill(out + a, kWhitePixel, pieceLength, stream, kernels.simd);
            break;
        case Run::Kind::Forward:
            pixels::CopyForward(out + a, sourceRow + run.sourceColumn + (a - run.x0), pieceLength, stream,
                                kernels.simd);
            break;
        case Run::Kind::Reverse:
            pixels::CopyReverse(out + a, sourceRow + run.sourceColumn - (a - run.x0), pieceLength, stream,
                                kernels.simd);
            break;
        case Run::Kind::Sample:
            RenderSampleRun(run, y, a, b, out, stream, kernels, ahead);
            break;
        }
    }
}

bool SamplePlan::IsBlockRowGroup(int y) const
{
    // kBlock output rows that show kBlock neighbouring source columns, in either order.
    if (y + pixels::kBlock > m_height)
        return false;
    const int first = m_rowSource[static_cast<std::size_t>(y)];
    const int last = m_rowSource[static_cast<std::size_t>(y + pixels::kBlock - 1)];
    if (first < 0 || last < 0 || static_cast<std::uint32_t>(first) >= m_limitX ||
        static_cast<std::uint32_t>(last) >= m_limitX)
        return false;
    const int step = last > first ? 1 : -1;
    for (int k = 1; k < pixels::kBlock; ++k)
        if (m_rowSource[static_cast<std::size_t>(y + k)] != first + step * k)
            return false;
    return true;
}

void SamplePlan::RenderBlocks(int y0, const int* groups, int groupCount, std::uint32_t* rows, std::ptrdiff_t stride,
                              bool stream, EngineKernels kernels) const
{
    // Column by column of blocks, every group of rows in turn: each source row is read in one
    // piece of groupCount * kBlock pixels.
    auto outAt = [&](int y, int x) { return rows + static_cast<std::ptrdiff_t>(y - y0) * stride + x; };
    auto plainRows = [&](int x0, int x1) {
        for (int g = 0; g < groupCount; ++g)
            for (int y = groups[g]; y < groups[g] + pixels::kBlock; ++y)
                RenderRow(y, x0, x1, outAt(y, 0), stream, kernels, nullptr);
    };
    int columns[kMaxGroups];
    bool reversed[kMaxGroups];
    const std::pair<int, int> span = BlockColumns(groups, groupCount, columns, reversed);
    for (int x = 0; x < m_width;) {
        int end = m_columnStretchEnd[static_cast<std::size_t>(x)];
        if (end - x < pixels::kBlock) {
            // Columns without a source row, or too few in a row for a block.
            end = x;
            while (end < m_width && m_columnStretchEnd[static_cast<std::size_t>(end)] - end < pixels::kBlock)
                ++end;
            plainRows(x, end);
            x = end;
            continue;
        }
        for (; x + pixels::kBlock <= end; x += pixels::kBlock) {
            if (x + kBlockPrefetch + pixels::kBlock <= end)
                PrefetchBlockRows(x + kBlockPrefetch, span);
            const std::uint32_t* const* sourceRows = m_columnRows.data() + x;
            for (int g = 0; g < groupCount; ++g)
                pixels::TransposeBlock(sourceRows, columns[g], outAt(groups[g], x), stride, reversed[g], stream,
                                       kernels.simd);
        }
        plainRows(x, end);
        x = end;
    }
}

std::pair<int, int> SamplePlan::BlockColumns(const int* groups, int groupCount, int* columns, bool* reversed) const
{
    // Each group's first source column and direction, and the span of columns all groups read.
    std::pair<int, int> span{std::numeric_limits<int>::max(), 0};
    for (int g = 0; g < groupCount; ++g) {
        const int first = m_rowSource[static_cast<std::size_t>(groups[g])];
        reversed[g] = m_rowSource[static_cast<std::size_t>(groups[g] + 1)] < first;
        columns[g] = reversed[g] ? first - (pixels::kBlock - 1) : first;
        span = {std::min(span.first, columns[g]), std::max(span.second, columns[g] + pixels::kBlock)};
    }
    return span;
}

void SamplePlan::PrefetchBlockRows(int x, std::pair<int, int> span) const
{
    // A block's source rows lie far apart, so the processor's prefetchers do not see them coming.
    constexpr int kLine = 16; // pixels per cache line
    if (span.second - span.first > kMaxGroups * pixels::kBlock + kLine)
        return; // groups far apart: not worth it
    for (int j = 0; j < pixels::kBlock; ++j) {
        const std::uint32_t* row = m_columnRows[static_cast<std::size_t>(x + j)];
        for (int c = span.first; c < span.second; c += kLine)
            __builtin_prefetch(row + c);
        __builtin_prefetch(row + span.second - 1);
    }
}

void SamplePlan::RenderTransposedRows(int y0, int y1, std::uint32_t* rows, std::ptrdiff_t stride, bool stream,
                                      EngineKernels kernels) const
{
    // Up to kMaxGroups groups of kBlock rows at a time; rows that form no group go one by one.
    int groups[kMaxGroups];
    int groupCount = 0;
    auto flush = [&] {
        if (groupCount > 0)
            RenderBlocks(y0, groups, groupCount, rows, stride, stream, kernels);
        groupCount = 0;
    };
    for (int y = y0; y < y1;) {
        if (y + pixels::kBlock <= y1 && IsBlockRowGroup(y)) {
            groups[groupCount++] = y;
            if (groupCount == kMaxGroups)
                flush();
            y += pixels::kBlock;
            continue;
        }
        RenderRow(y, 0, m_width, rows + static_cast<std::ptrdiff_t>(y - y0) * stride, stream, kernels, nullptr);
        ++y;
    }
    flush();
}

void SamplePlan::RenderRows(int y0, int y1, std::uint32_t* rows, std::ptrdiff_t stride) const
{
    RenderBand(y0, y1, rows, stride, false, ActiveEngineKernels());
}

void SamplePlan::RenderBand(int y0, int y1, std::uint32_t* rows, std::ptrdiff_t stride, bool stream,
                            EngineKernels kernels) const
{
    y0 = std::max(y0, 0);
    y1 = std::min(y1, m_height);
    if (m_transposedCopy) {
        RenderTransposedRows(y0, y1, rows, stride, stream, kernels);
        return;
    }
    if (m_rowCopies) {
        // Row copies read whole source rows in order, which the processor's prefetchers follow.
        for (int y = y0; y < y1; ++y)
            RenderRow(y, 0, m_width, rows + static_cast<std::ptrdiff_t>(y - y0) * stride, stream, kernels, nullptr);
        return;
    }
    // Everything else goes tile by tile; rotations ask for source lines as they sample.
    for (int x0 = 0; x0 < m_width; x0 += kTileWidth) {
        const int x1 = std::min(x0 + kTileWidth, m_width);
        for (int y = y0; y < y1; ++y) {
            pixels::Lookahead ahead;
            const bool asks = LookaheadFor(y, y0, y1, x0, ahead);
            RenderRow(y, x0, x1, rows + static_cast<std::ptrdiff_t>(y - y0) * stride, stream, kernels,
                      asks ? &ahead : nullptr);
        }
    }
}

bool SamplePlan::LookaheadFor(int y, int y0, int y1, int x0, pixels::Lookahead& ahead) const
{
    // Only rotations read across many source rows at once. Row y of the tile at x0 asks for the
    // lines of the row kPrefetchRows below, or near the band's end for those of the first rows of
    // the next tile.
    if (m_shift != 10)
        return false;
    int aheadX = x0, aheadY = y + kPrefetchRows;
    if (aheadY >= y1) {
        aheadX = x0 + kTileWidth;
        aheadY = y0 + (aheadY - y1);
    }
    if (aheadX >= m_width || aheadY >= y1)
        return false;
    // The offset from (x0, y) to (aheadX, aheadY) holds for every pixel of a run that steps evenly
    // through both tiles; elsewhere the requests merely miss.
    const auto cx = static_cast<std::size_t>(x0), ax = static_cast<std::size_t>(aheadX);
    const auto ry = static_cast<std::size_t>(y), ay = static_cast<std::size_t>(aheadY);
    ahead.ox = Wrap(m_colX64[ax] - m_colX64[cx] + m_rowX64[ay] - m_rowX64[ry]);
    ahead.oy = Wrap(m_colY64[ax] - m_colY64[cx] + m_rowY64[ay] - m_rowY64[ry]);
    ahead.lastIndex = m_lastIndex;
    return true;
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
    const EngineKernels kernels = ActiveEngineKernels();
    auto renderBand = [&](int band) {
        const int y0 = band * kBandHeight;
        RenderBand(y0, std::min(y0 + kBandHeight, m_height), rows + static_cast<std::ptrdiff_t>(y0) * stride, stride,
                   stream, kernels);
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
