// SPDX-License-Identifier: GPL-3.0-or-later
#include "Graphics.h"

#include "BmpReader.h"
#include "FileBytes.h"
#include "JpegCodec.h"
#include "LittleEndian.h"
#include "PictureFormats.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace kw {

TGraphic::~TGraphic() = default;

void TGraphic::CopyTo(TABitmap&) const
{
    throw EConvertError("Cannot assign a picture of this kind to a bitmap");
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
    BitmapData picture;
    std::string error;
    if (!ReadBmp(data, size, picture, &error))
        throw EInvalidGraphic(error);
    m_data = std::move(picture);
}

void TJPEGImage::LoadFromFile(const std::string& path)
{
    std::string error;
    if (!ReadJpegFile(path, m_pixels, &error))
        throw EInvalidGraphic(error);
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
    m_width = b[6] ? b[6] : 256;
    m_height = b[7] ? b[7] : 256;
}

void TMetafile::LoadFromFile(const std::string& path)
{
    const std::vector<std::uint8_t> b = ReadHeader(path, 88);
    if (b.size() >= 22 && ReadLE32(b, 0) == 0x9AC6CDD7u) { // placeable WMF: bounding box in its units
        const auto left = static_cast<std::int16_t>(ReadLE16(b, 6)), top = static_cast<std::int16_t>(ReadLE16(b, 8));
        const auto right = static_cast<std::int16_t>(ReadLE16(b, 10)),
                   bottom = static_cast<std::int16_t>(ReadLE16(b, 12));
        m_width = std::abs(right - left);
        m_height = std::abs(bottom - top);
        return;
    }
    if (b.size() >= 88 && ReadLE32(b, 0) == 1 && ReadLE32(b, 40) == 0x464D4520u) { // EMF: " EMF" signature
        m_width = static_cast<std::int32_t>(ReadLE32(b, 16) - ReadLE32(b, 8));
        m_height = static_cast<std::int32_t>(ReadLE32(b, 20) - ReadLE32(b, 12));
        return;
    }
    if (b.size() >= 18 && (ReadLE16(b, 0) == 1 || ReadLE16(b, 0) == 2) && ReadLE16(b, 2) == 9) { // plain WMF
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

void TPicture::LoadFromFile(const std::string& path)
{
    const std::string extension = ExtensionOf(path);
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
