// SPDX-License-Identifier: GPL-3.0-or-later
#include "BmpReader.h"

#include "ColourManagement.h"
#include "util/MemoryBudget.h"

#include <kaleidoweaver/spi_types.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <utility>
#include <vector>

namespace kw {

namespace {

constexpr const char* kNotValid = "Bitmap image is not valid";
constexpr const char* kUnknownHeader = "Bitmap image is not valid: unknown header size";
constexpr const char* kHeaderCut = "Bitmap image is not valid: the header is cut off";
constexpr const char* kBadSize = "Bitmap image is not valid: bad size";
constexpr const char* kBadFormat = "Bitmap image is not valid: bad pixel format";
constexpr const char* kBadPalette = "Bitmap image is not valid: bad palette size";
constexpr const char* kBadCompression = "Bitmap image is not valid: unsupported compression";
constexpr const char* kTableCut = "Bitmap image is not valid: the colour table is cut off";
constexpr const char* kBadOffset = "Bitmap image is not valid: bad pixel data offset";
constexpr const char* kPixelsCut = "Bitmap image is not valid: the pixel data is cut off";

constexpr std::size_t kFileHeaderSize = 14;

enum Compression : std::uint32_t
{
    kRgb = 0,
    kRle8 = 1,
    kRle4 = 2,
    kBitFields = 3,
    kAlphaBitFields = 6,
};

bool Fail(std::string* error, const std::string& message)
{
    if (error)
        *error = message;
    return false;
}

std::uint32_t Le16(const std::uint8_t* p)
{
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8;
}

std::uint32_t Le32(const std::uint8_t* p)
{
    return Le16(p) | Le16(p + 2) << 16;
}

// --- Information header --------------------------------------------------------------------------------

enum class HeaderKind
{
    Core,    // OS/2 1.x: 16-bit sizes, 3-byte colour table entries
    Os2,     // OS/2 2.x: a Windows header cut anywhere after 16 bytes, later fields of its own
    Windows, // 40 bytes and the versions that extend it
};

std::optional<HeaderKind> KindOfHeader(std::uint32_t headerSize)
{
    switch (headerSize) {
    case 12:
        return HeaderKind::Core;
    case 40:
    case 52:
    case 56:
    case 108:
    case 124:
        return HeaderKind::Windows;
    default:
        if (headerSize >= 16 && headerSize <= 64)
            return HeaderKind::Os2;
        return std::nullopt;
    }
}

struct DibFormat
{
    HeaderKind kind = HeaderKind::Windows;
    std::uint32_t headerSize = 0;
    std::int64_t width = 0;
    std::int64_t height = 0; // negative: rows stored top-down
    std::uint32_t bits = 0;
    std::uint32_t compression = kRgb;
    std::uint32_t colorsUsed = 0;

