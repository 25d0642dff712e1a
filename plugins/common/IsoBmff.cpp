// SPDX-License-Identifier: GPL-3.0-or-later
#include "IsoBmff.h"

#include <algorithm>
#include <cstring>

namespace kw::plugin {

// Parses ISO base media data in place: the results are spans and pointers into the caller's bytes,
// so those bytes must stay alive while they are used. MetaBox reaches its boxes through findBox,
// and Fields reads the numbers inside a box body. The MetaBox constructor locates the child boxes
// once and keeps their spans; its queries then parse those spans anew at each call. An item's
// properties are found by its number in "ipma", which gives indices into "ipco". When the primary
// item lacks a property, "iref" names a second item to try.
FileTypeBrands::FileTypeBrands(const void* data, std::size_t size)
    : bytes_(static_cast<const std::uint8_t*>(data))
{
    // Size, type, major brand and minor version take 4 bytes each, hence the minimum of 16. An
    // early return leaves end_ at 0, so contains() compares nothing.
    if (size < 16 || std::memcmp(bytes_ + 4, "ftyp", 4) != 0) {
        return;
    }
    const std::uint32_t boxSize = bigEndian32(bytes_);
    // 0: the box runs to the end of the data; 1: a 64-bit size follows, which an "ftyp" box never needs.
    if (boxSize == 1 || (boxSize != 0 && boxSize < 16)) {
        return;
    }
    // A box that claims more than the data at hand is cut to it: boxSize 32 with 24 bytes gives
    // end_ 24.
    end_ = boxSize == 0 ? size : std::min<std::size_t>(size, boxSize);
}

bool FileTypeBrands::contains(std::initializer_list<const char*> brands) const
{
    // The major brand, then past the minor version (4 bytes) the compatible brands.
    for (std::size_t at = 8; at + 4 <= end_; at += at == 8 ? 8 : 4) {
        // With end_ 24 the offsets tried are 8, 16 and 20. A tail shorter than four bytes is not
        // compared.
        if (std::any_of(brands.begin(), brands.end(),
                        [this, at](const char* brand) { return std::memcmp(bytes_ + at, brand, 4) == 0; })) {
            return true;
        }
    }
    return false;
}

// Each call walks from the start of `area`, stepping by the size of each box. `body` and `found`
// are written only on success.
bool findBox(Span area, const char* type, std::size_t index, Span& body, const std::uint8_t** found)
{
    std::size_t at = 0;
    // `at` never exceeds area.size, because a size is checked against the remaining bytes before
    // it is added, so the subtraction cannot wrap.
    for (std::size_t n = 0; area.size - at >= 8; ++n) {
        const std::uint8_t* box = area.data + at;
        std::uint64_t size = bigEndian32(box);
        std::size_t header = 8;
        // Size 1 announces a 64-bit size after the type. With fewer than 16 bytes left the size
        // stays 1 and fails the check below.
        if (size == 1 && area.size - at >= 16) {
            size = (std::uint64_t{bigEndian32(box + 8)} << 32) | bigEndian32(box + 12);
            header = 16;
        } else if (size == 0) {
            // Size 0 lets the box run to the end of `area`, which makes it the last sibling.
            size = area.size - at;
        }
        // A size of at least the header keeps the body size from wrapping and makes `at` advance,
        // so the loop ends. Past a box that overruns `area` there is no telling where the next one
        // starts.
        if (size < header || size > area.size - at) {
            return false;
        }
        // A given type makes `index` irrelevant, and the first of several boxes of that type wins.
        if (type != nullptr ? std::memcmp(box + 4, type, 4) == 0 : n == index) {
            body = {box + header, static_cast<std::size_t>(size) - header};
            if (found != nullptr) {
                *found = box + 4;
            }
            return true;
        }
        at += static_cast<std::size_t>(size);
    }
    return false;
}

namespace {

// Big-endian fields read one after the other from a span; a read past its end fails this and every later read (each
// then gives 0).
class Fields
{
public:
    // While ok_ is true, at_ is at most span_.size; the size checks in next() and skip() subtract
    // on that ground.
    explicit Fields(Span span, std::size_t at = 0)
        : span_(span)
        , at_(at)
        , ok_(at <= span.size)
    {
    }

