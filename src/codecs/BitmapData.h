// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "imaging/ColourProfile.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace kw {

class TABitmap;

// The pixels of a platform bitmap as a device-independent bitmap holds them: 1, 4 or 8 bits of palette
// index, 16 or 32 bits through channel masks, or 24 bits of blue, green, red. Rows are stored top row
// first, each Stride() bytes long (a multiple of 4, as in a DIB).
class BitmapData
{
public:
    // Channel masks of 16- and 32-bit pixels.
    struct Masks
    {
        std::uint32_t red, green, blue;
    };

    BitmapData() = default;
    BitmapData(const BitmapData& other);
    BitmapData& operator=(const BitmapData& other);
    BitmapData(BitmapData&& other) noexcept;
    BitmapData& operator=(BitmapData&& other) noexcept;
    ~BitmapData() = default;

    // Replaces the pixels by zero-filled ones of the given size and format; the palette is emptied and the
    // masks return to the defaults of the bit count (5-5-5 for 16 bits, 8-8-8 for 32 bits).
    // bitsPerPixel is 1, 4, 8, 16, 24 or 32; 0 x 0 (or any zero side) gives an empty bitmap.
    // Throws std::invalid_argument for another bit count or a negative size, std::bad_alloc without memory.
    void Create(int width, int height, int bitsPerPixel);
    // The same with undefined pixel values, for callers that write every byte of every row.
    void Reshape(int width, int height, int bitsPerPixel);
    // Takes over pixels held elsewhere instead of copying them: `rows` of Stride() bytes each, bottom row
    // first unless `topDown`, as a DIB stores them; `owner` keeps them alive and frees them with the
    // bitmap. The palette is emptied and the masks are the defaults, as after Create. Throws
    // std::invalid_argument as Create does.
    void Adopt(int width, int height, int bitsPerPixel, bool topDown, std::shared_ptr<std::uint8_t> owner,
               std::uint8_t* rows);

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    int BitsPerPixel() const { return m_bits; }
    std::size_t Stride() const { return m_stride; }
    bool Empty() const { return m_width == 0 || m_height == 0; }

    // Row y, 0 = top.
    std::uint8_t* Row(int y) { return m_top + static_cast<std::ptrdiff_t>(y) * m_step; }
    const std::uint8_t* Row(int y) const { return m_top + static_cast<std::ptrdiff_t>(y) * m_step; }

    // Colours of the palette indices, 0x00RRGGBB. May be shorter than 2^bits: a missing entry reads as black.
    std::vector<std::uint32_t>& Palette() { return m_palette; }
    const std::vector<std::uint32_t>& Palette() const { return m_palette; }

    // Used by 16- and 32-bit pixels only. A channel may have any mask; a zero mask reads as 0.
    void SetMasks(const Masks& masks) { m_masks = masks; }
    Masks GetMasks() const { return m_masks; }

    // The colour description of the pixels (none: sRGB). Copied and moved with them; Create, Reshape and
    // Adopt leave it as it is.
    const ColourProfile& Profile() const { return m_profile; }
    void SetProfile(ColourProfile profile) { m_profile = std::move(profile); }

    // Converts to the program's 32-bit image: red << 16 | green << 8 | blue, fourth byte 0, with this
    // bitmap's profile. Channels of other widths than 8 bits are scaled to the full 0..255 range. Throws
    // std::bad_alloc.
    void CopyTo(TABitmap& out) const;

    // The same, giving the pixels up: 32-bit rows stored top row first with the default masks are already
    // the image's layout, and `out` takes them over without a copy (their fourth byte as it is, which
    // nothing interprets); any other bitmap is converted as CopyTo does. This bitmap is empty afterwards.
    void MoveTo(TABitmap& out);

private:
    // Sets the size and format (already checked); empties the palette and sets the default masks.
    void SetFormat(int width, int height, int bitsPerPixel, std::size_t stride);
    std::size_t ByteCount() const { return m_stride * static_cast<std::size_t>(m_height); }

    int m_width = 0;
    int m_height = 0;
    int m_bits = 0;
    std::size_t m_stride = 0;
    std::shared_ptr<std::uint8_t> m_storage; // owns the rows
    std::uint8_t* m_top = nullptr;           // row 0
    std::ptrdiff_t m_step = 0;               // from one row to the next: Stride(), or minus it when stored bottom-up
    std::vector<std::uint32_t> m_palette;
    Masks m_masks{0, 0, 0};
    ColourProfile m_profile;
};

} // namespace kw
