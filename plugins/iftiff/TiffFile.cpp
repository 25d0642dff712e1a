// SPDX-License-Identifier: GPL-3.0-or-later
#include "TiffFile.h"

#include <kaleidoweaver/spi.h>

#include <algorithm>
#include <cstdarg>
#include <limits>

namespace kw::plugin::tiff {

namespace {

// The largest block libtiff may allocate at once for one picture (a strip or tile buffer, a tag's data).
constexpr tmsize_t maxLibraryAllocation = tmsize_t{1} << 31;

// Reads at the stream's own position and moves it on by the bytes delivered, so consecutive reads
// continue where the last one ended. A short count tells libtiff that the data ran out.
tmsize_t readStream(thandle_t handle, void* out, tmsize_t count)
{
    auto* stream = static_cast<TiffFile::Stream*>(handle);
    // A seek may leave the position past the end, so this is checked here and such a read yields 0
    // bytes.
    if (count <= 0 || stream->position >= stream->size) {
        return 0;
    }
    const std::size_t n = stream->source->readAt(stream->position, out, static_cast<std::size_t>(count));
    stream->position += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t writeStream(thandle_t, void*, tmsize_t)
{
    // The picture is opened for reading only, so no byte is ever accepted.
    return 0;
}

// Only moves the position. A target past the end is accepted, and the next read there returns
// nothing.
toff_t seekStream(thandle_t handle, toff_t offset, int whence)
{
    auto* stream = static_cast<TiffFile::Stream*>(handle);
    toff_t base = 0;
    if (whence == SEEK_CUR) {
        base = stream->position;
    } else if (whence == SEEK_END) {
        base = stream->size;
    }
    // Offsets are unsigned: a step back from the current position or the end arrives as a wrapped value.
    const toff_t target = base + offset;
    // From position 10, an offset of -4 wraps round to 6 and is accepted; -20 lands near the top
    // of the range, above 10, and is refused as a seek before the start.
    if (whence != SEEK_SET && offset > std::numeric_limits<toff_t>::max() / 2 && target > base) {
        return static_cast<toff_t>(-1);
    }
    stream->position = target;
    return target;
}

int closeStream(thandle_t)
{
    // The source belongs to the caller, so there is nothing to release.
    return 0;
}

toff_t streamSize(thandle_t handle)
{
    return static_cast<TiffFile::Stream*>(handle)->size;
}

// No source is mapped (see TiffFile).
int mapStream(thandle_t, void**, toff_t*)
{
    // Zero tells libtiff there is no map, and it falls back on the read and seek procedures.
    return 0;
}

void unmapStream(thandle_t, void*, toff_t) {}

// libtiff's errors and warnings about the input are not printed: the result code says what went wrong.
int quiet(TIFF*, void*, const char*, const char*, va_list)
{
    // Nonzero marks the message as handled, which keeps libtiff from passing it on to its global
    // handler.
    return 1;
}

} // namespace

// Failure is not thrown: `tif_` stays null, so callers must check `tif()` before using it.
TiffFile::TiffFile(const Libtiff& api, Source& source)
    : api_(api)
{
    // Filled in before the open, which already reads the header through these procedures. libtiff
    // keeps the address of `stream_`, so the object must stay where it is.
    stream_.source = &source;
    stream_.size = source.length();
    TIFFOpenOptions* options = api.TIFFOpenOptionsAlloc();
    if (options == nullptr) {
        return;
    }
    api.TIFFOpenOptionsSetMaxSingleMemAlloc(options, maxLibraryAllocation);
    api.TIFFOpenOptionsSetErrorHandlerExtR(options, quiet, nullptr);
    api.TIFFOpenOptionsSetWarningHandlerExtR(options, quiet, nullptr);
    // "m": not mapped, whatever the procedures would offer.
    tif_ = api.TIFFClientOpenExt("picture", "rm", &stream_, readStream, writeStream, seekStream, closeStream,
                                 streamSize, mapStream, unmapStream, options);
    // The options are needed only during the open and are freed whether or not it succeeded.
    api.TIFFOpenOptionsFree(options);
}

TiffFile::~TiffFile()
{
    if (tif_ != nullptr) {
        api_.TIFFClose(tif_);
    }
}

namespace {

// Bits, samples and extra samples are read first because the photometric fallback depends on them.
// Defaulted reads supply the standard's value for an absent tag.
void readSampleFields(const Libtiff& api, TIFF* tif, Layout& layout)
{
    api.TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &layout.bits);
    api.TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &layout.samples);
    api.TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &layout.format);
    api.TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &layout.planar);
    api.TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &layout.compression);
    api.TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &layout.inkset);
    std::uint16_t* extra = nullptr;
    api.TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &layout.extraCount, &extra);
    layout.firstExtra = layout.extraCount > 0 && extra != nullptr ? extra[0] : EXTRASAMPLE_UNSPECIFIED;
    // Four samples with one extra leave three, hence RGB; two with one extra leave one, hence
    // grey.
    if (api.TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &layout.photometric) == 0) {
        // Without the tag: what the samples can only be.
        layout.photometric = layout.samples - layout.extraCount >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    }
    if (layout.format == SAMPLEFORMAT_IEEEFP) {
        double minimum = 0;
        double maximum = 0;
        // The range counts only if both tags are present and the maximum is larger, since
        // unpacking divides by the difference. With 0 to 4, a sample of 1 becomes 0.25 of full
        // scale; otherwise 0 to 1 stands.
        layout.sampleRange = api.TIFFGetField(tif, TIFFTAG_SMINSAMPLEVALUE, &minimum) != 0 &&
                             api.TIFFGetField(tif, TIFFTAG_SMAXSAMPLEVALUE, &maximum) != 0 && maximum > minimum;
        if (layout.sampleRange) {
            layout.sampleMin = minimum;
            layout.sampleMax = maximum;
        }
    }
    float* white = nullptr;
    if (api.TIFFGetField(tif, TIFFTAG_WHITEPOINT, &white) != 0 && white != nullptr && white[0] > 0 && white[1] > 0) {
        layout.whiteX = white[0];
        layout.whiteY = white[1];
    }
    std::uint32_t size = 0;
    const void* profile = nullptr;
    if (api.TIFFGetField(tif, TIFFTAG_ICCPROFILE, &size, &profile) != 0 && profile != nullptr && size > 0) {
        const auto* bytes = static_cast<const std::uint8_t*>(profile);
        // Copied because the tag's memory belongs to libtiff and goes with the open file.
        layout.profile.assign(bytes, bytes + size);
    }
}

} // namespace

