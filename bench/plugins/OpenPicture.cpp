// SPDX-License-Identifier: GPL-3.0-or-later
// Opens one picture as kaleidoweaver-cli opens its inputs: the plug-ins of the program's directory
// (and the Susie directory) registered, then the program's loader. Prints the size; nothing else.
// Usage: kw_bench_open PICTURE
#include "files/PictureFiles.h"
#include "spi/SPIs.h"
#include "util/LargeMemory.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    kw::KeepFreedHeapForReuse();
    if (argc != 2) {
        std::fputs("usage: kw_bench_open PICTURE\n", stderr);
        return 2;
    }
    kw::TSPIs plugins;
    plugins.SetGraphicPreview(false);
    plugins.SetSearchOptions({kw::TSPISearchOption::spsSusieDir, kw::TSPISearchOption::spsAppDir});
    plugins.Loaded();
    kw::TABitmap picture;
    std::string error;
    if (!kw::LoadPictureFile(argv[1], picture, &error)) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
        return 1;
    }
    std::printf("%d x %d\n", picture.Width(), picture.Height());
    return 0;
}
