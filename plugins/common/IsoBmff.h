// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace kw::plugin {

// Reading ISO base media files (HEIF, AVIF): their boxes are big-endian.

inline std::uint16_t bigEndian16(const std::uint8_t* bytes)
{
    return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

inline std::uint32_t bigEndian32(const std::uint8_t* bytes)
{
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           std::uint32_t{bytes[3]};
}

// The brands of the "ftyp" box an ISO base media file starts with: its major brand and its compatible brands (the
// minor version between them is no brand), read within the box and within the `size` bytes at hand. Data that does
// not start with such a box (of at least 16 bytes, its size given in 32 bits or as 0: to the end of the data) has
// none.
class FileTypeBrands
{
public:
    FileTypeBrands(const void* data, std::size_t size);

    // Whether one of `brands` (four characters each) is among the box's brands.
    bool contains(std::initializer_list<const char*> brands) const;

private:
    const std::uint8_t* bytes_;
    std::size_t end_ = 0;
};

} // namespace kw::plugin
