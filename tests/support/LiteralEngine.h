// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A deliberately plain, pixel-by-pixel version of the composer: the rotation filter with its formula
// evaluated per pixel, the mirror as its two copies, and the result turns from their formulas.
// The fast engine must give the same pixels.

#include "imaging/ABitmap.h"

#include <cmath>
#include <cstdint>
#include <random>

namespace kw::literal {

// Whether the fast engine must turn exactly as this one at `angle`. Where the sine or cosine is exactly
// 1/2 (multiples of 30 degrees that are not multiples of 90) the scaled value may truncate either way.
inline bool SameTurnAsLiteral(std::int32_t angle)
{
    return angle % 30 != 0 || angle % 90 == 0;
}

inline void Factors(std::int32_t angle, std::int32_t& fs, std::int32_t& fc)
{
    const auto turning = static_cast<std::int32_t>(360u - static_cast<std::uint32_t>(angle));
    const long double theta = static_cast<long double>(turning) * 3.14159265358979323846264338327950288L / 180.0L;
    fs = static_cast<std::int32_t>(std::sin(theta) * 1024.0L);
    fc = static_cast<std::int32_t>(std::cos(theta) * 1024.0L);
}

inline std::int32_t Wrap32(std::int64_t v)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}

inline void Rotate(const TABitmap& src, TABitmap& dst, std::int32_t angle)
{
    const int W = dst.Width(), H = dst.Height();
    if (W <= 0 || H <= 0)
        return;
    std::int32_t fs, fc;
    Factors(angle, fs, fc);
    const int hw = W / 2, hh = H / 2;
    for (int i = 0; i < H; ++i) {
        for (int j = 0; j < W; ++j) {
            const std::int32_t u = j + 1 - hw;
            const std::int32_t v = i + 1 - hh;
            const std::int32_t X =
                Wrap32(Wrap32(std::int64_t{u} * fc) - Wrap32(std::int64_t{v} * fs) + std::int64_t{hw} * 1024);
            const std::int32_t Y =
                Wrap32(Wrap32(std::int64_t{u} * fs) + Wrap32(std::int64_t{v} * fc) + std::int64_t{hh} * 1024);
            if (X < 0 || Y < 0)
                continue;
            const int sx = X / 1024, sy = Y / 1024;
            if (sx < W && sy < H)
                dst.SetPixel(j, i, src.Pixel(sx, sy));
        }
    }
}

inline void Copy(TABitmap& D, int dx, int dy, int w, int h, const TABitmap& S, int sx, int sy, int stepX, int stepY)
{
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            const long long x = dx + static_cast<long long>(stepX) * i, y = dy + static_cast<long long>(stepY) * j;
            const long long u = sx + static_cast<long long>(i), v = sy + static_cast<long long>(j);
            if (x >= 0 && y >= 0 && x < D.Width() && y < D.Height() && u >= 0 && v >= 0 && u < S.Width() &&
                v < S.Height())
                D.SetPixel(static_cast<int>(x), static_cast<int>(y), S.Pixel(static_cast<int>(u), static_cast<int>(v)));
        }
}

inline void BuildRotated(const TABitmap& src, std::int32_t angle, TColor color, TABitmap& rot)
{
    rot.SetWidth(src.Width());
    rot.SetHeight(src.Height());
    if (angle != 0) {
        rot.Fill(color);
        literal::Rotate(src, rot, angle);
    } else {
        Copy(rot, 0, 0, src.Width(), src.Height(), src, 0, 0, 1, 1);
    }
}

inline void Mirror(const TABitmap& R, int d, int p, TABitmap& D)
{
    const int W = R.Width(), H = R.Height();
    switch (d) {
    case 0:
        D.SetWidth(2 * p);
        D.SetHeight(H);
        if (p > 0) {
            Copy(D, 0, 0, p, H, R, 0, 0, 1, 1);
            Copy(D, 2 * p - 1, 0, p, H, R, 0, 0, -1, 1);
        }
        break;
    case 1: {
        const int a = W - p;
        D.SetWidth(2 * a);
        D.SetHeight(H);
        Copy(D, a, 0, W, H, R, p, 0, 1, 1);
        if (a > 0)
            Copy(D, a - 1, 0, a, H, R, p, 0, -1, 1);
        break;
    }
    case 2:
        D.SetWidth(W);
        D.SetHeight(2 * p);
        if (p > 0) {
            Copy(D, 0, 0, W, p, R, 0, 0, 1, 1);
            Copy(D, 0, 2 * p - 1, W, p, R, 0, 0, 1, -1);
        }
        break;
    case 3: {
        const int a = H - p;
        D.SetWidth(W);
        D.SetHeight(2 * a);
        Copy(D, 0, a, W, H, R, 0, p, 1, 1);
        if (a > 0)
            Copy(D, 0, a - 1, W, a, R, 0, p, 1, -1);
        break;
    }
    }
}

// The result turn, pixel by pixel from its formulas: right D(x, y) = T(y, H - 1 - x), left
// D(x, y) = T(W - 1 - y, x) (D is H x W for both), half D(x, y) = T(W - 1 - x, H - 1 - y).
inline void Turn(TABitmap& D, int t)
{
    if (t < 1 || t > 3)
        return;
    const TABitmap T = D;
    const int W = T.Width(), H = T.Height();
    if (t == 3) {
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                D.SetPixel(x, y, T.Pixel(W - 1 - x, H - 1 - y));
        return;
    }
    D = TABitmap(H, W);
    for (int y = 0; y < W; ++y)
        for (int x = 0; x < H; ++x)
            D.SetPixel(x, y, t == 1 ? T.Pixel(y, H - 1 - x) : T.Pixel(W - 1 - y, x));
}

inline TABitmap RandomImage(std::mt19937& rng, int w, int h)
{
    TABitmap image(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.SetPixel(x, y, static_cast<std::uint32_t>(rng()));
    return image;
}

} // namespace kw::literal
