// SPDX-License-Identifier: GPL-3.0-or-later
#include "TiffSamples.h"

#include "../common/Pixels.h"

#include <kaleidoweaver/spi.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace kw::plugin::tiff {

namespace {

// ---- what the path takes ------------------------------------------------------------------------------------

std::string bitsText(int bits)
{
    return std::to_string(bits) + "-bit";
}

// The colour channels of a photometric interpretation, 0 for one the path does not take (`what` names it).
int colourChannelsOf(const Layout& layout, std::string& what)
{
    switch (layout.photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
        what = "grey";
        return 1;
    case PHOTOMETRIC_PALETTE:
        what = "palette";
        return 1;
    case PHOTOMETRIC_RGB:
        what = "RGB";
        return 3;
    case PHOTOMETRIC_SEPARATED:
        what = "CMYK";
        return layout.inkset == INKSET_CMYK ? 4 : 0;
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
        what = "CIELab";
        return 3;
    default:
        what = "photometric interpretation " + std::to_string(layout.photometric);
        return 0;
    }
}

bool sampleFormatTaken(const Layout& layout, const std::string& what, std::string& refusal)
{
    const bool plainColour = what == "grey" || what == "RGB";
    if (layout.format == SAMPLEFORMAT_IEEEFP) {
        if (!plainColour || (layout.bits != 16 && layout.bits != 32 && layout.bits != 64)) {
            refusal = "TIFF: " + bitsText(layout.bits) + " floating-point " + what + " is not supported";
            return false;
        }
        return true;
    }
    const bool signedLab = layout.format == SAMPLEFORMAT_INT && what == "CIELab";
    if (layout.format != SAMPLEFORMAT_UINT && layout.format != SAMPLEFORMAT_VOID && !signedLab) {
        refusal = "TIFF: " + bitsText(layout.bits) + " signed " + what + " samples are not supported";
        return false;
    }
    const bool eightOrSixteen = layout.bits == 8 || layout.bits == 16;
    const bool taken = what == "CMYK" || what == "CIELab" ? eightOrSixteen
                       : what == "palette"                ? layout.bits <= 8
                                                          : layout.bits <= 16 || layout.bits == 32;
    if (!taken || layout.bits == 0) {
        refusal = "TIFF: " + bitsText(layout.bits) + " " + what + " is not supported";
    }
    return taken && layout.bits != 0;
}

} // namespace

bool samplesTake(const Layout& layout, std::string& refusal)
{
    std::string what;
    const int channels = colourChannelsOf(layout, what);
    if (channels == 0) {
        refusal = layout.photometric == PHOTOMETRIC_SEPARATED ? "TIFF: separations other than CMYK are not supported"
                                                              : "TIFF: " + what + " is not supported";
        return false;
    }
    if (!sampleFormatTaken(layout, what, refusal)) {
        return false;
    }
    if (layout.samples < channels) {
        refusal = "TIFF: " + what + " with " + std::to_string(layout.samples) + " samples per pixel is not supported";
        return false;
    }
    if (layout.tiled &&
        (layout.tileWidth * layout.bits * (layout.planar == PLANARCONFIG_SEPARATE ? 1 : layout.samples)) % 8 != 0) {
        refusal = "TIFF: tiles that end inside a byte are not supported";
        return false;
    }
    return true;
}

namespace {

void planColour(const Layout& layout, SamplePlan& plan)
{
    switch (layout.photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
        plan.colour = SampleColour::Grey;
        plan.colourChannels = 1;
        plan.inverted = layout.photometric == PHOTOMETRIC_MINISWHITE;
        break;
    case PHOTOMETRIC_PALETTE:
        plan.colour = SampleColour::Palette;
        plan.colourChannels = 1;
        break;
    case PHOTOMETRIC_SEPARATED:
        plan.colour = SampleColour::Cmyk;
        plan.colourChannels = 4;
        break;
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
        plan.colour = SampleColour::Lab;
        plan.colourChannels = 3;
        break;
    default:
        plan.colour = SampleColour::Rgb;
        plan.colourChannels = 3;
        break;
    }
    plan.alpha = layout.extraCount > 0 && layout.samples > plan.colourChannels &&
                 (layout.firstExtra == EXTRASAMPLE_ASSOCALPHA || layout.firstExtra == EXTRASAMPLE_UNASSALPHA);
    plan.associated = layout.firstExtra == EXTRASAMPLE_ASSOCALPHA;
}

} // namespace

