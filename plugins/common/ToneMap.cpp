// SPDX-License-Identifier: GPL-3.0-or-later
#include "ToneMap.h"

#include <algorithm>
#include <cmath>

namespace kw::plugin {

namespace {

// SMPTE ST 2084.
constexpr double pqM1 = 2610.0 / 16384;
constexpr double pqM2 = 2523.0 / 4096 * 128;
constexpr double pqC1 = 3424.0 / 4096;
constexpr double pqC2 = 2413.0 / 4096 * 32;
constexpr double pqC3 = 2392.0 / 4096 * 32;
constexpr double pqMaximum = 10000; // cd/m2

// Light in cd/m2 of a PQ signal 0..1.
double pqToLight(double signal)
{
    const double p = std::pow(std::clamp(signal, 0.0, 1.0), 1 / pqM2);
    // Below pqC1 the difference is negative, and a fractional power of it would be NaN, hence the
    // max. The divisor stays positive: at p = 1 it is pqC2 - pqC3 = 0.1640625, the same as 1 -
    // pqC1, so a signal of 1 gives exactly the maximum.
    return pqMaximum * std::pow(std::max(p - pqC1, 0.0) / (pqC2 - pqC3 * p), 1 / pqM1);
}

// The PQ signal 0..1 of light in cd/m2.
double lightToPq(double light)
{
    const double y = std::pow(std::clamp(light / pqMaximum, 0.0, 1.0), pqM1);
    return std::pow((pqC1 + pqC2 * y) / (1 + pqC3 * y), pqM2);
}

// BT.2100 HLG: scene light 0..1 of a signal 0..1 (the inverse OETF).
double hlgToScene(double signal)
{
    constexpr double a = 0.17883277;
    constexpr double b = 1 - 4 * a;
    // This value of c makes the two branches below meet: at a signal of 0.5 the exponential is 4a,
    // and (4a + b) / 12 is 1/12, just as 0.25 / 3 is.
    const double c = 0.5 - a * std::log(4 * a);
    signal = std::clamp(signal, 0.0, 1.0);
    return signal <= 0.5 ? signal * signal / 3 : (std::exp((signal - c) / a) + b) / 12;
}

double srgbEncoded(double light)
{
    return light <= 0.0031308 ? 12.92 * light : 1.055 * std::pow(light, 1 / 2.4) - 0.055;
}

// The BT.2390 EETF from [0, peak] onto [0, target] cd/m2 (no black lift: both blacks are 0).
class Eetf
{
public:
    // Works on PQ signals relative to the peak's, so 1 is the peak and maxLum_ the target. For
    // 1000 onto 203 cd/m2, maxLum_ is about 0.77 and the knee ks_ about 0.66, which is light of
    // roughly 88 cd/m2.
    Eetf(double peak, double target)
        : peakSignal_(lightToPq(peak))
        , maxLum_(lightToPq(target) / peakSignal_)
        , ks_(1.5 * maxLum_ - 0.5)
    {
    }

