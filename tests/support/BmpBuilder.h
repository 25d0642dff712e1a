// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Builds Windows bitmap files byte by byte, so that tests can feed readers every variant and every
// broken header they need.

#include "support/FileContents.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kw::test {

struct BmpLayout
{
    int width = 2;
    int height = 2;
    int bitsPerPixel = 24; // 1, 4, 8, 16, 24 or 32
    bool topDown = false;  // negative height in the header
    // The stored value of each pixel, top row first: a palette index (1, 4, 8 bpp), the 16-bit word
    // (16 bpp), 0x00RRGGBB (24 bpp, and 32 bpp without masks) or the 32-bit word (32 bpp with masks).
    std::vector<std::uint32_t> pixels;
    std::vector<std::uint32_t> palette; // 0x00RRGGBB, for 1, 4 and 8 bpp
    // 12 (OS/2 1.x: 16-bit sizes, 3-byte palette entries), 16..64, 108 or 124. Fields that do not fit in
    // a short header are left out.
    std::uint32_t headerSize = 40;
    std::uint32_t compression = 0;
    // Red, green, blue (and alpha) masks: after a 40-byte header, inside a longer one. Empty: none.
    std::vector<std::uint32_t> masks;
    // Stored instead of the rows made from `pixels` when not empty (run-length data).
    std::vector<std::uint8_t> pixelData;
    // Overrides for broken files (applied after the rest is laid out); -1 = keep.
    long long headerWidth = -1;
    long long headerHeight = -1;
    long long dataOffset = -1;
    long long colorsUsed = -1;
    std::size_t truncateTo = 0; // 0 = whole file
};

inline void Put(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v, int n)
{
    for (int i = 0; i < n; ++i)
        b[at + static_cast<std::size_t>(i)] = i < 4 ? static_cast<std::uint8_t>(v >> (8 * i)) : 0;
}

// Bytes of one stored row: whole pixels, padded to 4 bytes.
inline std::size_t BmpRowBytes(int width, int bitsPerPixel)
{
    return (static_cast<std::size_t>(width) * static_cast<std::size_t>(bitsPerPixel) + 31) / 32 * 4;
}

// Packs one row of pixel values; pixels of under 8 bits fill each byte from its high end.
inline void PutRow(std::vector<std::uint8_t>& b, std::size_t at, const std::uint32_t* pixels, int width, int bits)
{
    for (int x = 0; x < width && bits > 0; ++x) {
        const std::uint32_t p = pixels[x];
        if (bits >= 8) {
            Put(b, at + static_cast<std::size_t>(x) * static_cast<std::size_t>(bits / 8), p, bits / 8);
            continue;
        }
        const int perByte = 8 / bits;
        const int shift = 8 - bits * (x % perByte + 1);
        b[at + static_cast<std::size_t>(x / perByte)] |= static_cast<std::uint8_t>((p & ((1u << bits) - 1)) << shift);
    }
}

inline void PutInfoHeader(std::vector<std::uint8_t>& b, const BmpLayout& s, std::size_t imageBytes)
{
    const std::size_t end = 14 + s.headerSize;
    // Writes a field only where the header has room for it.
    auto field = [&](std::size_t at, std::uint32_t v, int n) {
        if (at + static_cast<std::size_t>(n) <= end)
            Put(b, at, v, n);
    };
    const long long w = s.headerWidth >= 0 ? s.headerWidth : s.width;
    const long long h = s.headerHeight >= 0 ? s.headerHeight : s.height;
    const auto storedHeight = static_cast<std::uint32_t>(s.topDown ? -h : h);
    Put(b, 14, s.headerSize, 4);
    if (s.headerSize == 12) {
        Put(b, 18, static_cast<std::uint32_t>(w), 2);
        Put(b, 20, storedHeight, 2);
        Put(b, 22, 1, 2);
        Put(b, 24, static_cast<std::uint32_t>(s.bitsPerPixel), 2);
        return;
    }
    field(18, static_cast<std::uint32_t>(w), 4);
    field(22, storedHeight, 4);
    field(26, 1, 2);
    field(28, static_cast<std::uint32_t>(s.bitsPerPixel), 2);
    field(30, s.compression, 4);
    field(34, static_cast<std::uint32_t>(imageBytes), 4);
    const auto used = s.colorsUsed >= 0 ? s.colorsUsed : static_cast<long long>(s.palette.size());
    field(46, static_cast<std::uint32_t>(used), 4);
    if (s.headerSize >= 52)
        for (std::size_t i = 0; i < s.masks.size(); ++i)
            field(54 + 4 * i, s.masks[i], 4);
}

inline std::vector<std::uint8_t> BuildBmp(const BmpLayout& s)
{
    const std::size_t rowBytes = BmpRowBytes(s.width, s.bitsPerPixel);
    const std::size_t imageBytes =
        s.pixelData.empty() ? rowBytes * static_cast<std::size_t>(s.height) : s.pixelData.size();
    const std::size_t entryBytes = s.headerSize == 12 ? 3 : 4;
    const std::size_t maskBytes = s.headerSize == 40 ? s.masks.size() * 4 : 0;
    const std::size_t tableAt = 14 + s.headerSize + maskBytes;
    const std::size_t paletteBytes = s.bitsPerPixel <= 8 ? s.palette.size() * entryBytes : 0;
    const std::size_t offset = tableAt + paletteBytes;
    std::vector<std::uint8_t> b(offset + imageBytes);
    b[0] = 'B';
    b[1] = 'M';
    Put(b, 2, static_cast<std::uint32_t>(b.size()), 4);
    Put(b, 10, static_cast<std::uint32_t>(s.dataOffset >= 0 ? s.dataOffset : static_cast<long long>(offset)), 4);
    PutInfoHeader(b, s, imageBytes);
    for (std::size_t i = 0; i < maskBytes / 4; ++i)
        Put(b, 54 + 4 * i, s.masks[i], 4);
    for (std::size_t i = 0; i < s.palette.size() && s.bitsPerPixel <= 8; ++i)
        Put(b, tableAt + entryBytes * i, s.palette[i], static_cast<int>(entryBytes));
    if (!s.pixelData.empty())
        std::copy(s.pixelData.begin(), s.pixelData.end(), b.begin() + static_cast<std::ptrdiff_t>(offset));
    for (int y = 0; y < s.height && s.pixelData.empty(); ++y) {
        const int fileRow = s.topDown ? y : s.height - 1 - y;
        PutRow(b, offset + static_cast<std::size_t>(fileRow) * rowBytes,
               s.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(s.width), s.width,
               s.bitsPerPixel);
    }
    if (s.truncateTo)
        b.resize(s.truncateTo);
    return b;
}

} // namespace kw::test
