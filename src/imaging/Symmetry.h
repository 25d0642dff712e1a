// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ABitmap.h"
#include "SamplePlan.h"

#include <cstdint>

// The symmetry composer's pixel work: the rotated source, the mirror and the result turn.
// The window adds its guards and flags around these; the batch front end calls them directly.

namespace kw {

// The mirror direction (ItemIndex of the direction choice).
enum class SymDir : int
{
    FromLeft = 0,   // keep the part left of the axis and mirror it to the right
    FromRight = 1,  // keep the part from the axis to the right edge and mirror it to the left
    FromTop = 2,    // the same from the top
    FromBottom = 3, // the same from the bottom
};

// The result turn (ItemIndex of the turn choice).
enum class ResultTurn : int
{
    None = 0,
    Right90 = 1, // a quarter turn clockwise: D(x, y) = T(y, H - 1 - x), D is H x W
    Left90 = 2,  // a quarter turn counter-clockwise: D(x, y) = T(W - 1 - y, x)
    Half = 3,    // D(x, y) = T(W - 1 - x, H - 1 - y)
};

// The turn for an item index of the turn choice; any other index means no turn.
ResultTurn ResultTurnFromIndex(int index);

inline bool IsHorizontal(SymDir dir)
{
    return dir == SymDir::FromLeft || dir == SymDir::FromRight;
}

// The key the rotated source was last built for.
struct RotationKey
{
    std::int32_t angle = 0;
    TColor color = clLime;
};

// Every result below carries the profile of the picture it is made from: the engine copies whole pixels
// and never blends, so the result is in the source's colours. A colour handed in (the background) is
// taken as a pixel of those colours: a caller with a colour chosen in sRGB converts it first
// (ColourInProfile, codecs/ColourManagement.h).

// Makes `rot` the source turned by `angle` over `color`; angle 0 gives a plain copy (the colour plays
// no part). Every pixel of `rot` is written.
void BuildRotatedSource(const TABitmap& source, std::int32_t angle, TColor color, TABitmap& rot);

// Rebuilds `rot` only when the angle or the colour differs from `key`, and then updates `key`.
// Returns whether it rebuilt.
bool UpdateRotatedSource(const TABitmap& source, std::int32_t angle, TColor color, RotationKey& key, TABitmap& rot);

// Whether the axis lies strictly inside the picture for the direction (1 .. size - 1), so that the
// mirrored result is fully defined by the picture.
bool AxisInside(int width, int height, SymDir dir, int axis);

// The mirror: `dst` becomes R mirrored at `axis` (two copies: the kept part, then its reversed copy).
// `dst` is resized first (top-left pixels kept, new ones white), so with an axis outside the picture
// the uncovered pixels show what was there before.
void MirrorResult(const TABitmap& rot, SymDir dir, int axis, TABitmap& dst);

// The result turn of `dst` in place: exact quarter turns (every pixel kept, the picture stays
// symmetric) or the half turn.
void TurnResult(TABitmap& dst, ResultTurn turn);

// MirrorResult followed by TurnResult, in one pass where the axis lies inside the picture.
void ComposeResult(const TABitmap& rot, SymDir dir, int axis, ResultTurn turn, TABitmap& dst);

// The maps from a fresh mirror result (white where no copy writes) to R, of size result x rot.
AxisMaps MirrorMaps(int width, int height, SymDir dir, int axis);

// The maps from the turned result to the unturned one of width x height.
AxisMaps TurnMaps(int width, int height, ResultTurn turn);

// outer maps an output to an intermediate image, inner maps that image to R: the result maps the
// output to R. `inner` must not be transposed.
AxisMaps ComposeMaps(const AxisMaps& outer, const AxisMaps& inner);

// Every choice that makes a result from a source.
struct CompositionSettings
{
    std::int32_t angle = 0;
    TColor background = clLime;
    SymDir dir = SymDir::FromLeft;
    int axis = 1;
    ResultTurn turn = ResultTurn::None;
};

// The width and height of the result that `settings` make from a width x height source, without the
// pixels (the rotation keeps the source's size): what PlanComposition's plan and ComposeResult give.
struct ComposedSize
{
    int width = 0;
    int height = 0;
};
ComposedSize ComposedSizeOf(int width, int height, const CompositionSettings& settings);

// The whole composition from the source in one pass, as a fresh window composes it: rotation,
// mirror and result turn fused, without building the rotated source or the unturned result.
// The plan reads `source`, which must outlive it, and carries its profile.
SamplePlan PlanComposition(const TABitmap& source, const CompositionSettings& settings);

} // namespace kw
