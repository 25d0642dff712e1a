// SPDX-License-Identifier: GPL-3.0-or-later
// The HDR tone map on its own (plugins/common/ToneMap.h), against the tests' reference tone map over every code of a
// ramp, random colours, PQ and HLG, peaks given and not, for BT.2020 and Display P3 primaries.
#include "../../plugins/common/ToneMap.h"
#include "ToneMapReference.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace kw::test {
namespace {

using plugin::Primaries;
using plugin::ToneMap;
using plugin::Transfer;

constexpr Primaries bt2020 = {0.708, 0.292, 0.170, 0.797, 0.131, 0.046, 0.3127, 0.3290};
constexpr Primaries displayP3 = {0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 0.3127, 0.3290};

struct ToneCase
{
    const char* name;
    Transfer transfer;
    double peak; // 0: not known
    unsigned maxCode;
    Primaries primaries;
    std::array<double, 3> weights; // the primaries' luminance weights, from their standards
};

void PrintTo(const ToneCase& c, std::ostream* out)
{
    *out << c.name;
}

class ToneMapCases : public testing::TestWithParam<ToneCase>
{
protected:
    HdrReference reference() const
    {
        const ToneCase& c = GetParam();
        return {c.transfer == Transfer::Hlg, c.peak > 0 ? c.peak : 1000, c.weights};
    }
};

// Every pixel within one level of the reference (its tables give the map a rounding of its own): random colours,
// and the grey ramp over every code.
TEST_P(ToneMapCases, MatchesTheReference)
{
    const ToneCase& c = GetParam();
    const ToneMap map(c.transfer, c.primaries, c.peak, c.maxCode);
    const HdrReference ref = reference();
    std::mt19937 random(11);
    std::uniform_int_distribution<unsigned> code(0, c.maxCode);
    std::vector<std::uint16_t> in;
    for (int i = 0; i < 20000; ++i) {
        for (int channel = 0; channel < 3; ++channel) {
            in.push_back(static_cast<std::uint16_t>(code(random)));
        }
    }
    for (unsigned v = 0; v <= c.maxCode; v += std::max(1u, c.maxCode / 4096)) {
        in.insert(in.end(),
                  {static_cast<std::uint16_t>(v), static_cast<std::uint16_t>(v), static_cast<std::uint16_t>(v)});
    }
    std::vector<std::uint8_t> out(in.size());
    map.mapRow(in.data(), 3, out.data(), static_cast<std::int64_t>(in.size() / 3));
    int worst = 0;
    std::string where;
    for (std::size_t i = 0; i < in.size(); i += 3) {
        const std::array<double, 3> expected =
            ref.map({in[i] / double(c.maxCode), in[i + 1] / double(c.maxCode), in[i + 2] / double(c.maxCode)});
        for (int channel = 0; channel < 3; ++channel) {
            const int difference = static_cast<int>(std::lround(std::abs(out[i + channel] - expected[channel]) - 0.5));
            if (difference > worst) {
                worst = difference;
                where = std::to_string(in[i]) + "," + std::to_string(in[i + 1]) + "," + std::to_string(in[i + 2]) +
                        " channel " + std::to_string(channel) + ": " + std::to_string(out[i + channel]) +
                        ", expected " + std::to_string(expected[channel]);
            }
        }
    }
    EXPECT_LE(worst, 1) << where;
}

// Alpha goes through reduced to 8 bits; floats (libjxl's samples) map as the codes they stand for.
TEST_P(ToneMapCases, AlphaAndFloatSamples)
{
    const ToneCase& c = GetParam();
    const ToneMap map(c.transfer, c.primaries, c.peak, 65535);
    const ToneMap coded(c.transfer, c.primaries, c.peak, c.maxCode);
    const std::uint16_t in[8] = {static_cast<std::uint16_t>(c.maxCode / 3), static_cast<std::uint16_t>(c.maxCode / 2),
                                 static_cast<std::uint16_t>(c.maxCode),     0,
                                 static_cast<std::uint16_t>(c.maxCode),     0,
                                 static_cast<std::uint16_t>(c.maxCode / 7), static_cast<std::uint16_t>(c.maxCode)};
    std::uint8_t out[8] = {};
    coded.mapRow(in, 4, out, 2);
    EXPECT_EQ(out[3], 0);
    EXPECT_EQ(out[7], 255);
    float floats[8];
    for (int i = 0; i < 8; ++i) {
        floats[i] = static_cast<float>(in[i]) / static_cast<float>(c.maxCode);
    }
    std::uint8_t fromFloats[8] = {};
    map.mapRow(floats, 4, fromFloats, 2);
    for (int i = 0; i < 8; ++i) {
        EXPECT_NEAR(fromFloats[i], out[i], 1) << i;
    }
}

const ToneCase toneCases[] = {
    {"Pq10BitPeakUnknown", Transfer::Pq, 0, 1023, bt2020, {0.2627, 0.6780, 0.0593}},
    {"Pq12BitPeak4000", Transfer::Pq, 4000, 4095, bt2020, {0.2627, 0.6780, 0.0593}},
    {"Pq10BitPeak600DisplayP3", Transfer::Pq, 600, 1023, displayP3, {0.2290, 0.6917, 0.0793}},
    {"Pq16BitPeak10000", Transfer::Pq, 10000, 65535, bt2020, {0.2627, 0.6780, 0.0593}},
    {"PqPeakAtReferenceWhite", Transfer::Pq, 203, 1023, bt2020, {0.2627, 0.6780, 0.0593}},
    {"PqPeakBelowReferenceWhite", Transfer::Pq, 100, 1023, bt2020, {0.2627, 0.6780, 0.0593}},
    {"Hlg10Bit", Transfer::Hlg, 0, 1023, bt2020, {0.2627, 0.6780, 0.0593}},
    {"Hlg12BitPeak600", Transfer::Hlg, 600, 4095, bt2020, {0.2627, 0.6780, 0.0593}},
    {"Hlg10BitDisplayP3", Transfer::Hlg, 0, 1023, displayP3, {0.2290, 0.6917, 0.0793}},
};
INSTANTIATE_TEST_SUITE_P(HdrKinds, ToneMapCases, testing::ValuesIn(toneCases),
                         [](const testing::TestParamInfo<ToneCase>& param) { return std::string(param.param.name); });

// What the operator promises, in numbers: black stays black, reference white (203 cd/m2) without compression is SDR
// white, light at the peak becomes SDR white, and hues are kept (the channels keep their proportions of light).
TEST(ToneMapTest, KeepsBlackWhiteAndHues)
{
    const auto pqCode = [](double light) {
        return static_cast<std::uint16_t>(std::lround(HdrReference::pqInverse(light) * 1023));
    };
    std::uint8_t out[3] = {};
    const std::uint16_t black[3] = {0, 0, 0};
    ToneMap(Transfer::Pq, bt2020, 1000, 1023).mapRow(black, 3, out, 1);
    EXPECT_EQ(out[0] + out[1] + out[2], 0);

    const std::uint16_t white[3] = {pqCode(203), pqCode(203), pqCode(203)};
    ToneMap(Transfer::Pq, bt2020, 203, 1023).mapRow(white, 3, out, 1);
    EXPECT_EQ(out[1], 255);
    const std::uint16_t peak[3] = {pqCode(1000), pqCode(1000), pqCode(1000)};
    ToneMap(Transfer::Pq, bt2020, 1000, 1023).mapRow(peak, 3, out, 1);
    EXPECT_GE(out[1], 254);

    // A saturated orange of 2000 cd/m2 in red: compressed, but red to green stays as it was in light.
    const std::uint16_t orange[3] = {pqCode(2000), pqCode(500), pqCode(20)};
    ToneMap(Transfer::Pq, bt2020, 4000, 1023).mapRow(orange, 3, out, 1);
    const auto light = [](std::uint8_t v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    const double stored = HdrReference::pq(orange[1] / 1023.0) / HdrReference::pq(orange[0] / 1023.0);
    EXPECT_NEAR(light(out[1]) / light(out[0]), stored, 0.02);
    EXPECT_LT(out[0], 255);
}

TEST(ToneMapTest, ContentPeakComesFromTheLightLevelThenTheMasteringDisplay)
{
    EXPECT_EQ(plugin::contentPeakOf(1600, 4000), 1600);
    EXPECT_EQ(plugin::contentPeakOf(0, 4000), 4000);
    EXPECT_EQ(plugin::contentPeakOf(0, 0), 0);
    EXPECT_EQ(ToneMap(Transfer::Pq, bt2020, 0, 1023).peak(), 1000);
    EXPECT_EQ(ToneMap(Transfer::Pq, bt2020, 1600, 1023).peak(), 1600);
}

} // namespace
} // namespace kw::test