bool makeSamplePlan(const Layout& layout, SamplePlan& plan, std::string& refusal)
{
    planColour(layout, plan);
    const ProfileKind kind = layout.profile.empty() ? ProfileKind::Unusable : kindOf(layout.profile);
    switch (plan.colour) {
    case SampleColour::Grey:
        if (kind == ProfileKind::Grey) {
            plan.greyLevels = greyLevelsToSrgb(layout.profile, 16);
        } else if (kind == ProfileKind::Rgb) {
            plan.tag = layout.profile;
        }
        break;
    case SampleColour::Palette:
        if (kind == ProfileKind::Rgb) {
            plan.tag = layout.profile;
        }
        break;
    case SampleColour::Rgb:
        if (kind == ProfileKind::Rgb) {
            DeepRgb deep = layout.bits > 8 ? deepRgb(layout.profile, PixelForm::Rgb16, PixelForm::Bgr8)
                                           : DeepRgb{layout.profile, {}};
            plan.tag = std::move(deep.tag);
            plan.transform = std::move(deep.transform);
        }
        break;
    case SampleColour::Cmyk:
        if (kind == ProfileKind::Cmyk) {
            plan.transform = ColourTransform::make(ColourSpace::icc(layout.profile), PixelForm::Cmyk16,
                                                   ColourSpace::srgb(), PixelForm::Bgr8, Intent::Perceptual);
        }
        break;
    case SampleColour::Lab:
        plan.transform = ColourTransform::make(ColourSpace::lab(layout.whiteX, layout.whiteY), PixelForm::LabDouble,
                                               ColourSpace::srgb(), PixelForm::Bgr8, Intent::RelativeColorimetric);
        if (!plan.transform.active()) {
            refusal = "TIFF: CIELab with this white point is not supported";
            return false;
        }
        break;
    }
    return true;
}

void fillSampleColourTable(const Libtiff& api, TIFF* tif, const Layout& layout, const SamplePlan& plan,
                           kw_spi_colour_entry* colours)
{
    std::uint16_t* red = nullptr;
    std::uint16_t* green = nullptr;
    std::uint16_t* blue = nullptr;
    if (plan.colour != SampleColour::Palette || api.TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) == 0 ||
        red == nullptr) {
        for (int i = 0; i < 256; ++i) {
            const auto grey = static_cast<std::uint8_t>(i);
            colours[i] = {grey, grey, grey, 0};
        }
        return;
    }
    const int entries = 1 << layout.bits;
    // A colour map of 8-bit values (as some writers store them) is taken as it is, as libtiff's own reader does;
    // 16-bit ones keep their high byte.
    const bool eightBit = std::all_of(red, red + entries, [](std::uint16_t v) { return v < 256; }) &&
                          std::all_of(green, green + entries, [](std::uint16_t v) { return v < 256; }) &&
                          std::all_of(blue, blue + entries, [](std::uint16_t v) { return v < 256; });
    const int shift = eightBit ? 0 : 8;
    for (int i = 0; i < 256; ++i) {
        const int at = std::min(i, entries - 1);
        colours[i] = {static_cast<std::uint8_t>(blue[at] >> shift), static_cast<std::uint8_t>(green[at] >> shift),
                      static_cast<std::uint8_t>(red[at] >> shift), 0};
    }
}

