// SPDX-License-Identifier: GPL-3.0-or-later
// Decodes the first frame of a GIF file with giflib alone into 8-bit RGB.
// Usage: kw_bench_giflib PICTURE.gif
#include "LibraryDecoders.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Decodes from a copy of the file in memory: main passes a FileCursor to DGifOpen as user data,
// and this callback casts it back and lets it deliver the bytes. The first frame's palette indices
// are then expanded to RGB triples.
int Read(GifFileType* gif, GifByteType* out, int length)
{
    return static_cast<int>(static_cast<FileCursor*>(gif->UserData)->Read(out, static_cast<std::size_t>(length)));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const WholeFile bytes(argv[1]);
    FileCursor input{&bytes};
    int error = 0;
    GifFileType* gif = DGifOpen(&input, Read, &error);
    // DGifSlurp decodes every frame in the file, so an animation costs more than its first frame.
    if (gif == nullptr || DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1)
        return 1;
    const SavedImage& frame = gif->SavedImages[0];
    // A frame's own colour table takes precedence over the file's global one.
    const ColorMapObject* map = frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
    const std::size_t count = static_cast<std::size_t>(frame.ImageDesc.Width) * frame.ImageDesc.Height;
    auto* rgb = static_cast<std::uint8_t*>(PixelMemory(count * 3));
    for (std::size_t i = 0; i < count; ++i) {
        // The remainder keeps the index inside the table: index 200 with 128 colours reads entry
        // 72.
        const GifColorType colour = map->Colors[frame.RasterBits[i] % map->ColorCount];
        rgb[3 * i] = colour.Red;
        rgb[3 * i + 1] = colour.Green;
        rgb[3 * i + 2] = colour.Blue;
    }
    std::printf("%d x %d\n", frame.ImageDesc.Width, frame.ImageDesc.Height);
    std::free(rgb);
    DGifCloseFile(gif, &error);
    return 0;
}
