// SPDX-License-Identifier: GPL-3.0-or-later
// The encoder's helper thread that produces strips ahead of the compression: the same bytes with
// and without it, and the same failure handling when the system has no thread to give.
#include "codecs/JpegCodec.h"
#include "support/ScopedSeams.h"
#include "util/Parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <stdexcept>
#include <thread>

namespace kw {
namespace {

// A noisy picture: its compressed bytes overflow the encoder's output buffer several times.
TABitmap Noise(int w, int h)
{
    TABitmap image(w, h);
    std::mt19937 rng(3);
    for (std::size_t i = 0; i < image.PixelCount(); ++i)
        image.Bits()[i] = static_cast<std::uint32_t>(rng()) & 0xFFFFFF;
    return image;
}

struct Outcome
{
    bool ok = false;
    std::string error;
    std::vector<std::uint8_t> bytes;
    int producerCalls = 0;
    bool producedElsewhere = false; // some strip came from another thread
};

// Encodes `picture`; the producer throws at row `throwAt` (if >= 0) and the consumer fails from its
// `failAt`-th call on (if >= 0).
Outcome Encode(const TABitmap& picture, bool ahead, int throwAt = -1, int failAt = -1)
{
    Outcome run;
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> calls{0};
    std::atomic<bool> elsewhere{false};
    auto producer = [&](int y0, int y1, std::uint32_t* rows, std::ptrdiff_t stride) {
        ++calls;
        if (std::this_thread::get_id() != caller)
            elsewhere = true;
        if (throwAt >= y0 && throwAt < y1)
            throw std::runtime_error("producer failed");
        for (int y = y0; y < y1; ++y)
            std::copy(picture.ScanLine(y), picture.ScanLine(y) + picture.Width(), rows + (y - y0) * stride);
    };
    int writes = 0;
    auto consumer = [&](const std::uint8_t* data, std::size_t size, std::string* message) {
        if (failAt >= 0 && writes++ >= failAt) {
            *message = "disk full";
            return false;
        }
        run.bytes.insert(run.bytes.end(), data, data + size);
        return true;
    };
    EncodeOptions options;
    options.quality = 90;
    options.produceAhead = ahead;
    options.bands = 1; // the strips of one compressor
    run.ok = EncodeJpeg(picture.Width(), picture.Height(), producer, consumer, options, &run.error);
    run.producerCalls = calls;
    run.producedElsewhere = elsewhere;
    return run;
}

class EncoderThreads : public testing::TestWithParam<bool>
{
protected:
    const test::ScopedThreadsCanStart m_threads{GetParam()};
};

TEST_P(EncoderThreads, GivesTheSameBytesAsTheInlineProducer)
{
    const TABitmap picture = Noise(301, 333);
    const Outcome plain = Encode(picture, false);
    const Outcome ahead = Encode(picture, true);
    ASSERT_TRUE(plain.ok) << plain.error;
    ASSERT_TRUE(ahead.ok) << ahead.error;
    EXPECT_EQ(ahead.bytes, plain.bytes);
    EXPECT_EQ(ahead.producerCalls, (333 + 63) / 64);
    EXPECT_FALSE(plain.producedElsewhere);
    // Without threads every strip is produced on the calling thread.
    EXPECT_EQ(ahead.producedElsewhere, GetParam());
}

TEST_P(EncoderThreads, RethrowsTheProducersException)
{
    const TABitmap picture = Noise(200, 300);
    for (const int row : {0, 70, 299})
        EXPECT_THROW(Encode(picture, true, row), std::runtime_error) << row;
}

TEST_P(EncoderThreads, AFailedWriteStopsTheProducer)
{
    const TABitmap picture = Noise(1500, 1280); // 20 strips, several MiB of compressed bytes
    const Outcome run = Encode(picture, true, -1, 0);
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.error, "disk full");
    // The first full output buffer fails the write, long before the last strip.
    EXPECT_LT(run.producerCalls, 20);
}

INSTANTIATE_TEST_SUITE_P(Encoder, EncoderThreads, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "HelperThread" : "NoThreads"; });

} // namespace
} // namespace kw
