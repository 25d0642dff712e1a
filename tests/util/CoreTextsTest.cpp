// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/CoreTexts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kw {
namespace {

// The core's composed texts: each placeholder takes its argument once, in one pass, so that an
// argument's own "%1" (a path may hold one) is left alone; placeholders without an argument stay.
TEST(CoreTexts, FillPlaceholdersReplacesEachPlaceholderOnce)
{
    struct Case
    {
        const char* pattern;
        std::initializer_list<std::string_view> arguments;
        std::string expected;
    };
    const Case cases[] = {
        {"%1 に書き込めません (%2)",
         {"/tmp/a.bak", "Permission denied"},
         "/tmp/a.bak に書き込めません (Permission denied)"},
        {"%1は[%2]では使えないSusie Plugin APIです",
         {"IsSupported", "x.spi"},
         "IsSupportedは[x.spi]では使えないSusie Plugin APIです"},
        {"%2-%1", {"a", "b"}, "b-a"},
        {"%1", {"100%1 %2"}, "100%1 %2"},
        {"%1 %3 %", {"a", "b"}, "a %3 %"},
        {"no placeholder", {"x"}, "no placeholder"},
        {"%", {}, "%"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CoreTexts::FillPlaceholders(c.pattern, c.arguments), c.expected) << c.pattern;
}

// A filled text gives back its parts; a text the pattern does not make gives none.
TEST(CoreTexts, MatchPlaceholdersFindsThePartsOfAFilledText)
{
    struct Case
    {
        const char* pattern;
        const char* text;
        std::optional<std::vector<std::string>> parts;
    };
    using Parts = std::vector<std::string>;
    const Case cases[] = {
        {"%1 に書き込めません (%2)", "/tmp/a.bak に書き込めません (Permission denied)",
         Parts{"/tmp/a.bak", "Permission denied"}},
        {"The picture needs %1 (%2 x %3 pixels); only %4 of memory is available",
         "The picture needs 16.0 GiB (65500 x 65500 pixels); only 300.0 MiB of memory is available",
         Parts{"16.0 GiB", "65500", "65500", "300.0 MiB"}},
        {"%2-%1", "b-a", Parts{"a", "b"}},
        {"%1 (%2)", "a (b) (c)", Parts{"a", "b) (c"}},
        {"%1", "", Parts{""}},
        {"no placeholder", "no placeholder", Parts{}},
        {"no placeholder", "no placeholder.", std::nullopt},
        {"%1 x", "a y", std::nullopt},
        {"%1=%1", "a=a", Parts{"a"}},
        {"%1=%1", "a=b", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CoreTexts::MatchPlaceholders(c.pattern, c.text), c.parts) << c.pattern << " / " << c.text;
    // Whatever FillPlaceholders makes, MatchPlaceholders takes apart again.
    const std::string filled = CoreTexts::FillPlaceholders(CoreTexts::kPluginApiMissing, {"GetPicture", "a.spi"});
    EXPECT_EQ(CoreTexts::MatchPlaceholders(CoreTexts::kPluginApiMissing, filled), (Parts{"GetPicture", "a.spi"}));
}

// The texts the core composes from its patterns read exactly as before they were patterns.
TEST(CoreTexts, PatternsAreTheCoreTexts)
{
    EXPECT_STREQ(CoreTexts::kCannotWrite, "%1 に書き込めません (%2)");
    EXPECT_EQ(CoreTexts::FillPlaceholders(CoreTexts::kPluginNotLoaded, {"/p/x.spi"}),
              "/p/x.spi:Susie Pluginがロードできませんでした");
    for (const char* pattern : CoreTexts::kPatterns)
        EXPECT_NE(std::string(pattern).find("%1"), std::string::npos) << pattern;
}

} // namespace
} // namespace kw
