// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The arithmetic of the two views: fitting a picture into a view, the axis line and the click rule.
// Quotients are formed first, in extended precision, then multiplied; rounding sends halves to the
// even neighbour. Zero sizes give an empty rectangle or no answer instead of a division by zero.

#include <optional>

namespace kw {

struct ViewRect
{
    int left = 0, top = 0, width = 0, height = 0;
    bool operator==(const ViewRect&) const = default;
};

// Rounds to the nearest whole number, halves to the even neighbour.
int RoundHalfEven(long double value);

// Where an iw x ih picture is drawn in a bw x bh view: scaled down to fit (never enlarged), centred.
ViewRect FitRect(int iw, int ih, int bw, int bh);

// Offset of the axis line inside the drawn picture: round(drawn * (position / size)); none when the
// picture has no pixels in that direction.
std::optional<int> AxisLineOffset(int drawn, int position, int size);

// The axis position for a click at `click` (view pixels) on a picture drawn from `start` over `drawn`
// pixels: round(size * ((click - start) / drawn)); none when the drawn picture has no extent.
std::optional<int> ClickPosition(int size, int click, int start, int drawn);

} // namespace kw
