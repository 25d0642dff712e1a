// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "PluginLibrary.h"
#include "support/FileContents.h"
#include "support/Pictures.h"
#include "support/RunProgram.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <latch>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

namespace kw::test {

// The three ways a host hands a plug-in its data.
enum class SourceForm
{
    FileAtStart,
    FileAfterJunk, // 128 unrelated bytes before the picture
    Memory
};
inline const char* nameOf(SourceForm form)
{
    switch (form) {
    case SourceForm::FileAtStart:
        return "FileAtStart";
    case SourceForm::FileAfterJunk:
        return "FileAfterJunk";
    case SourceForm::Memory:
        return "Memory";
    }
    return "?";
}
constexpr SourceForm allSourceForms[] = {SourceForm::FileAtStart, SourceForm::FileAfterJunk, SourceForm::Memory};
constexpr std::intptr_t junkLength = 128;

// A temporary file holding `data`, with `junk` bytes of something else first; removed when it goes.
class TempFile
{
public:
    TempFile(const Bytes& data, std::intptr_t junk)
    {
        static int counter = 0;
        path_ = (std::filesystem::temp_directory_path() /
                 ("kw-plugin-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++)))
                    .string();
        std::ofstream out(path_, std::ios::binary);
        for (std::intptr_t i = 0; i < junk; ++i) {
            out.put(static_cast<char>(0xA5 ^ i));
        }
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() { std::filesystem::remove(path_); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The outcome of one GetPicture call; owns the blocks it got.
struct Decode
{
    int result = -100;
    kw_spi_handle info = nullptr;
    kw_spi_handle bits = nullptr;
    Decode() = default;
    Decode(const Decode&) = delete;
    Decode& operator=(const Decode&) = delete;
    ~Decode()
    {
        kw_spi_free(info);
        kw_spi_free(bits);
    }
};

inline void decodeFrom(const PluginLibrary& plugin, SourceForm form, const Bytes& data, Decode& out,
                       kw_spi_progress_callback callback = nullptr, std::intptr_t context = 0)
{
    if (form == SourceForm::Memory) {
        out.result =
            plugin.getPicture(reinterpret_cast<const char*>(data.data()), static_cast<std::intptr_t>(data.size()),
                              KW_SPI_SOURCE_MEMORY, &out.info, &out.bits, callback, context);
        return;
    }
    const std::intptr_t junk = form == SourceForm::FileAfterJunk ? junkLength : 0;
    const TempFile file(data, junk);
    out.result =
        plugin.getPicture(file.path().c_str(), junk, KW_SPI_SOURCE_FILE, &out.info, &out.bits, callback, context);
}

// ---- files and tools ----------------------------------------------------------------------------------------------

// Runs a command line inside `folder`, its output dropped; whether it succeeded.
inline bool runIn(const TempFolder& folder, const std::string& command)
{
    return std::system(("cd '" + folder.Path() + "' && " + command + " >/dev/null 2>&1").c_str()) == 0;
}

// The libraries a plug-in names as needed to load (objdump's NEEDED lines); the caller checks for objdump first.
inline std::string neededLibraries(const std::string& pluginPath)
{
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(("objdump -p '" + pluginPath + "'").c_str(), "r"), ::pclose);
    std::string needed;
    if (pipe == nullptr) {
        ADD_FAILURE() << "objdump could not be started";
        return needed;
    }
    char line[512];
    while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
        if (std::strstr(line, "NEEDED") != nullptr) {
            needed += line;
        }
    }
    return needed;
}

// The plug-in names the C library among the libraries it needs to load, and none of `absent`.
inline void expectNeedsNoneOf(const std::string& pluginPath, std::initializer_list<const char*> absent)
{
    const std::string needed = neededLibraries(pluginPath);
    EXPECT_NE(needed.find("libc.so"), std::string::npos) << needed;
    for (const char* library : absent) {
        EXPECT_EQ(needed.find(library), std::string::npos) << needed;
    }
}

// ---- what a host hands a plug-in ----------------------------------------------------------------------------------

// The head a host hands IsSupported: the first bytes, zero-padded.
inline Bytes headOf(const Bytes& data)
{
    Bytes head(KW_SPI_HEAD_SIZE, 0);
    std::copy_n(data.begin(), std::min(data.size(), head.size()), head.begin());
    return head;
}

// GetPictureInfo of `data` from memory; its result goes to `result`.
inline kw_spi_picture_info memoryPictureInfo(const PluginLibrary& plugin, const Bytes& data, int& result)
{
    kw_spi_picture_info info = {};
    result = plugin.getPictureInfo(reinterpret_cast<const char*>(data.data()), static_cast<std::intptr_t>(data.size()),
                                   KW_SPI_SOURCE_MEMORY, &info);
    return info;
}

// Records every progress report and asks to stop from the call `stopAt` on (counted from 1; 0: never).
struct ProgressLog
{
    int stopAt = 0;
    std::vector<std::pair<int, int>> calls;
    static int callback(int done, int total, std::intptr_t context)
    {
        auto* log = reinterpret_cast<ProgressLog*>(context);
        log->calls.emplace_back(done, total);
        return log->stopAt != 0 && static_cast<int>(log->calls.size()) >= log->stopAt ? 1 : 0;
    }
};

// ---- checks -------------------------------------------------------------------------------------------------------

// The largest difference of one channel between two pictures of the same size; -1 when the sizes differ.
inline int largestDifference(const RgbPicture& expected, const RgbPicture& actual)
{
    if (expected.width != actual.width || expected.height != actual.height ||
        expected.rgb.size() != actual.rgb.size()) {
        return -1;
    }
    int largest = 0;
    for (std::size_t i = 0; i < expected.rgb.size(); ++i) {
        largest = std::max(largest, std::abs(int{expected.rgb[i]} - int{actual.rgb[i]}));
    }
    return largest;
}

// Where a picture differs from `expected` by more than `tolerance` in a channel first, or "" when it does not.
inline std::string nearDifference(const RgbPicture& expected, const RgbPicture& actual, int tolerance)
{
    if (expected.width != actual.width || expected.height != actual.height ||
        expected.rgb.size() != actual.rgb.size()) {
        return "size " + std::to_string(actual.width) + "x" + std::to_string(actual.height) + ", expected " +
               std::to_string(expected.width) + "x" + std::to_string(expected.height);
    }
    for (std::size_t i = 0; i < expected.rgb.size(); ++i) {
        if (std::abs(int{expected.rgb[i]} - int{actual.rgb[i]}) > tolerance) {
            const std::size_t pixel = i / 3;
            return "pixel (" + std::to_string(pixel % static_cast<std::size_t>(expected.width)) + ", " +
                   std::to_string(pixel / static_cast<std::size_t>(expected.width)) + ") channel " +
                   std::to_string(i % 3) + ": " + std::to_string(actual.rgb[i]) + ", expected " +
                   std::to_string(expected.rgb[i]);
        }
    }
    return "";
}

// Decodes `data` from every source form and checks the bitmap against `expected` within `tolerance` per channel
// (and its profile against `profile`, when given: empty for an untagged picture).
inline void expectDecodesNear(const PluginLibrary& plugin, const Bytes& data, const RgbPicture& expected, int tolerance,
                              int bitCount, const Bytes* profile = nullptr)
{
    ASSERT_FALSE(data.empty());
    ASSERT_GT(expected.width, 0) << "the reference decode failed";
    for (const SourceForm form : allSourceForms) {
        SCOPED_TRACE(nameOf(form));
        Decode decode;
        decodeFrom(plugin, form, data, decode);
        ASSERT_EQ(decode.result, KW_SPI_SUCCESS);
        const DecodedBitmap bitmap = readBitmap(decode.info, decode.bits);
        ASSERT_EQ(bitmap.problem, "");
        EXPECT_EQ(bitmap.bitCount, bitCount);
        const int difference = largestDifference(expected, bitmap.picture);
        EXPECT_GE(difference, 0) << "sizes differ: " << expected.width << " x " << expected.height << " and "
                                 << bitmap.picture.width << " x " << bitmap.picture.height;
        EXPECT_LE(difference, tolerance) << nearDifference(expected, bitmap.picture, tolerance);
        if (profile != nullptr) {
            EXPECT_EQ(bitmap.profile.size(), profile->size());
            EXPECT_TRUE(bitmap.profile == *profile) << "the profile's bytes differ";
        }
    }
}

// Decodes `data` from every source form and checks the bitmap against `expected`, pixel by pixel.
inline void expectDecodesTo(const PluginLibrary& plugin, const Bytes& data, const RgbPicture& expected,
                            int expectedBitCount)
{
    expectDecodesNear(plugin, data, expected, 0, expectedBitCount);
}

// Decodes `data` from each of `forms`: every decode fails (with `expected`, when given) and hands nothing over.
inline void expectRefused(const PluginLibrary& plugin, const Bytes& data, std::optional<int> expected = std::nullopt,
                          std::span<const SourceForm> forms = allSourceForms)
{
    for (const SourceForm form : forms) {
        Decode decode;
        decodeFrom(plugin, form, data, decode);
        if (expected) {
            EXPECT_EQ(decode.result, *expected) << nameOf(form);
        } else {
            EXPECT_NE(decode.result, KW_SPI_SUCCESS) << nameOf(form);
        }
        EXPECT_EQ(decode.info, nullptr) << nameOf(form);
        EXPECT_EQ(decode.bits, nullptr) << nameOf(form);
    }
}

// A decode of `data` from memory either gives a consistent bitmap or fails with an error code and hands nothing over.
inline void expectFailsOrGivesAConsistentBitmap(const PluginLibrary& plugin, const Bytes& data)
{
    Decode decode;
    decodeFrom(plugin, SourceForm::Memory, data, decode);
    if (decode.result == KW_SPI_SUCCESS) {
        EXPECT_EQ(readBitmap(decode.info, decode.bits).problem, "");
    } else {
        EXPECT_TRUE(decode.result >= KW_SPI_ABORTED && decode.result <= KW_SPI_INTERNAL_ERROR) << decode.result;
        EXPECT_EQ(decode.info, nullptr);
        EXPECT_EQ(decode.bits, nullptr);
    }
}

// `data` damaged at about `positions` evenly spread bytes, one byte and one damage at a time (the byte XOR-ed with
// each of `masks`; a mask of 0 clears it): every decode fails cleanly or gives a consistent bitmap.
inline void expectDamageFailsOrGivesAConsistentBitmap(const PluginLibrary& plugin, const Bytes& data,
                                                      std::size_t positions, std::initializer_list<std::uint8_t> masks)
{
    const std::size_t step = std::max<std::size_t>(1, data.size() / positions);
    for (std::size_t position = 0; position < data.size(); position += step) {
        for (const std::uint8_t mask : masks) {
            Bytes damaged = data;
            damaged[position] ^= mask == 0 ? damaged[position] : mask;
            SCOPED_TRACE("byte " + std::to_string(position));
            expectFailsOrGivesAConsistentBitmap(plugin, damaged);
        }
    }
}

// `data` cut at about 150 evenly spread lengths is refused from memory and from a file (after junk), with nothing
// handed over; GetPictureInfo refuses the cuts shorter than 64 bytes.
inline void expectCutOffDataIsRefused(const PluginLibrary& plugin, const Bytes& data)
{
    const std::size_t step = std::max<std::size_t>(1, data.size() / 150);
    for (std::size_t length = 0; length < data.size(); length += step) {
        SCOPED_TRACE("cut at " + std::to_string(length));
        const Bytes cut(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(length));
        constexpr SourceForm forms[] = {SourceForm::Memory, SourceForm::FileAfterJunk};
        expectRefused(plugin, cut, std::nullopt, forms);
        int result = 0;
        memoryPictureInfo(plugin, cut, result);
        if (length < 64) {
            EXPECT_NE(result, KW_SPI_SUCCESS) << "info";
        }
    }
}

// The reports of a whole decode of `data` from memory, which must succeed, go to `log`.
inline void decodeLoggingProgress(const PluginLibrary& plugin, const Bytes& data, ProgressLog& log)
{
    Decode decode;
    decodeFrom(plugin, SourceForm::Memory, data, decode, ProgressLog::callback, reinterpret_cast<std::intptr_t>(&log));
    ASSERT_EQ(decode.result, KW_SPI_SUCCESS);
}

// A stop asked at any of the `reports` reports of a decode of `data`, the last one included, from every source
// form: the decode says "aborted", no report follows the stop and nothing is handed over.
inline void expectStopsAtEveryReport(const PluginLibrary& plugin, const Bytes& data, int reports,
                                     const std::string& what = "")
{
    for (const SourceForm form : allSourceForms) {
        for (int stop = 1; stop <= reports; ++stop) {
            SCOPED_TRACE(std::string(nameOf(form)) + " stop at call " + std::to_string(stop) + what);
            ProgressLog log{stop, {}};
            Decode decode;
            decodeFrom(plugin, form, data, decode, ProgressLog::callback, reinterpret_cast<std::intptr_t>(&log));
            EXPECT_EQ(decode.result, KW_SPI_ABORTED);
            EXPECT_EQ(static_cast<int>(log.calls.size()), stop);
            EXPECT_EQ(decode.info, nullptr);
            EXPECT_EQ(decode.bits, nullptr);
        }
    }
}

// A filter entry of GetPluginInfo: its patterns and their description.
struct FilterTexts
{
    std::string patterns;
    std::string description;
};

// The information texts of a picture reader: the interface version, a title naming `library`, its filter entries
// (patterns, then description, from index 2 on; the first description cut to a buffer of 5 characters, its first 4)
// and nothing after them.
inline void expectInformationTexts(const PluginLibrary& plugin, const std::string& library,
                                   const std::vector<FilterTexts>& entries)
{
    EXPECT_EQ(plugin.info(0), std::make_pair(4, std::string("00IN")));
    EXPECT_NE(plugin.info(1).second.find(library), std::string::npos) << plugin.info(1).second;
    int index = 2;
    for (const FilterTexts& entry : entries) {
        EXPECT_EQ(plugin.info(index).second, entry.patterns) << "index " << index;
        EXPECT_EQ(plugin.info(index + 1).second, entry.description) << "index " << index + 1;
        index += 2;
    }
    const std::string& first = entries.front().description;
    EXPECT_EQ(plugin.info(3, 5), std::make_pair(4, first.substr(0, 4)));
    for (const int after : {index, index + 1, -1, 1000}) {
        EXPECT_EQ(plugin.info(after).first, 0) << "index " << after;
    }
}

// The same for a reader of one filter entry.
inline void expectInformationTexts(const PluginLibrary& plugin, const std::string& library, const std::string& filter,
                                   const std::string& description)
{
    expectInformationTexts(plugin, library, std::vector<FilterTexts>{{filter, description}});
}

// A plug-in built to open a library that is not on the machine still loads, answers its texts (`filter` among them)
// and recognises `file` by its head under `fileName`; the picture calls fail as an internal error, from every source
// form, and leave nothing allocated.
inline void expectWithoutLibraryAnswersButRefusesPictures(const std::string& pluginPath, const std::string& filter,
                                                          const char* fileName, const Bytes& file)
{
    const PluginLibrary without(pluginPath);
    ASSERT_TRUE(without.loaded()) << without.error();
    EXPECT_EQ(without.info(2).second, filter);
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(without.isSupported(fileName, headOf(file).data()), 1);
    int result = 0;
    memoryPictureInfo(without, file, result);
    EXPECT_EQ(result, KW_SPI_INTERNAL_ERROR);
    expectRefused(without, file, KW_SPI_INTERNAL_ERROR);
}

// ---- several threads at once ----------------------------------------------------------------------------------------

// The blocks of one decode as bytes, the result first, so that two decodes compare as a whole.
inline Bytes blocksOf(const Decode& decode)
{
    Bytes bytes{static_cast<std::uint8_t>(decode.result)};
    for (const kw_spi_handle handle : {decode.info, decode.bits}) {
        const auto* data = static_cast<const std::uint8_t*>(handle ? kw_spi_lock(handle) : nullptr);
        if (data != nullptr) {
            bytes.insert(bytes.end(), data, data + kw_spi_size(handle));
            kw_spi_unlock(handle);
        }
    }
    return bytes;
}

// Each of `pictures` decoded by four threads at once, every thread every picture twice in an order of its own, gives
// the blocks that the picture decoded alone gives: the plug-in is reentrant, as a host that decodes a batch calls it
// (no state shared without a lock; its library bound once, by the first calls, which arrive together). A fresh copy
// of the plug-in at `pluginPath` is loaded, so that nothing of it is bound yet; each thread gives its decodes
// another number of threads (SetThreadCount), which must not change a pixel either.
inline void expectSameBlocksDecodedAtOnce(const std::string& pluginPath, const std::vector<Bytes>& pictures)
{
    const TempFolder folder("kw-plugin-at-once");
    const std::string copy = folder.File("copy.spi");
    std::filesystem::copy_file(pluginPath, copy);
    const PluginLibrary plugin(copy);
    ASSERT_TRUE(plugin.loaded()) << plugin.error();
    const auto setThreads = reinterpret_cast<kw_spi_set_thread_count_fn>(plugin.symbol(KW_SPI_EXPORT_SET_THREAD_COUNT));
    ASSERT_NE(setThreads, nullptr);
    constexpr int threads = 4;
    constexpr int rounds = 2;
    const std::size_t count = pictures.size();
    std::vector<std::vector<Bytes>> atOnce(threads * rounds, std::vector<Bytes>(count));
    std::latch start(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            setThreads(1 + t % 3);
            start.arrive_and_wait();
            for (int round = 0; round < rounds; ++round) {
                for (std::size_t k = 0; k < count; ++k) {
                    const std::size_t i = (k + static_cast<std::size_t>(t + round)) % count;
                    Decode decode;
                    decodeFrom(plugin, SourceForm::Memory, pictures[i], decode);
                    atOnce[static_cast<std::size_t>(t * rounds + round)][i] = blocksOf(decode);
                }
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    setThreads(0);
    for (std::size_t i = 0; i < count; ++i) {
        Decode alone;
        decodeFrom(plugin, SourceForm::Memory, pictures[i], alone);
        ASSERT_EQ(alone.result, KW_SPI_SUCCESS) << "picture " << i;
        const Bytes expected = blocksOf(alone);
        for (std::size_t run = 0; run < atOnce.size(); ++run) {
            EXPECT_TRUE(atOnce[run][i] == expected)
                << "picture " << i << ", thread " << run / rounds << ", round " << run % rounds;
        }
    }
}

} // namespace kw::test
