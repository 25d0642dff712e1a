// SPDX-License-Identifier: GPL-3.0-or-later
#include "Symmetry.h"

#include "ABitmapFilters32.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace kw {

namespace {

std::vector<int> Identity(int n)
{
    std::vector<int> v(static_cast<std::size_t>(std::max(n, 0)));
    std::iota(v.begin(), v.end(), 0);
    return v;
}

// The two mirror copies along one axis, run on coordinates: entry k of the result is the R
// coordinate that lands in result position k, or -1 where neither copy writes.
std::vector<int> MirrorLine(int size, bool fromEnd, int axis)
{
    const long long kept = fromEnd ? static_cast<long long>(size) - axis : axis;
    const long long length = std::clamp(2 * kept, 0LL, 0x7fffffffLL);
    std::vector<int> line(static_cast<std::size_t>(length), -1);
    auto put = [&](long long position, long long source) {
        if (position >= 0 && position < length && source >= 0 && source < size)
            line[static_cast<std::size_t>(position)] = static_cast<int>(source);
    };
    if (!fromEnd) {
        // Block copy of columns 0..axis-1 to 0, then the reversed copy with origin 2 * axis - 1.
        for (long long i = 0; i < axis; ++i)
            put(i, i);
        for (long long i = 0; i < axis; ++i)
            put(2 * axis - 1 - i, i);
    } else {
        // Block copy from the axis, `size` wide, to `kept`; then the reversed copy of the kept part
        // with origin kept - 1.
        for (long long i = 0; i < size; ++i)
            put(kept + i, axis + i);
        for (long long i = 0; i < kept; ++i)
            put(kept - 1 - i, axis + i);
    }
    return line;
}

// The rotated source as the composer makes it: angle 0 is the source itself.
SourceMapping SourceFor(const TABitmap& source, std::int32_t angle, TColor color)
{
    if (angle == 0)
        return {};
    return SourceMapping::Rotation(angle, source.Width(), source.Height(), ColorToPixel(color));
}

bool Covers(const AxisMaps& maps)
{
    auto full = [](const std::vector<int>& v) { return std::none_of(v.begin(), v.end(), [](int c) { return c < 0; }); };
    return full(maps.alongX) && full(maps.alongY);
}

} // namespace

void BuildRotatedSource(const TABitmap& source, std::int32_t angle, TColor color, TABitmap& rot)
{
    rot.Reshape(source.Width(), source.Height());
    rot.SetProfile(source.Profile());
    if (rot.Empty())
        return;
    AxisMaps maps{false, Identity(source.Width()), Identity(source.Height())};
    // Filling with the colour and then turning is one pass: pixels without a source get the colour.
    SamplePlan(source, SourceFor(source, angle, color), maps).Render(rot);
}

bool UpdateRotatedSource(const TABitmap& source, std::int32_t angle, TColor color, RotationKey& key, TABitmap& rot)
{
    if (angle == key.angle && color == key.color)
        return false;
    key.angle = angle;
    key.color = color;
    BuildRotatedSource(source, angle, color, rot);
    return true;
}

bool AxisInside(int width, int height, SymDir dir, int axis)
{
    const int size = IsHorizontal(dir) ? width : height;
    return axis >= 1 && axis <= size - 1;
}

AxisMaps MirrorMaps(int width, int height, SymDir dir, int axis)
{
    const bool fromEnd = dir == SymDir::FromRight || dir == SymDir::FromBottom;
    if (IsHorizontal(dir))
        return {false, MirrorLine(width, fromEnd, axis), Identity(height)};
    return {false, Identity(width), MirrorLine(height, fromEnd, axis)};
}

ResultTurn ResultTurnFromIndex(int index)
{
    switch (index) {
    case 1:
        return ResultTurn::Right90;
    case 2:
        return ResultTurn::Left90;
    case 3:
        return ResultTurn::Half;
    default:
        return ResultTurn::None;
    }
}

AxisMaps TurnMaps(int width, int height, ResultTurn turn)
{
    const int w = std::max(width, 0);
    const int h = std::max(height, 0);
    auto reversed = [](int n) {
        std::vector<int> v = Identity(n);
        std::reverse(v.begin(), v.end());
        return v;
    };
    switch (turn) {
    case ResultTurn::None:
        return {false, Identity(w), Identity(h)};
    case ResultTurn::Half:
        return {false, reversed(w), reversed(h)};
    case ResultTurn::Right90:
        // Output (x, y) of the h x w result shows unturned column y of row h - 1 - x.
        return {true, reversed(h), Identity(w)};
    case ResultTurn::Left90:
        // Output (x, y) shows unturned column w - 1 - y of row x.
        return {true, Identity(h), reversed(w)};
    }
    __builtin_unreachable();
}