    // An unsigned field of `bytes` bytes (0, 1, 2, 4 or 8; 0 reads nothing and gives 0).
    std::uint64_t next(std::size_t bytes)
    {
        if (!ok_ || span_.size - at_ < bytes) {
            ok_ = false;
            return 0;
        }
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < bytes; ++i) {
            value = (value << 8) | span_.data[at_ + i];
        }
        at_ += bytes;
        return value;
    }
    std::uint32_t next32(std::size_t bytes) { return static_cast<std::uint32_t>(next(bytes)); }
    void skip(std::size_t bytes)
    {
        if (!ok_ || span_.size - at_ < bytes) {
            ok_ = false;
            return;
        }
        at_ += bytes;
    }
    // Since a failure sticks, callers can read several fields in a row and test once at the end.
    bool ok() const { return ok_; }
    std::size_t at() const { return at_; }

private:
    Span span_;
    std::size_t at_;
    bool ok_;
};

// Where the first extent of an item's data lies, by its "iloc" entry.
struct Location
{
    unsigned method = 0; // 0: an offset in the file; 1: an offset in "idat"
    std::uint64_t offset = 0;
    std::uint64_t length = 0; // 0: to the end of the data
};

// The sizes of an "iloc" box's fields, from its header.
struct LocationSizes
{
    unsigned version = 0;
    std::size_t offset = 0;
    std::size_t length = 0;
    std::size_t baseOffset = 0;
    std::size_t index = 0;
};

// Reads one item's entry; `wanted` true keeps its first extent in `location`.
void readLocation(Fields& fields, const LocationSizes& sizes, bool wanted, Location& location)
{
    // Version 0 has no such field and means file offsets; later versions keep the method in the
    // low 4 of 16 bits.
    const unsigned method = sizes.version >= 1 ? static_cast<unsigned>(fields.next(2) & 0x0F) : 0;
    fields.next(2); // data_reference_index
    const std::uint64_t base = fields.next(sizes.baseOffset);
    const std::uint64_t extents = fields.next(2);
    // Unwanted extents are read too, because the next entry starts where the last extent ends.
    // Testing ok() stops a large count as soon as the box runs out.
    for (std::uint64_t e = 0; e < extents && fields.ok(); ++e) {
        fields.next(sizes.version >= 1 ? sizes.index : 0);
        const std::uint64_t offset = fields.next(sizes.offset);
        const std::uint64_t length = fields.next(sizes.length);
        if (wanted && e == 0) {
            // A base of 4096 and an extent offset of 100 give 4196.
            location = {method, base + offset, length};
        }
    }
}

// Entries vary in length, so they are read in turn until the id matches. `location` is meaningful
// only when this returns true.
bool findLocation(Span iloc, std::uint32_t item, Location& location)
{
    Fields fields(iloc);
    LocationSizes sizes;
    sizes.version = static_cast<unsigned>(fields.next(1));
    fields.skip(3);
    const auto packed = static_cast<unsigned>(fields.next(2));
    // Four sizes of 4 bits each: 0x4480 means 4-byte offsets, 4-byte lengths, 8-byte base offsets
    // and no extent index.
    sizes.offset = packed >> 12;
    sizes.length = (packed >> 8) & 0x0F;
    sizes.baseOffset = (packed >> 4) & 0x0F;
    sizes.index = packed & 0x0F;
    const std::uint64_t count = fields.next(sizes.version < 2 ? 2 : 4);
    for (std::uint64_t i = 0; i < count && fields.ok(); ++i) {
        const std::uint64_t id = fields.next(sizes.version < 2 ? 2 : 4);
        readLocation(fields, sizes, id == item, location);
        if (id == item) {
            // An entry cut short can leave zeros in `location`, so the match alone is not enough.
            return fields.ok();
        }
    }
    return false;
}

} // namespace

MetaBox::MetaBox(Span file)
    : file_(file)
{
    Span meta;
    // "meta" starts with 4 bytes of version and flags; left in, they would be taken for the size
    // of its first child.
    if (!findBox(file, "meta", 0, meta) || meta.size < 4) {
        return;
    }
    meta_ = {meta.data + 4, meta.size - 4};
    Span pitm;
    Span iprp;
    if (!findBox(meta_, "pitm", 0, pitm) || pitm.size < 6) {
        return;
    }
    Fields primary(pitm);
    const bool longId = primary.next(1) != 0;
    primary.skip(3);
    primary_ = primary.next32(longId ? 4 : 2);
    // "ipco" and "ipma" are children of "iprp", while the other boxes are direct children of
    // "meta". One that is absent leaves its span empty, and queries on it find nothing.
    if (findBox(meta_, "iprp", 0, iprp)) {
        findBox(iprp, "ipco", 0, ipco_);
        findBox(iprp, "ipma", 0, ipma_);
    }
    findBox(meta_, "iref", 0, iref_);
    findBox(meta_, "iloc", 0, iloc_);
    findBox(meta_, "idat", 0, idat_);
    if (findBox(meta_, "iinf", 0, iinf_)) {
        Fields count(iinf_);
        const bool longCount = count.next(1) != 0;
        count.skip(3);
        itemCount_ = count.next32(longCount ? 4 : 2);
    }
    // A "pitm" of 6 bytes passes the size test above, yet fails here if its version calls for a
    // 32-bit id.
    valid_ = primary.ok();
}

