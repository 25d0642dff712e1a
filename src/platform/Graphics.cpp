// SPDX-License-Identifier: GPL-3.0-or-later
#include "Graphics.h"

#include "PictureFormats.h"
#include "Streams.h"
#include "codecs/BmpReader.h"
#include "codecs/JpegCodec.h"
#include "codecs/LittleEndian.h"
#include "util/FileBytes.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace kw {

// Loads bitmaps, JPEG pictures, icons and metafiles, and lets a holder pick the kind by file
// extension. The base class refuses conversion, assignment and stream calls, so a kind overrides
// just what it supports. Bitmap loads from a file or a stream both end in LoadFromBytes, while
// icon and metafile loads stop at the header and keep a size. One constant descriptor per kind
// pairs a name with a factory, and its address is the kind's identity, for the registry as well as
// for BecomesBitmap.
TGraphic::~TGraphic() = default;

void TGraphic::CopyTo(TABitmap&) const
{
    throw EConvertError("Cannot assign a picture of this kind to a bitmap");
}

void TGraphic::LoadFromStream(TStream&)
{
    throw EInvalidGraphic("This kind of picture cannot be read from a stream");
}

void TGraphic::SaveToStream(TStream&) const
{
    throw EInvalidGraphic("This kind of picture cannot be written to a stream");
}

void TGraphic::Assign(const TGraphic&)
{
    throw EConvertError("Cannot assign a picture of this kind");
}

// Nothing is caught here, so an EAbort thrown by the handler passes through to the load that
// reported and unwinds it.
void TGraphic::Progress(TGraphic& sender, TProgressStage stage, std::uint8_t percentDone, bool redrawNow,
                        const TRect& r, const std::string& msg)
{
    if (OnProgress)
        OnProgress(sender, stage, percentDone, redrawNow, r, msg);
}

void TGraphic::Changed()
{
    if (OnChange)
        OnChange(*this);
}

void TBitmap::LoadFromFile(const std::string& path)
{
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (!ReadFileBytes(path, bytes, &error))
        throw EInvalidGraphic(error);
    LoadFromBytes(bytes.data(), bytes.size());
}

void TBitmap::LoadFromBytes(const std::uint8_t* data, std::size_t size)
{
    // Decoding goes into a local, so when ReadBmp fails the throw leaves m_data holding the
    // previous picture.
    BitmapData picture;
    std::string error;
    if (!ReadBmp(data, size, picture, &error))
        throw EInvalidGraphic(error);
    m_data = std::move(picture);
}

void TBitmap::LoadFromStream(TStream& stream)
{
    const std::uint64_t position = stream.Position(), size = stream.Size();
    // The difference is unsigned: without the test, a position beyond the end would wrap to a huge
    // count.
    const std::uint64_t count = size > position ? size - position : 0;
    if (const auto* memory = dynamic_cast<const TMemoryStream*>(&stream)) {
        LoadFromBytes(memory->Memory() + position, count); // read in place, no copy
    } else {
        std::vector<std::uint8_t> bytes(count);
        // A short read shrinks the buffer to the bytes delivered, so the decoder never sees a
        // zero-filled tail.
        bytes.resize(stream.Read(bytes.data(), bytes.size()));
        LoadFromBytes(bytes.data(), bytes.size());
    }
    // Leaves the stream at its end however many bytes the bitmap used; a failed decode throws
    // before this and before Changed.
    stream.SetPosition(size);
    Changed();
}

void TBitmap::Assign(const TGraphic& source)
{
    const auto* bitmap = dynamic_cast<const TBitmap*>(&source);
    if (!bitmap)
        throw EConvertError("Cannot assign a picture of this kind to a bitmap");
    if (bitmap != this)
        m_data = bitmap->m_data;
    Changed();
}

void TBitmap::SetPalette(const TLogPalette& palette)
{
    // Packs each entry as 0x00RRGGBB and drops its flags: red 255, green 128, blue 0 becomes
    // 0xFF8000.
    std::vector<std::uint32_t> colours;
    colours.reserve(palette.entries.size());
    for (const TPaletteEntry& entry : palette.entries)
        colours.push_back(static_cast<std::uint32_t>(entry.red) << 16 | static_cast<std::uint32_t>(entry.green) << 8 |
                          entry.blue);
    m_data.Palette() = std::move(colours);
}