AxisMaps ComposeMaps(const AxisMaps& outer, const AxisMaps& inner)
{
    auto through = [](const std::vector<int>& first, const std::vector<int>& second) {
        std::vector<int> out(first.size());
        for (std::size_t i = 0; i < first.size(); ++i) {
            const int c = first[i];
            out[i] = c < 0 || static_cast<std::size_t>(c) >= second.size() ? -1 : second[static_cast<std::size_t>(c)];
        }
        return out;
    };
    if (!outer.transposed)
        return {false, through(outer.alongX, inner.alongX), through(outer.alongY, inner.alongY)};
    // Output x runs along an intermediate row, output y along an intermediate column.
    return {true, through(outer.alongX, inner.alongY), through(outer.alongY, inner.alongX)};
}

namespace {

// The mirror for maps already made (MirrorMaps of R).
void Mirror(const TABitmap& rot, const AxisMaps& maps, TABitmap& dst)
{
    dst.SetProfile(rot.Profile());
    if (Covers(maps)) {
        dst.Reshape(maps.Width(), maps.Height());
        SamplePlan(rot, SourceMapping{}, maps).Render(dst);
        return;
    }
    // Part of the result is written by neither copy: resize (keeping what overlaps, new pixels
    // white) and write only what the copies write.
    dst.SetWidth(maps.Width());
    dst.SetHeight(maps.Height());
    for (int y = 0; y < dst.Height(); ++y) {
        const int r = maps.alongY[static_cast<std::size_t>(y)];
        if (r < 0)
            continue;
        for (int x = 0; x < dst.Width(); ++x) {
            const int c = maps.alongX[static_cast<std::size_t>(x)];
            if (c >= 0)
                dst.SetPixel(x, y, rot.Pixel(c, r));
        }
    }
}

} // namespace

void MirrorResult(const TABitmap& rot, SymDir dir, int axis, TABitmap& dst)
{
    Mirror(rot, MirrorMaps(rot.Width(), rot.Height(), dir, axis), dst);
}

void TurnResult(TABitmap& dst, ResultTurn turn)
{
    if (turn == ResultTurn::None)
        return;
    const AxisMaps maps = TurnMaps(dst.Width(), dst.Height(), turn);
    TABitmap turned;
    turned.Reshape(maps.Width(), maps.Height());
    turned.SetProfile(dst.Profile());
    SamplePlan(dst, SourceMapping{}, maps).Render(turned);
    dst = std::move(turned);
}

void ComposeResult(const TABitmap& rot, SymDir dir, int axis, ResultTurn turn, TABitmap& dst)
{
    const AxisMaps mirror = MirrorMaps(rot.Width(), rot.Height(), dir, axis);
    if (!Covers(mirror)) {
        Mirror(rot, mirror, dst);
        TurnResult(dst, turn);
        return;
    }
    const AxisMaps maps = ComposeMaps(TurnMaps(mirror.Width(), mirror.Height(), turn), mirror);
    dst.Reshape(maps.Width(), maps.Height());
    dst.SetProfile(rot.Profile());
    SamplePlan(rot, SourceMapping{}, maps).Render(dst);
}

ComposedSize ComposedSizeOf(int width, int height, const CompositionSettings& settings)
{
    // The mirror doubles the kept part along the axis's direction (as MirrorLine makes it); a quarter
    // turn exchanges the sides.
    const bool fromEnd = settings.dir == SymDir::FromRight || settings.dir == SymDir::FromBottom;
    const int along = IsHorizontal(settings.dir) ? width : height;
    const long long kept = fromEnd ? static_cast<long long>(along) - settings.axis : settings.axis;
    const int doubled = static_cast<int>(std::clamp(2 * kept, 0LL, 0x7fffffffLL));
    ComposedSize size = IsHorizontal(settings.dir) ? ComposedSize{doubled, std::max(height, 0)}
                                                   : ComposedSize{std::max(width, 0), doubled};
    if (settings.turn == ResultTurn::Right90 || settings.turn == ResultTurn::Left90)
        std::swap(size.width, size.height);
    return size;
}

SamplePlan PlanComposition(const TABitmap& source, const CompositionSettings& settings)
{
    const AxisMaps mirror = MirrorMaps(source.Width(), source.Height(), settings.dir, settings.axis);
    const AxisMaps maps = ComposeMaps(TurnMaps(mirror.Width(), mirror.Height(), settings.turn), mirror);
    return SamplePlan(source, SourceFor(source, settings.angle, settings.background), maps);
}

} // namespace kw
