// SPDX-License-Identifier: GPL-3.0-or-later
// Decodes one picture through one decoder built as a plug-in of this platform and as a 64-bit Windows one
// (bench-stb), through the plug-in picture class: in the program's process, in the native helper and in
// the Windows helper under Wine. Prints one line per way: the first decode after the plug-in was found
// (the helper's start included) and the best and median of the decodes that follow, in milliseconds.
// Usage: kw_bench_helper PICTURE NATIVE_PLUGIN [WINDOWS_PLUGIN] [RUNS]
#include "spi/PluginFiles.h"
#include "spi/SPIBmp.h"
#include "spi/SPIs.h"
#include "util/LargeMemory.h"

#include <algorithm>
#include <chrono>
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
bool Decode(const std::string& picture)
{
    try {
        kw::TSPIGraphic graphic;
        graphic.LoadFromFile(picture);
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
        std::vector<double> times;
        for (int i = 0; ok && i < runs; ++i) {
            const auto begin = Clock::now();
            ok = Decode(picture);
            times.push_back(Milliseconds(Clock::now() - begin));
        }
        std::sort(times.begin(), times.end());
        if (ok)
            std::printf("%s first %.1f best %.1f median %.1f\n", way, first, times.front(), times[times.size() / 2]);
    }
    fs::remove_all(folder);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    kw::KeepFreedHeapForReuse();
    if (argc < 3 || argc > 5) {
        std::fputs("usage: kw_bench_helper PICTURE NATIVE_PLUGIN [WINDOWS_PLUGIN] [RUNS]\n", stderr);
        return 2;
    }
    const int runs = argc == 5 ? std::max(1, std::atoi(argv[4])) : 7;
    const bool ok = Measure("in-process", argv[1], argv[2], true, runs) &&
                    Measure("native-helper", argv[1], argv[2], false, runs) &&
                    (argc < 4 || Measure("windows-helper", argv[1], argv[3], false, runs));
    return ok ? 0 : 1;
}
