// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "codecs/JpegCodec.h"
#include "imaging/ABitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace kw::test {

// `picture` compressed by the program's JPEG encoder with `options`, into memory; a failure is the test's.
inline std::vector<std::uint8_t> EncodedJpeg(const TABitmap& picture, const EncodeOptions& options = {})
{
    std::vector<std::uint8_t> bytes;
    auto producer = [&](int y0, int y1, std::uint32_t* rows, std::ptrdiff_t stride) {
        for (int y = y0; y < y1; ++y)
            std::copy(picture.ScanLine(y), picture.ScanLine(y) + picture.Width(), rows + (y - y0) * stride);
    };
    auto consumer = [&](const std::uint8_t* data, std::size_t size, std::string*) {
        bytes.insert(bytes.end(), data, data + size);
        return true;
    };
    std::string error;
    EXPECT_TRUE(EncodeJpeg(picture.Width(), picture.Height(), producer, consumer, options, &error)) << error;
    return bytes;
}

} // namespace kw::test