void TJPEGImage::LoadFromFile(const std::string& path)
{
    std::string error;
    bool damaged = false;
    if (!ReadJpegFile(path, m_pixels, &error, &damaged))
        throw EInvalidGraphic(error);
    m_damaged = damaged;
}

namespace {

std::vector<std::uint8_t> ReadHeader(const std::string& path, std::size_t bytes)
{
    std::vector<std::uint8_t> header;
    std::string error;
    if (!ReadFileBytes(path, header, &error, bytes))
        throw EInvalidGraphic(error);
    return header;
}

} // namespace

void TIcon::LoadFromFile(const std::string& path)
{
    // Icon directory: reserved 0, type 1, image count, then 16-byte entries (width 0 means 256).
    const std::vector<std::uint8_t> b = ReadHeader(path, 6 + 16);
    if (b.size() < 6 + 16 || ReadLE16(b, 0) != 0 || ReadLE16(b, 2) != 1 || ReadLE16(b, 4) == 0)
        throw EInvalidGraphic("Icon image is not valid");
    // Only the first directory entry, at offset 6, gives the size: bytes 32 and 0 mean 32 x 256.
    m_width = b[6] ? b[6] : 256;
    m_height = b[7] ? b[7] : 256;
}

void TMetafile::LoadFromFile(const std::string& path)
{
    const std::vector<std::uint8_t> b = ReadHeader(path, 88);
    if (b.size() >= 22 && ReadLE32(b, 0) == 0x9AC6CDD7u) { // placeable WMF: bounding box in its units
        // The corners are signed 16-bit values: 0xFF9C is -100, so with a right edge of 400 the
        // width is 500. The abs below accepts swapped edges.
        const auto left = static_cast<std::int16_t>(ReadLE16(b, 6)), top = static_cast<std::int16_t>(ReadLE16(b, 8));
        const auto right = static_cast<std::int16_t>(ReadLE16(b, 10)),
                   bottom = static_cast<std::int16_t>(ReadLE16(b, 12));
        m_width = std::abs(right - left);
        m_height = std::abs(bottom - top);
        return;
    }
    if (b.size() >= 88 && ReadLE32(b, 0) == 1 && ReadLE32(b, 40) == 0x464D4520u) { // EMF: " EMF" signature
        // Subtracting unsigned and casting afterwards copes with negative edges: left -10 is
        // 0xFFFFFFF6, and 90 minus that wraps to 100.
        m_width = static_cast<std::int32_t>(ReadLE32(b, 16) - ReadLE32(b, 8));
        m_height = static_cast<std::int32_t>(ReadLE32(b, 20) - ReadLE32(b, 12));
        return;
    }
    if (b.size() >= 18 && (ReadLE16(b, 0) == 1 || ReadLE16(b, 0) == 2) && ReadLE16(b, 2) == 9) { // plain WMF
        // A plain header carries no bounding box, so the size becomes 0 x 0, which also clears
        // that of an earlier load.
        m_width = m_height = 0;
        return;
    }
    throw EInvalidGraphic("Metafile is not valid");
}

namespace {

template <typename T> std::unique_ptr<TGraphic> Make()
{
    return std::make_unique<T>();
}

} // namespace

const TGraphicClass kBitmapClass{"TBitmap", &Make<TBitmap>};
const TGraphicClass kJpegClass{"TJPEGImage", &Make<TJPEGImage>};
const TGraphicClass kIconClass{"TIcon", &Make<TIcon>};
const TGraphicClass kMetafileClass{"TMetafile", &Make<TMetafile>};

bool BecomesBitmap(const TGraphicClass& kind)
{
    // Compares addresses, not names, so a copied descriptor would not be recognised; a kind
    // registered from elsewhere counts as convertible.
    return &kind != &kIconClass && &kind != &kMetafileClass;
}

void TPicture::LoadFromFile(const std::string& path)
{
    const std::string extension = ExtensionOf(path);
    // ExtensionOf keeps the dot, so a size of 1 means a name such as "scan.", refused like a
    // missing extension; ".JPG" is looked up as "JPG".
    const TGraphicClass* graphicClass =
        extension.size() > 1 ? PictureFormatRegistry::Instance().Lookup(std::string_view(extension).substr(1))
                             : nullptr;
    if (!graphicClass)
        throw EInvalidGraphic("Unknown picture file extension (" + extension + ")");
    std::unique_ptr<TGraphic> graphic = graphicClass->create();
    graphic->LoadFromFile(path);
    m_graphic = std::move(graphic);
}

} // namespace kw
