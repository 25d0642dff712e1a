// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Little-endian fields of file headers (bitmaps, icons, metafiles). The caller checks the size.

namespace kw {

// Builds 16- and 32-bit values from single bytes, lowest first, so neither the host's byte order
// nor the alignment of the data matters; the vector overloads forward to the pointer ones and
// check no bounds either.
inline std::uint32_t ReadLE16(const std::uint8_t* bytes, std::size_t at)
{
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8;
}

inline std::uint32_t ReadLE32(const std::uint8_t* bytes, std::size_t at)
{
    return ReadLE16(bytes, at) | ReadLE16(bytes, at + 2) << 16;
}

inline std::uint32_t ReadLE16(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    return ReadLE16(bytes.data(), at);
}

inline std::uint32_t ReadLE32(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    return ReadLE32(bytes.data(), at);
}

inline void WriteLE(std::uint8_t* bytes, std::uint32_t value, int count)
{
    // Value 0x1234 with count 2 stores 0x34, then 0x12. count may be 4 at most: shifting a 32-bit
    // value by 32 is undefined.
    for (int i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

} // namespace kw
