// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>

#include <cstdint>

// Little-endian fields of file headers (bitmaps, icons, metafiles). The caller checks the size.

namespace kw {

inline std::uint32_t ReadLE16(const QByteArray& bytes, qsizetype at)
{
    return static_cast<std::uint8_t>(bytes[at]) | static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 1]))
                                                      << 8;
}

inline std::uint32_t ReadLE32(const QByteArray& bytes, qsizetype at)
{
    return ReadLE16(bytes, at) | ReadLE16(bytes, at + 2) << 16;
}

} // namespace kw