    // Of light in cd/m2.
    double operator()(double light) const
    {
        const double e1 = std::min(lightToPq(light) / peakSignal_, 1.0);
        double e2 = e1;
        // With the peak at or below the target, ks_ is 1 or more and e1 never exceeds it, so the
        // division by 1 - ks_ is not reached with zero.
        if (e1 > ks_) {
            const double t = (e1 - ks_) / (1 - ks_);
            const double t2 = t * t;
            const double t3 = t2 * t;
            // The spline leaves the knee (t = 0) at ks_ with slope 1, joining the unchanged part
            // smoothly, and arrives at maxLum_ (t = 1) with slope 0.
            e2 = (2 * t3 - 3 * t2 + 1) * ks_ + (t3 - 2 * t2 + t) * (1 - ks_) + (-2 * t3 + 3 * t2) * maxLum_;
        }
        return pqToLight(e2 * peakSignal_);
    }

private:
    double peakSignal_;
    double maxLum_;
    double ks_;
};

// The luminance weights of primaries: the Y row of their RGB to XYZ matrix.
void luminanceWeights(const Primaries& p, float (&weights)[3])
{
    // Columns: the primaries' XYZ for Y = 1, scaled so that R + G + B gives the white.
    const double xr = p.redX / p.redY, zr = (1 - p.redX - p.redY) / p.redY;
    const double xg = p.greenX / p.greenY, zg = (1 - p.greenX - p.greenY) / p.greenY;
    const double xb = p.blueX / p.blueY, zb = (1 - p.blueX - p.blueY) / p.blueY;
    const double xw = p.whiteX / p.whiteY, zw = (1 - p.whiteX - p.whiteY) / p.whiteY;
    // Solve [xr xg xb; 1 1 1; zr zg zb] * s = [xw 1 zw] by Cramer's rule.
    const auto det = [](double a, double b, double c, double d, double e, double f, double g, double h, double i) {
        return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    };
    // The row of ones is each primary's Y, so the solution is itself the set of luminance weights
    // and sums to 1; BT.2020's primaries give about 0.2627, 0.6780 and 0.0593.
    const double d = det(xr, xg, xb, 1, 1, 1, zr, zg, zb);
    const double sr = det(xw, xg, xb, 1, 1, 1, zw, zg, zb) / d;
    const double sg = det(xr, xw, xb, 1, 1, 1, zr, zw, zb) / d;
    const double sb = det(xr, xg, xw, 1, 1, 1, zr, zg, zw) / d;
    weights[0] = static_cast<float>(sr);
    weights[1] = static_cast<float>(sg);
    weights[2] = static_cast<float>(sb);
}

// Tables over [0, 1] indexed by their argument times tableSteps.
constexpr int tableSteps = 65535;

// The clamp keeps the index inside tables of tableSteps + 1 entries, and the added half turns the
// cast's truncation into rounding.
int indexOf(float v)
{
    return static_cast<int>(std::clamp(v, 0.0f, 1.0f) * tableSteps + 0.5f);
}

} // namespace

// Negative values count as not given, like 0.
double contentPeakOf(double maxContentLightLevel, double masteringMaximum)
{
    if (maxContentLightLevel > 0) {
        return maxContentLightLevel;
    }
    return masteringMaximum > 0 ? masteringMaximum : 0;
}

// maxCode_ is at least 1 because it is a divisor here and in mapRow. It must stay declared before
// light_, whose size is taken from it. The peak is capped at 10000 cd/m2, where PQ ends.
ToneMap::ToneMap(Transfer transfer, const Primaries& primaries, double contentPeak, unsigned maxCode)
    : hlg_(transfer == Transfer::Hlg)
    , maxCode_(std::max(maxCode, 1u))
    , peak_(contentPeak > 0 ? std::min(contentPeak, pqMaximum) : defaultPeak)
    , light_(maxCode_ + 1)
    , ratio_(tableSteps + 1)
    , srgbCodes_(tableSteps + 1)
{
    luminanceWeights(primaries, weights_);
    for (unsigned code = 0; code <= maxCode_; ++code) {
        const double signal = static_cast<double>(code) / maxCode_;
        light_[code] = static_cast<float>(hlg_ ? hlgToScene(signal) : pqToLight(signal));
    }
    if (hlg_) {
        ootf_.resize(tableSteps + 1);
        for (int i = 0; i <= tableSteps; ++i) {
            const double root = static_cast<double>(i) / tableSteps;
            // The index stands for the square root of the luminance, which gives dark values finer
            // steps. Scene luminance 0.25 is found at root 0.5: the gain is 1000 * 0.25^0.2, about
            // 758, so the display luminance is about 189 cd/m2.
            ootf_[i] = static_cast<float>(hlgDisplayPeak * std::pow(root * root, hlgSystemGamma - 1));
        }
    }
    const bool compresses = peak_ > referenceWhite;
    const Eetf eetf(peak_, referenceWhite);
    for (int i = 0; i <= tableSteps; ++i) {
        const double root = static_cast<double>(i) / tableSteps;
        const double light = root * root * pqMaximum;
        // Black gets 1, since 0 / 0 has no ratio. Without `compresses`, a peak below 203 would
        // make the EETF cut brighter light down to that peak.
        ratio_[i] = static_cast<float>(compresses && light > 0 ? eetf(light) / light : 1.0);
        // Unlike the other two tables, this one is indexed by the light itself, not its root:
        // light 0.5 gives 188.
        srgbCodes_[i] = static_cast<std::uint8_t>(std::lround(255 * srgbEncoded(static_cast<double>(i) / tableSteps)));
    }
}

// Takes what light_ holds, so HLG scene light still needs the OOTF's gain, while PQ is in cd/m2
// already.
void ToneMap::mapPixel(const float (&light)[3], std::uint8_t* out) const
{
    float r = light[0];
    float g = light[1];
    float b = light[2];
    if (hlg_) {
        // The OOTF: display light = peak * Ys^(gamma - 1) * scene light.
        const float ys = std::max(weights_[0] * r + weights_[1] * g + weights_[2] * b, 0.0f);
        const float gain = ootf_[indexOf(std::sqrt(ys))];
        r *= gain;
        g *= gain;
        b *= gain;
    }
    const float brightest = std::max({r, g, b});
    // One factor both compresses and divides by the reference white. With a peak of 1000, a PQ
    // pixel of 1000, 500 and 100 cd/m2 has the ratio 0.203 and the scale 0.001, so it becomes 1,
    // 0.5 and 0.1 and is written as 255, 188 and 89.
    const float scale =
        ratio_[indexOf(std::sqrt(brightest / static_cast<float>(pqMaximum)))] / static_cast<float>(referenceWhite);
    out[0] = srgbCodes_[indexOf(r * scale)];
    out[1] = srgbCodes_[indexOf(g * scale)];
    out[2] = srgbCodes_[indexOf(b * scale)];
}

void ToneMap::mapRow(const std::uint16_t* in, int channels, std::uint8_t* out, std::int64_t count) const
{
    for (std::int64_t i = 0; i < count; ++i, in += channels, out += channels) {
        // light_ ends at maxCode_, so a larger code would read past it without the clamp.
        const float light[3] = {light_[std::min<unsigned>(in[0], maxCode_)],
                                light_[std::min<unsigned>(in[1], maxCode_)],
                                light_[std::min<unsigned>(in[2], maxCode_)]};
        mapPixel(light, out);
        if (channels == 4) {
            // Half of maxCode_ rounds to nearest: with a maxCode_ of 1023, alpha 512 becomes 128.
            out[3] = static_cast<std::uint8_t>((std::min<unsigned>(in[3], maxCode_) * 255 + maxCode_ / 2) / maxCode_);
        }
    }
}

void ToneMap::mapRow(const float* in, int channels, std::uint8_t* out, std::int64_t count) const
{
    // Snaps a float to the nearest code so that the same light_ table serves: 0.5 becomes 512 when
    // maxCode_ is 1023. The colours are thus no finer than maxCode_ allows.
    const auto code = [this](float v) {
        return static_cast<unsigned>(std::clamp(v, 0.0f, 1.0f) * static_cast<float>(maxCode_) + 0.5f);
    };
    for (std::int64_t i = 0; i < count; ++i, in += channels, out += channels) {
        const float light[3] = {light_[code(in[0])], light_[code(in[1])], light_[code(in[2])]};
        mapPixel(light, out);
        if (channels == 4) {
            // Alpha does not pass through the codes, so maxCode_ does not limit its precision.
            out[3] = static_cast<std::uint8_t>(std::lround(std::clamp(in[3], 0.0f, 1.0f) * 255));
        }
    }
}

} // namespace kw::plugin
