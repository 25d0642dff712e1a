// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/CoreTexts.h"

#include <gtest/gtest.h>

#include <string>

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
