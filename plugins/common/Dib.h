// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <kaleidoweaver/spi.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kw::plugin {

// The two blocks a decode hands back: the bitmap header with its colour table (and the picture's ICC profile, when
// it has one), and the bottom-up pixel rows. Owns both until release(); a decode that fails or is stopped simply
// lets it go out of scope.
// Without a profile the header is the 40-byte one, which means sRGB; with one it is the 124-byte V5 header
// (BitmapV5.h) and the profile follows the colour table.
class Dib
{
public:
    Dib() = default;
    Dib(const Dib&) = delete;
    Dib& operator=(const Dib&) = delete;
    ~Dib();

    // Allocates both blocks for a width x height picture of 8 (with a 256-entry colour table, all black) or 24 bits
    // per pixel. Sizes are checked in 64 bits first. Returns a kw_spi_result.
    int create(std::int64_t width, std::int64_t height, int bitCount, std::int32_t xPixelsPerMetre = 0,
               std::int32_t yPixelsPerMetre = 0);

    // Tags the picture with an ICC profile (its bytes are copied), before or after create(); an empty one takes the
    // tag away again. A profile larger than a host takes (maxHandedProfile) is not attached: the picture then goes
    // as sRGB, as a host would take it. Moves the colour table: take colours() afresh afterwards. Returns a
    // kw_spi_result.
    int setProfile(const void* profile, std::size_t size);
    int setProfile(const std::vector<std::uint8_t>& profile) { return setProfile(profile.data(), profile.size()); }
    const std::vector<std::uint8_t>& profile() const { return profile_; }

    kw_spi_colour_entry* colours() { return colours_; }
    // Row `y` counted from the top of the picture (the rows are stored bottom-up).
    std::uint8_t* row(std::int64_t y) { return bits_ + (height_ - 1 - y) * stride_; }
    std::int64_t stride() const { return stride_; }
    std::int64_t width() const { return width_; }
    std::int64_t height() const { return height_; }
    std::uint8_t* bits() { return bits_; }
    std::size_t bitsSize() const { return static_cast<std::size_t>(stride_ * height_); }

    // The pixel block is not touched when it is made: the decoder writes each row as it decodes it and then calls
    // clearPadding() (or whiteOutside()) for that row, so that no page is used before its row has data.

    // Zeroes the bytes after the last pixel of row `y`, so that the block never carries stale heap bytes.
    void clearPadding(std::int64_t y);
    // For a 24-bit picture: sets the pixels of row `y` outside columns [left, right) to white (canvas areas that a
    // frame does not cover) and zeroes the row's padding. Pass left == right for a row the frame misses.
    void whiteOutside(std::int64_t y, std::int64_t left, std::int64_t right);

    // Hands both blocks to the caller.
    void release(kw_spi_handle* info, kw_spi_handle* bits);

private:
    // Makes the info block for the current profile, keeping the header fields and colour table of the one before.
    int makeInfo(const kw_spi_bitmap_info_header& header, int entries);

    kw_spi_handle infoHandle_ = nullptr;
    kw_spi_handle bitsHandle_ = nullptr;
    kw_spi_colour_entry* colours_ = nullptr;
    std::uint8_t* bits_ = nullptr;
    std::int64_t width_ = 0;
    std::int64_t height_ = 0;
    std::int64_t stride_ = 0;
    int bitCount_ = 0;
    int entries_ = 0;
    std::vector<std::uint8_t> profile_;
};

} // namespace kw::plugin
