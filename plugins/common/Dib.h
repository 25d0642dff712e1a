// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <kaleidoweaver/spi.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kw::plugin {

// The two blocks a decode hands back: the bitmap header with its colour table (and the picture's ICC profile, when
// it has one), and the pixel rows. Owns both until release(); a decode that fails or is stopped simply lets it go
// out of scope.
// Without a profile the header is the 40-byte one, which means sRGB; with one it is the 124-byte V5 header
// (kw_spi_bitmap_v5_header) and the profile follows the colour table.
// A colour picture is handed over in the host's own layout, so that the host takes the pixel block as its picture
// without a copy: 32 bits a pixel (blue, green, red, 0), rows stored top row first (a negative height). Palette
// and grey pictures stay 8-bit with a colour table, rows bottom-up.
class Dib
{
public:
    Dib() = default;
    Dib(const Dib&) = delete;
    Dib& operator=(const Dib&) = delete;
    ~Dib();

    // Allocates both blocks for a width x height picture of 8 bits per pixel (with a 256-entry colour table, all
    // black) or of colour (`bitCount` 24: the decoder writes each row as blue, green, red bytes, and finishRow()
    // spreads them to the 32-bit words). Sizes are checked in 64 bits first. Returns a kw_spi_result.
    int create(std::int64_t width, std::int64_t height, int bitCount, std::int32_t xPixelsPerMetre = 0,
               std::int32_t yPixelsPerMetre = 0);

    // Tags the picture with an ICC profile (its bytes are copied), before or after create(); an empty one takes the
    // tag away again. A profile larger than a host takes (KW_SPI_MAX_PROFILE_SIZE) is not attached: the picture then
    // goes as sRGB, as a host would take it. Moves the colour table: take colours() afresh afterwards. Returns a
    // kw_spi_result.
    int setProfile(const void* profile, std::size_t size);
    int setProfile(const std::vector<std::uint8_t>& profile) { return setProfile(profile.data(), profile.size()); }
    const std::vector<std::uint8_t>& profile() const { return profile_; }

    kw_spi_colour_entry* colours() { return colours_; }
    // Row `y` counted from the top of the picture. A colour row takes width x 3 bytes of blue, green, red until it
    // is finished, and holds width 32-bit words after.
    std::uint8_t* row(std::int64_t y) { return bits_ + (topDown() ? y : height_ - 1 - y) * stride_; }
    // Bytes from the start of one row to the start of the row below it (negative for rows stored bottom-up).
    std::int64_t rowStep() const { return topDown() ? stride_ : -stride_; }
    // Bytes of a pixel in a finished row: 1 or 4.
    int bytesPerPixel() const { return bitCount_ == 8 ? 1 : 4; }
    std::int64_t stride() const { return stride_; }
    std::int64_t width() const { return width_; }
    std::int64_t height() const { return height_; }
    std::uint8_t* bits() { return bits_; }
    std::size_t bitsSize() const { return static_cast<std::size_t>(stride_ * height_); }

    // The pixel block is not touched when it is made: the decoder writes each row as it decodes it and then calls
    // finishRow() (or whiteOutside()) for that row, once, so that no page is used before its row has data. A decoder
    // that writes a colour row as its finished 32-bit words (blue, green, red, 0) leaves finishRow() out.

    // Finishes row `y`: a colour row's blue, green, red bytes become its 32-bit words (the fourth byte 0); an 8-bit
    // row's bytes after the last pixel are zeroed, so that the block never carries stale heap bytes.
    void finishRow(std::int64_t y);
    // For a colour picture: sets the pixels of row `y` outside columns [left, right) to white (canvas areas that a
    // frame does not cover) and finishes the row. Pass left == right for a row the frame misses.
    void whiteOutside(std::int64_t y, std::int64_t left, std::int64_t right);

    // Hands both blocks to the caller.
    void release(kw_spi_handle* info, kw_spi_handle* bits);

private:
    bool topDown() const { return bitCount_ == 32; }
    // Makes the info block for the current profile, keeping the header fields and colour table of the one before.
    int makeInfo(const kw_spi_bitmap_info_header& header, int entries);

    kw_spi_handle infoHandle_ = nullptr;
    kw_spi_handle bitsHandle_ = nullptr;
    kw_spi_colour_entry* colours_ = nullptr;
    std::uint8_t* bits_ = nullptr;
    std::int64_t width_ = 0;
    std::int64_t height_ = 0;
    std::int64_t stride_ = 0;
    int bitCount_ = 0; // as stored: 8 or 32
    int entries_ = 0;
    std::vector<std::uint8_t> profile_;
};

} // namespace kw::plugin
