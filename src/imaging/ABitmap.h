// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ColourProfile.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

// Unit ABitmap: the program's one pixel image, always 32 bits per pixel.

namespace kw {

// A colour: red in the low byte, then green, then blue. Negative values name system colours
// (0xFF0000nn, nn the system colour index); the window resolves those to plain colours before any of
// them reaches the engine, which knows no system colours.
using TColor = std::int32_t;

inline constexpr TColor clLime = 0x00FF00;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clBlack = 0x000000;

// Pixel word: blue in bits 0-7, green 8-15, red 16-23; the fourth byte is not interpreted.
inline constexpr std::uint32_t kWhitePixel = 0x00FFFFFFu;

// A plain colour becomes a pixel with red and blue exchanged: red * 65536 + green * 256 + blue.
// Only the three colour bytes are looked at.
std::uint32_t ColorToPixel(TColor color);

class TABitmap
{
public:
    TABitmap() = default;
    // An image of the given size, all white.
    TABitmap(int width, int height);
    TABitmap(const TABitmap& other);
    TABitmap& operator=(const TABitmap& other);
    TABitmap(TABitmap&& other) noexcept;
    TABitmap& operator=(TABitmap&& other) noexcept;
    ~TABitmap();

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    bool Empty() const { return m_width == 0 || m_height == 0; }
    std::size_t PixelCount() const { return static_cast<std::size_t>(m_width) * static_cast<std::size_t>(m_height); }

    // Resizing keeps the top-left overlap of old and new size; every other pixel becomes white.
    // Setting the current size changes nothing; negative values count as 0. Throws std::bad_alloc.
    void SetWidth(int width);
    void SetHeight(int height);
    void SetSize(int width, int height);

    // Gives the image the size with undefined pixel values, for callers that write every pixel.
    // Keeps the pixel area while the new size fits in it.
    void Reshape(int width, int height);

    // Takes over width x height pixel words held elsewhere instead of copying them: rows top row first,
    // each right after the one before, `pixels` 4-byte aligned. `owner` keeps them and is let go when the
    // image lets the pixels go (a new size that does not fit, or its end). The profile stays as it is.
    void Adopt(int width, int height, std::uint32_t* pixels, std::shared_ptr<void> owner);

    // The colour description of the pixels (none: sRGB). Copied and moved with them and kept by every
    // change of size; the pixels are never converted when it is set.
    const ColourProfile& Profile() const { return m_profile; }
    void SetProfile(ColourProfile profile) { m_profile = std::move(profile); }

    // The image is always 32 bits per pixel; kept so that callers read like the rest of the program.
    void Force32Bit() {}

    // Row y (0 = top), Width consecutive pixel words. Rows are contiguous: row y + 1 follows row y.
    std::uint32_t* ScanLine(int y) { return m_pixels.get() + static_cast<std::size_t>(y) * m_width; }
    const std::uint32_t* ScanLine(int y) const { return m_pixels.get() + static_cast<std::size_t>(y) * m_width; }
    std::uint32_t* Bits() { return m_pixels.get(); }
    const std::uint32_t* Bits() const { return m_pixels.get(); }

    std::uint32_t Pixel(int x, int y) const { return ScanLine(y)[x]; }
    void SetPixel(int x, int y, std::uint32_t pixel) { ScanLine(y)[x] = pixel; }

    // Sets every pixel of the rectangle [left, right) x [top, bottom), clipped to the image, to the colour.
    // The fourth byte becomes 0.
    void FillRect(int left, int top, int right, int bottom, TColor color);
    void Fill(TColor color) { FillRect(0, 0, m_width, m_height, color); }
    void FillPixel(std::uint32_t pixel);

private:
    // Frees pixels of AllocateLarge, or lets adopted ones go with their owner.
    struct FreePixels
    {
        std::shared_ptr<void> owner;
        void operator()(std::uint32_t* p) noexcept;
    };
    using PixelPtr = std::unique_ptr<std::uint32_t[], FreePixels>;
    static PixelPtr Allocate(int width, int height);

    int m_width = 0;
    int m_height = 0;
    std::size_t m_capacity = 0; // pixels the area can hold
    PixelPtr m_pixels;
    ColourProfile m_profile;
};

// Block copy: D(dx + i, dy + j) := S(sx + i, sy + j) for 0 <= i < w, 0 <= j < h. Positions outside
// either image are skipped. Source and destination must be different images.
void BlockCopy(TABitmap& dst, int dx, int dy, int w, int h, const TABitmap& src, int sx, int sy);

enum class Reversal
{
    Horizontal, // D(dx - i, dy + j) := S(sx + i, sy + j)
    Vertical,   // D(dx + i, dy - j) := S(sx + i, sy + j)
    Both,       // D(dx - i, dy - j) := S(sx + i, sy + j)
};

// Reversed copy: the destination origin is the first column (row) written and the copy runs
// leftwards (upwards) from it. Positions outside either image are skipped.
void ReversedCopy(TABitmap& dst, int dx, int dy, int w, int h, const TABitmap& src, int sx, int sy, Reversal how);

} // namespace kw
