// SPDX-License-Identifier: GPL-3.0-or-later
#include "ABitmap.h"

#include "util/LargeMemory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace kw {

// Owns a picture's pixel words, converts colours to them, and fills, resizes and copies them.
// Width times height must not exceed m_capacity, and rows are packed at the current width, so a
// new width changes where rows start. Memory comes from Allocate or, through Adopt, from an
// outside owner; the deleter stored with the pointer tells the two apart when it is released.
// BlockCopy and ReversedCopy both go through CopyRect, which clips with ClipRange before it
// touches memory.
std::uint32_t ColorToPixel(TColor color)
{
    const auto c = static_cast<std::uint32_t>(color);
    const std::uint32_t red = c & 0xFF;
    const std::uint32_t green = (c >> 8) & 0xFF;
    const std::uint32_t blue = (c >> 16) & 0xFF;
    return red << 16 | green << 8 | blue;
}

// A set owner marks adopted pixels: dropping that reference releases them, and p must not reach
// FreeLarge. Resetting it here also leaves the deleter ready for a later block from AllocateLarge.
void TABitmap::FreePixels::operator()(std::uint32_t* p) noexcept
{
    if (owner)
        owner.reset();
    else
        FreeLarge(p);
}

TABitmap::PixelPtr TABitmap::Allocate(int width, int height)
{
    const auto count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (count == 0)
        return nullptr;
    // Keeps the byte count passed to AllocateLarge from wrapping to a small value.
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(std::uint32_t) - 64)
        throw std::bad_alloc();
    // Rotations and quarter turns read across many rows at once; huge pages also spare them a TLB
    // entry a row.
    return PixelPtr(static_cast<std::uint32_t*>(AllocateLarge(count * sizeof(std::uint32_t))));
}

TABitmap::TABitmap(int width, int height)
{
    SetSize(width, height);
}

// Takes the pixel count as capacity, not the other's capacity, because the new area is allocated
// for exactly that size.
TABitmap::TABitmap(const TABitmap& other)
    : m_width(other.m_width)
    , m_height(other.m_height)
    , m_capacity(other.PixelCount())
    , m_pixels(Allocate(other.m_width, other.m_height))
    , m_profile(other.m_profile)
{
    if (PixelCount() > 0)
        std::memcpy(m_pixels.get(), other.m_pixels.get(), PixelCount() * sizeof(std::uint32_t));
}

TABitmap& TABitmap::operator=(const TABitmap& other)
{
    if (this != &other) {
        // Reuses the present area when the other picture fits. If the allocation throws, this
        // image is left empty with its old profile.
        Reshape(other.m_width, other.m_height);
        if (PixelCount() > 0)
            std::memcpy(m_pixels.get(), other.m_pixels.get(), PixelCount() * sizeof(std::uint32_t));
        m_profile = other.m_profile;
    }
    return *this;
}

TABitmap::TABitmap(TABitmap&& other) noexcept
    : m_width(other.m_width)
    , m_height(other.m_height)
    , m_capacity(other.m_capacity)
    , m_pixels(std::move(other.m_pixels))
    , m_profile(std::move(other.m_profile))
{
    // Moving leaves the plain integers unchanged, so they are zeroed here; otherwise the source
    // would report a size while holding no pixels.
    other.m_width = other.m_height = 0;
    other.m_capacity = 0;
    other.m_profile = ColourProfile();
}

TABitmap& TABitmap::operator=(TABitmap&& other) noexcept
{
    if (this != &other) {
        // The old pixels are released through their own deleter before the other's deleter is
        // taken over, so adopted and allocated areas can replace each other.
        m_pixels = std::move(other.m_pixels);
        m_width = other.m_width;
        m_height = other.m_height;
        m_capacity = other.m_capacity;
        m_profile = std::move(other.m_profile);
        other.m_width = other.m_height = 0;
        other.m_capacity = 0;
        other.m_profile = ColourProfile();
    }
    return *this;
}

TABitmap::~TABitmap() = default;

void TABitmap::SetWidth(int width)
{
    SetSize(width, m_height);
}

void TABitmap::SetHeight(int height)
{
    SetSize(m_width, height);
}

void TABitmap::SetSize(int width, int height)
{
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (width == m_width && height == m_height)
        return;
    // Allocates before any member changes: a throw leaves the picture intact, and the old rows
    // stay readable for the copy below.
    PixelPtr pixels = Allocate(width, height);
    const int keepW = std::min(width, m_width);
    const int keepH = std::min(height, m_height);
    for (int y = 0; y < height; ++y) {
        std::uint32_t* row = pixels.get() + static_cast<std::size_t>(y) * width;
        int x = 0;
        if (y < keepH && keepW > 0) {
            std::memcpy(row, ScanLine(y), static_cast<std::size_t>(keepW) * sizeof(std::uint32_t));
            x = keepW;
        }
        std::fill(row + x, row + width, kWhitePixel);
    }
    m_pixels = std::move(pixels);
    m_width = width;
    m_height = height;
    // The new area is exact, so spare capacity left by an earlier Reshape ends here.
    m_capacity = PixelCount();
}

