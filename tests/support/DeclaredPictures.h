// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Tiny files that declare huge pictures in their headers and hold next to no picture data, written
// byte by byte: what a plug-in's GetPictureInfo reads, and what no decoder should allocate for
// before it is asked whether the picture fits.

namespace kw::test {

namespace declared {

inline void PutBE(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

inline void PutLE(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

inline std::uint32_t Crc32(const std::uint8_t* data, std::size_t size)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG chunk: length, type, data, CRC over type and data.
inline void PutChunk(std::vector<std::uint8_t>& png, const char* type, const std::vector<std::uint8_t>& data)
{
    PutBE(png, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    PutBE(png, Crc32(png.data() + start, png.size() - start));
}

} // namespace declared

// A 62-byte GIF whose logical screen and only frame are 65535 x 65535, with a two-colour table and a
// few bytes of image data.
inline std::vector<std::uint8_t> HugeGif()
{
    std::vector<std::uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a'};
    declared::PutLE(gif, 65535, 2);
    declared::PutLE(gif, 65535, 2);
    gif.insert(gif.end(), {0x80, 0, 0});                      // a global table of two colours
    gif.insert(gif.end(), {0, 0, 0, 0xFF, 0xFF, 0xFF, 0x2C}); // black, white, the image descriptor
    declared::PutLE(gif, 0, 4);                               // left, top
    declared::PutLE(gif, 65535, 2);
    declared::PutLE(gif, 65535, 2);
    gif.insert(gif.end(), {0, 2, 29}); // no local table; code size 2; one sub-block of 29 bytes
    gif.insert(gif.end(), {0x44, 0x01});
    gif.insert(gif.end(), 27, 0);
    gif.insert(gif.end(), {0, 0x3B});
    return gif;
}

// A PNG of 8-bit RGB declaring `width` x `height` pixels, with one IDAT of a few bytes.
inline std::vector<std::uint8_t> PngDeclaring(std::uint32_t width, std::uint32_t height)
{
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> ihdr;
    declared::PutBE(ihdr, width);
    declared::PutBE(ihdr, height);
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    declared::PutChunk(png, "IHDR", ihdr);
    // A zlib stream of one stored block holding a filter byte and one black pixel: the whole of a
    // 1 x 1 picture, the first row's start of a larger one.
    declared::PutChunk(png, "IDAT", {0x78, 0x01, 0x01, 0x04, 0x00, 0xFB, 0xFF, 0, 0, 0, 0, 0x00, 0x04, 0x00, 0x01});
    declared::PutChunk(png, "IEND", {});
    return png;
}

// A 38-byte lossless WebP declaring 16383 x 16383 pixels.
inline std::vector<std::uint8_t> HugeLosslessWebp()
{
    std::vector<std::uint8_t> webp = {'R', 'I', 'F', 'F'};
    declared::PutLE(webp, 30, 4);
    webp.insert(webp.end(), {'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'});
    declared::PutLE(webp, 18, 4);
    webp.push_back(0x2F);                              // the lossless signature
    declared::PutLE(webp, 16382u | (16382u << 14), 4); // width - 1, height - 1, no alpha, version 0
    webp.insert(webp.end(), 13, 0);                    // what little picture data there is
    return webp;
}

} // namespace kw::test
