// SPDX-License-Identifier: GPL-3.0-or-later
// GIF picture reader over giflib: the first frame on its logical screen, interlaced or not, in colour (the host's
// 32-bit layout, which it takes as it is), a transparent index and uncovered screen area white.
#include "../common/Dib.h"
#include "../common/Exports.h"
#include "../common/Progress.h"
#include "../common/Source.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace kw::plugin {
namespace {

bool hasSignature(const void* head, std::size_t size)
{
    return size >= 6 && (std::memcmp(head, "GIF87a", 6) == 0 || std::memcmp(head, "GIF89a", 6) == 0);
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
    // Decodes the next `width` pixels of the frame. Returns a kw_spi_result.
    int readLine(GifPixelType* out, int width)
    {
        return DGifGetLine(gif_, out, width) == GIF_ERROR ? failure() : KW_SPI_SUCCESS;
    }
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

// The picture a GIF makes: its size, and where its top left corner lies on the logical screen.
struct Canvas
{
    std::int64_t left = 0;
    std::int64_t top = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
};

// The canvas for a first frame: the logical screen; for a screen of no size, the screen up to the frame's far
// edges; for a screen more than four times the frame's area, the frame alone (a huge screen around a small picture
// is decoded at the picture's size). GetPictureInfo and GetPicture both use it, so that the size announced is the
// size decoded.
Canvas canvasOf(const GifFileType& gif, const GifImageDesc& frame)
{
    const std::int64_t screenWidth = gif.SWidth;
    const std::int64_t screenHeight = gif.SHeight;
    const std::int64_t frameWidth = frame.Width;
    const std::int64_t frameHeight = frame.Height;
    if (screenWidth > 0 && screenHeight > 0 && screenWidth * screenHeight > 4 * frameWidth * frameHeight) {
        return {frame.Left, frame.Top, frameWidth, frameHeight};
    }
    return {0, 0, screenWidth > 0 ? screenWidth : frame.Left + frameWidth,
            screenHeight > 0 ? screenHeight : frame.Top + frameHeight};
}

// The first frame and how it lands on the canvas.
struct FramePlacement
{
    const GifImageDesc* frame = nullptr;
    const ColorMapObject* map = nullptr;
    int transparent = NO_TRANSPARENT_COLOR;
    std::int64_t canvasWidth = 0;
    std::int64_t canvasHeight = 0;
    // The frame's top left corner on the canvas.
    std::int64_t frameX = 0;
    std::int64_t frameY = 0;
    // The part of each frame row that lies on the canvas.
    std::int64_t visible = 0;
    // The frame's colours as the bitmap writes them.
    kw_spi_colour_entry colours[256] = {};
};

// Reads up to the first frame and places it on the canvas. Returns a kw_spi_result.
int placeFirstFrame(GifReader& gif, FramePlacement& placement)
{
    if (const int found = readToFirstImage(gif, placement.transparent); found != KW_SPI_SUCCESS) {
        return found;
    }
    const GifImageDesc& frame = gif->Image;
    placement.frame = &frame;
    placement.map = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
    if (placement.map == nullptr || frame.Width <= 0 || frame.Height <= 0 || frame.Left < 0 || frame.Top < 0) {
        return KW_SPI_BROKEN_DATA;
    }
    const Canvas canvas = canvasOf(*gif.get(), frame);
    placement.canvasWidth = canvas.width;
    placement.canvasHeight = canvas.height;
    placement.frameX = frame.Left - canvas.left;
    placement.frameY = frame.Top - canvas.top;
    placement.visible =
        std::max<std::int64_t>(0, std::min<std::int64_t>(frame.Width, placement.canvasWidth - placement.frameX));
    return KW_SPI_SUCCESS;
}

// Allocates the bitmap (leaving its rows to the row reader) and notes the colours the rows use. Returns a
// kw_spi_result.
int prepareBitmap(FramePlacement& placement, Dib& dib)
{
    const int created = dib.create(placement.canvasWidth, placement.canvasHeight, 24);
    if (created != KW_SPI_SUCCESS) {
        return created;
    }
    // A colour map has at most 256 entries; indices beyond it read black.
    const ColorMapObject& map = *placement.map;
    for (int i = 0; i < map.ColorCount && i < 256; ++i) {
        placement.colours[i] = {map.Colors[i].Blue, map.Colors[i].Green, map.Colors[i].Red, 0};
    }
    if (placement.transparent >= 0 && placement.transparent < 256) {
        placement.colours[placement.transparent] = {0xFF, 0xFF, 0xFF, 0};
    }
    return KW_SPI_SUCCESS;
}

// What the row readers work with: the decoder, the frame's place on the canvas and the bitmap.
struct FrameRows
{
    GifReader& gif;
    const FramePlacement& placement;
    Dib& dib;
    // A frame row that is not decoded straight into the bitmap.
    std::vector<GifPixelType> line;
};

// Reads the next frame row from the file and puts its colours (white where transparent) at its place on canvas row
// `canvasY` (which may lie below the canvas), white around it. Returns a kw_spi_result.
int readRow(FrameRows& rows, std::int64_t canvasY)
{
    const FramePlacement& placement = rows.placement;
    const GifImageDesc& frame = *placement.frame;
    if (const int read = rows.gif.readLine(rows.line.data(), frame.Width); read != KW_SPI_SUCCESS) {
        return read;
    }
    if (canvasY >= placement.canvasHeight) {
        return KW_SPI_SUCCESS;
    }
    std::uint8_t* out = rows.dib.row(canvasY) + placement.frameX * 3;
    for (std::int64_t x = 0; x < placement.visible; ++x, out += 3) {
        const kw_spi_colour_entry& c = placement.colours[rows.line[static_cast<std::size_t>(x)]];
        out[0] = c.blue;
        out[1] = c.green;
        out[2] = c.red;
    }
    // White around the frame, and the row finished: last, once its pixels are all there.
    rows.dib.whiteOutside(canvasY, placement.frameX, placement.frameX + placement.visible);
    return KW_SPI_SUCCESS;
}

// Reads every frame row in the order the file stores them. Returns a kw_spi_result.
int readRows(FrameRows& rows, Progress& progress)
{
    const GifImageDesc& frame = *rows.placement.frame;
    std::int64_t done = 0;
    for (const std::int64_t y : rowOrder(frame.Height, frame.Interlace)) {
        if (const int read = readRow(rows, rows.placement.frameY + y); read != KW_SPI_SUCCESS) {
            return read;
        }
        if (progress.step(++done)) {
            return KW_SPI_ABORTED;
        }
    }
    return KW_SPI_SUCCESS;
}

// The canvas rows of a composited picture that the frame does not reach are white; they are written only once the
// frame has decoded, so that a file without data never touches them.
void whitenUncoveredRows(const FramePlacement& placement, Dib& dib)
{
    const std::int64_t frameEnd = placement.frameY + placement.frame->Height;
    for (std::int64_t y = 0; y < placement.canvasHeight; ++y) {
        if (y < placement.frameY || y >= frameEnd) {
            dib.whiteOutside(y, 0, 0);
        }
    }
}

int decode(Source& source, Dib& dib, kw_spi_progress_callback callback, std::intptr_t context)
{
    GifReader gif(source);
    if (const int opened = gif.open(); opened != KW_SPI_SUCCESS) {
        return opened;
    }
    FramePlacement placement;
    if (const int placed = placeFirstFrame(gif, placement); placed != KW_SPI_SUCCESS) {
        return placed;
    }
    if (const int prepared = prepareBitmap(placement, dib); prepared != KW_SPI_SUCCESS) {
        return prepared;
    }
    const GifImageDesc& frame = *placement.frame;
    Progress progress(callback, context, frame.Height);
    if (progress.start()) {
        return KW_SPI_ABORTED;
    }
    FrameRows rows{gif, placement, dib, std::vector<GifPixelType>(static_cast<std::size_t>(frame.Width))};
    if (const int read = readRows(rows, progress); read != KW_SPI_SUCCESS) {
        return read;
    }
    whitenUncoveredRows(placement, dib);
    return progress.finish() ? KW_SPI_ABORTED : KW_SPI_SUCCESS;
}

// GetPictureInfo's format part: the canvas size and the global colour map's depth.
int describe(Source& source, kw_spi_picture_info& info)
{
    GifReader gif(source);
    if (const int opened = gif.open(); opened != KW_SPI_SUCCESS) {
        return opened;
    }
    // The canvas depends on the first frame's place on the screen, so that frame's descriptor is always read.
    int transparent = NO_TRANSPARENT_COLOR;
    if (const int found = readToFirstImage(gif, transparent); found != KW_SPI_SUCCESS) {
        return found;
    }
    const Canvas canvas = canvasOf(*gif.get(), gif->Image);
    const std::int64_t width = canvas.width;
    const std::int64_t height = canvas.height;
    if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) {
        return KW_SPI_BROKEN_DATA;
    }
    info.width = static_cast<std::int32_t>(width);
    info.height = static_cast<std::int32_t>(height);
    info.colour_depth = static_cast<std::int16_t>(gif->SColorMap != nullptr ? gif->SColorMap->BitsPerPixel : 8);
    return KW_SPI_SUCCESS;
}

const char* title()
{
    return "Kaleidoweaver GIF reader (giflib " KW_STRINGIFY(GIFLIB_MAJOR) "." KW_STRINGIFY(
        GIFLIB_MINOR) "." KW_STRINGIFY(GIFLIB_RELEASE) ")";
}

const PictureReader pictureReader = {title, "*.gif", "GIF", hasSignature, describe, decode};

} // namespace
} // namespace kw::plugin

KW_PICTURE_READER_EXPORTS(kw::plugin::pictureReader)
