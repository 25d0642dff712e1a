// SPDX-License-Identifier: GPL-3.0-or-later
// The table of output formats: every row reachable by its own names and suffixes and by no other
// row's, suffixes that a file name can end in, and encoders that refuse what the row's limits exclude.
#include "codecs/OutputFormats.h"

#include "util/Ascii.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <utility>
#include <vector>

namespace kw {
namespace {

// "jpeg" -> "JpEg": neither the lower nor the upper case.
std::string MixedCase(std::string_view text)
{
    std::string mixed(text);
    for (std::size_t i = 0; i < mixed.size(); i += 2)
        mixed[i] = AsciiUpper(mixed[i]);
    return mixed;
}

TEST(OutputFormats, EveryNameAndSuffixChoosesItsOwnRowInAnyCase)
{
    ASSERT_FALSE(OutputFormats().empty());
    for (const OutputFormat& format : OutputFormats()) {
        for (const std::string& name : {std::string(format.cliName), AsciiUppered(format.cliName)})
            EXPECT_EQ(OutputFormatNamed(name), &format) << name;
        for (const std::string_view suffix : format.Suffixes()) {
            for (const std::string& spelt : {std::string(suffix), AsciiUppered(suffix), MixedCase(suffix)}) {
                EXPECT_EQ(OutputFormatForSuffix(spelt), &format) << spelt;
                // A suffix without its dot is a --format word too ("jpg").
                EXPECT_EQ(OutputFormatNamed(spelt.substr(1)), &format) << spelt;
            }
        }
    }
}

TEST(OutputFormats, OtherWordsAndSuffixesChooseNone)
{
    for (const char* word : {"", "jpe", ".jpg", "jpeg ", "jpegs", "j"})
        EXPECT_EQ(OutputFormatNamed(word), nullptr) << '"' << word << '"';
    for (const char* suffix : {"", ".", "jpg", ".jpe", ".JPG.", "x.png", ".pngs"})
        EXPECT_EQ(OutputFormatForSuffix(suffix), nullptr) << '"' << suffix << '"';
}

// A name's extension (ExtensionOf) runs from its last dot and holds no path delimiter; the first
// suffix names output files as written, so it must be the lower-case spelling.
TEST(OutputFormats, RowsAreComplete)
{
    for (const OutputFormat& format : OutputFormats()) {
        SCOPED_TRACE(std::string(format.name));
        EXPECT_FALSE(format.name.empty());
        EXPECT_FALSE(format.cliName.empty());
        EXPECT_EQ(format.cliName, AsciiLowered(format.cliName));
        EXPECT_EQ(format.cliName.find('.'), std::string_view::npos);
        ASSERT_NE(format.errorTitle, nullptr);
        EXPECT_NE(std::string_view(format.errorTitle), "");
        EXPECT_NE(format.encode, nullptr);
        ASSERT_FALSE(format.Suffixes().empty());
        for (std::size_t i = format.Suffixes().size(); i < format.suffixes.size(); ++i)
            EXPECT_EQ(format.suffixes[i], "") << "a suffix after an empty place is never looked at";
        for (const std::string_view suffix : format.Suffixes()) {
            EXPECT_EQ(suffix.rfind('.'), 0u) << suffix;
            EXPECT_GT(suffix.size(), 1u) << suffix;
            EXPECT_EQ(suffix, AsciiLowered(suffix));
            EXPECT_EQ(suffix.find_first_of("\\:/ "), std::string_view::npos) << suffix;
        }
    }
}

// Sizes just beyond a row's limits, as far as an int reaches: a column too many, a row too many, and
// a picture within both sides with a pixel too many.
std::vector<std::pair<int, int>> SizesBeyond(const OutputLimits& limits)
{
    std::vector<std::pair<int, int>> sizes{{0, 1}, {1, 0}};
    if (limits.maxWidth < INT_MAX)
        sizes.push_back({static_cast<int>(limits.maxWidth + 1), 1});
    if (limits.maxHeight < INT_MAX)
        sizes.push_back({1, static_cast<int>(limits.maxHeight + 1)});
    const std::uint64_t width = std::min<std::uint64_t>(limits.maxWidth, INT_MAX);
    const std::uint64_t height = limits.maxPixels / width + 1;
    if (height <= limits.maxHeight && height <= INT_MAX)
        sizes.push_back({static_cast<int>(width), static_cast<int>(height)});
    return sizes;
}

TEST(OutputFormats, EncodersRefuseWhatTheLimitsExcludeBeforeWritingAByte)
{
    for (const OutputFormat& format : OutputFormats()) {
        for (const auto& [width, height] : SizesBeyond(format.limits)) {
            SCOPED_TRACE(std::string(format.name) + " " + std::to_string(width) + " x " + std::to_string(height));
            EXPECT_FALSE(format.limits.Holds(width, height));
            bool produced = false, consumed = false;
            auto producer = [&](int, int, std::uint32_t*, std::ptrdiff_t) { produced = true; };
            auto consumer = [&](const std::uint8_t*, std::size_t, std::string*) { return consumed = true; };
            std::string error;
            EXPECT_FALSE(format.encode(width, height, producer, consumer, {}, &error));
            EXPECT_FALSE(error.empty());
            EXPECT_FALSE(produced);
            EXPECT_FALSE(consumed);
        }
    }
}

// Sizes at a row's limits whose strips stay small: the widest picture one row high when that row is
// cheap, and the highest one column wide.
std::vector<std::pair<int, int>> SizesAt(const OutputLimits& limits)
{
    std::vector<std::pair<int, int>> sizes;
    if (limits.maxWidth <= (1u << 16))
        sizes.push_back({static_cast<int>(limits.maxWidth), 1});
    sizes.push_back({1, static_cast<int>(std::min<std::uint64_t>({limits.maxHeight, limits.maxPixels, INT_MAX}))});
    return sizes;
}

// At its limits a format's encoder takes the picture: it hands on its first bytes (where the test
// stops it). The limits are the encoder's own, not smaller ones.
TEST(OutputFormats, EncodersTakePicturesAtTheLimits)
{
    for (const OutputFormat& format : OutputFormats()) {
        for (const auto& [width, height] : SizesAt(format.limits)) {
            SCOPED_TRACE(std::string(format.name) + " " + std::to_string(width) + " x " + std::to_string(height));
            EXPECT_TRUE(format.limits.Holds(width, height));
            auto producer = [width = width](int y0, int y1, std::uint32_t* rows, std::ptrdiff_t stride) {
                for (int y = y0; y < y1; ++y)
                    std::fill(rows + (y - y0) * stride, rows + (y - y0) * stride + width, 0x808080u);
            };
            bool consumed = false;
            auto consumer = [&](const std::uint8_t*, std::size_t, std::string* error) {
                consumed = true;
                *error = "enough";
                return false;
            };
            std::string error;
            EXPECT_FALSE(format.encode(width, height, producer, consumer, {}, &error));
            EXPECT_TRUE(consumed) << error;
            EXPECT_EQ(error, "enough");
        }
    }
}

} // namespace
} // namespace kw
