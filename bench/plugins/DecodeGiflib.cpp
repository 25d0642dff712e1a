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

struct Input
{
    const WholeFile* bytes;
    std::size_t position;
};

int Read(GifFileType* gif, GifByteType* out, int length)
{
    auto* input = static_cast<Input*>(gif->UserData);
    const std::size_t n = std::min(static_cast<std::size_t>(length), input->bytes->size() - input->position);
    std::memcpy(out, input->bytes->data() + input->position, n);
    input->position += n;
    return static_cast<int>(n);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const WholeFile bytes(argv[1]);
    Input input{&bytes, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&input, Read, &error);
    if (gif == nullptr || DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1)
        return 1;
    const SavedImage& frame = gif->SavedImages[0];
    const ColorMapObject* map = frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
    const std::size_t count = static_cast<std::size_t>(frame.ImageDesc.Width) * frame.ImageDesc.Height;
    auto* rgb = static_cast<std::uint8_t*>(PixelMemory(count * 3));
    for (std::size_t i = 0; i < count; ++i) {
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