// A bad size is refused before `layout` is touched, but a bad tile size is found only after the
// sample fields are filled in, so use `layout` only on success.
int readLayout(const Libtiff& api, TIFF* tif, Layout& layout)
{
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (api.TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) == 0 ||
        api.TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) == 0 || width == 0 || height == 0 ||
        width > std::numeric_limits<std::int32_t>::max() || height > std::numeric_limits<std::int32_t>::max()) {
        return KW_SPI_BROKEN_DATA;
    }
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    api.TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    readSampleFields(api, tif, layout);
    layout.tiled = api.TIFFIsTiled(tif) != 0;
    std::uint32_t unit = 0;
    if (layout.tiled) {
        std::uint32_t tileWidth = 0;
        api.TIFFGetField(tif, TIFFTAG_TILELENGTH, &unit);
        api.TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
        // Band and tile counts are divisions by these two values, so neither may be zero.
        if (unit == 0 || tileWidth == 0) {
            return KW_SPI_BROKEN_DATA;
        }
        layout.tileWidth = tileWidth;
    } else {
        api.TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &unit);
    }
    layout.width = width;
    layout.height = height;
    // Values outside 1 to 8 are treated as upright.
    layout.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
    layout.depth = std::min(layout.bits * layout.samples, 0x7FFF);
    // An absent RowsPerStrip defaults to the largest 32-bit value, meaning one strip: for height
    // 100 it becomes 100. Zero becomes 1. Tiles keep their full length even beyond the picture, as
    // they are decoded whole.
    layout.unitRows = layout.tiled ? unit : std::clamp<std::int64_t>(unit, 1, height);
    return KW_SPI_SUCCESS;
}

} // namespace kw::plugin::tiff
