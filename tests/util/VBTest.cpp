// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/VB.h"

#include <gtest/gtest.h>

#include <optional>

namespace kw {
namespace {

// One input with the two sides of its result: the digits kept as text, and the number they convert
// to. "0090" keeps its zeros as text but has the value 90; "abc" has no leading number and gives
// the integer 0.
struct ValCase
{
    const char* name;
    std::string input;
    std::optional<std::string> text;   // nullopt: the integer kind
    std::optional<std::int32_t> value; // nullopt: the integer conversion overflows
};

// Shows a failing case by its name; it must share the namespace of ValCase for GoogleTest to find
// it.
void PrintTo(const ValCase& c, std::ostream* out)
{
    *out << c.name;
}

class ValTable : public testing::TestWithParam<ValCase>
{
};

TEST_P(ValTable, TakesTheLeadingNumber)
{
    const ValCase& c = GetParam();
    const VBValue v = Val(c.input);
    // An ASSERT, so that Text() is not asked of a value of the integer kind.
    ASSERT_EQ(v.IsText(), c.text.has_value());
    if (c.text) {
        EXPECT_EQ(v.Text(), *c.text);
    }
    // Within the 32-bit range both conversions must agree.
    if (c.value) {
        EXPECT_EQ(v.ToInt32(), *c.value);
        EXPECT_EQ(v.ToTruncated(), *c.value);
    } else {
        // Val() itself accepts 2147483648 and keeps its digits; only the conversion to 32 bits
        // throws.
        EXPECT_THROW(v.ToInt32(), EVariantOverflow);
    }
}

// "１２" is full-width 12, "３" a full-width 3, "　" the full-width space.
INSTANTIATE_TEST_SUITE_P(
    VB, ValTable,
    testing::Values(ValCase{"Digits", "123", "123", 123}, ValCase{"BlanksAround", "  -45  ", "-45", -45},
                    ValCase{"Negative", "-360", "-360", -360}, ValCase{"LeadingZeros", "0090", "0090", 90},
                    ValCase{"MinusZero", "-0", "-0", 0}, ValCase{"LettersStop", "12abc34", "12", 12},
                    ValCase{"PointStops", "3.9", "3", 3}, ValCase{"SecondMinusStops", "5-3", "5", 5},
                    ValCase{"ControlCharactersTrimmed", "\t7\r\n", "7", 7}, ValCase{"Empty", "", std::nullopt, 0},
                    ValCase{"Blanks", "   ", std::nullopt, 0}, ValCase{"MinusAlone", "-", std::nullopt, 0},
                    ValCase{"Letters", "abc", std::nullopt, 0}, ValCase{"Plus", "+5", std::nullopt, 0},
                    ValCase{"TwoMinus", "--5", std::nullopt, 0}, ValCase{"MinusBlank", "- 5", std::nullopt, 0},
                    ValCase{"FullWidthDigits", "\xEF\xBC\x91\xEF\xBC\x92", std::nullopt, 0},
                    ValCase{"FullWidthDigitStops", "12\xEF\xBC\x93", "12", 12},
                    ValCase{"FullWidthSpaceNotTrimmed",
                            "\xE3\x80\x80"
                            "7",
                            std::nullopt, 0},
                    ValCase{"Percent", "80%", "80", 80}, ValCase{"Int32Max", "2147483647", "2147483647", 2147483647},
                    ValCase{"Int32Min", "-2147483648", "-2147483648", INT32_MIN},
                    ValCase{"JustPastMax", "2147483648", "2147483648", std::nullopt},
                    ValCase{"ElevenNines", "99999999999", "99999999999", std::nullopt},
                    ValCase{"HundredDigits", std::string(100, '9'), std::string(100, '9'), std::nullopt}),
    [](const testing::TestParamInfo<ValCase>& p) { return p.param.name; });

// ToTruncated() works in 64 bits: eleven nines come through whole, while forty nines stop at the
// largest or, with a minus, the smallest 64-bit value. ToInt32() throws for such numbers instead.
TEST(VB, TruncatedValueOfHugeNumbersSaturatesInsteadOfFailing)
{
    EXPECT_EQ(Val("99999999999").ToTruncated(), 99999999999LL);
    EXPECT_EQ(Val(std::string(40, '9')).ToTruncated(), INT64_MAX);
    EXPECT_EQ(Val("-" + std::string(40, '9')).ToTruncated(), INT64_MIN);
}

} // namespace
} // namespace kw
