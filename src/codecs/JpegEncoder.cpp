// SPDX-License-Identifier: GPL-3.0-or-later
// The JPEG encoder: one libjpeg compressor for the whole picture, or, where several cores are there to
// use, one per band of rows, the bands' files joined into one with restart markers.
#include "JpegCodec.h"
#include "JpegLibrary.h"
#include "JpegMarkers.h"
#include "util/LargeMemory.h"
#include "util/Parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <vector>

namespace kw {

namespace {

using jpeg::ErrorManager;
using jpeg::InitErrors;
using jpeg::MessageOf;

constexpr std::size_t kOutputChunk = 256 * 1024;
constexpr std::size_t kSmallOutputChunk = 16 * 1024;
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

// Produces the strips of rows for the compression. Ahead: on one helper thread, strip k into buffer
// k % 2, so that the helper fills the next strip while libjpeg compresses the current one; the two
// sides hand strips over under one mutex, and no thread is started per strip. Otherwise each strip is
// produced on the calling thread when it is asked for, into one buffer.
class StripPipeline
{
public:
    StripPipeline(int width, int height, int stripRows, const RowProducer& producer, bool ahead)
        : m_width(width)
        , m_height(height)
        , m_stripRows(stripRows)
        , m_strips((height + stripRows - 1) / stripRows)
        , m_slots(ahead && m_strips > 1 ? 2 : 1)
        , m_producer(producer)
    {
        m_buffers.resize(static_cast<std::size_t>(m_slots) * static_cast<std::size_t>(width) *
                         static_cast<std::size_t>(stripRows));
        // Without a thread to give (the system has none) every strip is produced when it is asked for.
        if (m_slots == 2)
            m_helper = TryStartThread([this] { ProduceAll(); });
    }
    StripPipeline(const StripPipeline&) = delete;
    StripPipeline& operator=(const StripPipeline&) = delete;
    ~StripPipeline() { Stop(); }