bool MetaBox::itemType(std::uint32_t item, char (&type)[5]) const
{
    // The entries follow version and flags (4 bytes) and a count of 2 bytes in version 0 or 4
    // bytes in later ones.
    const std::size_t first = iinf_.size >= 4 && iinf_.data[0] != 0 ? 8 : 6;
    if (iinf_.size < first) {
        return false;
    }
    const Span entries = {iinf_.data + first, iinf_.size - first};
    Span infe;
    for (std::size_t n = 0; findBox(entries, nullptr, n, infe); ++n) {
        // Versions 2 and 3 (the ones that give a type): item_ID of 16 or 32 bits, item_protection_index, item_type.
        Fields fields(infe);
        const auto version = static_cast<unsigned>(fields.next(1));
        fields.skip(3);
        if (version < 2) {
            continue;
        }
        const std::uint32_t id = fields.next32(version == 2 ? 2 : 4);
        fields.skip(2);
        const std::size_t at = fields.at();
        // `type` is written only on a match, so a failed call leaves the caller's buffer as it
        // was.
        if (fields.ok() && id == item && infe.size - at >= 4) {
            std::memcpy(type, infe.data + at, 4);
            type[4] = '\0';
            return true;
        }
    }
    return false;
}

std::vector<unsigned> MetaBox::propertiesOf(std::uint32_t item) const
{
    Fields fields(ipma_);
    const bool longIds = fields.next(1) >= 1;
    const bool longIndices = (fields.next(3) & 1) != 0;
    const std::uint64_t entries = fields.next(4);
    for (std::uint64_t e = 0; e < entries && fields.ok(); ++e) {
        const std::uint64_t id = fields.next(longIds ? 4 : 2);
        const std::uint64_t count = fields.next(1);
        std::vector<unsigned> indices;
        for (std::uint64_t i = 0; i < count && fields.ok(); ++i) {
            // The top bit says whether the property is essential; the rest is its index.
            const std::uint64_t entry = fields.next(longIndices ? 2 : 1);
            // In one byte, 0x85 is essential property 5; in two bytes, 0x8105 is essential
            // property 261.
            indices.push_back(static_cast<unsigned>(entry & (longIndices ? 0x7FFF : 0x7F)));
        }
        // The id is compared after the indices are read, which keeps the next entry aligned. An
        // entry cut short yields an empty list, not a partial one.
        if (id == item && fields.ok()) {
            return indices;
        }
    }
    return {};
}

bool MetaBox::propertyAt(unsigned index, Span& body, const std::uint8_t*& type) const
{
    // Index 0 stands for no property and must be refused before the subtraction wraps.
    return index > 0 && findBox(ipco_, nullptr, index - 1, body, &type);
}

bool MetaBox::property(std::uint32_t item, const char* type, Span& body) const
{
    for (const unsigned index : propertiesOf(item)) {
        const std::uint8_t* found = nullptr;
        // propertyAt() fills `body` before the type is compared, so after a false result `body`
        // may hold a property of another type.
        if (propertyAt(index, body, found) && std::memcmp(found, type, 4) == 0) {
            return true;
        }
    }
    return false;
}

std::uint32_t MetaBox::firstSourceOf(std::uint32_t item) const
{
    if (iref_.size < 4) {
        return item;
    }
    // Version 0 of "iref" has 16-bit item ids, later versions 32-bit ones.
    const std::size_t idSize = iref_.data[0] == 0 ? 2 : 4;
    const Span references = {iref_.data + 4, iref_.size - 4};
    Span reference;
    const std::uint8_t* type = nullptr;
    for (std::size_t n = 0; findBox(references, nullptr, n, reference, &type); ++n) {
        // from_item_ID, reference_count (16 bits), then the items referred to.
        Fields fields(reference);
        const std::uint64_t from = fields.next(idSize);
        const std::uint64_t count = fields.next(2);
        const std::uint64_t first = fields.next(idSize);
        if (std::memcmp(type, "dimg", 4) == 0 && fields.ok() && count > 0 && from == item) {
            return static_cast<std::uint32_t>(first);
        }
    }
    return item;
}

