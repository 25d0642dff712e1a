// SPDX-License-Identifier: GPL-3.0-or-later
#include "ViewGeometry.h"

#include <climits>
#include <cmath>

namespace kw {

// Fits pictures into views and converts between picture and view positions in whole pixels.
// FitRect, AxisLineOffset and ClickPosition turn away non-positive divisors, then hand a length
// times a long double quotient to RoundHalfEven. That function clamps to the int range before its
// cast, since converting an out-of-range value is undefined.
int RoundHalfEven(long double value)
{
    const long double rounded = std::nearbyint(value); // the default rounding mode: halves to even
    if (rounded >= static_cast<long double>(INT_MAX))
        return INT_MAX;
    if (rounded <= static_cast<long double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(rounded);
}

ViewRect FitRect(int iw, int ih, int bw, int bh)
{
    if (iw <= 0 || ih <= 0 || bw <= 0 || bh <= 0)
        return {};
    int w = iw, h = ih;
    if (iw > bw || ih > bh) {
        const long double across = static_cast<long double>(iw) / bw;
        const long double down = static_cast<long double>(ih) / bh;
        // The side that shrinks more fills the view: 400x200 in 100x100 gives across 4 and down 2,
        // so the width is 100, the height 50 and the top offset 25.
        if (across > down) {
            w = bw;
            h = RoundHalfEven(bw * (static_cast<long double>(ih) / iw));
        } else {
            h = bh;
            w = RoundHalfEven(bh * (static_cast<long double>(iw) / ih));
        }
    }
    return {(bw - w) / 2, (bh - h) / 2, w, h};
}

std::optional<int> AxisLineOffset(int drawn, int position, int size)
{
    if (size <= 0)
        return std::nullopt;
    return RoundHalfEven(drawn * (static_cast<long double>(position) / size));
}

std::optional<int> ClickPosition(int size, int click, int start, int drawn)
{
    if (drawn <= 0)
        return std::nullopt;
    return RoundHalfEven(size * (static_cast<long double>(click - start) / drawn));
}

} // namespace kw