    int Strips() const { return m_strips; }
    int RowsOf(int strip) const { return std::min(m_stripRows, m_height - strip * m_stripRows); }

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
    std::uint32_t* BufferOf(int strip)
    {
        return m_buffers.data() +
               (m_buffers.size() / static_cast<std::size_t>(m_slots)) * static_cast<std::size_t>(strip % m_slots);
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

    const int m_width, m_height, m_stripRows, m_strips, m_slots;
    const RowProducer& m_producer;
    std::vector<std::uint32_t, LargeAllocator<std::uint32_t>> m_buffers; // the strips' rows
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_produced = 0; // strips ready
    int m_released = 0; // strips the compression is done with
    bool m_stop = false;
    std::exception_ptr m_failure;
    std::jthread m_helper; // last: joined (by Stop) before the state above goes
};

// How one compressor is to run: its quality, the profile it writes (none: nullptr), whether its rows
// are produced ahead on a helper thread, a flag that stops it between strips (none: nullptr), and the
// sizes of its buffers.
struct CompressorRun
{
    int quality = 75;
    const ColourProfile* profile = nullptr;
    bool ahead = false;
    const std::atomic<bool>* stop = nullptr;
    int stripRows = kStripRows;             // rows produced at a time
    std::size_t outputChunk = kOutputChunk; // bytes handed on at a time
};

// Compresses a width x height picture with one libjpeg compressor, the file going to `consumer`.
bool CompressPicture(int width, int height, const RowProducer& producer, const ByteConsumer& consumer,
                     const CompressorRun& run, std::string* error)
{
    auto fail = [&](std::string message) {
        if (error)
            *error = std::move(message);
        return false;
    };
    Compressor c;
    InitErrors(c.errors);
    c.info.err = &c.errors.pub;
    c.consumer = &consumer;
    c.buffer.resize(run.outputChunk);
    const bool icc = run.profile && !run.profile->Empty();
    if (!StartCompressor(&c, width, height, run.quality, icc ? run.profile->Data() : nullptr,
                         icc ? static_cast<unsigned>(run.profile->Size()) : 0))
        return fail(MessageOf(c.errors));

    StripPipeline strips(width, height, std::min(run.stripRows, height), producer, run.ahead);
    std::vector<JSAMPROW> rows(static_cast<std::size_t>(strips.RowsOf(0)));
    for (int strip = 0; strip < strips.Strips(); ++strip) {
        if (run.stop && run.stop->load(std::memory_order_relaxed))
            return fail("stopped");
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

// ---- Bands ----

// libjpeg's defaults sample the colours as YCbCr with the luma at twice the chroma's resolution each
// way: MCUs of 16 x 16 pixels.
constexpr int kMcuSize = 16;
// DRI holds the restart interval in 16 bits.
constexpr unsigned kMaxRestartInterval = 0xFFFF;
// A band smaller than this costs more in its compressor's set-up and its thread than it saves.
constexpr std::uint64_t kMinBandPixels = std::uint64_t{1} << 18;
// A band's buffers stay small (below the size that LargeMemory.h gives huge pages of 2 MiB): there is
// one set per band, and the band's file gathers in memory anyway.
constexpr std::size_t kBandStripPixels = std::size_t{256} << 10;
constexpr std::size_t kBandOutputChunk = std::size_t{64} << 10;

// The bands of a picture: `count` of `rows` rows each (whole MCU rows), the last one shorter where the
// height leaves less; `restartInterval` is a band's MCUs, the interval of the joined file.
struct BandPlan
{
    int count = 1;
    int rows = 0;
    unsigned restartInterval = 0;
};

// At most `wanted` bands of even height, as many more as the restart interval's 16 bits need.
BandPlan PlanBands(int width, int height, int wanted)
{
    const int mcuRows = (height + kMcuSize - 1) / kMcuSize;
    const auto mcusPerRow = static_cast<unsigned>((width + kMcuSize - 1) / kMcuSize);
    // At least 16 MCU rows, since a row holds at most 4094 MCUs (kJpegMaxDimension).
    const int maxBandMcuRows = static_cast<int>(kMaxRestartInterval / mcusPerRow);
    const int bandMcuRows = std::min((mcuRows + wanted - 1) / wanted, maxBandMcuRows);
    BandPlan plan;
    plan.count = (mcuRows + bandMcuRows - 1) / bandMcuRows;
    plan.rows = bandMcuRows * kMcuSize;
    plan.restartInterval = static_cast<unsigned>(bandMcuRows) * mcusPerRow;
    return plan;
}

using Bytes = std::vector<std::uint8_t>;

// Hands the bands' files on in order as one file: the first band's header with the whole picture's
// height and the restart interval, then each band's entropy-coded data, a restart marker (RST0, RST1,
// ..., RST7, RST0, ...) between two of them, and EOI. Every band ends its data as a restart interval
// ends (its bits padded with ones to a whole byte, its DC predictions starting from 0 again in the next),
// so the joined file holds the same coefficients as one compressor's file of the whole picture with that
// restart interval. A band's file is written as soon as those before it are; the first failure stops
// the bands still at work.
class BandJoiner
{
public:
    BandJoiner(const BandPlan& plan, int height, const ByteConsumer& consumer)
        : m_plan(plan)
        , m_height(height)
        , m_consumer(consumer)
        , m_files(static_cast<std::size_t>(plan.count))
    {
    }

    const std::atomic<bool>& StopFlag() const { return m_stop; }

    // Takes the file that band `band` made, and writes what it can.
    void Deposit(int band, Bytes file)
    {
        std::unique_lock lock(m_mutex);
        m_files[static_cast<std::size_t>(band)] = std::move(file);
        if (m_writing)
            return; // the thread writing takes it when it gets there
        m_writing = true;
        while (!m_stop && m_next < m_plan.count && m_files[static_cast<std::size_t>(m_next)]) {
            const Bytes next = std::move(*m_files[static_cast<std::size_t>(m_next)]);
            m_files[static_cast<std::size_t>(m_next)].reset();
            const int written = m_next++;
            lock.unlock();
            std::string error;
            const bool ok = Write(written, next, &error);
            lock.lock();
            if (!ok)
                FailLocked(std::move(error), nullptr);
        }
        m_writing = false;
    }

    // A band failed: the first failure is the encoder's, and the other bands stop.
    void Fail(std::string message, std::exception_ptr exception)
    {
        std::lock_guard lock(m_mutex);
        FailLocked(std::move(message), exception);
    }

    // After every band: rethrows a band's exception, else answers whether the whole file was written.
    bool Finish(std::string* error)
    {
        if (m_exception)
            std::rethrow_exception(m_exception);
        if (m_stop && error)
            *error = m_failure;
        return !m_stop;
    }

private:
    void FailLocked(std::string message, std::exception_ptr exception)
    {
        if (m_stop)
            return;
        m_failure = std::move(message);
        m_exception = exception;
        m_stop = true;
    }

    bool Write(int band, const Bytes& file, std::string* error) const
    {
        const std::optional<jpeg::FileLayout> layout = jpeg::ReadLayout(file.data(), file.size(), false);
        if (!layout) {
            *error = "JPEG band without a scan";
            return false;
        }
        Bytes head;
        if (band == 0)
            jpeg::AppendHeader(head, file.data(), *layout, static_cast<unsigned>(m_height), m_plan.restartInterval);
        else
            jpeg::AppendMarker(head, static_cast<std::uint8_t>(jpeg::kMarkerRst0 + (band - 1) % 8));
        Bytes tail;
        if (band == m_plan.count - 1)
            jpeg::AppendMarker(tail, jpeg::kMarkerEoi);
        return m_consumer(head.data(), head.size(), error) &&
               m_consumer(file.data() + layout->data, layout->dataEnd - layout->data, error) &&
               (tail.empty() || m_consumer(tail.data(), tail.size(), error));
    }

    const BandPlan m_plan;
    const int m_height;
    const ByteConsumer& m_consumer;
    std::mutex m_mutex;
    std::vector<std::optional<Bytes>> m_files; // bands made and not yet written
    int m_next = 0;                            // the band to write next
    bool m_writing = false;                    // a thread is writing (outside the lock)
    std::atomic<bool> m_stop{false};
    std::string m_failure;
    std::exception_ptr m_exception;
};

// Compresses the bands of `plan` on the cores the engine may use, each band a whole JPEG file of its
// rows made by its own compressor (the first with the profile), and joins them.
bool CompressBands(int width, int height, const BandPlan& plan, const RowProducer& producer,
                   const ByteConsumer& consumer, const EncodeOptions& options, std::string* error)
{
    BandJoiner joiner(plan, height, consumer);
    const int quality = std::clamp(options.quality, 1, 100);
    ParallelFor(plan.count, [&](int band) {
        const int y0 = band * plan.rows;
        const int rows = std::min(plan.rows, height - y0);
        try {
            Bytes file;
            const ByteConsumer keep = [&file](const std::uint8_t* data, std::size_t size, std::string*) {
                file.insert(file.end(), data, data + size);
                return true;
            };
            const RowProducer bandRows = [&](int a, int b, std::uint32_t* out, std::ptrdiff_t stride) {
                producer(y0 + a, y0 + b, out, stride);
            };
            CompressorRun run;
            run.quality = quality;
            run.profile = band == 0 ? &options.profile : nullptr;
            run.stop = &joiner.StopFlag();
            run.stripRows = static_cast<int>(
                std::clamp<std::size_t>(kBandStripPixels / static_cast<std::size_t>(width), 1, kStripRows));
            run.outputChunk = kBandOutputChunk;
            std::string message;
            if (CompressPicture(width, rows, bandRows, keep, run, &message))
                joiner.Deposit(band, std::move(file));
            else
                joiner.Fail(std::move(message), nullptr);
        } catch (...) {
            joiner.Fail("failed", std::current_exception());
        }
    });
    return joiner.Finish(error);
}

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

    const std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    const int wanted = options.bands > 0
                           ? options.bands
                           : static_cast<int>(std::clamp<std::uint64_t>(
                                 pixels / kMinBandPixels, 1, static_cast<std::uint64_t>(jpeg::CodecThreads())));
    if (wanted > 1) {
        const BandPlan plan = PlanBands(width, height, wanted);
        if (plan.count > 1)
            return CompressBands(width, height, plan, producer, consumer, options, error);
    }
    CompressorRun run;
    run.quality = std::clamp(options.quality, 1, 100);
    run.profile = &options.profile;
    run.ahead = options.produceAhead;
    // A small picture's file is small: a buffer of its pixels' count (16 KiB at least) holds it, where the
    // full chunk would be a large block, aligned and offered for huge pages, for a few hundred bytes.
    run.outputChunk = static_cast<std::size_t>(
        std::clamp<std::uint64_t>(pixels, kSmallOutputChunk, static_cast<std::uint64_t>(kOutputChunk)));
    return CompressPicture(width, height, producer, consumer, run, error);
}

} // namespace kw
