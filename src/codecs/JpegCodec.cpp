// SPDX-License-Identifier: GPL-3.0-or-later
#include "JpegCodec.h"

#include "ColourManagement.h"
#include "ExifOrientation.h"
#include "JpegLibrary.h"
#include "JpegSegments.h"
#include "util/FileBytes.h"
#include "util/LargeMemory.h"
#include "util/MemoryBudget.h"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <optional>

namespace kw {

namespace {

using jpeg::ErrorManager;
using jpeg::InitErrors;
using jpeg::MessageOf;

// A progressive file of more scans than this is broken: each scan is a pass over the coefficients
// of the whole picture, so a small file of repeated scans could keep the decoder busy for hours.
// (The figure libjpeg-turbo's own API uses; encoders write about ten.)
constexpr int kMaxScans = 500;

// libjpeg's progress monitor, called as it consumes the input: fails the read past kMaxScans.
void CheckScanCount(j_common_ptr cinfo)
{
    if (!cinfo->is_decompressor || reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number <= kMaxScans)
        return;
    auto* manager = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::snprintf(manager->message, sizeof manager->message, "Progressive JPEG image has more than %d scans",
                  kMaxScans);
    std::longjmp(manager->jump, 1);
}

struct Decompressor
{
    jpeg_decompress_struct info{};
    ErrorManager errors{};
    jpeg_progress_mgr progress{};
    bool created = false;
    JOCTET* icc = nullptr; // the ICC profile of the APP2 markers, joined (libjpeg allocates it with malloc)
    unsigned int iccSize = 0;
    ~Decompressor()
    {
        std::free(icc);
        if (created)
            jpeg_destroy_decompress(&info);
    }
};

bool IsCmyk(const jpeg_decompress_struct& info)
{
    return info.out_color_space == JCS_CMYK;
}

// CMYK words (C, M, Y, K in byte order) to the pixel word, in place. Files with an Adobe marker
// store the inks inverted (255 = no ink), as Adobe's programs write them. The colour is the usual
// multiplicative one: each of red, green and blue is what its ink and the black leave of white,
// R = (255 - C) * (255 - K) / 255.
void CmykToRgb(std::uint32_t* row, int width, bool inverted)
{
    auto* bytes = reinterpret_cast<std::uint8_t*>(row);
    for (int x = 0; x < width; ++x, bytes += 4) {
        unsigned left[4];
        for (int i = 0; i < 4; ++i)
            left[i] = inverted ? bytes[i] : 255u - bytes[i];
        const auto channel = [&](unsigned ink) { return (ink * left[3] + 127) / 255; };
        row[x] = 0xFF000000u | channel(left[0]) << 16 | channel(left[1]) << 8 | channel(left[2]);
    }
}

// Full size, the floating-point inverse DCT, and the colour form the rows are read in.
void ChooseOutput(jpeg_decompress_struct& info)
{
    info.scale_num = 1;
    info.scale_denom = 1;
    info.dct_method = JDCT_FLOAT;
    if (info.num_components == 1) {
        info.out_color_space = JCS_GRAYSCALE;
        info.quantize_colors = TRUE;
        info.two_pass_quantize = FALSE;
        info.desired_number_of_colors = 236;
    } else if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) {
        info.out_color_space = JCS_CMYK; // four bytes a pixel, turned into RGB row by row
    } else {
        info.out_color_space = JCS_EXT_BGRX; // the pixel word's byte order, no extra pass
    }
}

// The decoder's libjpeg calls, one function a stage. Each sets its own return point for libjpeg's
// errors and answers false after one (message in the manager).

bool ReadHeader(Decompressor* d, const std::uint8_t* data, std::size_t size)
{
    if (setjmp(d->errors.jump))
        return false;
    jpeg_create_decompress(&d->info);
    d->created = true;
    d->progress.progress_monitor = &CheckScanCount;
    d->info.progress = &d->progress;
    jpeg_mem_src(&d->info, data, static_cast<unsigned long>(size));
    // The APP2 markers are kept for the ICC profile, which may be cut into several of them.
    jpeg_save_markers(&d->info, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&d->info, TRUE);
    ChooseOutput(d->info);
    return true;
}

// Joins the profile's pieces (none: no profile, and a broken sequence of pieces counts as none).
bool ReadIccProfile(Decompressor* d)
{
    if (setjmp(d->errors.jump))
        return false;
    if (!jpeg_read_icc_profile(&d->info, &d->icc, &d->iccSize))
        d->iccSize = 0;
    return true;
}

bool StartDecompress(Decompressor* d)
{
    if (setjmp(d->errors.jump))
        return false;
    jpeg_start_decompress(&d->info);
    return true;
}

// Greyscale rows through the quantiser: the grey of each palette index, decoded one row at a time
// into the row's own tail, then spread out. `curve`, when given, takes each palette grey to the sRGB
// grey of the file's grey profile.
bool ReadGreyRows(Decompressor* d, TABitmap& out, const std::uint8_t* curve)
{
    if (setjmp(d->errors.jump))
        return false;
    std::uint32_t palette[256] = {};
    for (int i = 0; i < d->info.actual_number_of_colors; ++i) {
        const std::uint32_t g = curve ? curve[d->info.colormap[0][i]] : d->info.colormap[0][i];
        palette[i] = g << 16 | g << 8 | g;
    }
    const int width = static_cast<int>(d->info.output_width);
    while (d->info.output_scanline < d->info.output_height) {
        std::uint32_t* row = out.ScanLine(static_cast<int>(d->info.output_scanline));
        auto* indices = reinterpret_cast<JSAMPLE*>(row + width) - width;
        JSAMPROW rows[1] = {indices};
        jpeg_read_scanlines(&d->info, rows, 1);
        for (int x = 0; x < width; ++x)
            row[x] = palette[indices[x]];
    }
    return true;
}

// CMYK rows into sRGB, in place: through the file's CMYK profile when `cmyk` holds one, else by the
// plain formula.
void CmykRowsToRgb(const Decompressor* d, const CmykConverter* cmyk, TABitmap& out, JDIMENSION first)
{
    const int width = static_cast<int>(d->info.output_width);
    for (JDIMENSION y = first; y < d->info.output_scanline; ++y) {
        std::uint32_t* row = out.ScanLine(static_cast<int>(y));
        if (cmyk)
            cmyk->Convert(reinterpret_cast<const std::uint8_t*>(row), row, static_cast<std::size_t>(width));
        else
            CmykToRgb(row, width, d->info.saw_Adobe_marker);
    }
}

// Colour rows straight into the pixel words, up to 64 a call; CMYK rows are turned into RGB as
// they arrive (through `cmyk`, the file's CMYK profile, when given).
bool ReadColourRows(Decompressor* d, TABitmap& out, const CmykConverter* cmyk)
{
    if (setjmp(d->errors.jump))
        return false;
    const bool isCmyk = IsCmyk(d->info);
    std::array<JSAMPROW, 64> rows;
    while (d->info.output_scanline < d->info.output_height) {
        const JDIMENSION first = d->info.output_scanline;
        const JDIMENSION count = std::min<JDIMENSION>(rows.size(), d->info.output_height - first);
        for (JDIMENSION i = 0; i < count; ++i)
            rows[i] = reinterpret_cast<JSAMPROW>(out.ScanLine(static_cast<int>(first + i)));
        jpeg_read_scanlines(&d->info, rows.data(), count);
        if (isCmyk)
            CmykRowsToRgb(d, cmyk, out, first);
    }
    return true;
}

bool FinishDecompress(Decompressor* d)
{
    if (setjmp(d->errors.jump))
        return false;
    jpeg_finish_decompress(&d->info);
    return true;
}

std::uint64_t RoundUp(std::uint64_t value, std::uint64_t step)
{
    return (value + step - 1) / step * step;
}

// What libjpeg allocates for decoding the file whose header `info` holds. A file of several scans
// (every progressive one) keeps the coefficients of the whole picture, 64 two-byte values a block;
// any other file keeps a few rows of blocks and of samples. Called with the header read, where
// jpeg_has_multiple_scans cannot fail.
std::uint64_t LibjpegBytes(jpeg_decompress_struct& info)
{
    const bool wholeImage = info.progressive_mode || jpeg_has_multiple_scans(&info);
    const auto maxV = static_cast<std::uint64_t>(std::max(1, info.max_v_samp_factor));
    std::uint64_t bytes = std::uint64_t{1} << 20; // tables, markers, the fixed structures
    for (int c = 0; c < info.num_components; ++c) {
        const jpeg_component_info& component = info.comp_info[c];
        const auto h = static_cast<std::uint64_t>(std::max(1, component.h_samp_factor));
        const auto v = static_cast<std::uint64_t>(std::max(1, component.v_samp_factor));
        const std::uint64_t across = RoundUp(component.width_in_blocks, h);
        const std::uint64_t down = RoundUp(component.height_in_blocks, v);
        if (wholeImage)
            bytes += across * down * DCTSIZE2 * sizeof(JCOEF);
        // Sample rows with the context rows of upsampling: a few block rows a component.
        bytes += across * DCTSIZE * v * DCTSIZE * 4;
    }
    // Colour conversion and upsampling rows at the output width.
    bytes += static_cast<std::uint64_t>(info.image_width) * 4 * maxV * DCTSIZE * 2;
    return bytes;
}

// What the decoder does with the file's ICC profile: a colour file keeps an RGB profile; a CMYK file is
// converted to sRGB through its CMYK profile; a grey file's palette takes the curve of its grey profile
// and stays grey. Any other profile is ignored: the file is then sRGB.
struct JpegColour
{
    ColourProfile kept;
    std::optional<std::array<std::uint8_t, 256>> greyCurve;
    std::unique_ptr<CmykConverter> cmyk;
};

JpegColour ColourOf(const Decompressor& d)
{
    JpegColour colour;
    if (d.iccSize == 0)
        return colour;
    const ColourProfile profile(d.icc, d.iccSize);
    if (d.info.quantize_colors) {
        colour.greyCurve = GreyToSrgbTable(profile);
    } else if (IsCmyk(d.info)) {
        colour.cmyk = std::make_unique<CmykConverter>(profile, d.info.saw_Adobe_marker);
        if (!colour.cmyk->Valid())
            colour.cmyk.reset();
    } else if (ColourProfile kept = NormalisedProfile(profile); !IsGreyProfile(kept)) {
        colour.kept = std::move(kept);
    }
    return colour;
}

// The decoder's work once the header is read: checks that the picture, libjpeg's own buffers and
// `turnBytes` (a turned copy made after decoding) fit, caps libjpeg's memory to what is left beside
// the pixels, and decodes. `out` is replaced only on success.
bool DecodeAfterHeader(Decompressor& d, const std::uint8_t* data, std::size_t size, std::uint64_t turnBytes,
                       TABitmap& out, std::string* error, bool* damaged)
{
    auto fail = [&](std::string message) {
        if (error)
            *error = std::move(message);
        return false;
    };
    const std::int64_t width = d.info.image_width, height = d.info.image_height;
    const std::uint64_t pixels = PixelBytes(width, height);
    const std::uint64_t work = LibjpegBytes(d.info);
    if (!PictureFits(width, height, pixels + std::max(work, turnBytes), error))
        return false;
    if (const std::optional<std::uint64_t> available = AvailableMemory()) {
        // A coefficient buffer larger than this fails with libjpeg's own error instead of growing.
        const std::uint64_t kept =
            pixels * (1 + static_cast<std::uint64_t>(std::max(0, PictureCopiesReserve::Current())));
        const std::uint64_t left = *available > kept ? *available - kept : 0;
        d.info.mem->max_memory_to_use =
            static_cast<long>(std::min<std::uint64_t>(std::max(left, work), std::numeric_limits<long>::max()));
    }
    TABitmap picture;
    try {
        picture.Reshape(static_cast<int>(width), static_cast<int>(height));
    } catch (const std::bad_alloc&) {
        return fail("Out of memory for a picture of " + std::to_string(width) + " x " + std::to_string(height) +
                    " pixels");
    }
    const JpegColour colour = ColourOf(d);
    // A file with a restart marker after every MCU row decodes in bands on several cores.
    const std::optional<jpeg::SegmentPlan> bands = jpeg::PlanSegments(data, size, d.info, jpeg::CodecThreads());
    if (!bands || !jpeg::DecodeSegments(data, *bands, d.info, picture)) {
        if (!StartDecompress(&d))
            return fail(MessageOf(d.errors));
        const bool read = d.info.quantize_colors
                              ? ReadGreyRows(&d, picture, colour.greyCurve ? colour.greyCurve->data() : nullptr)
                              : ReadColourRows(&d, picture, colour.cmyk.get());
        if (!read || !FinishDecompress(&d))
            return fail(MessageOf(d.errors));
    }
    picture.SetProfile(colour.kept);
    out = std::move(picture);
    if (damaged)
        *damaged = d.errors.damaged;
    return true;
}

bool IsTurned(int orientation)
{
    return orientation >= 2 && orientation <= 8;
}

bool Decode(const std::uint8_t* data, std::size_t size, std::uint64_t turnBytesPerPixel, TABitmap& out,
            std::string* error, bool* damaged)
{
    if (size == 0) {
        if (error)
            *error = "Empty JPEG image (the file holds no data)";
        return false;
    }
    Decompressor d;
    InitErrors(d.errors);
    d.info.err = &d.errors.pub;
    if (!ReadHeader(&d, data, size) || !ReadIccProfile(&d)) {
        if (error)
            *error = MessageOf(d.errors);
        return false;
    }
    const std::uint64_t turnBytes =
        turnBytesPerPixel * static_cast<std::uint64_t>(d.info.image_width) * d.info.image_height;
    return DecodeAfterHeader(d, data, size, turnBytes, out, error, damaged);
}

} // namespace