namespace {

// ---- unpacking ----------------------------------------------------------------------------------------------

// How one sample is read from a row of stored samples (libtiff gives 16-, 32- and 64-bit samples in the machine's
// byte order, packed ones most significant bit first) and scaled to 16 bits.
struct Unpacking
{
    std::uint16_t (*read)(const std::uint8_t* row, std::int64_t index, const Unpacking& how);
    int bits = 8;
    std::uint32_t maximum = 255; // of packed samples
    double offset = 0;           // floating point: (value - offset) * factor, clamped to 0..1
    double factor = 1;
};

// A packed sample's value as stored (the buffers carry a few bytes of slack after their last row, so the three bytes
std::uint32_t packedValue(const std::uint8_t* row, std::int64_t index, int bits)
{
    const std::int64_t bit = index * bits;
    const std::uint8_t* at = row + (bit >> 3);
    const std::uint32_t window = std::uint32_t{at[0]} << 16 | std::uint32_t{at[1]} << 8 | at[2];
    return (window >> (24 - (bit & 7) - bits)) & ((1u << bits) - 1u);
}

std::uint16_t readPacked(const std::uint8_t* row, std::int64_t index, const Unpacking& how)
{
    return static_cast<std::uint16_t>((packedValue(row, index, how.bits) * 65535u + how.maximum / 2) / how.maximum);
}

std::uint16_t read8(const std::uint8_t* row, std::int64_t index, const Unpacking&)
{
    return static_cast<std::uint16_t>(row[index] * 257u);
}

std::uint16_t read16(const std::uint8_t* row, std::int64_t index, const Unpacking&)
{
    std::uint16_t value = 0;
    std::memcpy(&value, row + index * 2, 2);
    return value;
}

std::uint16_t read32(const std::uint8_t* row, std::int64_t index, const Unpacking&)
{
    std::uint32_t value = 0;
    std::memcpy(&value, row + index * 4, 4);
    return static_cast<std::uint16_t>((std::uint64_t{value} * 65535u + 0x7FFFFFFFu) / 0xFFFFFFFFu);
}

std::uint16_t scaledFloat(double value, const Unpacking& how)
{
    const double scaled = (value - how.offset) * how.factor;
    if (!(scaled > 0)) {
        return 0; // below the range, and not a number
    }
    return scaled >= 1 ? 65535 : static_cast<std::uint16_t>(std::lround(scaled * 65535));
}

// IEEE half precision: 1 sign bit, 5 exponent bits, 10 fraction bits.
double halfValue(std::uint16_t half)
{
    const int exponent = (half >> 10) & 0x1F;
    const double fraction = half & 0x3FF;
    const double magnitude = exponent == 0    ? std::ldexp(fraction, -24)
                             : exponent == 31 ? (fraction == 0 ? INFINITY : NAN)
                                              : std::ldexp(fraction + 1024, exponent - 25);
    return (half & 0x8000) != 0 ? -magnitude : magnitude;
}

std::uint16_t readHalf(const std::uint8_t* row, std::int64_t index, const Unpacking& how)
{
    std::uint16_t value = 0;
    std::memcpy(&value, row + index * 2, 2);
    return scaledFloat(halfValue(value), how);
}

std::uint16_t readFloat(const std::uint8_t* row, std::int64_t index, const Unpacking& how)
{
    float value = 0;
    std::memcpy(&value, row + index * 4, 4);
    return scaledFloat(value, how);
}

std::uint16_t readDouble(const std::uint8_t* row, std::int64_t index, const Unpacking& how)
{
    double value = 0;
    std::memcpy(&value, row + index * 8, 8);
    return scaledFloat(value, how);
}

// The other depths through the reader chosen for them.
std::uint16_t readAny(const std::uint8_t* row, std::int64_t index, const Unpacking& how)
{
    return how.read(row, index, how);
}

Unpacking unpackingOf(const Layout& layout)
{
    Unpacking how;
    how.bits = layout.bits;
    if (layout.format == SAMPLEFORMAT_IEEEFP) {
        how.read = layout.bits == 16 ? readHalf : layout.bits == 32 ? readFloat : readDouble;
        how.offset = layout.sampleMin;
        how.factor = 1 / (layout.sampleMax - layout.sampleMin);
        return how;
    }
    how.maximum = layout.bits >= 32 ? 0xFFFFFFFFu : (1u << layout.bits) - 1u;
    how.read = layout.bits == 8 ? read8 : layout.bits == 16 ? read16 : layout.bits == 32 ? read32 : readPacked;
    return how;
}

// ---- making rows --------------------------------------------------------------------------------------------

// What the row makers share: the layout, the plan, how samples are read, and room for a row's samples.
struct Rows
{
    const Layout& layout;
    const SamplePlan& plan;
    Unpacking unpacking;
    int channels; // colour channels, and alpha
    bool separate;
    std::vector<std::uint16_t> samples; // a row: width x channels
    std::vector<std::uint8_t> scratch;  // a row for a conversion's input
};

// Sample `channel` of pixel x is at index x * samples + channel of plane 0, or x of plane `channel`. The reader is a
// template argument, so that the common depths' reads are inlined in the loop.
template <std::uint16_t (*Read)(const std::uint8_t*, std::int64_t, const Unpacking&)>
void unpackRowWith(Rows& rows, const std::uint8_t* const* planes)
{
    const std::int64_t width = rows.layout.width;
    const int stride = rows.layout.samples;
    std::uint16_t* out = rows.samples.data();
    for (int c = 0; c < rows.channels; ++c) {
        const std::uint8_t* plane = planes[rows.separate ? c : 0];
        const std::int64_t step = rows.separate ? 1 : stride;
        const std::int64_t first = rows.separate ? 0 : c;
        for (std::int64_t x = 0; x < width; ++x) {
            out[x * rows.channels + c] = Read(plane, first + x * step, rows.unpacking);
        }
    }
}

void unpackRow(Rows& rows, const std::uint8_t* const* planes)
{
    const auto read = rows.unpacking.read;
    if (read == read8) {
        unpackRowWith<read8>(rows, planes);
    } else if (read == read16) {
        unpackRowWith<read16>(rows, planes);
    } else if (read == readFloat) {
        unpackRowWith<readFloat>(rows, planes);
    } else {
        unpackRowWith<readAny>(rows, planes);
    }
}

std::uint8_t reduced(std::uint16_t v)
{
    return static_cast<std::uint8_t>((v + 128u) / 257u);
}

std::uint16_t overWhite16(std::uint32_t c, std::uint32_t a)
{
    return static_cast<std::uint16_t>((std::uint64_t{c} * a + 65535ull * (65535u - a) + 32767u) / 65535u);
}

// A colour over white: premultiplied (the white the alpha leaves added) or not.
std::uint8_t composited8(std::uint8_t c, std::uint8_t a, bool associated)
{
    return associated ? static_cast<std::uint8_t>(std::min(255, c + 255 - a)) : overWhite(c, a);
}

std::uint16_t composited16(std::uint16_t c, std::uint16_t a, bool associated)
{
    return associated ? static_cast<std::uint16_t>(std::min(65535, c + 65535 - a)) : overWhite16(c, a);
}

using RowMaker = void (*)(Rows& rows, const std::uint8_t* const* planes, std::uint8_t* out);

// Grey: levels reduced to 8 bits by their high byte (inverted for 0 as white), then composited over white, as
// libtiff's own reader makes them; with a grey profile composited at 16 bits and shown through its curve.
void greyRow(Rows& rows, const std::uint8_t* const* planes, std::uint8_t* out)
{
    unpackRow(rows, planes);
    const SamplePlan& plan = rows.plan;
    const bool curve = !plan.greyLevels.empty();
    for (std::int64_t x = 0; x < rows.layout.width; ++x) {
        const std::uint16_t* s = rows.samples.data() + x * rows.channels;
        const std::uint16_t grey = plan.inverted ? static_cast<std::uint16_t>(65535 - s[0]) : s[0];
        if (curve) {
            out[x] = plan.greyLevels[plan.alpha ? composited16(grey, s[1], plan.associated) : grey];
        } else {
            const auto level = static_cast<std::uint8_t>(grey >> 8);
            out[x] = plan.alpha ? composited8(level, reduced(s[1]), plan.associated) : level;
        }
    }
}

// Palette indices as stored.
void paletteRow(Rows& rows, const std::uint8_t* const* planes, std::uint8_t* out)
{
    for (std::int64_t x = 0; x < rows.layout.width; ++x) {
        out[x] = static_cast<std::uint8_t>(
            packedValue(planes[0], rows.separate ? x : x * rows.layout.samples, rows.layout.bits));
    }
}

// The alpha of the unpacked row, composited over white into B, G, R pixels already made.
void compositeAlpha(const Rows& rows, std::uint8_t* out)
{
    for (std::int64_t x = 0; x < rows.layout.width; ++x, out += 3) {
        const std::uint8_t a =
            reduced(rows.samples[static_cast<std::size_t>(x * rows.channels + rows.plan.colourChannels)]);
        for (int c = 0; c < 3; ++c) {
            out[c] = composited8(out[c], a, rows.plan.associated);
        }
    }
}

// RGB: each sample reduced to 8 bits, then composited over white (as libtiff's own reader does).
void rgbRow(Rows& rows, const std::uint8_t* const* planes, std::uint8_t* out)
{
    unpackRow(rows, planes);
    for (std::int64_t x = 0; x < rows.layout.width; ++x) {
        const std::uint16_t* s = rows.samples.data() + x * rows.channels;
        out[x * 3] = reduced(s[2]);
        out[x * 3 + 1] = reduced(s[1]);
        out[x * 3 + 2] = reduced(s[0]);
    }
    if (rows.plan.alpha) {
        compositeAlpha(rows, out);
    }
}

// RGB with a far curve: composited at 16 bits, converted to the sRGB curve, reduced once.
void deepRgbRow(Rows& rows, const std::uint8_t* const* planes, std::uint8_t* out)
{
    unpackRow(rows, planes);
    auto* rgb = reinterpret_cast<std::uint16_t*>(rows.scratch.data());
    for (std::int64_t x = 0; x < rows.layout.width; ++x) {
        const std::uint16_t* s = rows.samples.data() + x * rows.channels;
        for (int c = 0; c < 3; ++c) {
            rgb[x * 3 + c] = rows.plan.alpha ? composited16(s[c], s[3], rows.plan.associated) : s[c];
        }
    }
    rows.plan.transform.convert(rgb, out, rows.layout.width);
}

// CMYK through its profile, or without one: each colour the white its ink and the black leave, at 16 bits.
void cmykRow(Rows& rows, const std::uint8_t* const* planes, std::uint8_t* out)
{
    unpackRow(rows, planes);
    const std::int64_t width = rows.layout.width;
    if (rows.plan.transform.active()) {
        auto* cmyk = reinterpret_cast<std::uint16_t*>(rows.scratch.data());
        for (std::int64_t x = 0; x < width; ++x) {
            std::memcpy(cmyk + x * 4, rows.samples.data() + x * rows.channels, 8);
        }
        rows.plan.transform.convert(cmyk, out, width);
    } else {
        for (std::int64_t x = 0; x < width; ++x) {
            const std::uint16_t* s = rows.samples.data() + x * rows.channels;
            const std::uint32_t white = 65535u - s[3];
            for (int c = 0; c < 3; ++c) {
                out[x * 3 + 2 - c] = reduced(static_cast<std::uint16_t>((white * (65535u - s[c]) + 32767u) / 65535u));
            }
        }
    }
    if (rows.plan.alpha) {
        compositeAlpha(rows, out);
    }
}

// A stored L*a*b* value (8 or 16 bits) as L*, a* or b* (`channel` 0, 1, 2): CIELab stores a* and b* signed, ICCLab
// offset by 128 (16 bits: ICC's version 2 encoding, L* 100 at 65280).
double labComponent(std::uint16_t v, int channel, bool icc, bool sixteen)
{
    if (channel == 0) {
        return v * 100 / (sixteen ? (icc ? 65280.0 : 65535.0) : 255.0);
    }
    if (icc) {
        return sixteen ? v / 256.0 - 128 : v - 128.0;
    }
    return sixteen ? static_cast<std::int16_t>(v) / 256.0 : static_cast<std::int8_t>(v);
}

// The row's CIE L*a*b* values as doubles.
void labValues(const Rows& rows, const std::uint8_t* const* planes, double* lab)
{
    const bool icc = rows.layout.photometric == PHOTOMETRIC_ICCLAB;
    const bool sixteen = rows.layout.bits == 16;
    for (std::int64_t x = 0; x < rows.layout.width; ++x) {
        for (int c = 0; c < 3; ++c) {
            const std::uint8_t* plane = planes[rows.separate ? c : 0];
            const std::int64_t index = rows.separate ? x : x * rows.layout.samples + c;
            std::uint16_t v = plane[index];
            if (sixteen) {
                std::memcpy(&v, plane + index * 2, 2);
            }
            lab[x * 3 + c] = labComponent(v, c, icc, sixteen);
        }
    }
}

void labRow(Rows& rows, const std::uint8_t* const* planes, std::uint8_t* out)
{
    auto* lab = reinterpret_cast<double*>(rows.scratch.data());
    labValues(rows, planes, lab);
    rows.plan.transform.convert(lab, out, rows.layout.width);
    if (rows.plan.alpha) {
        unpackRow(rows, planes);
        compositeAlpha(rows, out);
    }
}

RowMaker rowMakerFor(const SamplePlan& plan)
{
    switch (plan.colour) {
    case SampleColour::Grey:
        return greyRow;
    case SampleColour::Palette:
        return paletteRow;
    case SampleColour::Rgb:
        return plan.transform.active() ? deepRgbRow : rgbRow;
    case SampleColour::Cmyk:
        return cmykRow;
    case SampleColour::Lab:
        return labRow;
    }
    return rgbRow;
}

// ---- reading bands of rows ----------------------------------------------------------------------------------

// The picture in bands of rows: a strip, or a row of tiles, each plane decoded by libtiff into a buffer of full
// rows (tiles copied into place).
class Bands
{
public:
    Bands(const Libtiff& api, TIFF* tif, const Layout& layout)
        : api_(api)
        , tif_(tif)
        , layout_(layout)
        , planes_(layout.planar == PLANARCONFIG_SEPARATE ? layout.samples : 1)
    {
        const std::int64_t samplesInPlane = planes_ > 1 ? 1 : layout.samples;
        rowBytes_ = (layout.width * layout.bits * samplesInPlane + 7) / 8;
        if (layout.tiled) {
            tileRowBytes_ = layout.tileWidth * layout.bits * samplesInPlane / 8;
            tilesAcross_ = (layout.width + layout.tileWidth - 1) / layout.tileWidth;
        }
        bands_ = (layout.height + layout.unitRows - 1) / layout.unitRows;
        // Left untouched until libtiff decodes into them, so that a file declaring a huge strip it does not hold
        // costs no memory. A few bytes of slack after the last row: packed samples are read three bytes at a time.
        const auto bytes = static_cast<std::size_t>(layout.unitRows * rowBytes_);
        for (int plane = 0; plane < planes_; ++plane) {
            buffers_.emplace_back(new std::uint8_t[bytes + slack]);
            std::memset(buffers_.back().get() + bytes, 0, slack);
        }
    }
    std::int64_t count() const { return bands_; }
    std::int64_t rowsOf(std::int64_t band) const
    {
        return std::min(layout_.unitRows, layout_.height - band * layout_.unitRows);
    }
    // Decodes band `band`; false when libtiff cannot.
    bool read(std::int64_t band)
    {
        for (int plane = 0; plane < planes_; ++plane) {
            if (!(layout_.tiled ? readTiles(band, plane) : readStrip(band, plane))) {
                return false;
            }
        }
        return true;
    }
    // Row `row` of the band read last, each plane's.
    void row(std::int64_t row, const std::uint8_t** planes) const
    {
        for (int plane = 0; plane < planes_; ++plane) {
            planes[plane] = buffers_[static_cast<std::size_t>(plane)].get() + row * rowBytes_;
        }
    }

private:
    static constexpr std::size_t slack = 8;

