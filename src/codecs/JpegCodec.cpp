// SPDX-License-Identifier: GPL-3.0-or-later
#include "JpegCodec.h"

#include "ColourManagement.h"
#include "ExifOrientation.h"
#include "util/FileBytes.h"
#include "util/LargeMemory.h"
#include "util/MemoryBudget.h"
#include "util/Parallel.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include <jpeglib.h>
// jpeglib.h must come first
#include <jerror.h>

namespace kw {

namespace {

// libjpeg reports a fatal error by calling error_exit, which must not return: it records the
// message and jumps back to the setjmp of the function that made the libjpeg call. Every function
// calling libjpeg sets its own and keeps only trivially destructible locals, since longjmp skips
// destructors.
struct ErrorManager
{
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool damaged; // a warning said the data is corrupt or ends early
};

[[noreturn]] void OnError(j_common_ptr cinfo)
{
    auto* manager = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, manager->message);
    std::longjmp(manager->jump, 1);
}

void OnMessage(j_common_ptr cinfo, int level)
{
    // Warnings are not printed and do not fail the read: only an error does. A file that ends early
    // is such a warning; libjpeg then fills the rows it could not decode. The warnings about the data
    // itself mark the picture as damaged; the others (an unknown JFIF revision, a bad colour profile
    // marker) leave the pixels whole.
    if (level >= 0)
        return;
    switch (cinfo->err->msg_code) {
    case JWRN_ARITH_BAD_CODE:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_EXTRANEOUS_DATA:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_JPEG_EOF:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
        reinterpret_cast<ErrorManager*>(cinfo->err)->damaged = true;
        break;
    default:
        break;
    }
}

void InitErrors(ErrorManager& manager)
{
    jpeg_std_error(&manager.pub);
    manager.pub.error_exit = &OnError;
    manager.pub.emit_message = &OnMessage;
    manager.message[0] = '\0';
    manager.damaged = false;
}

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

std::string MessageOf(const ErrorManager& errors)
{
    return errors.message[0] ? std::string(errors.message) : std::string("JPEG error");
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
bool DecodeAfterHeader(Decompressor& d, std::uint64_t turnBytes, TABitmap& out, std::string* error, bool* damaged)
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
    if (!StartDecompress(&d))
        return fail(MessageOf(d.errors));
    TABitmap picture;
    try {
        picture.Reshape(static_cast<int>(d.info.output_width), static_cast<int>(d.info.output_height));
    } catch (const std::bad_alloc&) {
        return fail("Out of memory for a picture of " + std::to_string(d.info.output_width) + " x " +
                    std::to_string(d.info.output_height) + " pixels");
    }
    const JpegColour colour = ColourOf(d);
    const bool read = d.info.quantize_colors
                          ? ReadGreyRows(&d, picture, colour.greyCurve ? colour.greyCurve->data() : nullptr)
                          : ReadColourRows(&d, picture, colour.cmyk.get());
    if (!read || !FinishDecompress(&d))
        return fail(MessageOf(d.errors));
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
    return DecodeAfterHeader(d, turnBytes, out, error, damaged);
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

namespace {

constexpr std::size_t kOutputChunk = 256 * 1024;
constexpr int kStripRows = 64;

struct Compressor
{
    jpeg_compress_struct info{};
    ErrorManager errors{};
    jpeg_destination_mgr destination{};
    std::vector<std::uint8_t, LargeAllocator<std::uint8_t>> buffer;
    const ByteConsumer* consumer = nullptr;
    std::string consumerError;
    bool created = false;
    ~Compressor()
    {
        if (created)
            jpeg_destroy_compress(&info);
    }
};

Compressor* CompressorOf(j_compress_ptr cinfo)
{
    return reinterpret_cast<Compressor*>(reinterpret_cast<char*>(cinfo) - offsetof(Compressor, info));
}

void InitDestination(j_compress_ptr cinfo)
{
    Compressor* c = CompressorOf(cinfo);
    c->destination.next_output_byte = c->buffer.data();
    c->destination.free_in_buffer = c->buffer.size();
}

// Called by libjpeg with a full buffer; a failed write ends the compression through the error path.
boolean FlushFull(j_compress_ptr cinfo)
{
    Compressor* c = CompressorOf(cinfo);
    if (!(*c->consumer)(c->buffer.data(), c->buffer.size(), &c->consumerError)) {
        std::snprintf(c->errors.message, sizeof c->errors.message, "%s", c->consumerError.c_str());
        std::longjmp(c->errors.jump, 1);
    }
    InitDestination(cinfo);
    return TRUE;
}

void FlushRest(j_compress_ptr cinfo)
{
    Compressor* c = CompressorOf(cinfo);
    const std::size_t used = c->buffer.size() - c->destination.free_in_buffer;
    if (used && !(*c->consumer)(c->buffer.data(), used, &c->consumerError)) {
        std::snprintf(c->errors.message, sizeof c->errors.message, "%s", c->consumerError.c_str());
        std::longjmp(c->errors.jump, 1);
    }
}

// `icc`, when not null, is the ICC profile written into APP2 markers (as many as its size takes).
bool StartCompressor(Compressor* c, int width, int height, int quality, const std::uint8_t* icc, unsigned iccSize)
{
    if (setjmp(c->errors.jump))
        return false;
    jpeg_create_compress(&c->info);
    c->created = true;
    c->destination.init_destination = &InitDestination;
    c->destination.empty_output_buffer = &FlushFull;
    c->destination.term_destination = &FlushRest;
    c->info.dest = &c->destination;
    c->info.image_width = static_cast<JDIMENSION>(width);
    c->info.image_height = static_cast<JDIMENSION>(height);
    c->info.input_components = 4;
    c->info.in_color_space = JCS_EXT_BGRX; // RGB taken straight from the pixel words
    jpeg_set_defaults(&c->info);
    c->info.dct_method = JDCT_FLOAT;
    jpeg_set_quality(&c->info, quality, TRUE);
    jpeg_start_compress(&c->info, TRUE);
    if (icc)
        jpeg_write_icc_profile(&c->info, icc, iccSize);
    return true;
}

bool WriteRows(Compressor* c, JSAMPROW* rows, int count)
{
    if (setjmp(c->errors.jump))
        return false;
    for (int written = 0; written < count;)
        written +=
            static_cast<int>(jpeg_write_scanlines(&c->info, rows + written, static_cast<JDIMENSION>(count - written)));
    return true;
}

bool FinishCompressor(Compressor* c)
{
    if (setjmp(c->errors.jump))
        return false;
    jpeg_finish_compress(&c->info);
    return true;
}

// Produces the strips of rows ahead of the compression on one helper thread: strip k goes into
// buffer k % 2, so the helper fills the next strip while libjpeg compresses the current one. The two
// sides hand strips over under one mutex; no thread is started per strip.
class StripPipeline
{
public:
    StripPipeline(int width, int height, int stripRows, const RowProducer& producer)
        : m_width(width)
        , m_height(height)
        , m_stripRows(stripRows)
        , m_strips((height + stripRows - 1) / stripRows)
        , m_producer(producer)
    {
        m_buffers.resize(2 * static_cast<std::size_t>(width) * static_cast<std::size_t>(stripRows));
    }
    StripPipeline(const StripPipeline&) = delete;
    StripPipeline& operator=(const StripPipeline&) = delete;
    ~StripPipeline() { Stop(); }

    int Strips() const { return m_strips; }
    int RowsOf(int strip) const { return std::min(m_stripRows, m_height - strip * m_stripRows); }

    // Starts the helper; without one (not wanted, or the system has no thread to give) every strip
    // is produced on the calling thread when it is asked for.
    void Start(bool ahead)
    {
        if (ahead && m_strips > 1)
            m_helper = TryStartThread([this] { ProduceAll(); });
    }

    // The pixels of `strip`, once produced; rethrows what the producer threw.
    std::uint32_t* Acquire(int strip)
    {
        std::uint32_t* buffer = BufferOf(strip);
        if (!m_helper.joinable()) {
            Produce(strip, buffer);
            return buffer;
        }
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_produced > strip || m_failure; });
        if (m_produced <= strip) {
            const std::exception_ptr failure = m_failure;
            lock.unlock();
            Stop();
            std::rethrow_exception(failure);
        }
        return buffer;
    }

    // The compression is done with `strip`: its buffer may take the strip after next.
    void Release(int strip)
    {
        if (!m_helper.joinable())
            return;
        {
            std::lock_guard lock(m_mutex);
            m_released = strip + 1;
        }
        m_changed.notify_all();
    }

    // Ends the helper after the strip it is producing, if any.
    void Stop()
    {
        if (!m_helper.joinable())
            return;
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_helper.join();
    }

private:
    // Strip k goes into the first half of the buffers when k is even, else into the second.
    std::uint32_t* BufferOf(int strip)
    {
        return m_buffers.data() + (m_buffers.size() / 2) * static_cast<std::size_t>(strip % 2);
    }

    void Produce(int strip, std::uint32_t* buffer) const
    {
        const int y0 = strip * m_stripRows;
        m_producer(y0, y0 + RowsOf(strip), buffer, m_width);
    }

    void ProduceAll()
    {
        for (int strip = 0; strip < m_strips; ++strip) {
            {
                // Buffer strip % 2 is free once strip - 2 has been released.
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [&] { return m_stop || m_released >= strip - 1; });
                if (m_stop)
                    return;
            }
            try {
                Produce(strip, BufferOf(strip));
            } catch (...) {
                {
                    std::lock_guard lock(m_mutex);
                    m_failure = std::current_exception();
                }
                m_changed.notify_all();
                return;
            }
            {
                std::lock_guard lock(m_mutex);
                m_produced = strip + 1;
            }
            m_changed.notify_all();
        }
    }

