// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "support/Pictures.h"

#include <gtest/gtest.h>
#include <spng.h>
#include <zlib.h>

#include <cstdint>

namespace kw::test {

inline void appendBigEndian32(Bytes& out, std::uint32_t v)
{
    out.insert(out.end(), {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                           static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
}

// The PNG with a chunk inserted right after its header chunk (chunks added later come first).
inline Bytes withPngChunk(const Bytes& png, const char* type, const Bytes& data)
{
    Bytes chunk;
    appendBigEndian32(chunk, static_cast<std::uint32_t>(data.size()));
    chunk.insert(chunk.end(), type, type + 4);
    chunk.insert(chunk.end(), data.begin(), data.end());
    const uLong crc = crc32(0, chunk.data() + 4, static_cast<uInt>(chunk.size() - 4));
    appendBigEndian32(chunk, static_cast<std::uint32_t>(crc));
    Bytes out = png;
    out.insert(out.begin() + 33, chunk.begin(), chunk.end()); // after the signature and IHDR
    return out;
}

inline Bytes withIccp(const Bytes& png, const Bytes& profile)
{
    uLongf size = compressBound(static_cast<uLong>(profile.size()));
    Bytes data = {'P', '3', 0, 0};
    data.resize(4 + size);
    EXPECT_EQ(compress2(data.data() + 4, &size, profile.data(), static_cast<uLong>(profile.size()), 9), Z_OK);
    data.resize(4 + size);
    return withPngChunk(png, "iCCP", data);
}

// The stored samples of a PNG as R, G, B, A of 16 bits each (lower depths scaled up, transparency applied).
inline std::vector<std::uint16_t> pngRgba16(const Bytes& png, int& width, int& height)
{
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, png.data(), png.size());
    spng_ihdr ihdr = {};
    std::size_t size = 0;
    std::vector<std::uint16_t> rgba;
    if (spng_get_ihdr(ctx, &ihdr) == 0 && spng_decoded_image_size(ctx, SPNG_FMT_RGBA16, &size) == 0) {
        rgba.resize(size / 2);
        if (spng_decode_image(ctx, rgba.data(), size, SPNG_FMT_RGBA16, SPNG_DECODE_TRNS) != 0) {
            rgba.clear();
        }
    }
    spng_ctx_free(ctx);
    width = static_cast<int>(ihdr.width);
    height = static_cast<int>(ihdr.height);
    return rgba;
}

} // namespace kw::test
