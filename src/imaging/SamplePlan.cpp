// SPDX-License-Identifier: GPL-3.0-or-later
#include "SamplePlan.h"

#include "Parallel.h"

#include <algorithm>
#include <cstring>

namespace kw {

namespace {

constexpr int kTileWidth = 128;   // output columns per tile
constexpr int kBandHeight = 32;   // output rows per tile band
constexpr std::size_t kParallelMinPixels = 1 << 16;

std::uint32_t Wrap(long long value)
{
    return static_cast<std::uint32_t>(value); // two's complement: the 32-bit signed arithmetic's bits
}

} // namespace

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
    auto cx = [&](long long c) { return rotate ? Wrap((c + 1 - hw) * fc + hw * 1024) : Wrap(c); };
    auto cy = [&](long long c) { return rotate ? Wrap((c + 1 - hw) * fs + hh * 1024) : 0u; };
    auto rx = [&](long long r) { return rotate ? Wrap(-(r + 1 - hh) * fs) : 0u; };
    auto ry = [&](long long r) { return rotate ? Wrap((r + 1 - hh) * fc) : Wrap(r); };

    // A source position counts when X and Y are not negative (as 32-bit signed values) and their
    // pixel lies inside both the source and R; one unsigned comparison tests all of that.
    long long limitW = source.Width(), limitH = source.Height();
    if (rotate) {
        limitW = std::min<long long>(limitW, mapping.rotWidth) * 1024;
        limitH = std::min<long long>(limitH, mapping.rotHeight) * 1024;
    }
    m_limitX = static_cast<std::uint32_t>(std::min<long long>(limitW, 0x80000000LL));
    m_limitY = static_cast<std::uint32_t>(std::min<long long>(limitH, 0x80000000LL));

    m_colX.resize(static_cast<std::size_t>(m_width));
    m_colY.resize(static_cast<std::size_t>(m_width));
    for (int x = 0; x < m_width; ++x) {
        const int a = std::max(maps.alongX[static_cast<std::size_t>(x)], 0);
        m_colX[static_cast<std::size_t>(x)] = maps.transposed ? rx(a) : cx(a);
        m_colY[static_cast<std::size_t>(x)] = maps.transposed ? ry(a) : cy(a);
    }
    m_rowX.resize(static_cast<std::size_t>(m_height));
    m_rowY.resize(static_cast<std::size_t>(m_height));
    m_rowWhite.resize(static_cast<std::size_t>(m_height));
    m_rowSource.resize(static_cast<std::size_t>(m_height));
    for (int y = 0; y < m_height; ++y) {
        const int b = maps.alongY[static_cast<std::size_t>(y)];
        const int a = std::max(b, 0);
        m_rowX[static_cast<std::size_t>(y)] = maps.transposed ? cx(a) : rx(a);
        m_rowY[static_cast<std::size_t>(y)] = maps.transposed ? cy(a) : ry(a);
        m_rowWhite[static_cast<std::size_t>(y)] = b < 0;
        m_rowSource[static_cast<std::size_t>(y)] = b;
    }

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
        } else {
            while (run.x1 < m_width && kindOf(run.x1) == run.kind)
                ++run.x1;
        }
        m_runs.push_back(run);
        x = run.x1;
    }
}

template <int Shift, bool Keep>
void SamplePlan::SampleSpan(std::uint32_t rowX, std::uint32_t rowY, int x0, int x1, std::uint32_t* out) const
{
    const std::uint32_t* colX = m_colX.data();
    const std::uint32_t* colY = m_colY.data();
    const std::uint32_t* source = m_source;
    const std::ptrdiff_t stride = m_sourceStride;
    const std::uint32_t limitX = m_limitX, limitY = m_limitY, noSource = m_noSource;
    for (int x = x0; x < x1; ++x) {
        const std::uint32_t sx = colX[x] + rowX;
        const std::uint32_t sy = colY[x] + rowY;
        if (sx < limitX && sy < limitY)
            out[x] = source[static_cast<std::ptrdiff_t>(sy >> Shift) * stride + (sx >> Shift)];
        else if constexpr (!Keep)
            out[x] = noSource;
    }
}

void SamplePlan::RenderRow(int y, int x0, int x1, std::uint32_t* out) const
{
    const auto yi = static_cast<std::size_t>(y);
    if (m_rowWhite[yi]) {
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
    const std::uint32_t rowX = m_rowX[yi], rowY = m_rowY[yi];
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
                m_keep ? SampleSpan<10, true>(rowX, rowY, a, b, out) : SampleSpan<10, false>(rowX, rowY, a, b, out);
            else
                m_keep ? SampleSpan<0, true>(rowX, rowY, a, b, out) : SampleSpan<0, false>(rowX, rowY, a, b, out);
            break;
        }
    }
}

void SamplePlan::RenderRows(int y0, int y1, std::uint32_t* rows, std::ptrdiff_t stride) const
{
    y0 = std::max(y0, 0);
    y1 = std::min(y1, m_height);
    // Row copies read whole source rows in order; everything else goes tile by tile.
    const int tile = m_rowCopies ? std::max(m_width, 1) : kTileWidth;
    for (int x0 = 0; x0 < m_width; x0 += tile) {
        const int x1 = std::min(x0 + tile, m_width);
        for (int y = y0; y < y1; ++y)
            RenderRow(y, x0, x1, rows + static_cast<std::ptrdiff_t>(y - y0) * stride);
    }
}

void SamplePlan::Render(TABitmap& out) const
{
    if (out.Width() != m_width || out.Height() != m_height || out.Empty())
        return;
    RenderInto(out.Bits(), out.Width());
}

void SamplePlan::RenderInto(std::uint32_t* rows, std::ptrdiff_t stride) const
{
    if (m_width <= 0 || m_height <= 0)
        return;
    const int bands = (m_height + kBandHeight - 1) / kBandHeight;
    auto renderBand = [&](int band) {
        const int y0 = band * kBandHeight;
        RenderRows(y0, std::min(y0 + kBandHeight, m_height), rows + static_cast<std::ptrdiff_t>(y0) * stride, stride);
    };
    if (static_cast<std::size_t>(m_width) * static_cast<std::size_t>(m_height) < kParallelMinPixels) {
        for (int band = 0; band < bands; ++band)
            renderBand(band);
        return;
    }
    ParallelFor(bands, renderBand);
}

} // namespace kw