bool DecodeJpeg(const std::uint8_t* data, std::size_t size, TABitmap& out, std::string* error, bool* damaged)
{
    return Decode(data, size, 0, out, error, damaged);
}

std::optional<std::uint64_t> JpegLoadBytes(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return std::nullopt;
    Decompressor d;
    InitErrors(d.errors);
    d.info.err = &d.errors.pub;
    if (!ReadHeader(&d, data, size))
        return std::nullopt;
    const std::uint64_t pixels = PixelBytes(d.info.image_width, d.info.image_height);
    const std::uint64_t turn = IsTurned(JpegExifOrientation(data, size)) ? pixels : 0;
    return pixels + std::max(LibjpegBytes(d.info), turn);
}

bool DecodeUprightJpeg(const std::uint8_t* data, std::size_t size, TABitmap& out, std::string* error, bool* damaged)
{
    const int orientation = JpegExifOrientation(data, size);
    TABitmap picture;
    if (!Decode(data, size, IsTurned(orientation) ? 4 : 0, picture, error, damaged))
        return false;
    try {
        ApplyExifOrientation(picture, orientation);
    } catch (const std::bad_alloc&) {
        if (error)
            *error = "Out of memory for turning the picture upright";
        return false;
    }
    out = std::move(picture);
    return true;
}

bool ReadJpegFile(const std::string& path, TABitmap& out, std::string* error, bool* damaged)
{
    LargeBytes data;
    if (!ReadFileBytes(path, data, error))
        return false;
    return DecodeUprightJpeg(data.data(), data.size(), out, error, damaged);
}

} // namespace kw
