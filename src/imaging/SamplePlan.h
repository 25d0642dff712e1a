// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ABitmap.h"
#include "EngineKernels.h"
#include "PixelKernels.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace kw {

// Where each output pixel comes from, as two separable maps into an intermediate image R:
// not transposed: output (x, y) shows R(alongX[x], alongY[y]);
// transposed:     output (x, y) shows R(alongY[y], alongX[x]).
// An entry of -1 makes that output column or row white.
struct AxisMaps
{
    bool transposed = false;
    std::vector<int> alongX; // one entry per output column
    std::vector<int> alongY; // one entry per output row

    int Width() const { return static_cast<int>(alongX.size()); }
    int Height() const { return static_cast<int>(alongY.size()); }
};

// How R is made from the source image.
struct SourceMapping
{
    enum class Kind
    {
        Copy,   // R is the source itself
        Rotate, // R is the source turned by an angle: the nearest-pixel rotation of the rotation filter
    };
    Kind kind = Kind::Copy;
    std::int32_t fs = 0; // rotation factors (sine and cosine scaled by 1024, truncated)
    std::int32_t fc = 1024;
    int rotWidth = 0; // size of R for the rotation (its centre)
    int rotHeight = 0;
    // What an R pixel without a source shows: the pixel below (fill) or the output's old value (keep).
    bool keepWithoutSource = false;
    std::uint32_t noSourcePixel = kWhitePixel;

    // R is the source turned by `angle` degrees about the centre of a width x height R; pixels without
    // a source show `noSourcePixel`.
    static SourceMapping Rotation(std::int32_t angle, int width, int height, std::uint32_t noSourcePixel);
};

// A prepared pass that writes every output pixel once, reading the source through separable
// per-column and per-row tables: no trigonometry and no division per pixel. The output is built in
// tiles so that source reads stay in cache whatever the angle or turn.
class SamplePlan
{
public:
    SamplePlan(const TABitmap& source, const SourceMapping& mapping, const AxisMaps& maps);

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    // The colours of the output: the source's profile.
    const ColourProfile& Profile() const { return m_profile; }

    // Writes output rows [y0, y1) into rows starting at `rows` (row y0), `stride` pixels apart.
    void RenderRows(int y0, int y1, std::uint32_t* rows, std::ptrdiff_t stride) const;

    // Writes the whole output into `out`, which must have the plan's size; uses every core.
    void Render(TABitmap& out) const;

    // Writes the whole output into rows `stride` pixels apart; uses every core.
    void RenderInto(std::uint32_t* rows, std::ptrdiff_t stride) const;

private:
    struct Run
    {
        int x0, x1;
        enum class Kind
        {
            White,
            Sample,  // through the fixed-point tables
            Forward, // copy of a source row piece, left to right
            Reverse, // copy of a source row piece, right to left
        } kind;
        int sourceColumn; // first source column for Forward/Reverse
        // Sample runs step evenly: X and Y change by stepX and stepY per column.
        std::int64_t stepX = 0, stepY = 0;
    };

    // The constructor's phases.
    void MakeCoordinateTables(const TABitmap& source, const SourceMapping& mapping, const AxisMaps& maps);
    void SetSourceLimits(const TABitmap& source, const SourceMapping& mapping);
    void SplitRuns(const AxisMaps& maps, int sourceWidth);
    Run::Kind KindOf(const AxisMaps& maps, int sourceWidth, int x) const;
    Run NextRun(const AxisMaps& maps, int sourceWidth, int x) const;
    void PlanTransposedBlocks(const TABitmap& source, const AxisMaps& maps);

    void RenderBand(int y0, int y1, std::uint32_t* rows, std::ptrdiff_t stride, bool stream,
                    EngineKernels kernels) const;
    void RenderTransposedRows(int y0, int y1, std::uint32_t* rows, std::ptrdiff_t stride, bool stream,
                              EngineKernels kernels) const;
    void RenderBlocks(int y0, const int* groups, int groupCount, std::uint32_t* rows, std::ptrdiff_t stride,
                      bool stream, EngineKernels kernels) const;
    bool IsBlockRowGroup(int y) const;
    std::pair<int, int> BlockColumns(const int* groups, int groupCount, int* columns, bool* reversed) const;
    void PrefetchBlockRows(int x, std::pair<int, int> span) const;
    void RenderRow(int y, int x0, int x1, std::uint32_t* out, bool stream, EngineKernels kernels,
                   const pixels::Lookahead* ahead) const;
    void RenderSampleRun(const Run& run, int y, int x0, int x1, std::uint32_t* out, bool stream, EngineKernels kernels,
                         const pixels::Lookahead* ahead) const;
    bool LookaheadFor(int y, int y0, int y1, int x0, pixels::Lookahead& ahead) const;
    // Narrows [lo, hi) (lo = 0 on entry) to the steps of a run from (startX, startY) with a source.
    void InsideStretch(std::int64_t startX, std::int64_t startY, const Run& run, std::int64_t& lo,
                       std::int64_t& hi) const;
    template <int Shift, bool Keep> void SampleSpan(int y, int x0, int x1, std::uint32_t* out) const;
    template <int Shift, bool Keep>
    void SampleLinear(const Run& run, int y, int x0, int x1, std::uint32_t* out, bool stream, EngineKernels kernels,
                      const pixels::Lookahead* ahead) const;

    const std::uint32_t* m_source;
    std::ptrdiff_t m_sourceStride;
    int m_width, m_height;
    int m_shift = 0; // 10 for fixed-point rotation coordinates, 0 for plain copies
    bool m_keep;
    std::size_t m_lastIndex = 0;   // the index of the source's last pixel
    bool m_gatherIndices = false;  // every source pixel's index fits a 32-bit gather index
    bool m_rowCopies = false;      // rows are straight copies of source rows (no rotation, no transposition)
    bool m_transposedCopy = false; // output rows are source columns (no rotation, transposed)
    std::uint32_t m_noSource;
    std::uint32_t m_limitX = 0, m_limitY = 0;
    // The source coordinates' parts per output column and per output row, before wrapping to 32 bits.
    std::vector<std::int64_t> m_colX64, m_colY64, m_rowX64, m_rowY64;
    std::vector<const std::uint32_t*> m_sourceRows;
    std::vector<int> m_rowSource; // the map's entry per output row: -1 for a white row, else the row it shows
    std::vector<Run> m_runs;
    // Transposed copies: the source row of each output column (nullptr: none), and where the stretch
    // of columns with a source row that contains x ends (x itself for a column without one).
    std::vector<const std::uint32_t*> m_columnRows;
    std::vector<int> m_columnStretchEnd;
    ColourProfile m_profile;
};

} // namespace kw
