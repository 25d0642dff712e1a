// SPDX-License-Identifier: GPL-3.0-or-later
// The TIFF reader's view of a file: libtiff opened at the first picture, the data handed to it, and what the first
// directory says about the picture.
#pragma once

#include "../common/ColourProfile.h"
#include "../common/Dib.h"
#include "../common/LazyLibrary.h"
#include "../common/Source.h"

#include <tiffio.h>

#include <cstdint>
#include <memory>

namespace kw::plugin::tiff {

// The libtiff functions the plug-in calls, bound by their names when the library is first opened.
struct Libtiff : LazyLibrary
{
    Libtiff()
        : LazyLibrary(KW_LIBTIFF_SONAME)
    {
    }
    KW_LAZY_FUNCTION(TIFFOpenOptionsAlloc);
    KW_LAZY_FUNCTION(TIFFOpenOptionsFree);
    KW_LAZY_FUNCTION(TIFFOpenOptionsSetMaxSingleMemAlloc);
    KW_LAZY_FUNCTION(TIFFOpenOptionsSetErrorHandlerExtR);
    KW_LAZY_FUNCTION(TIFFOpenOptionsSetWarningHandlerExtR);
    KW_LAZY_FUNCTION(TIFFClientOpenExt);
    KW_LAZY_FUNCTION(TIFFClose);
    KW_LAZY_FUNCTION(TIFFGetField);
    KW_LAZY_FUNCTION(TIFFGetFieldDefaulted);
    KW_LAZY_FUNCTION(TIFFIsTiled);
    KW_LAZY_FUNCTION(TIFFIsCODECConfigured);
    KW_LAZY_FUNCTION(TIFFRGBAImageOK);
    KW_LAZY_FUNCTION(TIFFRGBAImageBegin);
    KW_LAZY_FUNCTION(TIFFRGBAImageGet);
    KW_LAZY_FUNCTION(TIFFRGBAImageEnd);
    KW_LAZY_FUNCTION(TIFFScanlineSize64);
    KW_LAZY_FUNCTION(TIFFReadScanline);
    KW_LAZY_FUNCTION(TIFFNumberOfStrips);
    KW_LAZY_FUNCTION(TIFFReadEncodedStrip);
    KW_LAZY_FUNCTION(TIFFNumberOfTiles);
    KW_LAZY_FUNCTION(TIFFTileSize64);
    KW_LAZY_FUNCTION(TIFFReadEncodedTile);
};

// An open TIFF over a source, closed when it goes. libtiff reads the pieces it needs (the header, the directory,
// each strip or tile) through the source: a file is never read whole. A memory source goes the same way as a file,
// not as a mapped file, so that the same bytes give the same answer from either (libtiff checks strips and tiles
// differently when it reads them from a map).
class TiffFile
{
public:
    TiffFile(const Libtiff& api, Source& source);
    TiffFile(const TiffFile&) = delete;
    TiffFile& operator=(const TiffFile&) = delete;
    ~TiffFile();
    TIFF* tif() const { return tif_; }

    // The data as libtiff's client procedures see it.
    struct Stream
    {
        Source* source = nullptr;
        toff_t size = 0;
        toff_t position = 0;
    };

private:
    const Libtiff& api_;
    Stream stream_;
    TIFF* tif_ = nullptr;
};

// What the first directory says about the picture.
struct Layout
{
    std::int64_t width = 0; // as stored
    std::int64_t height = 0;
    int orientation = 1;
    int depth = 0; // bits per pixel as stored
    std::uint16_t bits = 1;
    std::uint16_t samples = 1;
    std::uint16_t format = SAMPLEFORMAT_UINT;
    std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    std::uint16_t compression = COMPRESSION_NONE;
    std::uint16_t inkset = INKSET_CMYK;
    std::uint16_t extraCount = 0;
    std::uint16_t firstExtra = EXTRASAMPLE_UNSPECIFIED; // the kind of the first extra sample
    bool tiled = false;
    std::int64_t unitRows = 1;  // rows per strip, or of a tile
    std::int64_t tileWidth = 0; // tiles only
    bool sampleRange = false;   // floating point: SMinSampleValue and SMaxSampleValue given
    double sampleMin = 0;
    double sampleMax = 1;
    double whiteX = 0.3457; // WhitePoint, of CIE L*a*b* pictures (D50 without the tag)
    double whiteY = 0.3585;
    ProfileBytes profile; // tag 34675, as stored
};

// The first directory's fields; a kw_spi_result (broken data for a size the bitmap cannot take).
int readLayout(const Libtiff& api, TIFF* tif, Layout& layout);

// Where decoded rows go: straight into the bitmap when the picture is stored upright, otherwise into a top-down
// picture that is turned into the bitmap at the end.
struct Output
{
    Output(Dib& target, const Layout& picture)
        : dib(target)
        , layout(picture)
    {
    }
    Dib& dib;
    const Layout& layout;
    int bytesPerPixel = 3;
    std::unique_ptr<std::uint8_t[]> stored; // orientations other than 1
    std::int64_t storedStride = 0;

    std::uint8_t* row(std::int64_t y) { return stored ? stored.get() + y * storedStride : dib.row(y); }
    // After row `y` is written: finishes it in the bitmap itself (Dib::finishRow).
    void finishRow(std::int64_t y)
    {
        if (!stored) {
            dib.finishRow(y);
        }
    }
};

} // namespace kw::plugin::tiff