    const int m_width, m_height, m_stripRows, m_strips;
    const RowProducer& m_producer;
    std::vector<std::uint32_t, LargeAllocator<std::uint32_t>> m_buffers; // both strips' rows
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_produced = 0; // strips ready
    int m_released = 0; // strips the compression is done with
    bool m_stop = false;
    std::exception_ptr m_failure;
    std::jthread m_helper; // last: joined (by Stop) before the state above goes
};

} // namespace

static_assert(kJpegMaxDimension == JPEG_MAX_DIMENSION);

bool EncodeJpeg(int width, int height, const RowProducer& producer, const ByteConsumer& consumer,
                const EncodeOptions& options, std::string* error)
{
    auto fail = [&](std::string message) {
        if (error)
            *error = std::move(message);
        return false;
    };
    if (width <= 0 || height <= 0)
        return fail("Empty picture: nothing to write");
    if (width > kJpegMaxDimension || height > kJpegMaxDimension)
        return fail("Maximum supported image dimension is " + std::to_string(kJpegMaxDimension) + " pixels");

    Compressor c;
    InitErrors(c.errors);
    c.info.err = &c.errors.pub;
    c.consumer = &consumer;
    c.buffer.resize(kOutputChunk);
    const ColourProfile& profile = options.profile;
    if (!StartCompressor(&c, width, height, std::clamp(options.quality, 1, 100), profile.Data(),
                         static_cast<unsigned>(profile.Size())))
        return fail(MessageOf(c.errors));

    StripPipeline strips(width, height, std::min(kStripRows, height), producer);
    std::vector<JSAMPROW> rows(static_cast<std::size_t>(strips.RowsOf(0)));
    strips.Start(options.produceAhead);
    for (int strip = 0; strip < strips.Strips(); ++strip) {
        std::uint32_t* pixels = strips.Acquire(strip);
        const int count = strips.RowsOf(strip);
        for (int i = 0; i < count; ++i)
            rows[static_cast<std::size_t>(i)] =
                reinterpret_cast<JSAMPROW>(pixels + static_cast<std::size_t>(i) * static_cast<std::size_t>(width));
        if (!WriteRows(&c, rows.data(), count)) {
            strips.Stop(); // the strip being produced is finished first, then nothing more
            return fail(MessageOf(c.errors));
        }
        strips.Release(strip);
    }
    if (!FinishCompressor(&c))
        return fail(MessageOf(c.errors));
    return true;
}

} // namespace kw