void TABitmap::Reshape(int width, int height)
{
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (width == m_width && height == m_height)
        return;
    // A result whose size changes with every axis move keeps its pixel area while it fits: writing
    // into fresh memory costs more than the composition itself.
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // Capacity counts pixels, not rows: an area for 100 x 100 also serves 50 x 50 and then 80 x 80
    // (6400 of 10000). The old area is freed first, so both are not held at once, and the zeroed
    // size leaves a valid empty image if Allocate throws.
    if (count > m_capacity) {
        m_pixels.reset();
        m_width = m_height = 0;
        m_capacity = 0;
        m_pixels = Allocate(width, height);
        m_capacity = count;
    }
    m_width = width;
    m_height = height;
}

void TABitmap::Adopt(int width, int height, std::uint32_t* pixels, std::shared_ptr<void> owner)
{
    m_pixels.reset();
    m_width = m_height = 0;
    m_capacity = 0;
    // The owner moves into the deleter, which keeps the pixels alive as long as m_pixels holds
    // them.
    m_pixels = PixelPtr(pixels, FreePixels{std::move(owner)});
    m_width = std::max(width, 0);
    m_height = std::max(height, 0);
    m_capacity = PixelCount();
}

void TABitmap::FillRect(int left, int top, int right, int bottom, TColor color)
{
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, m_width);
    bottom = std::min(bottom, m_height);
    if (left >= right || top >= bottom)
        return;
    const std::uint32_t pixel = ColorToPixel(color);
    for (int y = top; y < bottom; ++y)
        std::fill(ScanLine(y) + left, ScanLine(y) + right, pixel);
}

void TABitmap::FillPixel(std::uint32_t pixel)
{
    std::fill(m_pixels.get(), m_pixels.get() + PixelCount(), pixel);
}

namespace {

// The range [lo, hi) of i in [0, n) for which origin + step * i lies in [0, size).
void ClipRange(long long origin, int step, long long size, long long n, long long& lo, long long& hi)
{
    if (step > 0) {
        lo = std::max(lo, -origin);
        hi = std::min(hi, size - origin);
    } else {
        lo = std::max(lo, origin - size + 1);
        hi = std::min(hi, origin + 1);
    }
    hi = std::min(hi, n);
    lo = std::max(lo, 0LL);
}

void CopyRect(TABitmap& dst, int dx, int dy, int w, int h, const TABitmap& src, int sx, int sy, int stepX, int stepY)
{
    if (w <= 0 || h <= 0 || dst.Empty() || src.Empty())
        return;
    // 64-bit bounds keep the sums and differences in ClipRange from overflowing for extreme int
    // origins.
    long long i0 = 0, i1 = w, j0 = 0, j1 = h;
    ClipRange(dx, stepX, dst.Width(), w, i0, i1);
    ClipRange(sx, 1, src.Width(), w, i0, i1);
    ClipRange(dy, stepY, dst.Height(), h, j0, j1);
    ClipRange(sy, 1, src.Height(), h, j0, j1);
    if (i0 >= i1 || j0 >= j1)
        return;
    const auto count = static_cast<std::size_t>(i1 - i0);
    for (long long j = j0; j < j1; ++j) {
        const std::uint32_t* s = src.ScanLine(static_cast<int>(sy + j)) + sx + i0;
        std::uint32_t* d = dst.ScanLine(static_cast<int>(dy + stepY * j)) + dx + stepX * i0;
        if (stepX > 0) {
            std::memcpy(d, s, count * sizeof(std::uint32_t));
        } else {
            // The target runs leftwards from d while the source runs rightwards, which memcpy
            // cannot do.
            for (std::size_t i = 0; i < count; ++i)
                *(d - i) = s[i];
        }
    }
}

} // namespace

void BlockCopy(TABitmap& dst, int dx, int dy, int w, int h, const TABitmap& src, int sx, int sy)
{
    CopyRect(dst, dx, dy, w, h, src, sx, sy, 1, 1);
}

void ReversedCopy(TABitmap& dst, int dx, int dy, int w, int h, const TABitmap& src, int sx, int sy, Reversal how)
{
    // Vertical gives steps (1, -1), Horizontal (-1, 1) and Both (-1, -1).
    const int stepX = how == Reversal::Vertical ? 1 : -1;
    const int stepY = how == Reversal::Horizontal ? 1 : -1;
    CopyRect(dst, dx, dy, w, h, src, sx, sy, stepX, stepY);
}

} // namespace kw
