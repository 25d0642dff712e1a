// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

namespace kw::plugin {

// Reading ISO base media files (HEIF, AVIF): their boxes are big-endian.

inline std::uint16_t bigEndian16(const std::uint8_t* bytes)
{
    return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

inline std::uint32_t bigEndian32(const std::uint8_t* bytes)
{
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           std::uint32_t{bytes[3]};
}

// The brands of the "ftyp" box an ISO base media file starts with: its major brand and its compatible brands (the
// minor version between them is no brand), read within the box and within the `size` bytes at hand. Data that does
// not start with such a box (of at least 16 bytes, its size given in 32 bits or as 0: to the end of the data) has
// none.
class FileTypeBrands
{
public:
    FileTypeBrands(const void* data, std::size_t size);

    // Whether one of `brands` (four characters each) is among the box's brands.
    bool contains(std::initializer_list<const char*> brands) const;

private:
    const std::uint8_t* bytes_;
    std::size_t end_ = 0;
};

// Bytes of a file: a box's body, say.
struct Span
{
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

// The body of the `index`-th (from 0) box among the sibling boxes that fill `area`, or of the first of `type` when
// `type` is given; its type in `found`. False when there is none or a box before it is cut.
bool findBox(Span area, const char* type, std::size_t index, Span& body, const std::uint8_t** found = nullptr);

// The content light level of a picture ("clli"): the brightest pixel and the brightest frame average, in cd/m2.
struct ContentLightLevel
{
    unsigned maxContentLightLevel = 0;
    unsigned maxFrameAverageLightLevel = 0;
};

// The mastering display's luminance range ("mdcv"), in cd/m2.
struct MasteringLuminance
{
    double maximum = 0;
    double minimum = 0;
};

// What a "grid" item's data says: tiles in rows x columns, making a picture of the output size.
struct GridLayout
{
    unsigned rows = 0;
    unsigned columns = 0;
    std::uint32_t outputWidth = 0;
    std::uint32_t outputHeight = 0;
};

// The "meta" box of a HEIF-family file (HEIC, AVIF), read from the file's own bytes without a picture library: the
// primary item, the item count of "iinf", the items' properties ("iprp": "ipco" and "ipma"), their references
// ("iref") and where their data lies ("iloc", "idat"). Everything is checked against the data at hand; what cannot
// be read is simply not found.
class MetaBox
{
public:
    // The top-level "meta" box of `file`; valid() is false when there is none or it lacks its primary item.
    explicit MetaBox(Span file);

    bool valid() const { return valid_; }
    std::uint32_t primaryItem() const { return primary_; }
    // The entry count of "iinf": how many items the file declares (0 when there is no "iinf").
    std::uint32_t itemCount() const { return itemCount_; }

    // The four-character type of `item` from its "infe" entry, or false when it has none.
    bool itemType(std::uint32_t item, char (&type)[5]) const;
    // The property indices (from 1) that "ipma" lists for `item`.
    std::vector<unsigned> propertiesOf(std::uint32_t item) const;
    // The body of the first property of `type` that "ipma" associates with `item`.
    bool property(std::uint32_t item, const char* type, Span& body) const;
    // The property at `index` (from 1) of "ipco", with its type.
    bool propertyAt(unsigned index, Span& body, const std::uint8_t*& type) const;
    // The first item that `item` is derived from (its first "dimg" reference), or `item` itself when it has none.
    std::uint32_t firstSourceOf(std::uint32_t item) const;
    // The first bytes (up to `wanted`) of the data of `item`, from "idat" or the file, as "iloc" places its first
    // extent.
    bool itemData(std::uint32_t item, std::size_t wanted, Span& data) const;

    // The largest width and height that an "ispe" property of any item declares (0 x 0 when there is none).
    void largestSpatialExtents(std::uint32_t& width, std::uint32_t& height) const;
    // The primary item's grid, when it is one.
    std::optional<GridLayout> primaryGrid() const;
    // The primary item's content light level and mastering luminance, when it (or, for a derived picture, its first
    // source) carries them.
    std::optional<ContentLightLevel> contentLightLevel() const;
    std::optional<MasteringLuminance> masteringLuminance() const;

private:
    // A property of the primary item, or of the first item it is derived from (a grid's first tile).
    bool primaryProperty(const char* type, Span& body) const;

    Span file_;
    Span meta_; // the children of "meta" (after its version and flags)
    Span iinf_;
    Span ipco_;
    Span ipma_;
    Span iref_;
    Span iloc_;
    Span idat_;
    std::uint32_t primary_ = 0;
    std::uint32_t itemCount_ = 0;
    bool valid_ = false;
};

} // namespace kw::plugin
