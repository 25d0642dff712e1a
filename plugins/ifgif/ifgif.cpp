// SPDX-License-Identifier: GPL-3.0-or-later
// GIF picture reader over giflib: the first frame on its logical screen, interlaced or not. An opaque frame that
// covers the screen stays 8-bit with its colour map; a transparent index or uncovered screen area makes a 24-bit
// picture composited over white.
#include "../common/Dib.h"
#include "../common/Exports.h"
#include "../common/Progress.h"
#include "../common/Source.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace kw::plugin {
namespace {

bool hasSignature(const void* head)
{
    return std::memcmp(head, "GIF87a", 6) == 0 || std::memcmp(head, "GIF89a", 6) == 0;
}

int readFromSource(GifFileType* gif, GifByteType* out, int length)
{
    if (length <= 0) {
        return 0;
    }
    return static_cast<int>(static_cast<Source*>(gif->UserData)->read(out, static_cast<std::size_t>(length)));
}

int resultOf(int gifError, const Source& source)
{
    if (source.readFailed()) {
        return KW_SPI_FILE_READ_ERROR;
    }
    switch (gifError) {
    case D_GIF_ERR_NOT_GIF_FILE:
        return KW_SPI_UNKNOWN_FORMAT;
    case D_GIF_ERR_NOT_ENOUGH_MEM:
        return KW_SPI_OUT_OF_MEMORY;
    default:
        return KW_SPI_BROKEN_DATA;
    }
}

// An open giflib decoder, closed on every way out.
class GifReader
{
public:
    explicit GifReader(Source& source)
        : source_(source)
    {
    }
    GifReader(const GifReader&) = delete;
    GifReader& operator=(const GifReader&) = delete;
    ~GifReader()
    {
        if (gif_ != nullptr) {
            int ignored = 0;
            DGifCloseFile(gif_, &ignored);
        }
    }

    int open()
    {
        int error = 0;
        gif_ = DGifOpen(&source_, readFromSource, &error);
        return gif_ != nullptr ? KW_SPI_SUCCESS : resultOf(error, source_);
    }
    int failure() const { return resultOf(gif_->Error, source_); }
    GifFileType* operator->() { return gif_; }
    GifFileType* get() { return gif_; }

private:
    Source& source_;
    GifFileType* gif_ = nullptr;
};

// Reads records up to the first image descriptor, noting the transparent index of its graphic control block.
int readToFirstImage(GifReader& gif, int& transparentIndex)
{
    transparentIndex = NO_TRANSPARENT_COLOR;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) {
            return gif.failure();
        }
        if (type == IMAGE_DESC_RECORD_TYPE) {
            return DGifGetImageDesc(gif.get()) == GIF_ERROR ? gif.failure() : KW_SPI_SUCCESS;
        }
        if (type != EXTENSION_RECORD_TYPE) {
            return KW_SPI_BROKEN_DATA; // the file ends without a picture
        }
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) {
            return gif.failure();
        }
        if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
            GraphicsControlBlock control = {};
            if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) {
                transparentIndex = control.TransparentColor;
            }
        }
        while (block != nullptr) {
            if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) {
                return gif.failure();
            }
        }
    }
}

// Frame rows in the order the file stores them: top to bottom, or the four interlace passes.
std::vector<std::int64_t> rowOrder(std::int64_t height, bool interlaced)
{
    std::vector<std::int64_t> order;
    order.reserve(static_cast<std::size_t>(height));
    if (!interlaced) {
        for (std::int64_t y = 0; y < height; ++y) {
            order.push_back(y);
        }
        return order;
    }
    static constexpr int start[4] = {0, 4, 2, 1};
    static constexpr int step[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
        for (std::int64_t y = start[pass]; y < height; y += step[pass]) {
            order.push_back(y);
        }
    }
    return order;
}

// One side of the canvas: the logical screen's, or for a screen of no size the first frame's far edge.
// GetPictureInfo and GetPicture both use it, so that the size announced is the size decoded.
std::int64_t canvasExtent(int screen, int frameStart, int frameSize)
{
    return screen > 0 ? screen : std::int64_t{frameStart} + frameSize;
}

