// SPDX-License-Identifier: GPL-3.0-or-later
#include "BmpWriter.h"

#include "LittleEndian.h"

#include <algorithm>
#include <new>
#include <vector>

namespace kw {

namespace {

// Answers false so that a caller can report and leave in one statement; `error` may be null.
bool Fail(std::string* error, std::string message)
{
    if (error)
        *error = std::move(message);
    return false;
}

// Fields not set below, compression among them, keep the 0 of the initialiser, which means
// uncompressed. The caller checks kBmpMaxPixels first, or the 32-bit sizes would be cut short. A 2
// x 3 picture has 24 image bytes and a file size of 78.
bool WriteHeader(int width, int height, const ByteConsumer& consumer, std::string* error)
{
    const std::uint64_t imageBytes = static_cast<std::uint64_t>(width) * 4 * static_cast<std::uint64_t>(height);
    std::uint8_t header[54] = {};
    header[0] = 'B';
    header[1] = 'M';
    WriteLE(header + 2, static_cast<std::uint32_t>(imageBytes + 54), 4); // file size
    WriteLE(header + 10, 54, 4);                                         // pixel data offset
    WriteLE(header + 14, 40, 4);                                         // information header size
    WriteLE(header + 18, static_cast<std::uint32_t>(width), 4);
    WriteLE(header + 22, static_cast<std::uint32_t>(height), 4); // positive: rows bottom-up
    WriteLE(header + 26, 1, 2);                                  // planes
    WriteLE(header + 28, 32, 2);                                 // bits per pixel
    WriteLE(header + 34, static_cast<std::uint32_t>(imageBytes), 4);
    return consumer(header, sizeof header, error);
}

} // namespace

bool EncodeBmp(int width, int height, const RowProducer& producer, const ByteConsumer& consumer, const EncodeOptions&,
               std::string* error)
{
    if (width <= 0 || height <= 0)
        return Fail(error, "Empty picture: nothing to write");
    if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > kBmpMaxPixels)
        return Fail(error, "The picture is too large for a BMP file");
    if (!WriteHeader(width, height, consumer, error))
        return false;

    // Rows are produced a strip at a time from the bottom and written bottom row first.
    const std::uint64_t rowBytes = static_cast<std::uint64_t>(width) * 4;
    // About 1 MiB a strip: at width 1000 a row takes 4000 bytes, so 262 + 1 = 263 rows. The + 1
    // still gives one row when a single row exceeds 1 MiB.
    const int stripRows = std::max(1, std::min(height, static_cast<int>((1u << 20) / rowBytes) + 1));
    std::vector<std::uint32_t> strip;
    try {
        strip.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(stripRows));
    } catch (const std::bad_alloc&) {
        return Fail(error, "Out of memory");
    }
    // With 600 rows and strips of 263, the passes cover rows 337-599, 74-336 and 0-73.
    for (int y1 = height; y1 > 0;) {
        const int y0 = std::max(0, y1 - stripRows);
        producer(y0, y1, strip.data(), width);
        for (int y = y1 - 1; y >= y0; --y) {
            // The strip holds its rows top-down from y0, hence the backward walk.
            std::uint32_t* row = strip.data() + static_cast<std::size_t>(y - y0) * static_cast<std::size_t>(width);
            for (int x = 0; x < width; ++x)
                row[x] &= 0x00FFFFFFu;
            // Four-byte pixels keep each row a multiple of 4 bytes, as BMP requires, so no padding
            // follows.
            if (!consumer(reinterpret_cast<const std::uint8_t*>(row), static_cast<std::size_t>(rowBytes), error))
                return false;
        }
        y1 = y0;
    }
    return true;
}

} // namespace kw
