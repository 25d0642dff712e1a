// SPDX-License-Identifier: GPL-3.0-or-later
// Decodes a JPEG XL file with libjxl alone (its resizable thread pool on the machine's cores) into 8-bit RGB
// (RGBA where the file has alpha), the first frame only.
// Usage: kw_bench_libjxl PICTURE.jxl
#include "LibraryDecoders.h"

#include <jxl/decode.h>
#include <jxl/resizable_parallel_runner.h>

#include <cstdio>
#include <cstdlib>

// Runs libjxl's event loop over a file held in memory. The basic info fixes the channel count and
// thread count, the request for an output buffer is met with memory of the size the decoder asks
// for, and the first full image ends the loop with success.
int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const WholeFile jxl(argv[1]);
    JxlDecoder* decoder = JxlDecoderCreate(nullptr);
    void* runner = JxlResizableParallelRunnerCreate(nullptr);
    JxlDecoderSetParallelRunner(decoder, JxlResizableParallelRunner, runner);
    JxlDecoderSubscribeEvents(decoder, JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE);
    JxlDecoderSetInput(decoder, jxl.data(), jxl.size());
    // The whole file was handed over in one piece, so the decoder is told that no more input will
    // follow.
    JxlDecoderCloseInput(decoder);
    JxlBasicInfo basic{};
    JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    void* pixels = nullptr;
    int result = 1;
    for (bool going = true; going;) {
        switch (JxlDecoderProcessInput(decoder)) {
        case JXL_DEC_BASIC_INFO:
            JxlDecoderGetBasicInfo(decoder, &basic);
            // Must be settled before the buffer is sized, as the same format goes into both buffer
            // calls below. The 3 set at the start is a placeholder until here.
            format.num_channels = basic.alpha_bits > 0 ? 4 : 3;
            JxlResizableParallelRunnerSetThreads(runner,
                                                 JxlResizableParallelRunnerSuggestThreads(basic.xsize, basic.ysize));
            break;
        case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
            // With alignment 0 the rows are packed: 100 x 50 with alpha needs 100 * 50 * 4 =
            // 20,000 bytes.
            std::size_t size = 0;
            JxlDecoderImageOutBufferSize(decoder, &format, &size);
            pixels = PixelMemory(size);
            JxlDecoderSetImageOutBuffer(decoder, &format, pixels, size);
            break;
        }
        case JXL_DEC_FULL_IMAGE:
            result = 0;
            going = false;
            break;
        // Errors, a request for more input and an end without a picture all stop here, with result
        // still 1.
        default:
            going = false;
            break;
        }
    }
    std::printf("%u x %u\n", basic.xsize, basic.ysize);
    std::free(pixels);
    // The decoder goes first, because it holds a pointer to the runner.
    JxlDecoderDestroy(decoder);
    JxlResizableParallelRunnerDestroy(runner);
    return result;
}