    int Width() const { return static_cast<int>(width); }
    int Rows() const { return static_cast<int>(height < 0 ? -height : height); }
    bool TopDown() const { return height < 0; }
    bool Rle() const { return compression == kRle8 || compression == kRle4; }
    bool HasMasks() const { return compression == kBitFields || compression == kAlphaBitFields; }
};

// Reads the fields of a header of known kind whose bytes are all there. Fields past the end of a short
// OS/2 2.x header count as 0.
DibFormat ParseHeader(const std::uint8_t* info, std::uint32_t headerSize, HeaderKind kind)
{
    DibFormat f;
    f.kind = kind;
    f.headerSize = headerSize;
    if (kind == HeaderKind::Core) {
        f.width = Le16(info + 4);
        f.height = Le16(info + 6);
        f.bits = Le16(info + 10);
        return f;
    }
    f.width = static_cast<std::int32_t>(Le32(info + 4));
    f.height = static_cast<std::int32_t>(Le32(info + 8));
    f.bits = Le16(info + 14);
    if (headerSize >= 20)
        f.compression = Le32(info + 16);
    if (headerSize >= 36)
        f.colorsUsed = Le32(info + 32);
    return f;
}

bool CompressionFits(const DibFormat& f)
{
    switch (f.compression) {
    case kRgb:
        return true;
    case kRle8:
        return f.bits == 8 && !f.TopDown();
    case kRle4:
        return f.bits == 4 && !f.TopDown();
    case kBitFields:
    case kAlphaBitFields:
        // In OS/2 2.x headers these values name other compressions (Huffman, RLE24).
        return (f.bits == 16 || f.bits == 32) && f.kind == HeaderKind::Windows;
    default:
        return false;
    }
}

// The first problem of the header's values, or nullptr.
const char* CheckFormat(const DibFormat& f)
{
    if (f.width <= 0 || f.height == 0 || f.height == INT32_MIN)
        return kBadSize;
    if (f.bits != 1 && f.bits != 4 && f.bits != 8 && f.bits != 16 && f.bits != 24 && f.bits != 32)
        return kBadFormat;
    if (f.bits <= 8 && f.colorsUsed > (std::uint32_t{1} << f.bits))
        return kBadPalette;
    if (!CompressionFits(f))
        return kBadCompression;
    return nullptr;
}

// --- Masks and colour table ----------------------------------------------------------------------------

std::uint64_t PaletteEntries(const DibFormat& f)
{
    if (f.bits > 8)
        return 0;
    return f.colorsUsed ? f.colorsUsed : std::uint64_t{1} << f.bits;
}

std::uint64_t PaletteEntryBytes(const DibFormat& f)
{
    return f.kind == HeaderKind::Core ? 3 : 4;
}

// Masks follow a 40-byte header; longer headers hold them at the same place.
std::uint64_t MaskBytesAfterHeader(const DibFormat& f)
{
    if (f.headerSize != 40 || !f.HasMasks())
        return 0;
    return f.compression == kAlphaBitFields ? 16 : 12;
}

std::uint64_t TableBytes(const DibFormat& f)
{
    return MaskBytesAfterHeader(f) + PaletteEntries(f) * PaletteEntryBytes(f);
}

// The alpha mask (BI_ALPHABITFIELDS, or any 56+ byte header) is not read: pictures have no alpha.
BitmapData::Masks ReadMasks(const std::uint8_t* info)
{
    return {Le32(info + 40), Le32(info + 44), Le32(info + 48)};
}

std::vector<std::uint32_t> ReadPalette(const DibFormat& f, const std::uint8_t* info)
{
    const std::uint8_t* entry = info + f.headerSize + MaskBytesAfterHeader(f);
    const auto entryBytes = static_cast<std::size_t>(PaletteEntryBytes(f));
    std::vector<std::uint32_t> palette(static_cast<std::size_t>(PaletteEntries(f)));
    // Entries are blue, green, red (and an unused byte).
    for (auto& colour : palette) {
        colour = std::uint32_t{entry[0]} | std::uint32_t{entry[1]} << 8 | std::uint32_t{entry[2]} << 16;
        entry += entryBytes;
    }
    return palette;
}

struct ParsedDib
{
    DibFormat format;
    BitmapData::Masks masks{0, 0, 0}; // only with bit fields; otherwise the bit count's default masks hold
    std::vector<std::uint32_t> palette;
};

// Checks and reads the information block: header, masks, colour table.
bool ParseInfo(const std::uint8_t* info, std::size_t infoSize, ParsedDib& dib, std::string* error)
{
    const std::uint32_t headerSize = Le32(info);
    const std::optional<HeaderKind> kind = KindOfHeader(headerSize);
    if (!kind)
        return Fail(error, kUnknownHeader);
    if (headerSize > infoSize)
        return Fail(error, kHeaderCut);
    dib.format = ParseHeader(info, headerSize, *kind);
    if (const char* problem = CheckFormat(dib.format))
        return Fail(error, problem);
    if (headerSize + TableBytes(dib.format) > infoSize)
        return Fail(error, kTableCut);
    if (dib.format.HasMasks())
        dib.masks = ReadMasks(info);
    dib.palette = ReadPalette(dib.format, info);
    return true;
}

// --- Pixel data -----------------------------------------------------------------------------------------

std::uint64_t RowBytes(const DibFormat& f)
{
    return (static_cast<std::uint64_t>(f.width) * f.bits + 31) / 32 * 4;
}

// Checked before allocating, so that a tiny file cannot make the reader allocate a huge picture.
bool PlainDataFits(const DibFormat& f, std::size_t bitsSize)
{
    const auto rows = static_cast<std::uint64_t>(f.Rows());
    return RowBytes(f) <= bitsSize / rows;
}

void DecodePlain(const DibFormat& f, const std::uint8_t* bits, BitmapData& out)
{
    const std::size_t stride = out.Stride(); // equals the file's row size: both are 4-byte aligned
    const int rows = out.Height();
    for (int r = 0; r < rows; ++r)
        std::memcpy(out.Row(f.TopDown() ? r : rows - 1 - r), bits + static_cast<std::size_t>(r) * stride, stride);
}

// Run-length data: pairs (count, index) repeat an index, (0, 0) ends a row, (0, 1) ends the bitmap,
// (0, 2, dx, dy) moves the position and (0, n >= 3) is followed by n literal pixels padded to 16 bits.
// RLE4 pairs alternate the two nibbles of their byte. Pixels the data never names stay index 0;
// everything past the end of a row is dropped.
class RleDecoder
{
public:
    RleDecoder(BitmapData& out, const std::uint8_t* data, std::size_t size)
        : m_out(out)
        , m_data(data)
        , m_size(size)
        , m_fourBits(out.BitsPerPixel() == 4)
    {
    }