    bool readStrip(std::int64_t band, int plane)
    {
        const tmsize_t wanted = rowsOf(band) * rowBytes_;
        const auto strip = static_cast<std::uint32_t>(plane * bands_ + band);
        return api_.TIFFReadEncodedStrip(tif_, strip, buffers_[static_cast<std::size_t>(plane)].get(), wanted) >=
               wanted;
    }
    bool readTiles(std::int64_t band, int plane)
    {
        const auto tileSize = static_cast<tmsize_t>(api_.TIFFTileSize64(tif_));
        if (tileSize < layout_.unitRows * tileRowBytes_) {
            return false;
        }
        tile_.resize(static_cast<std::size_t>(tileSize));
        std::uint8_t* band0 = buffers_[static_cast<std::size_t>(plane)].get();
        for (std::int64_t across = 0; across < tilesAcross_; ++across) {
            const auto tile = static_cast<std::uint32_t>((plane * bands_ + band) * tilesAcross_ + across);
            if (api_.TIFFReadEncodedTile(tif_, tile, tile_.data(), tileSize) < tileSize) {
                return false;
            }
            const std::int64_t left = across * tileRowBytes_;
            const auto bytes = static_cast<std::size_t>(std::min(tileRowBytes_, rowBytes_ - left));
            for (std::int64_t r = 0; r < rowsOf(band); ++r) {
                std::memcpy(band0 + r * rowBytes_ + left, tile_.data() + r * tileRowBytes_, bytes);
            }
        }
        return true;
    }

