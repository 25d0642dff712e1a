// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Builds Windows bitmap files byte by byte, so that tests can feed readers every variant and every
// broken header they need.

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace kw::test {

struct BmpLayout
{
    int width = 2;
    int height = 2;
    int bitsPerPixel = 24;              // 8, 24 or 32
    bool topDown = false;               // negative height in the header
    std::vector<std::uint32_t> pixels;  // 0x00RRGGBB per pixel, top row first (8 bpp: palette index)
    std::vector<std::uint32_t> palette; // 0x00RRGGBB, for 8 bpp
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
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline std::vector<std::uint8_t> BuildBmp(const BmpLayout& s)
{
    const int bytesPerPixel = s.bitsPerPixel / 8;
    const std::size_t rowBytes = (static_cast<std::size_t>(s.width) * bytesPerPixel + 3) & ~std::size_t{3};
    const std::size_t paletteBytes = s.bitsPerPixel == 8 ? s.palette.size() * 4 : 0;
    const std::size_t offset = 54 + paletteBytes;
    std::vector<std::uint8_t> b(offset + rowBytes * static_cast<std::size_t>(s.height));
    b[0] = 'B';
    b[1] = 'M';
    Put(b, 2, static_cast<std::uint32_t>(b.size()), 4);
    Put(b, 10, static_cast<std::uint32_t>(s.dataOffset >= 0 ? s.dataOffset : static_cast<long long>(offset)), 4);
    Put(b, 14, 40, 4);
    Put(b, 18, static_cast<std::uint32_t>(s.headerWidth >= 0 ? s.headerWidth : s.width), 4);
    const long long h = s.headerHeight >= 0 ? s.headerHeight : s.height;
    Put(b, 22, static_cast<std::uint32_t>(s.topDown ? -h : h), 4);
    Put(b, 26, 1, 2);
    Put(b, 28, static_cast<std::uint32_t>(s.bitsPerPixel), 2);
    Put(b, 34, static_cast<std::uint32_t>(rowBytes * static_cast<std::size_t>(s.height)), 4);
    Put(b, 46, static_cast<std::uint32_t>(s.colorsUsed >= 0 ? s.colorsUsed : static_cast<long long>(s.palette.size())),
        4);
    for (std::size_t i = 0; i < s.palette.size() && s.bitsPerPixel == 8; ++i)
        Put(b, 54 + 4 * i, s.palette[i], 4);
    for (int y = 0; y < s.height; ++y) {
        const int fileRow = s.topDown ? y : s.height - 1 - y;
        std::size_t at = offset + static_cast<std::size_t>(fileRow) * rowBytes;
        for (int x = 0; x < s.width; ++x) {
            const std::uint32_t p = s.pixels[static_cast<std::size_t>(y * s.width + x)];
            Put(b, at, p, bytesPerPixel);
            at += static_cast<std::size_t>(bytesPerPixel);
        }
    }
    if (s.truncateTo)
        b.resize(s.truncateTo);
    return b;
}

inline void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace kw::test
