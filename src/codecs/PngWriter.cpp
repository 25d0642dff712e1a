// SPDX-License-Identifier: GPL-3.0-or-later
#include "PngWriter.h"

#include "util/LazyLibrary.h"

#include <spng.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace kw {

namespace {

// Streams rows of 32-bit pixels into an RGB PNG through libspng without holding the whole picture.
// EncodePng asks the producer for strips of up to 64 rows, packs each row to three bytes per pixel
// and hands it to the encoder, which sends its output to WriteToConsumer. A Sink on EncodePng's
// stack ties that callback to the caller's consumer and keeps the message of a failed write.
constexpr int kStripRows = 64;

// libspng, opened at the first picture written as PNG.
struct Spng : LazyLibrary
{
    Spng()
        : LazyLibrary(KW_LIBSPNG_SONAME)
    {
    }
    KW_LAZY_FUNCTION(spng_ctx_new);
    KW_LAZY_FUNCTION(spng_ctx_free);
    KW_LAZY_FUNCTION(spng_strerror);
    KW_LAZY_FUNCTION(spng_set_png_stream);
    KW_LAZY_FUNCTION(spng_set_ihdr);
    KW_LAZY_FUNCTION(spng_set_iccp);
    KW_LAZY_FUNCTION(spng_set_option);
    KW_LAZY_FUNCTION(spng_encode_image);
    KW_LAZY_FUNCTION(spng_encode_row);
};

struct ContextFree
{
    void operator()(spng_ctx* context) const { Opened<Spng>()->spng_ctx_free(context); }
};

struct Sink
{
    const ByteConsumer* consumer;
    std::string error;
};

int WriteToConsumer(spng_ctx*, void* user, void* data, std::size_t length)
{
    auto* sink = static_cast<Sink*>(user);
    // A non-zero result stops the encoder; the consumer's message waits in the sink for EncodePng.
    return (*sink->consumer)(static_cast<const std::uint8_t*>(data), length, &sink->error) ? 0 : SPNG_IO_ERROR;
}

bool Fail(std::string* error, std::string message)
{
    if (error)
        *error = std::move(message);
    return false;
}

// Tags the picture with its ICC profile (iCCP); libspng compresses it when it writes the chunk, which it
// does before the first row, while the profile is still at hand.
int SetProfile(const Spng& spng, spng_ctx* context, const ColourProfile& profile)
{
    if (profile.Empty())
        return 0;
    spng_iccp iccp{};
    std::snprintf(iccp.profile_name, sizeof iccp.profile_name, "%s", "ICC profile");
    iccp.profile_len = profile.Size();
    iccp.profile = reinterpret_cast<char*>(const_cast<std::uint8_t*>(profile.Data()));
    return spng.spng_set_iccp(context, &iccp);
}

} // namespace

bool EncodePng(int width, int height, const RowProducer& producer, const ByteConsumer& consumer,
               const EncodeOptions& options, std::string* error)
{
    if (width <= 0 || height <= 0)
        return Fail(error, "Empty picture: nothing to write");
    const Spng* spng = Opened<Spng>();
    if (!spng)
        return Fail(error, "Cannot write PNG: " + OpenFailure<Spng>());
    const std::unique_ptr<spng_ctx, ContextFree> context(spng->spng_ctx_new(SPNG_CTX_ENCODER));
    if (!context)
        return Fail(error, "Out of memory");
    Sink sink{&consumer, {}};
    // Once a write has failed, its reason is the cause, whatever code the encoder reports for it
    // (after a failed write spng answers with its own "non-recoverable state").
    auto failed = [&](int code) { return Fail(error, !sink.error.empty() ? sink.error : spng->spng_strerror(code)); };
    spng_ihdr header{};
    header.width = static_cast<std::uint32_t>(width);
    header.height = static_cast<std::uint32_t>(height);
    header.bit_depth = 8;
    header.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    int code = spng->spng_set_png_stream(context.get(), &WriteToConsumer, &sink);
    if (code == 0)
        code = spng->spng_set_ihdr(context.get(), &header);
    if (code == 0)
        code = SetProfile(*spng, context.get(), options.profile);
    // A fast zlib level: results of tens of megapixels would otherwise take seconds to save.
    if (code == 0)
        code = spng->spng_set_option(context.get(), SPNG_IMG_COMPRESSION_LEVEL, 3);
    if (code == 0)
        code = spng->spng_encode_image(context.get(), nullptr, 0, SPNG_FMT_PNG,
                                       SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
    if (code != 0)
        return failed(code);

    const int stripRows = std::min(kStripRows, height);
    std::vector<std::uint32_t> strip(static_cast<std::size_t>(width) * static_cast<std::size_t>(stripRows));
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * 3);
    for (int y0 = 0; y0 < height; y0 += stripRows) {
        const int y1 = std::min(y0 + stripRows, height);
        producer(y0, y1, strip.data(), width);
        for (int y = y0; y < y1; ++y) {
            const std::uint32_t* row =
                strip.data() + static_cast<std::size_t>(y - y0) * static_cast<std::size_t>(width);
            std::uint8_t* out = rgb.data();
            for (int x = 0; x < width; ++x, out += 3) {
                out[0] = static_cast<std::uint8_t>(row[x] >> 16);
                out[1] = static_cast<std::uint8_t>(row[x] >> 8);
                out[2] = static_cast<std::uint8_t>(row[x]);
            }
            code = spng->spng_encode_row(context.get(), rgb.data(), rgb.size());
            if (code != 0 && !(code == SPNG_EOI && y == height - 1))
                return failed(code);
        }
    }
    return true;
}

} // namespace kw
