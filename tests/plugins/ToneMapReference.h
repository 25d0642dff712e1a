// SPDX-License-Identifier: GPL-3.0-or-later
// A reference tone map of the tests' own, in double precision and without tables, written from the standards: SMPTE
// ST 2084 (PQ), BT.2100 (HLG), BT.2390's EETF on max(R, G, B) onto 203 cd/m2, the sRGB curve. The plug-ins' tone map
// (plugins/common/ToneMap.h) is checked against it.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace kw::test {

struct HdrReference
{
    bool hlg = false;
    double peak = 1000;                                       // the content's brightest light, cd/m2
    std::array<double, 3> weights = {0.2627, 0.6780, 0.0593}; // luminance weights (BT.2020's)

    static double pq(double signal) // signal -> cd/m2
    {
        const double m1 = 0.1593017578125, m2 = 78.84375, c1 = 0.8359375, c2 = 18.8515625, c3 = 18.6875;
        const double p = std::pow(std::clamp(signal, 0.0, 1.0), 1 / m2);
        return 10000 * std::pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1 / m1);
    }
    static double pqInverse(double light) // cd/m2 -> signal
    {
        const double m1 = 0.1593017578125, m2 = 78.84375, c1 = 0.8359375, c2 = 18.8515625, c3 = 18.6875;
        const double y = std::pow(std::clamp(light / 10000, 0.0, 1.0), m1);
        return std::pow((c1 + c2 * y) / (1 + c3 * y), m2);
    }
    static double hlgInverse(double signal) // signal -> scene light 0..1
    {
        const double a = 0.17883277, b = 0.28466892, c = 0.55991073;
        return signal <= 0.5 ? signal * signal / 3 : (std::exp((signal - c) / a) + b) / 12;
    }
    static double srgb(double light)
    {
        light = std::clamp(light, 0.0, 1.0);
        return light <= 0.0031308 ? 12.92 * light : 1.055 * std::pow(light, 1 / 2.4) - 0.055;
    }

    // BT.2390's EETF of light (cd/m2) from [0, peak] onto [0, 203].
    double eetf(double light) const
    {
        if (peak <= 203) {
            return light;
        }
        const double top = pqInverse(peak);
        const double e1 = std::min(pqInverse(light) / top, 1.0);
        const double maxLum = pqInverse(203) / top;
        const double ks = 1.5 * maxLum - 0.5;
        if (e1 < ks) {
            return pq(e1 * top);
        }
        const double t = (e1 - ks) / (1 - ks);
        const double e2 = (2 * t * t * t - 3 * t * t + 1) * ks + (t * t * t - 2 * t * t + t) * (1 - ks) +
                          (-2 * t * t * t + 3 * t * t) * maxLum;
        return pq(e2 * top);
    }

    // Signals 0..1 of R, G, B to the SDR result as 0..255 (not rounded).
    std::array<double, 3> map(const std::array<double, 3>& signal) const
    {
        std::array<double, 3> light{};
        for (int c = 0; c < 3; ++c) {
            light[c] = hlg ? hlgInverse(signal[c]) : pq(signal[c]);
        }
        if (hlg) {
            const double ys = weights[0] * light[0] + weights[1] * light[1] + weights[2] * light[2];
            for (double& l : light) {
                l *= 1000 * std::pow(ys, 0.2);
            }
        }
        const double brightest = std::max({light[0], light[1], light[2]});
        const double ratio = brightest > 0 ? eetf(brightest) / brightest : 1;
        std::array<double, 3> out{};
        for (int c = 0; c < 3; ++c) {
            out[c] = 255 * srgb(light[c] * ratio / 203);
        }
        return out;
    }
};

} // namespace kw::test
