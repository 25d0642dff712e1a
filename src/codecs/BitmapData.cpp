// SPDX-License-Identifier: GPL-3.0-or-later
#include "BitmapData.h"

#include "imaging/ABitmap.h"
#include "util/LargeMemory.h"
#include "util/Parallel.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

namespace kw {

namespace {

// Holds the rows of a bitmap in palette, masked or 24-bit form and converts them to the program's
// 32-bit image. m_storage keeps the memory alive, while m_top and m_step tell where row 0 lies and
// how to reach the next, so Row serves top-down and bottom-up storage alike. Create, Reshape and
// Adopt set format and rows and reset palette and masks, so those two must be set afterwards.
// CopyTo picks one row converter for the bit count and runs it over bands of rows in parallel;
// MoveTo hands over the rows themselves when their layout already matches.
constexpr BitmapData::Masks kMasks16{0x7C00, 0x03E0, 0x001F};
// The channel order of the image's own pixel word: Converter32 and MoveTo compare against these
// masks to skip the scaling.
constexpr BitmapData::Masks kMasks32{0xFF0000, 0x00FF00, 0x0000FF};

bool KnownBitCount(int bits)
{
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// One channel of a masked pixel, scaled to 0..255 with rounding: value * 255 / max.
class ChannelScale
{
public:
    // The mask 0x7C00 gives shift 10 and maximum 31. A zero mask gives maximum 0 and a table with
    // the single entry 0; it is tested first because countr_zero(0) would be 32, too far to shift
    // a 32-bit value.
    explicit ChannelScale(std::uint32_t mask)
        : m_mask(mask)
        , m_shift(mask ? std::countr_zero(mask) : 0)
        , m_max(mask >> m_shift)
    {
        // Masks of up to 16 bits (all real ones) get a table, so the pixel loops only look values up.
        if (m_max <= 0xFFFF) {
            // One entry more than m_max, since m_max itself is a possible value. A masked value
            // never exceeds it, even when the mask has gaps, so the lookups need no range check.
            m_table.resize(m_max + std::size_t{1});
            for (std::uint32_t v = 0; v <= m_max; ++v)
                m_table[v] = Compute(v);
        }
    }

    bool HasTable() const { return !m_table.empty(); }

    std::uint32_t operator()(std::uint32_t pixel) const
    {
        const std::uint32_t v = (pixel & m_mask) >> m_shift;
        return HasTable() ? m_table[v] : Compute(v);
    }

    // The table lookup as plain values, for loops that keep them in registers.
    struct Lookup
    {
        // Borrows the table: valid only while the ChannelScale lives, and only if HasTable() is
        // true.
        std::uint32_t mask;
        int shift;
        const std::uint8_t* table;
        std::uint32_t operator()(std::uint32_t pixel) const { return table[(pixel & mask) >> shift]; }
    };
    Lookup GetLookup() const { return {m_mask, m_shift, m_table.data()}; }

private:
    std::uint8_t Compute(std::uint32_t v) const
    {
        if (m_max == 0)
            return 0;
        // Adding half the divisor rounds to nearest: of 5 bits, 16 gives (4080 + 15) / 31 = 132,
        // and 31 gives 255. The product is 64 bits wide because a wide mask's value times 255
        // overflows 32 bits.
        return static_cast<std::uint8_t>((std::uint64_t{v} * 255 + m_max / 2) / m_max);
    }

    std::uint32_t m_mask;
    int m_shift;
    // Computed from m_shift, so it must stay declared after it: members are initialised in the
    // order of declaration.
    std::uint32_t m_max;
    std::vector<std::uint8_t> m_table;
};

struct MaskScale
{
    explicit MaskScale(const BitmapData::Masks& m)
        : red(m.red)
        , green(m.green)
        , blue(m.blue)
    {
    }
    // One channel without a table is enough to rule out the Lookup loop, which reads all three.
    bool HasTables() const { return red.HasTable() && green.HasTable() && blue.HasTable(); }
    std::uint32_t operator()(std::uint32_t p) const { return red(p) << 16 | green(p) << 8 | blue(p); }

    ChannelScale red, green, blue;
};

using PaletteTable = std::array<std::uint32_t, 256>;

// Palette colours as pixel words, padded with black to every index the bit count can name.
PaletteTable PaletteWords(const std::vector<std::uint32_t>& palette)
{
    // All 256 entries exist whatever the bit count, so any index byte stays inside the table and
    // the row loops need no check.
    PaletteTable words{};
    for (std::size_t i = 0; i < palette.size() && i < words.size(); ++i)
        words[i] = palette[i] & 0xFFFFFF;
    return words;
}

void ConvertRow8(const std::uint8_t* src, std::uint32_t* dst, int w, const PaletteTable& words)
{
    for (int x = 0; x < w; ++x)
        dst[x] = words[src[x]];
}

// The high nibble is the left pixel.
void ConvertRow4(const std::uint8_t* src, std::uint32_t* dst, int w, const PaletteTable& words)
{
    int x = 0;
    for (; x + 2 <= w; x += 2, ++src) {
        const unsigned byte = *src;
        dst[x] = words[byte >> 4];
        dst[x + 1] = words[byte & 0xF];
    }
    // An odd width leaves one pixel in a last high nibble: 5 pixels take two whole bytes and half
    // of the third.
    if (x < w)
        dst[x] = words[*src >> 4];
}

// The high bit is the left pixel.
void ConvertRow1(const std::uint8_t* src, std::uint32_t* dst, int w, const PaletteTable& words)
{
    const std::uint32_t off = words[0];
    const std::uint32_t on = words[1];
    int x = 0;
    for (; x + 8 <= w; x += 8, ++src) {
        const unsigned byte = *src;
        // Shifting left by i brings pixel i's bit to 0x80: the byte 0xA0 gives on, off, on, then
        // five times off.
        for (int i = 0; i < 8; ++i)
            dst[x + i] = (byte << i) & 0x80 ? on : off;
    }
    // The remaining 1 to 7 pixels come from the top bits of one more byte, which is not read when
    // the width is a multiple of 8.
    for (int i = 0; x < w; ++x, ++i)
        dst[x] = (*src << i) & 0x80 ? on : off;
}

std::uint32_t Load32(const std::uint8_t* p)
{
    // Built byte by byte, so the result depends neither on the machine's byte order nor on the
    // alignment of p.
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// Blue, green, red bytes. Four pixels are three whole words, so most of the row is read a word at a time.
void ConvertRow24(const std::uint8_t* src, std::uint32_t* dst, int w)
{
    int x = 0;
    for (; x + 4 <= w; x += 4, src += 12) {
        const std::uint32_t a = Load32(src);
        const std::uint32_t b = Load32(src + 4);
        const std::uint32_t c = Load32(src + 8);
        dst[x] = a & 0xFFFFFF;
        // Pixel 1 straddles two words: its blue is the top byte of a, its green and red are the
        // low bytes of b.
        dst[x + 1] = (a >> 24 | b << 8) & 0xFFFFFF;
        dst[x + 2] = (b >> 16 | c << 16) & 0xFFFFFF;
        // The shift alone clears the fourth byte, so no mask is needed.
        dst[x + 3] = c >> 8;
    }
    for (; x < w; ++x, src += 3)
        dst[x] = std::uint32_t{src[0]} | std::uint32_t{src[1]} << 8 | std::uint32_t{src[2]} << 16;
}

void ConvertRowMasked32(const std::uint8_t* src, std::uint32_t* dst, int w, const MaskScale& scale)
{
    // A channel spanning more than 16 bits has no table, so the whole row is then computed by
    // division.
    if (!scale.HasTables()) {
        for (int x = 0; x < w; ++x)
            dst[x] = scale(Load32(src + 4 * x));
        return;
    }
    // Copies, so that the compiler need not reload them after every store to dst.
    const ChannelScale::Lookup red = scale.red.GetLookup();
    const ChannelScale::Lookup green = scale.green.GetLookup();
    const ChannelScale::Lookup blue = scale.blue.GetLookup();
    for (int x = 0; x < w; ++x) {
        const std::uint32_t p = Load32(src + 4 * x);
        dst[x] = red(p) << 16 | green(p) << 8 | blue(p);
    }
}

// Turns one row of `in` into a row of pixel words.
using RowConverter = std::function<void(const std::uint8_t* src, std::uint32_t* dst)>;

RowConverter IndexedConverter(const BitmapData& in)
{
    const int bits = in.BitsPerPixel();
    const auto convertRow = bits == 8 ? ConvertRow8 : bits == 4 ? ConvertRow4 : ConvertRow1;
    // Width and colours are copied into the converter, so it does not refer to the bitmap. It only
    // reads what it holds, which lets several bands call it at once.
    return [convertRow, w = in.Width(), words = PaletteWords(in.Palette())](
               const std::uint8_t* src, std::uint32_t* dst) { convertRow(src, dst, w, words); };
}

RowConverter Converter16(const BitmapData& in)
{
    // Every 16-bit value gets its pixel word once; a picture has far more pixels than 65,536.
    const MaskScale scale(in.GetMasks());
    // Shared, because copying a std::function copies what it captured; this way the 256 KB table
    // exists once.
    auto words = std::make_shared<std::vector<std::uint32_t>>(0x10000);
    for (std::uint32_t v = 0; v < words->size(); ++v)
        (*words)[v] = scale(v);
    return [w = in.Width(), words](const std::uint8_t* src, std::uint32_t* dst) {
        const std::uint32_t* table = words->data();
        for (int x = 0; x < w; ++x, src += 2)
            dst[x] = table[std::uint32_t{src[0]} | std::uint32_t{src[1]} << 8];
    };
}

RowConverter Converter32(const BitmapData& in)
{
    const BitmapData::Masks m = in.GetMasks();
    const int w = in.Width();
    if (m.red == kMasks32.red && m.green == kMasks32.green && m.blue == kMasks32.blue) {
        // Blue, green, red, unused: already the pixel word once the fourth byte is cleared.
        return [w](const std::uint8_t* src, std::uint32_t* dst) {
            for (int x = 0; x < w; ++x)
                dst[x] = Load32(src + 4 * x) & 0xFFFFFF;
        };
    }
    return [w, scale = std::make_shared<const MaskScale>(m)](const std::uint8_t* src, std::uint32_t* dst) {
        ConvertRowMasked32(src, dst, w, *scale);
    };
}

RowConverter ConverterOf(const BitmapData& in)
{
    switch (in.BitsPerPixel()) {
    case 1:
    case 4:
    case 8:
        return IndexedConverter(in);
    case 16:
        return Converter16(in);
    case 24:
        return [w = in.Width()](const std::uint8_t* src, std::uint32_t* dst) { ConvertRow24(src, dst, w); };
    default:
        // Only 32 bits arrive here: RowBytes admits no other counts, and a bitmap without a format
        // has no size, so CopyTo returns before asking for a converter.
        return Converter32(in);
    }
}

// The bytes of one row of `width` pixels of `bitsPerPixel` bits, padded to four bytes, and of all `height`
// rows. Throws std::invalid_argument for an unknown bit count or a negative size, std::bad_alloc for a size
// beyond the address space.
std::pair<std::size_t, std::size_t> RowBytes(int width, int height, int bitsPerPixel)
{
    if (!KnownBitCount(bitsPerPixel))
        throw std::invalid_argument("BitmapData: bits per pixel must be 1, 4, 8, 16, 24 or 32");
    if (width < 0 || height < 0)
        throw std::invalid_argument("BitmapData: negative size");
    // 64-bit arithmetic: a row of 2^31 - 1 pixels of 32 bits needs more than 32 bits of bytes.
    const std::uint64_t stride =
        (static_cast<std::uint64_t>(width) * static_cast<unsigned>(bitsPerPixel) + 31) / 32 * 4;
    const std::uint64_t rows = static_cast<std::uint64_t>(height);
    // Dividing tests the product for overflow without computing it; zero rows are excluded first,
    // as they would divide by zero.
    if (rows && stride > std::numeric_limits<std::size_t>::max() / rows)
        throw std::bad_alloc();
    // For example, 5 pixels of 24 bits are 120 bits, rounded up to 4 words or 16 bytes; 3 such
    // rows take 48 bytes.
    return {static_cast<std::size_t>(stride), static_cast<std::size_t>(stride * rows)};
}

std::shared_ptr<std::uint8_t> NewRows(std::size_t bytes)
{
    // A bitmap with a zero side has no storage, which is why callers test m_storage before
    // touching rows.
    if (bytes == 0)
        return nullptr;
    auto* p = static_cast<std::uint8_t*>(AllocateLarge(bytes));
    try {
        return std::shared_ptr<std::uint8_t>(p, [](std::uint8_t* rows) { FreeLarge(rows); });
    } catch (...) {
        FreeLarge(p);
        throw;
    }
}

} // namespace

// Makes a deep copy whose rows are always stored top row first, even when the source holds adopted
// bottom-up rows.
BitmapData::BitmapData(const BitmapData& other)
    : m_width(other.m_width)
    , m_height(other.m_height)
    , m_bits(other.m_bits)
    , m_stride(other.m_stride)
    , m_storage(NewRows(other.ByteCount()))
    , m_top(m_storage.get())
    , m_step(static_cast<std::ptrdiff_t>(other.m_stride))
    , m_palette(other.m_palette)
    , m_masks(other.m_masks)
    , m_profile(other.m_profile)
{
    // Copied row by row through Row, since the two bitmaps may step through memory in opposite
    // directions.
    for (int y = 0; m_storage && y < m_height; ++y)
        std::memcpy(Row(y), other.Row(y), m_stride);
}

BitmapData& BitmapData::operator=(const BitmapData& other)
{
    // The copy is made in a temporary first, so if memory runs out this bitmap keeps its old
    // contents.
    if (this != &other)
        *this = BitmapData(other);
    return *this;
}

// Leaves the source as an empty bitmap, so that neither its size nor its row pointer refers to
// rows it no longer owns.
BitmapData::BitmapData(BitmapData&& other) noexcept
    : m_width(std::exchange(other.m_width, 0))
    , m_height(std::exchange(other.m_height, 0))
    , m_bits(std::exchange(other.m_bits, 0))
    , m_stride(std::exchange(other.m_stride, 0))
    , m_storage(std::move(other.m_storage))
    , m_top(std::exchange(other.m_top, nullptr))
    , m_step(std::exchange(other.m_step, 0))
    , m_palette(std::move(other.m_palette))
    , m_masks(std::exchange(other.m_masks, Masks{0, 0, 0}))
    , m_profile(std::exchange(other.m_profile, ColourProfile()))
{
    other.m_palette.clear();
}

BitmapData& BitmapData::operator=(BitmapData&& other) noexcept
{
    // Without this test, moving a bitmap onto itself would lose its palette in the clear below.
    if (this != &other) {
        m_width = std::exchange(other.m_width, 0);
        m_height = std::exchange(other.m_height, 0);
        m_bits = std::exchange(other.m_bits, 0);
        m_stride = std::exchange(other.m_stride, 0);
        m_storage = std::move(other.m_storage);
        m_top = std::exchange(other.m_top, nullptr);
        m_step = std::exchange(other.m_step, 0);
        m_palette = std::move(other.m_palette);
        other.m_palette.clear();
        m_masks = std::exchange(other.m_masks, Masks{0, 0, 0});
        m_profile = std::exchange(other.m_profile, ColourProfile());
    }
    return *this;
}

void BitmapData::Create(int width, int height, int bitsPerPixel)
{
    Reshape(width, height, bitsPerPixel);
    // Clears the padding at the ends of the rows too.
    if (m_storage)
        std::memset(m_storage.get(), 0, ByteCount());
}

void BitmapData::Reshape(int width, int height, int bitsPerPixel)
{
    const auto [stride, bytes] = RowBytes(width, height, bitsPerPixel);
    // Everything that can throw comes before the first change to a member, so a failure leaves the
    // bitmap as it was. Until the assignment to m_storage the old rows are still held, so both
    // sets need memory at once.
    std::shared_ptr<std::uint8_t> rows = NewRows(bytes);
    SetFormat(width, height, bitsPerPixel, stride);
    m_storage = std::move(rows);
    m_top = m_storage.get();
    m_step = static_cast<std::ptrdiff_t>(stride);
}

void BitmapData::Adopt(int width, int height, int bitsPerPixel, bool topDown, std::shared_ptr<std::uint8_t> owner,
                       std::uint8_t* rows)
{
    // Called for its checks as well as for the stride; it throws before anything is changed.
    const std::size_t stride = RowBytes(width, height, bitsPerPixel).first;
    SetFormat(width, height, bitsPerPixel, stride);
    m_storage = std::move(owner);
    const auto step = static_cast<std::ptrdiff_t>(stride);
    // The top row of a bottom-up picture is the last in memory: with 3 rows of 16 bytes, m_top is
    // rows + 32 and m_step is -16, so Row(2) is rows again. Zero height is set apart, as it would
    // point before the block.
    m_top = topDown || height == 0 ? rows : rows + step * (height - 1);
    m_step = topDown ? step : -step;
}

void BitmapData::SetFormat(int width, int height, int bitsPerPixel, std::size_t stride)
{
    m_width = width;
    m_height = height;
    m_bits = bitsPerPixel;
    m_stride = stride;
    m_palette.clear();
    m_masks = bitsPerPixel == 16 ? kMasks16 : bitsPerPixel == 32 ? kMasks32 : Masks{0, 0, 0};
}

void BitmapData::CopyTo(TABitmap& out) const
{
    // Size and profile are passed on even for an empty bitmap, so nothing of the old picture
    // remains in out.
    out.Reshape(m_width, m_height);
    out.SetProfile(m_profile);
    if (Empty())
        return;
    // Built once, before the bands start, because filling its tables costs far more than
    // converting a row.
    const RowConverter convert = ConverterOf(*this);
    // A large picture converts in bands on every core: the work is bound by memory and by the first
    // touch of the new picture's pages, which the cores share.
    constexpr std::size_t kBandPixels = std::size_t{1} << 20;
    const std::size_t pixels = static_cast<std::size_t>(m_width) * static_cast<std::size_t>(m_height);
    // One band for each 2^20 pixels, at least one and at most one per row: 4000 x 3000 pixels give
    // 11 bands. The upper limit is at least 1 because empty bitmaps have returned already.
    const int bands =
        static_cast<int>(std::clamp<std::size_t>(pixels / kBandPixels, 1, static_cast<std::size_t>(m_height)));
    ParallelFor(bands, [&](int band) {
        // A band ends where the next begins, so every row is converted exactly once: 3000 rows in
        // 11 bands split at 272, 545 and so on. The product is 64 bits wide because height times
        // band number can exceed an int.
        const int y1 = static_cast<int>(static_cast<std::int64_t>(m_height) * (band + 1) / bands);
        for (int y = static_cast<int>(static_cast<std::int64_t>(m_height) * band / bands); y < y1; ++y)
            convert(Row(y), out.ScanLine(y));
    });
}

void BitmapData::MoveTo(TABitmap& out)
{
    // The step must equal the positive stride, so rows adopted bottom-up are converted, even a
    // single one.
    const bool layoutOfTheImage = m_bits == 32 && m_storage && !Empty() &&
                                  m_step == static_cast<std::ptrdiff_t>(m_stride) && m_masks.red == kMasks32.red &&
                                  m_masks.green == kMasks32.green && m_masks.blue == kMasks32.blue;
    if (layoutOfTheImage) {
        // At 32 bits the stride is exactly four bytes per pixel, so the rows follow each other
        // without gaps. The owner goes along with the pointer and keeps the rows alive for the
        // image.
        out.Adopt(m_width, m_height, reinterpret_cast<std::uint32_t*>(m_top), std::move(m_storage));
        out.SetProfile(m_profile);
    } else {
        // If this throws, the reset below is not reached and the bitmap keeps its pixels.
        CopyTo(out);
    }
    *this = BitmapData();
}

} // namespace kw