int decode(Source& source, Dib& dib, kw_spi_progress_callback callback, std::intptr_t context)
{
    GifReader gif(source);
    if (const int opened = gif.open(); opened != KW_SPI_SUCCESS) {
        return opened;
    }
    int transparent = NO_TRANSPARENT_COLOR;
    if (const int found = readToFirstImage(gif, transparent); found != KW_SPI_SUCCESS) {
        return found;
    }
    const GifImageDesc& frame = gif->Image;
    const ColorMapObject* map = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
    if (map == nullptr || frame.Width <= 0 || frame.Height <= 0 || frame.Left < 0 || frame.Top < 0) {
        return KW_SPI_BROKEN_DATA;
    }
    const std::int64_t canvasWidth = canvasExtent(gif->SWidth, frame.Left, frame.Width);
    const std::int64_t canvasHeight = canvasExtent(gif->SHeight, frame.Top, frame.Height);
    const bool covers = frame.Left == 0 && frame.Top == 0 && frame.Width >= canvasWidth && frame.Height >= canvasHeight;
    const bool indexed = covers && transparent == NO_TRANSPARENT_COLOR;

    if (const int created = dib.create(canvasWidth, canvasHeight, indexed ? 8 : 24); created != KW_SPI_SUCCESS) {
        return created;
    }
    // A colour map has at most 256 entries; indices beyond it read black.
    kw_spi_colour_entry colours[256] = {};
    for (int i = 0; i < map->ColorCount && i < 256; ++i) {
        colours[i] = {map->Colors[i].Blue, map->Colors[i].Green, map->Colors[i].Red, 0};
    }
    if (indexed) {
        std::copy(std::begin(colours), std::end(colours), dib.colours());
    } else {
        if (transparent >= 0 && transparent < 256) {
            colours[transparent] = {0xFF, 0xFF, 0xFF, 0};
        }
        dib.fillWhite();
    }

    Progress progress(callback, context, frame.Height);
    if (progress.start()) {
        return KW_SPI_ABORTED;
    }
    // The part of each frame row that lies on the canvas.
    const std::int64_t visible =
        std::max<std::int64_t>(0, std::min<std::int64_t>(frame.Width, canvasWidth - frame.Left));
    std::vector<GifPixelType> line(indexed ? 0 : static_cast<std::size_t>(frame.Width));
    std::int64_t done = 0;
    for (const std::int64_t y : rowOrder(frame.Height, frame.Interlace)) {
        const std::int64_t canvasY = frame.Top + y;
        if (indexed) {
            // The frame covers the canvas: its rows go straight into the bitmap, cut to the canvas width.
            if (canvasY < canvasHeight && frame.Width <= dib.stride()) {
                if (DGifGetLine(gif.get(), dib.row(canvasY), frame.Width) == GIF_ERROR) {
                    return gif.failure();
                }
            } else {
                line.resize(static_cast<std::size_t>(frame.Width));
                if (DGifGetLine(gif.get(), line.data(), frame.Width) == GIF_ERROR) {
                    return gif.failure();
                }
                if (canvasY < canvasHeight) {
                    std::memcpy(dib.row(canvasY), line.data(), static_cast<std::size_t>(canvasWidth));
                }
            }
        } else {
            if (DGifGetLine(gif.get(), line.data(), frame.Width) == GIF_ERROR) {
                return gif.failure();
            }
            if (canvasY < canvasHeight) {
                std::uint8_t* out = dib.row(canvasY) + std::int64_t{frame.Left} * 3;
                for (std::int64_t x = 0; x < visible; ++x, out += 3) {
                    const kw_spi_colour_entry& c = colours[line[static_cast<std::size_t>(x)]];
                    out[0] = c.blue;
                    out[1] = c.green;
                    out[2] = c.red;
                }
            }
        }
        if (progress.step(++done)) {
            return KW_SPI_ABORTED;
        }
    }
    if (indexed && frame.Width > canvasWidth) {
        // Rows were read whole into the padded bitmap row; clear what lies beyond the canvas again.
        for (std::int64_t y = 0; y < canvasHeight; ++y) {
            std::memset(dib.row(y) + canvasWidth, 0, static_cast<std::size_t>(dib.stride() - canvasWidth));
        }
    }
    return progress.finish() ? KW_SPI_ABORTED : KW_SPI_SUCCESS;
}

// GetPictureInfo's format part: the canvas size and the global colour map's depth.
int describe(Source& source, kw_spi_picture_info& info)
{
    GifReader gif(source);
    if (const int opened = gif.open(); opened != KW_SPI_SUCCESS) {
        return opened;
    }
    std::int64_t width = gif->SWidth;
    std::int64_t height = gif->SHeight;
    if (width <= 0 || height <= 0) {
        // The canvas takes its size from the first frame.
        int transparent = NO_TRANSPARENT_COLOR;
        if (const int found = readToFirstImage(gif, transparent); found != KW_SPI_SUCCESS) {
            return found;
        }
        width = canvasExtent(gif->SWidth, gif->Image.Left, gif->Image.Width);
        height = canvasExtent(gif->SHeight, gif->Image.Top, gif->Image.Height);
        if (width > INT32_MAX || height > INT32_MAX) {
            return KW_SPI_BROKEN_DATA;
        }
    }
    info.width = static_cast<std::int32_t>(width);
    info.height = static_cast<std::int32_t>(height);
    info.colour_depth = static_cast<std::int16_t>(gif->SColorMap != nullptr ? gif->SColorMap->BitsPerPixel : 8);
    return KW_SPI_SUCCESS;
}

} // namespace
} // namespace kw::plugin

using namespace kw::plugin;

extern "C" {

int GetPluginInfo(int index, char* buffer, int buffer_length)
{
    return guarded([&] {
        char title[128];
        std::snprintf(title, sizeof title, "Kaleidoweaver GIF reader (giflib %d.%d.%d)", GIFLIB_MAJOR, GIFLIB_MINOR,
                      GIFLIB_RELEASE);
        return pluginInfo(index, buffer, buffer_length, title, "*.gif", "GIF");
    });
}

int IsSupported(const char*, const void* head)
{
    return head != nullptr && hasSignature(head) ? 1 : 0;
}

int GetPictureInfo(const char* source, intptr_t length, unsigned int flag, kw_spi_picture_info* info)
{
    return describePicture(source, length, flag, info, describe);
}

int GetPicture(const char* source, intptr_t length, unsigned int flag, kw_spi_handle* info, kw_spi_handle* bits,
               kw_spi_progress_callback callback, intptr_t context)
{
    return decodePicture(source, length, flag, info, bits, callback, context, decode);
}

} // extern "C"