bool MetaBox::itemData(std::uint32_t item, std::size_t wanted, Span& data) const
{
    Location location;
    // Method 2, an offset into another item's data, is not followed.
    if (!findLocation(iloc_, item, location) || location.method > 1) {
        return false;
    }
    const Span area = location.method == 0 ? file_ : idat_;
    // Checked in 64 bits before the cast below, and it keeps the subtraction from wrapping. An
    // offset equal to the size passes and gives empty data.
    if (location.offset > area.size) {
        return false;
    }
    const auto offset = static_cast<std::size_t>(location.offset);
    std::size_t length = area.size - offset;
    if (location.length != 0) {
        // With an area of 1000 bytes, offset 900, length 300 and 12 wanted, this gives 100 and
        // `data` gets 12.
        length = static_cast<std::size_t>(std::min<std::uint64_t>(location.length, length));
    }
    data = {area.data + offset, std::min(length, wanted)};
    return true;
}

void MetaBox::largestSpatialExtents(std::uint32_t& width, std::uint32_t& height) const
{
    width = 0;
    height = 0;
    Span body;
    const std::uint8_t* type = nullptr;
    for (std::size_t n = 0; findBox(ipco_, nullptr, n, body, &type); ++n) {
        // version and flags, then the width and the height.
        if (std::memcmp(type, "ispe", 4) == 0 && body.size >= 12) {
            // Each maximum is taken on its own, so width and height may come from two different
            // properties.
            width = std::max(width, bigEndian32(body.data + 4));
            height = std::max(height, bigEndian32(body.data + 8));
        }
    }
}

std::optional<GridLayout> MetaBox::primaryGrid() const
{
    char type[5] = {};
    Span data;
    // Four single bytes and two 32-bit sizes make 12 bytes; the short form needs 8, and
    // fields.ok() below catches data that falls short.
    if (!itemType(primary_, type) || std::strcmp(type, "grid") != 0 || !itemData(primary_, 12, data)) {
        return std::nullopt;
    }
    // version, flags (bit 0: 32-bit sizes), rows - 1, columns - 1, output width and height.
    Fields fields(data);
    fields.next(1);
    const bool longSizes = (fields.next(1) & 1) != 0;
    GridLayout grid;
    // A stored byte of 2 means 3 rows, so the range is 1 to 256.
    grid.rows = static_cast<unsigned>(fields.next(1)) + 1;
    grid.columns = static_cast<unsigned>(fields.next(1)) + 1;
    grid.outputWidth = fields.next32(longSizes ? 4 : 2);
    grid.outputHeight = fields.next32(longSizes ? 4 : 2);
    if (!fields.ok()) {
        return std::nullopt;
    }
    return grid;
}

bool MetaBox::primaryProperty(const char* type, Span& body) const
{
    // The item's own property wins over its source's. Without a "dimg" reference the second search
    // just repeats the first.
    return property(primary_, type, body) || property(firstSourceOf(primary_), type, body);
}

std::optional<ContentLightLevel> MetaBox::contentLightLevel() const
{
    Span body;
    if (!primaryProperty("clli", body) || body.size < 4) {
        return std::nullopt;
    }
    // Unlike "ispe", this body has no version and flags, so its values start at byte 0.
    return ContentLightLevel{bigEndian16(body.data), bigEndian16(body.data + 2)};
}

std::optional<MasteringLuminance> MetaBox::masteringLuminance() const
{
    Span body;
    // Three primaries and the white point (x, y in 16 bits each), then the luminances in units of 0.0001 cd/m2.
    constexpr std::size_t luminanceAt = 16;
    if (!primaryProperty("mdcv", body) || body.size < luminanceAt + 8) {
        return std::nullopt;
    }
    // The maximum is stored first: 10000000 gives 1000 cd/m2, and a minimum of 50 gives 0.005.
    return MasteringLuminance{bigEndian32(body.data + luminanceAt) / 10000.0,
                              bigEndian32(body.data + luminanceAt + 4) / 10000.0};
}

} // namespace kw::plugin
