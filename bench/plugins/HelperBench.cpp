// SPDX-License-Identifier: GPL-3.0-or-later
// Decodes one picture through one decoder built as a plug-in of this platform and as a 64-bit Windows one
// (bench-stb), through the plug-in picture class: in the program's process, in the native helper and in
// the Windows helper under Wine. Prints one line per way: the first decode after the plug-in was found
// (the helper's start included) and the best and median of the decodes that follow, in milliseconds.
// With the Windows plug-in it also times the plug-in search that every start of the window makes, over a folder
// with one shipped plug-in, with and without the Windows plug-in (whose texts the first search caches).
// Usage: kw_bench_helper PICTURE NATIVE_PLUGIN [WINDOWS_PLUGIN [SHIPPED_PLUGIN]] [RUNS]
#include "spi/PluginFiles.h"
#include "spi/SPIBmp.h"
#include "spi/SPIs.h"
#include "util/LargeMemory.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

// The plug-in's decode and the blocks it hands over, as every picture read through plug-ins begins (the
// program's own JPEG reader is never asked, whatever the file holds).
// The pixels' checksum goes to *checksum when asked, so that the ways can be seen to give the same picture.
bool Decode(const std::string& picture, std::uint64_t* checksum = nullptr)
{
    try {
        kw::TSPIGraphic graphic;
        graphic.LoadFromFile(picture);
        if (checksum) {
            kw::TABitmap pixels;
            graphic.CopyTo(pixels);
            *checksum = 0xCBF29CE484222325ULL;
            for (int y = 0; y < pixels.Height(); ++y)
                for (int x = 0; x < pixels.Width(); ++x)
                    *checksum = (*checksum ^ (pixels.Pixel(x, y) & 0xFFFFFF)) * 0x100000001B3ULL;
        }
        return !graphic.Empty();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", picture.c_str(), e.what());
        return false;
    }
}

// The plug-in alone in a folder of its own, found by a collection as the program finds its plug-ins.
bool Measure(const char* way, const std::string& picture, const std::string& plugin, bool inProcess, int runs)
{
    const fs::path folder = fs::temp_directory_path() / ("kw-bench-helper-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::copy_file(plugin, folder / fs::path(plugin).filename());
    kw::SetOwnPluginFolders(inProcess ? std::vector<std::string>{folder.native()} : std::vector<std::string>{});
    bool ok = true;
    {
        kw::TSPIs plugins;
        plugins.SetAutoSearch(false);
        plugins.Search(folder.native() + "/*.spi");
        const auto start = Clock::now();
        ok = plugins.Count() == 1 && Decode(picture);
        const double first = Milliseconds(Clock::now() - start);
        std::uint64_t checksum = 0;
        ok = ok && Decode(picture, &checksum);
        std::vector<double> times;
        for (int i = 0; ok && i < runs; ++i) {
            const auto begin = Clock::now();
            ok = Decode(picture);
            times.push_back(Milliseconds(Clock::now() - begin));
        }
        std::sort(times.begin(), times.end());
        if (ok)
            std::printf("%s first %.1f best %.1f median %.1f checksum %016llx\n", way, first, times.front(),
                        times[times.size() / 2], static_cast<unsigned long long>(checksum));
    }
    fs::remove_all(folder);
    return ok;
}

// The best time of a search over a folder holding the given plug-ins, in milliseconds.
double SearchTime(const std::vector<std::string>& plugins, int runs)
{
    const fs::path folder = fs::temp_directory_path() / ("kw-bench-search-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const std::string& plugin : plugins)
        fs::copy_file(plugin, folder / fs::path(plugin).filename());
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        kw::TSPIs collection;
        collection.SetAutoSearch(false);
        collection.Search(folder.native() + "/*.spi");
        best = std::min(best, Milliseconds(Clock::now() - start));
    }
    fs::remove_all(folder);
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    kw::KeepFreedHeapForReuse();
    if (argc < 3 || argc > 6) {
        std::fputs("usage: kw_bench_helper PICTURE NATIVE_PLUGIN [WINDOWS_PLUGIN [SHIPPED_PLUGIN]] [RUNS]\n", stderr);
        return 2;
    }
    const int runs = argc == 6 ? std::max(1, std::atoi(argv[5])) : 7;
    bool ok = Measure("in-process", argv[1], argv[2], true, runs) &&
              Measure("native-helper", argv[1], argv[2], false, runs) &&
              (argc < 4 || Measure("windows-helper", argv[1], argv[3], false, runs));
    if (ok && argc >= 5) {
        SearchTime({argv[4], argv[3]}, 1); // caches the Windows plug-in's texts
        std::printf("search with %.3f without %.3f\n", SearchTime({argv[4], argv[3]}, 50), SearchTime({argv[4]}, 50));
    }
    return ok ? 0 : 1;
}
