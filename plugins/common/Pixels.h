// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>

namespace kw::plugin {

// A colour channel `c` with opacity `a` (0..255) composited over white, rounded to nearest.
inline std::uint8_t overWhite(unsigned c, unsigned a)
{
    return static_cast<std::uint8_t>((c * a + 255u * (255u - a) + 127u) / 255u);
}

// R,G,B,A (or B,G,R,A when `swap` is false) pixels composited over white into B,G,R.
inline void compositeRowToBgr(const std::uint8_t* in, std::uint8_t* out, std::int64_t count, bool swap)
{
    const int first = swap ? 2 : 0;
    const int last = swap ? 0 : 2;
    for (std::int64_t i = 0; i < count; ++i, in += 4, out += 3) {
        const unsigned a = in[3];
        if (a == 255) {
            out[0] = in[first];
            out[1] = in[1];
            out[2] = in[last];
        } else {
            out[0] = overWhite(in[first], a);
            out[1] = overWhite(in[1], a);
            out[2] = overWhite(in[last], a);
        }
    }
}

// R,G,B -> B,G,R in place.
inline void swapRedBlue(std::uint8_t* row, std::int64_t count)
{
    for (std::int64_t i = 0; i < count; ++i, row += 3) {
        const std::uint8_t r = row[0];
        row[0] = row[2];
        row[2] = r;
    }
}

} // namespace kw::plugin
