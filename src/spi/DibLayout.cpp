// SPDX-License-Identifier: GPL-3.0-or-later
#include "DibLayout.h"

#include <cstring>
#include <limits>

namespace kw {

bool CheckDibBlocks(kw_spi_handle info, kw_spi_handle bits, DibLayout* layout)
{
    if (!kw_spi_is_block(info) || !kw_spi_is_block(bits))
        return false;
    const std::uint64_t infoBlock = kw_spi_size(info), bitsBlock = kw_spi_size(bits);
    if (infoBlock < sizeof(kw_spi_bitmap_info_header))
        return false;
    kw_spi_bitmap_info_header header;
    std::memcpy(&header, kw_spi_lock(info), sizeof header);
    kw_spi_unlock(info);

    if (header.size < sizeof header || header.size > infoBlock || header.compression != 0)
        return false;
    if (header.width <= 0 || header.height == 0 || header.height == std::numeric_limits<std::int32_t>::min())
        return false;
    const std::uint16_t bitCount = header.bit_count;
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32)
        return false;
    const std::uint64_t maxColours = bitCount <= 8 ? (1u << bitCount) : 256u;
    if (header.colours_used > maxColours)
        return false;
    const std::uint32_t colours = header.colours_used != 0 ? header.colours_used : bitCount <= 8 ? (1u << bitCount) : 0;

    const std::uint64_t rows = header.height < 0 ? -static_cast<std::int64_t>(header.height) : header.height;
    const std::uint64_t infoSize = header.size + 4ull * colours;
    const std::uint64_t imageSize = static_cast<std::uint64_t>(kw_spi_row_stride(header.width, bitCount)) * rows;
    if (infoSize > infoBlock || imageSize > bitsBlock)
        return false;
    // The picture travels as a bitmap file, whose sizes are 32-bit.
    if (14 + infoSize + imageSize > std::numeric_limits<std::uint32_t>::max())
        return false;
    if (layout) {
        layout->width = header.width;
        layout->height = header.height;
        layout->bitCount = bitCount;
        layout->colorCount = colours;
        layout->infoSize = static_cast<std::uint32_t>(infoSize);
        layout->imageSize = static_cast<std::uint32_t>(imageSize);
    }
    return true;
}

} // namespace kw
