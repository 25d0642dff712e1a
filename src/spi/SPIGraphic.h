// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "SPISource.h"
#include "platform/Graphics.h"

#include <functional>
#include <memory>
#include <string>

// Pictures read through plug-ins: TSPIGraphic holds the bitmap a plug-in decoded; TSPIBitmap is a
// plain bitmap that loads itself by the bitmap reader or through a TSPIGraphic. TSPIBitmap is the
// kind the plug-in collection registers for every plug-in extension.

namespace kw {

// No plug-in decoded the picture because the size a plug-in declared for it does not fit in the
// available memory; the message gives the size and what is available.
class ESPIPictureTooLarge : public EInvalidGraphic
{
public:
    using EInvalidGraphic::EInvalidGraphic;
};

class TSPIGraphic : public TGraphic
{
public:
    TSPIGraphic();
    ~TSPIGraphic() override;

    // Decode through the plug-ins; EInvalidGraphic "Susie Plugins could not decode" when none can,
    // followed by ": out of memory", ": broken data" or ": read error" when a plug-in's result said so;
    // ESPIPictureTooLarge when none did because a declared picture size does not fit in memory.
    void LoadFromFile(const std::string& path) override;
    void LoadFromStream(TStream& stream) override;
    virtual void LoadFromStreamWithName(TStream& stream, const std::string& name);

    // Writes a bitmap file: a 14-byte file header, the header and colour table, the pixel rows. A
    // picture with an embedded ICC profile keeps its 124-byte header, and the profile follows the colour
    // table; a header of 108 bytes or more without a usable profile says sRGB. An empty picture writes
    // nothing.
    void SaveToStream(TStream& stream) const override;

    bool Empty() const;
    int Width() const override;
    int Height() const override; // as stored: negative for rows stored top row first
    // The palette made from the colour table (also when it has no entries); null when empty.
    const TLogPalette* Palette() const;
    bool NeedsPaletteCopy() const;

    std::uint32_t InfoSize() const; // header, masks and colour table
    std::uint32_t ImageSize() const;
    std::uint32_t ColorCount() const;
    // Bytes of the embedded ICC profile that the header locates and that passes the checks; 0 for none.
    std::uint32_t ProfileSize() const;

    // The pixels as a 32-bit image; throws EConvertError when empty.
    void CopyTo(TABitmap& out) const override;
    // Stretches the whole picture onto `rect` of the canvas, nearest neighbour (rows and columns are
    // dropped or repeated, never blended). Nothing when empty.
    void Draw(TABitmap& canvas, const TRect& rect) const;

    void Release();
    // A new picture of the kind with this picture's content; this one is released on the way.
    std::unique_ptr<TGraphic> ConvertAndRelease(const TGraphicClass& graphicClass);

private:
    friend std::unique_ptr<TGraphic> ConvertGraphic(const TSPIGraphic& graphic, const TGraphicClass& graphicClass);

    void DecodeSource();
    void UpdateInfo() const;
    // The picture as a bitmap's pixels, read straight from the blocks.
    bool ToBitmapData(BitmapData& out) const;
    // The bytes of the info block that the bitmap reader reads: all of it, so that it finds the profile.
    std::size_t InfoBlockSize() const;
    // The same, the bitmap taking the pixel block over (this picture no longer has it). Not when empty.
    bool TakeBitmapData(BitmapData& out);

    std::unique_ptr<TInSPIAbleData> m_source;
    mutable std::int32_t m_height = 0;
    mutable std::int32_t m_width = 0;
    mutable std::unique_ptr<TLogPalette> m_palette;
    mutable std::uint32_t m_infoSize = 0;
    mutable std::uint32_t m_imageSize = 0;
    mutable std::uint32_t m_colorCount = 0;
    mutable std::uint32_t m_profileOffset = 0;
    mutable std::uint32_t m_profileSize = 0;
    mutable std::uint16_t m_bitCount = 0;
    mutable bool m_copyPaletteOnAssign = false;
    mutable bool m_infoValid = false;
};

// A new picture of the kind holding the content of `graphic` (left as it is).
std::unique_ptr<TGraphic> ConvertGraphic(const TSPIGraphic& graphic, const TGraphicClass& graphicClass);

using TSPILoadFromStreamWithNameEvent = std::function<void(TStream& stream, const std::string& fileName)>;

class TSPIBitmap : public TBitmap
{
public:
    TSPIBitmap();

    // Always the bitmap's own LoadFromStreamWithName; setting it has no effect.
    const TSPILoadFromStreamWithNameEvent& OnLoadFromStreamWithName() const { return m_onLoadFromStreamWithName; }
    void SetOnLoadFromStreamWithName(const TSPILoadFromStreamWithNameEvent&) {}

    // ".bmp" names (any case) try the bitmap reader first and the plug-ins second, other names the
    // reverse. Throws EInvalidGraphic "Susie Plugins could not decode" (with the plug-ins' reason, as
    // TSPIGraphic gives it) when both fail, the plug-ins' ESPIPictureTooLarge when they refused the
    // picture for its size, or the system's reason when the name is no readable regular file (neither
    // is then tried). Ends with the report "Loaded Graphic" in every case.
    void LoadFromFile(const std::string& path) override;
    void LoadFromStream(TStream& stream) override;
    virtual void LoadFromStreamWithName(TStream& stream, const std::string& name);

    void Assign(const TGraphic& source) override;
    // Takes over the picture (freed in every case); null raises "Susie Plugins could not decode".
    virtual void AssignFromGraphic(std::unique_ptr<TGraphic> picture);

private:
    template <class Load> void LoadBy(const std::string& name, TStream* stream, Load&& load);
    void ProgressRelay(TGraphic& sender, TProgressStage stage, std::uint8_t percentDone, bool redrawNow, const TRect& r,
                       const std::string& msg);

    TSPILoadFromStreamWithNameEvent m_onLoadFromStreamWithName;
};

// Linking this symbol brings the unit's start and end into a program (see src/spi/CMakeLists.txt).
extern "C" int kw_spi_bmp_unit();

extern const TGraphicClass kSPIGraphicClass;
extern const TGraphicClass kSPIBitmapClass;

} // namespace kw
