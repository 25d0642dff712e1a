// SPDX-License-Identifier: GPL-3.0-or-later
// The shared code that opens a plug-in's picture library at its first picture, on its own, over zlib (which the test
// program does not link): every function of a library's list bound by its name, the reason when the library or a
// function is missing, and one binding for the plug-in's life however many threads ask at once.
#include "../../plugins/common/LazyLibrary.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace kw::test {
namespace {

using kw::plugin::LazyFunction;
using kw::plugin::LazyLibrary;
using kw::plugin::opened;

constexpr const char* zlibSoname = "libz.so.1";

struct Zlib : LazyLibrary
{
    Zlib()
        : LazyLibrary(zlibSoname)
    {
    }
    KW_LAZY_FUNCTION(zlibVersion);
    KW_LAZY_FUNCTION(crc32);
};

// zlib with a function it does not have after two it has.
struct ZlibAndMore : LazyLibrary
{
    ZlibAndMore()
        : LazyLibrary(zlibSoname)
    {
    }
    KW_LAZY_FUNCTION(zlibVersion);
    LazyFunction<int (*)()> missing{*this, "kw_no_such_function"};
    KW_LAZY_FUNCTION(crc32);
};

struct NotInstalled : LazyLibrary
{
    NotInstalled()
        : LazyLibrary("libkw-not-installed.so.0")
    {
    }
    KW_LAZY_FUNCTION(crc32);
};

TEST(LazyLibraryTest, BindsEveryFunctionOfItsListByName)
{
    Zlib zlib;
    ASSERT_TRUE(zlib.bind()) << zlib.failure();
    EXPECT_EQ(zlib.failure(), "");
    const auto* digits = reinterpret_cast<const Bytef*>("123456789");
    EXPECT_EQ(zlib.crc32(0, digits, 9), 0xCBF43926u);
    EXPECT_EQ(std::string(zlib.zlibVersion()).substr(0, 2), "1.");
}

TEST(LazyLibraryTest, SaysWhichFunctionTheLibraryLacks)
{
    ZlibAndMore zlib;
    EXPECT_FALSE(zlib.bind());
    EXPECT_EQ(zlib.failure(), "libz.so.1 has no function kw_no_such_function");
}

TEST(LazyLibraryTest, SaysWhichLibraryCannotBeOpenedAndWhy)
{
    NotInstalled library;
    EXPECT_FALSE(library.bind());
    const std::string failure = library.failure();
    EXPECT_EQ(failure.rfind("libkw-not-installed.so.0: ", 0), 0u) << failure;
    EXPECT_NE(failure.find("No such file"), std::string::npos) << failure;
}

// A library whose binding is counted, to see opened() bind it once.
template <class Library> struct Counted : Library
{
    static inline std::atomic<int> bindings = 0;
    bool bind()
    {
        ++bindings;
        return Library::bind();
    }
};

// opened<Library>() from eight threads at once, then once more: what each call answered.
template <class Library> std::vector<const Library*> openedFromThreads()
{
    std::vector<const Library*> answers(9);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < 8; ++i) {
        threads.emplace_back([&answers, i] { answers[i] = opened<Library>(); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    answers[8] = opened<Library>();
    return answers;
}

TEST(LazyLibraryTest, OpenedBindsOnceForAllThreadsAndAnswersTheSameLibrary)
{
    const std::vector<const Counted<Zlib>*> answers = openedFromThreads<Counted<Zlib>>();
    ASSERT_NE(answers[0], nullptr);
    for (const Counted<Zlib>* answer : answers) {
        EXPECT_EQ(answer, answers[0]);
    }
    EXPECT_EQ(Counted<Zlib>::bindings, 1);
}

TEST(LazyLibraryTest, OpenedAnswersNullEveryTimeForALibraryThatFailsAndTriesOnce)
{
    for (const Counted<NotInstalled>* answer : openedFromThreads<Counted<NotInstalled>>()) {
        EXPECT_EQ(answer, nullptr);
    }
    EXPECT_EQ(Counted<NotInstalled>::bindings, 1);
    for (const Counted<ZlibAndMore>* answer : openedFromThreads<Counted<ZlibAndMore>>()) {
        EXPECT_EQ(answer, nullptr);
    }
    EXPECT_EQ(Counted<ZlibAndMore>::bindings, 1);
}

} // namespace
} // namespace kw::test