    // True when the data reached the end-of-bitmap marker or filled every row before ending.
    bool Decode()
    {
        while (!RowsDone()) {
            if (m_pos + 2 > m_size)
                return false;
            const std::uint8_t count = m_data[m_pos];
            const std::uint8_t code = m_data[m_pos + 1];
            m_pos += 2;
            if (count > 0)
                Run(count, code);
            else if (code == 0)
                NextRow();
            else if (code == 1)
                return true;
            else if (!(code == 2 ? Delta() : Literal(code)))
                return false;
        }
        return true;
    }

private:
    bool RowsDone() const { return m_y >= m_out.Height() || (m_y == m_out.Height() - 1 && m_x >= m_out.Width()); }

    void NextRow()
    {
        m_x = 0;
        ++m_y;
    }

    // Rows are stored bottom-up; the decoder counts them from the bottom.
    std::uint8_t* CurrentRow() { return m_out.Row(m_out.Height() - 1 - static_cast<int>(m_y)); }

    void Put(std::uint8_t* row, std::int64_t x, unsigned index) const
    {
        if (!m_fourBits) {
            row[x] = static_cast<std::uint8_t>(index);
            return;
        }
        std::uint8_t& byte = row[x >> 1];
        byte = (x & 1) ? static_cast<std::uint8_t>((byte & 0xF0) | index)
                       : static_cast<std::uint8_t>((byte & 0x0F) | index << 4);
    }

    // Advances past `count` pixels; returns how many of them lie inside the row.
    std::int64_t Advance(std::int64_t count)
    {
        const std::int64_t inside = std::max<std::int64_t>(0, std::min<std::int64_t>(count, m_out.Width() - m_x));
        m_x = std::min<std::int64_t>(m_x + count, m_out.Width());
        return inside;
    }

    void Run(unsigned count, std::uint8_t value)
    {
        std::uint8_t* row = CurrentRow();
        const std::int64_t x0 = m_x;
        const std::int64_t inside = Advance(count);
        for (std::int64_t i = 0; i < inside; ++i)
            Put(row, x0 + i, m_fourBits ? (i & 1 ? value & 0xF : value >> 4) : value);
    }

