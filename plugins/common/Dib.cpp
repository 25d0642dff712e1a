// SPDX-License-Identifier: GPL-3.0-or-later
#include "Dib.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace kw::plugin {

// Builds the two memory blocks of a decoded picture: an info block (header, colour table, optional
// profile) and a pixel block. create() checks the size, allocates the pixels and has makeInfo()
// lay out the info block. setProfile() runs makeInfo() again when a block already exists, so the
// tag may come before or after create(). Rows are then filled and finished one at a time, and
// release() passes both handles on; until then the destructor frees them.
Dib::~Dib()
{
    kw_spi_free(infoHandle_);
    kw_spi_free(bitsHandle_);
}

int Dib::create(std::int64_t width, std::int64_t height, int bitCount, std::int32_t xPixelsPerMetre,
                std::int32_t yPixelsPerMetre)
{
    constexpr std::int64_t maxSide = std::numeric_limits<std::int32_t>::max();
    if (width <= 0 || height <= 0 || width > maxSide || height > maxSide || (bitCount != 8 && bitCount != 24)) {
        return KW_SPI_BROKEN_DATA;
    }
    const int stored = bitCount == 24 ? 32 : bitCount;
    const std::int64_t stride = kw_spi_row_stride(static_cast<std::int32_t>(width), static_cast<std::uint16_t>(stored));
    // stride < 2^34 and height < 2^31, so the product fits in 64 bits; the address space may still be smaller.
    const std::int64_t bitsSize = stride * height;
    // Matters where size_t has 32 bits: 20000 x 30000 colour pixels need 2,400,000,000 bytes,
    // above the limit of 2,147,483,647, and are refused before the cast below could cut a size
    // short.
    if (static_cast<std::uint64_t>(bitsSize) > std::numeric_limits<std::size_t>::max() / 2) {
        return KW_SPI_OUT_OF_MEMORY;
    }
    const int entries = bitCount == 8 ? 256 : 0;
    bitsHandle_ = kw_spi_alloc(static_cast<std::size_t>(bitsSize));
    if (bitsHandle_ == nullptr) {
        return KW_SPI_OUT_OF_MEMORY;
    }
    kw_spi_bitmap_info_header header = {};
    header.width = static_cast<std::int32_t>(width);
    header.height = static_cast<std::int32_t>(stored == 32 ? -height : height); // 32 bits: top row first
    header.planes = 1;
    header.bit_count = static_cast<std::uint16_t>(stored);
    header.compression = 0;
    // The field has 32 bits, so a larger block is given as 0 rather than as a wrapped number.
    header.image_size =
        bitsSize <= std::numeric_limits<std::uint32_t>::max() ? static_cast<std::uint32_t>(bitsSize) : 0;
    header.x_pixels_per_metre = xPixelsPerMetre;
    header.y_pixels_per_metre = yPixelsPerMetre;
    header.colours_used = static_cast<std::uint32_t>(entries);
    header.colours_important = 0;
    if (const int made = makeInfo(header, entries); made != KW_SPI_SUCCESS) {
        return made;
    }
    // makeInfo() copies only a table that already existed, so a new one holds undefined bytes
    // until this.
    if (entries > 0) {
        std::memset(colours_, 0, static_cast<std::size_t>(entries) * sizeof(kw_spi_colour_entry));
    }
    bits_ = static_cast<std::uint8_t*>(kw_spi_lock(bitsHandle_));
    width_ = width;
    height_ = height;
    stride_ = stride;
    bitCount_ = stored;
    // The pixel block is left untouched here: each row is written (with its padding) when it is decoded, so a
    // picture that declares a huge size and then has no data costs no resident memory.
    return KW_SPI_SUCCESS;
}

int Dib::setProfile(const void* profile, std::size_t size)
{
    const auto* bytes = static_cast<const std::uint8_t*>(profile);
    if (bytes == nullptr || size > KW_SPI_MAX_PROFILE_SIZE) {
        size = 0;
    }
    profile_.assign(bytes, bytes + size);
    if (infoHandle_ == nullptr) {
        return KW_SPI_SUCCESS; // create() makes the block with it
    }
    // Only the leading plain header fields are taken from the old block; makeInfo() sets the size
    // and profile fields anew.
    kw_spi_bitmap_info_header header;
    std::memcpy(&header, kw_spi_lock(infoHandle_), sizeof header);
    return makeInfo(header, entries_);
}

