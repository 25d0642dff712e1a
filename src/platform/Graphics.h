// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "codecs/BitmapData.h"
#include "imaging/ABitmap.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// The picture kinds of the picture-format registry: bitmaps, JPEG pictures, icons and metafiles,
// and the picture holder that loads any of them by file name. File names are byte strings, passed
// to the system unchanged.

namespace kw {

// A file that is not a readable picture of the kind asked for, or an unknown extension.
class EInvalidGraphic : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A picture that cannot become a bitmap (icons, metafiles).
class EConvertError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The silent abort: a progress handler raises it to stop a load; nothing is shown for it.
class EAbort : public std::runtime_error
{
public:
    EAbort()
        : std::runtime_error("Operation aborted")
    {
    }
};

class TGraphic;
class TStream;

struct TRect
{
    int left = 0, top = 0, right = 0, bottom = 0;
};

// Where a load stands when it reports progress.
enum class TProgressStage
{
    psStarting,
    psRunning,
    psEnding,
};

// A picture's progress report: who reports, the stage, the share done (0..100), whether the
// picture should be redrawn now, the part that changed and a text.
using TProgressEvent = std::function<void(TGraphic& sender, TProgressStage stage, std::uint8_t percentDone,
                                          bool redrawNow, const TRect& r, const std::string& msg)>;

// A logical palette: version 0x300, entries of red, green, blue and flags.
struct TPaletteEntry
{
    std::uint8_t red = 0, green = 0, blue = 0, flags = 0;
};
struct TLogPalette
{
    std::uint16_t version = 0x300;
    std::vector<TPaletteEntry> entries;
};

class TGraphic
{
public:
    virtual ~TGraphic();

    // Reads the picture from the stream's position on. Kinds without a stream form throw EInvalidGraphic.
    virtual void LoadFromStream(TStream& stream);
    // Writes the picture in its file form. Kinds without one throw EInvalidGraphic.
    virtual void SaveToStream(TStream& stream) const;
    // Takes over the content of another picture; throws EConvertError when the kinds do not fit.
    virtual void Assign(const TGraphic& source);

    // Called by loads that report progress, and when the content changed.
    TProgressEvent OnProgress;
    std::function<void(TGraphic& sender)> OnChange;

    // Reads the file; throws EInvalidGraphic (or std::bad_alloc) when it cannot. A failed load leaves
    // the object as it was.
    virtual void LoadFromFile(const std::string& path) = 0;

    virtual int Width() const = 0;
    virtual int Height() const = 0;

    // Pictures of the bitmap kind, and kinds derived from it, can be copied into a bitmap.
    virtual bool IsBitmapKind() const { return false; }

    // Copies the picture into a 32-bit pixel image: colours kept, palette indices resolved.
    // Throws EConvertError for kinds that cannot become a bitmap, std::bad_alloc without memory.
    virtual void CopyTo(TABitmap& out) const;

    // Gives up the pixels when the picture is not needed any more (saves a copy); the default copies.
    virtual void MoveTo(TABitmap& out) { CopyTo(out); }

protected:
    // Sends a progress report to OnProgress when it is set.
    void Progress(TGraphic& sender, TProgressStage stage, std::uint8_t percentDone, bool redrawNow, const TRect& r,
                  const std::string& msg);
    // Sends the picture-changed notification.
    void Changed();
};

// A Windows bitmap of any pixel format (1, 4, 8, 16, 24 or 32 bits, with its palette).
class TBitmap : public TGraphic
{
public:
    void LoadFromFile(const std::string& path) override;
    // Reads a whole bitmap file held in memory; throws EInvalidGraphic when it is none.
    void LoadFromBytes(const std::uint8_t* data, std::size_t size);
    // Reads a bitmap file from the stream's position to its end, with the checks of LoadFromFile.
    void LoadFromStream(TStream& stream) override;
    // Copies another bitmap (pixels and palette); other kinds throw EConvertError.
    void Assign(const TGraphic& source) override;
    // Makes the logical palette's colours the bitmap's palette.
    void SetPalette(const TLogPalette& palette);
    int Width() const override { return m_data.Width(); }
    int Height() const override { return m_data.Height(); }
    bool IsBitmapKind() const override { return true; }
    void CopyTo(TABitmap& out) const override { m_data.CopyTo(out); }
    // A 32-bit top-down bitmap's pixels become the image's without a copy (BitmapData::MoveTo).
    void MoveTo(TABitmap& out) override { m_data.MoveTo(out); }

    const BitmapData& Data() const { return m_data; }
    BitmapData& Data() { return m_data; }

private:
    BitmapData m_data;
};

// A JPEG picture, decoded at load: colour files to RGB, greyscale to at most 236 greys, turned
// upright as its EXIF orientation says.
class TJPEGImage : public TGraphic
{
public:
    void LoadFromFile(const std::string& path) override;
    int Width() const override { return m_pixels.Width(); }
    int Height() const override { return m_pixels.Height(); }
    void CopyTo(TABitmap& out) const override { out = m_pixels; }
    void MoveTo(TABitmap& out) override { out = std::move(m_pixels); }
    // Whether the last load found the data corrupt or ending early (the picture is what could be decoded).
    bool Damaged() const { return m_damaged; }

private:
    TABitmap m_pixels;
    bool m_damaged = false;
};

// A picture of which only the header is read: its size is known, it is never drawn.
class THeaderOnlyGraphic : public TGraphic
{
public:
    int Width() const override { return m_width; }
    int Height() const override { return m_height; }

protected:
    int m_width = 0, m_height = 0;
};

// An icon file: its images are never turned into a bitmap.
class TIcon : public THeaderOnlyGraphic
{
public:
    void LoadFromFile(const std::string& path) override;
};

// A Windows metafile (placeable or plain WMF, or EMF).
class TMetafile : public THeaderOnlyGraphic
{
public:
    void LoadFromFile(const std::string& path) override;
};

// A picture kind as the registry names it: a way to make an empty picture of that kind.
struct TGraphicClass
{
    const char* name;
    std::unique_ptr<TGraphic> (*create)();
};

extern const TGraphicClass kBitmapClass;
extern const TGraphicClass kJpegClass;
extern const TGraphicClass kIconClass;
extern const TGraphicClass kMetafileClass;

// Whether pictures of the kind can become a bitmap (all but icons and metafiles, which are read but
// never turned into pixels).
bool BecomesBitmap(const TGraphicClass& kind);

// Holds one picture of any kind and loads files through the picture-format registry.
class TPicture
{
public:
    // Looks the file's extension up in the registry, makes a picture of that kind and reads the
    // file into it; the held picture is replaced only when that succeeds. Throws EInvalidGraphic
    // for an unknown or missing extension and whatever the picture's own load throws.
    void LoadFromFile(const std::string& path);

    TGraphic* Graphic() const { return m_graphic.get(); }
    void SetGraphic(std::unique_ptr<TGraphic> graphic) { m_graphic = std::move(graphic); }

private:
    std::unique_ptr<TGraphic> m_graphic;
};

} // namespace kw