    bool Literal(unsigned count)
    {
        const std::size_t bytes = m_fourBits ? (count + 1) / 2 : count;
        if (m_pos + bytes > m_size)
            return false;
        const std::uint8_t* src = m_data + m_pos;
        m_pos = std::min(m_pos + ((bytes + 1) & ~std::size_t{1}), m_size);
        std::uint8_t* row = CurrentRow();
        const std::int64_t x0 = m_x;
        const std::int64_t inside = Advance(count);
        for (std::int64_t i = 0; i < inside; ++i)
            Put(row, x0 + i, m_fourBits ? (i & 1 ? src[i / 2] & 0xF : src[i / 2] >> 4) : src[i]);
        return true;
    }

    bool Delta()
    {
        if (m_pos + 2 > m_size)
            return false;
        Advance(m_data[m_pos]);
        m_y += m_data[m_pos + 1];
        m_pos += 2;
        return true;
    }

    BitmapData& m_out;
    const std::uint8_t* m_data;
    std::size_t m_size;
    bool m_fourBits;
    std::size_t m_pos = 0;
    std::int64_t m_x = 0;
    std::int64_t m_y = 0; // counted from the bottom row
};

// The stored pixels and the 32-bit copy the picture becomes.
std::uint64_t LoadBytes(const DibFormat& f)
{
    return RowBytes(f) * static_cast<std::uint64_t>(f.Rows()) + PixelBytes(f.width, f.Rows());
}

// Gives `out` the picture's format, palette and rows: the stored rows themselves when `bitsOwner` keeps
// them (plain data only: its rows are already the bitmap's, both padded to four bytes), else new ones.
// The memory check covers the 32-bit copy that follows in either case.
bool Allocate(const ParsedDib& dib, const std::uint8_t* bits, std::shared_ptr<std::uint8_t> bitsOwner, BitmapData& out,
              std::string* error)
{
    const DibFormat& f = dib.format;
    if (!PictureFits(f.width, f.Rows(), LoadBytes(f) + dib.palette.size() * 4, error))
        return false;
    try {
        // Plain data fills every byte of every row; run-length data leaves what it skips at index 0.
        if (bitsOwner)
            out.Adopt(f.Width(), f.Rows(), static_cast<int>(f.bits), f.TopDown(), std::move(bitsOwner),
                      const_cast<std::uint8_t*>(bits));
        else if (f.Rle())
            out.Create(f.Width(), f.Rows(), static_cast<int>(f.bits));
        else
            out.Reshape(f.Width(), f.Rows(), static_cast<int>(f.bits));
        out.Palette() = dib.palette;
    } catch (const std::bad_alloc&) {
        return Fail(error, "Out of memory for a picture of " + std::to_string(f.width) + " x " +
                               std::to_string(f.Rows()) + " pixels");
    }
    if (f.HasMasks())
        out.SetMasks(dib.masks);
    return true;
}

bool DecodePixels(const ParsedDib& dib, const std::uint8_t* bits, std::size_t bitsSize, BitmapData& out,
                  std::string* error, std::shared_ptr<std::uint8_t> bitsOwner = nullptr)
{
    const DibFormat& f = dib.format;
    if (!f.Rle() && !PlainDataFits(f, bitsSize))
        return Fail(error, kPixelsCut);
    if (f.Rle())
        bitsOwner.reset(); // run-length data is decoded into rows of the bitmap's own
    const bool adopted = bitsOwner != nullptr;
    BitmapData result;
    if (!Allocate(dib, bits, std::move(bitsOwner), result, error))
        return false;
    if (f.Rle()) {
        if (!RleDecoder(result, bits, bitsSize).Decode())
            return Fail(error, kPixelsCut);
    } else if (!adopted) {
        DecodePlain(f, bits, result);
    }
    out = std::move(result);
    return true;
}

// The embedded profile of a 124-byte header, normalised; none when there is none or it fails a check.
ColourProfile EmbeddedProfile(const std::uint8_t* info, std::size_t infoSize)
{
    const std::optional<DibProfileSpan> span = FindDibProfile(info, infoSize);
    if (!span)
        return {};
    return NormalisedProfile(ColourProfile(info + span->offset, span->size));
}

} // namespace

std::optional<DibProfileSpan> FindDibProfile(const std::uint8_t* info, std::size_t infoSize)
{
    if (!info || infoSize < KW_SPI_BITMAP_V5_HEADER_SIZE || Le32(info) != KW_SPI_BITMAP_V5_HEADER_SIZE ||
        Le32(info + 56) != KW_SPI_PROFILE_EMBEDDED)
        return std::nullopt;
    const DibFormat f = ParseHeader(info, KW_SPI_BITMAP_V5_HEADER_SIZE, HeaderKind::Windows);
    if (CheckFormat(f))
        return std::nullopt;
    // A colour table that a picture of more than 8 bits may carry counts too: the profile follows it.
    const std::uint64_t entries = f.colorsUsed ? f.colorsUsed : PaletteEntries(f);
    const std::uint64_t tableEnd = std::uint64_t{f.headerSize} + entries * 4;
    const std::uint64_t offset = Le32(info + 112), size = Le32(info + 116);
    if (size == 0 || size > kMaxColourProfileBytes || offset < tableEnd || offset + size > infoSize)
        return std::nullopt;
    return DibProfileSpan{static_cast<std::size_t>(offset), static_cast<std::size_t>(size)};
}

bool ReadBmp(const std::uint8_t* data, std::size_t size, BitmapData& out, std::string* error)
{
    if (!data || size < kFileHeaderSize + 12 || data[0] != 'B' || data[1] != 'M')
        return Fail(error, kNotValid);
    ParsedDib dib;
    if (!ParseInfo(data + kFileHeaderSize, size - kFileHeaderSize, dib, error))
        return false;
    // The pixel data may overlap the colour table (some writers count it short) but not the header.
    const std::uint64_t offset = Le32(data + 10);
    if (offset < kFileHeaderSize + dib.format.headerSize || offset >= size)
        return Fail(error, kBadOffset);
    if (!DecodePixels(dib, data + offset, size - offset, out, error))
        return false;
    out.SetProfile(EmbeddedProfile(data + kFileHeaderSize, size - kFileHeaderSize));
    return true;
}

std::optional<std::uint64_t> BmpLoadBytes(const std::uint8_t* data, std::size_t size)
{
    if (!data || size < kFileHeaderSize + 4 || data[0] != 'B' || data[1] != 'M')
        return std::nullopt;
    const std::uint8_t* info = data + kFileHeaderSize;
    const std::uint32_t headerSize = Le32(info);
    const std::optional<HeaderKind> kind = KindOfHeader(headerSize);
    if (!kind || headerSize > size - kFileHeaderSize)
        return std::nullopt;
    const DibFormat f = ParseHeader(info, headerSize, *kind);
    if (CheckFormat(f))
        return std::nullopt;
    return LoadBytes(f) + PaletteEntries(f) * 4;
}

bool ReadDib(const std::uint8_t* info, std::size_t infoSize, const std::uint8_t* bits, std::size_t bitsSize,
             BitmapData& out, std::string* error, std::shared_ptr<std::uint8_t> bitsOwner)
{
    if (!info || infoSize < 4)
        return Fail(error, kNotValid);
    ParsedDib dib;
    if (!ParseInfo(info, infoSize, dib, error))
        return false;
    if (!bits)
        bitsSize = 0;
    if (!DecodePixels(dib, bits, bitsSize, out, error, std::move(bitsOwner)))
        return false;
    out.SetProfile(EmbeddedProfile(info, infoSize));
    return true;
}

} // namespace kw