// Builds a complete new block before letting the old one go, so a failed allocation leaves the old
// block and colours_ as they were.
int Dib::makeInfo(const kw_spi_bitmap_info_header& fields, int entries)
{
    const std::size_t headerSize =
        profile_.empty() ? sizeof(kw_spi_bitmap_info_header) : sizeof(kw_spi_bitmap_v5_header);
    const std::size_t tableSize = static_cast<std::size_t>(entries) * sizeof(kw_spi_colour_entry);
    const kw_spi_handle handle = kw_spi_alloc(headerSize + tableSize + profile_.size());
    if (handle == nullptr) {
        return KW_SPI_OUT_OF_MEMORY;
    }
    auto* block = static_cast<std::uint8_t*>(kw_spi_lock(handle));
    kw_spi_bitmap_v5_header header = {};
    header.info = fields;
    header.info.size = static_cast<std::uint32_t>(headerSize);
    if (!profile_.empty()) {
        header.colour_space_type = KW_SPI_PROFILE_EMBEDDED;
        header.intent = KW_SPI_INTENT_IMAGES;
        // Counted from the start of the header: a colour picture has no table, so its profile
        // begins at byte 124.
        header.profile_data = static_cast<std::uint32_t>(headerSize + tableSize);
        header.profile_size = static_cast<std::uint32_t>(profile_.size());
        std::memcpy(block + headerSize + tableSize, profile_.data(), profile_.size());
    }
    std::memcpy(block, &header, headerSize);
    auto* colours = reinterpret_cast<kw_spi_colour_entry*>(block + headerSize);
    if (colours_ != nullptr && tableSize > 0) {
        std::memcpy(colours, colours_, tableSize);
    }
    // Must follow the table copy, since colours_ points into the block freed here.
    kw_spi_free(infoHandle_);
    infoHandle_ = handle;
    colours_ = colours;
    entries_ = entries;
    return KW_SPI_SUCCESS;
}

void Dib::finishRow(std::int64_t y)
{
    std::uint8_t* out = row(y);
    if (bitCount_ == 32) {
        // From the last pixel back: pixel x moves from byte 3x to byte 4x, never over one not yet moved.
        for (std::int64_t x = width_ - 1; x >= 0; --x) {
            // The three bytes are read before the word is written because the two overlap: pixel 1
            // is read from bytes 3 to 5 and written to 4 to 7. A second pass over the same row
            // would scramble it.
            const std::uint8_t* in = out + 3 * x;
            const std::uint32_t word = std::uint32_t{in[0]} | std::uint32_t{in[1]} << 8 | std::uint32_t{in[2]} << 16;
            std::memcpy(out + 4 * x, &word, 4);
        }
        return;
    }
    if (width_ < stride_) {
        std::memset(out + width_, 0, static_cast<std::size_t>(stride_ - width_));
    }
}

void Dib::whiteOutside(std::int64_t y, std::int64_t left, std::int64_t right)
{
    std::uint8_t* out = row(y);
    left = std::clamp<std::int64_t>(left, 0, width_);
    // Clamped against the new left, so the range never runs backwards. With width 10, left -3 and
    // right 4, columns 4 to 9 turn white, bytes 12 to 29 of the still packed row.
    right = std::clamp<std::int64_t>(right, left, width_);
    std::memset(out, 0xFF, static_cast<std::size_t>(left * 3));
    std::memset(out + right * 3, 0xFF, static_cast<std::size_t>((width_ - right) * 3));
    finishRow(y);
}

void Dib::release(kw_spi_handle* info, kw_spi_handle* bits)
{
    kw_spi_unlock(infoHandle_);
    kw_spi_unlock(bitsHandle_);
    *info = infoHandle_;
    *bits = bitsHandle_;
    // Ownership has passed to the caller; with the handles kept, the destructor would free the
    // caller's blocks.
    infoHandle_ = nullptr;
    bitsHandle_ = nullptr;
}

} // namespace kw::plugin
