// SPDX-License-Identifier: GPL-3.0-or-later
// Opens one picture as kaleidoweaver-cli opens its inputs: the plug-ins of the program's directory
// (and the Susie directory) registered, then the program's loader. Prints the size; nothing else.
// With --estimate, first prints what the program estimates that loading the picture takes at its peak, in
// bytes, as a batch's memory gate and the loader's budget count it ("estimate N"), then opens it.
// Usage: kw_bench_open [--estimate] PICTURE
#include "files/PictureFiles.h"
#include "spi/SPIDeclaredSize.h"
#include "spi/SPIs.h"
#include "util/LargeMemory.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    kw::KeepFreedHeapForReuse();
    const bool estimate = argc == 3 && std::string(argv[1]) == "--estimate";
    if (argc != 2 && !estimate) {
        std::fputs("usage: kw_bench_open [--estimate] PICTURE\n", stderr);
        return 2;
    }
    const char* path = argv[argc - 1];
    kw::TSPIs plugins;
    plugins.SetGraphicPreview(false);
    plugins.SetSearchOptions({kw::TSPISearchOption::spsSusieDir, kw::TSPISearchOption::spsAppDir});
    plugins.Loaded();
    if (estimate)
        std::printf("estimate %llu\n", static_cast<unsigned long long>(kw::PluginPictureLoadBytes(path)));
    kw::TABitmap picture;
    std::string error;
    if (!kw::LoadPictureFile(path, picture, &error)) {
        std::fprintf(stderr, "%s: %s\n", path, error.c_str());
        return 1;
    }
    std::printf("%d x %d\n", picture.Width(), picture.Height());
    return 0;
}