    const Libtiff& api_;
    TIFF* tif_;
    const Layout& layout_;
    int planes_;
    std::int64_t rowBytes_ = 0;
    std::int64_t tileRowBytes_ = 0;
    std::int64_t tilesAcross_ = 1;
    std::int64_t bands_ = 0;
    std::vector<std::unique_ptr<std::uint8_t[]>> buffers_;
    std::vector<std::uint8_t> tile_;
};

} // namespace

int decodeSamples(const Libtiff& api, TIFF* tif, const SamplePlan& plan, Output& output, Progress& progress)
{
    const Layout& layout = output.layout;
    Bands bands(api, tif, layout);
    Rows rows{layout,
              plan,
              unpackingOf(layout),
              plan.colourChannels + (plan.alpha ? 1 : 0),
              layout.planar == PLANARCONFIG_SEPARATE,
              {},
              {}};
    rows.samples.resize(static_cast<std::size_t>(layout.width * rows.channels));
    rows.scratch.resize(static_cast<std::size_t>(layout.width) * sizeof(double) * 4);
    const RowMaker make = rowMakerFor(plan);
    std::vector<const std::uint8_t*> planes(layout.samples);
    for (std::int64_t band = 0; band < bands.count(); ++band) {
        if (!bands.read(band)) {
            return KW_SPI_BROKEN_DATA;
        }
        const std::int64_t top = band * layout.unitRows;
        for (std::int64_t r = 0; r < bands.rowsOf(band); ++r) {
            bands.row(r, planes.data());
            make(rows, planes.data(), output.row(top + r));
            output.finishRow(top + r);
        }
        if (progress.step(top + bands.rowsOf(band))) {
            return KW_SPI_ABORTED;
        }
    }
    return KW_SPI_SUCCESS;
}

} // namespace kw::plugin::tiff
