// SPDX-License-Identifier: GPL-3.0-or-later
// What the tests of the readers of HEIF-family files (HEIC, AVIF) share: their files' first box, and the reference
// pictures as R, G, B, A converted and composited the way the readers promise.
#pragma once

#include "DisplayP3.h"
#include "PluginTestSupport.h"
#include "ProfileChecks.h"

#include <lcms2.h>

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace kw::test {

// An "ftyp" box: its size, the major brand, a minor version and the compatible brands. `declaredSize`, when not 0,
// is the size written in place of the real one.
inline Bytes ftypBox(const std::string& major, const std::vector<std::string>& compatible,
                     std::uint32_t declaredSize = 0)
{
    const std::uint32_t size =
        declaredSize != 0 ? declaredSize : static_cast<std::uint32_t>(16 + 4 * compatible.size());
    std::string text = std::string("....ftyp") + major + std::string(4, '\0');
    for (const std::string& brand : compatible) {
        text += brand;
    }
    Bytes box(text.begin(), text.end());
    for (int i = 0; i < 4; ++i) {
        box[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
    }
    return box;
}

// The box of `ftypBox(major, {})` with another type in place of "ftyp".
inline Bytes boxThatIsNotFtyp(const std::string& major)
{
    Bytes box = ftypBox(major, {});
    box[4] = 'm';
    return box;
}

// Boxes written big-endian, as the format has them.
inline void put(Bytes& out, std::uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

inline Bytes box(const char* type, const Bytes& body)
{
    Bytes out;
    put(out, body.size() + 8, 4);
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline Bytes fullBox(const char* type, int version, std::uint32_t flags, const Bytes& body)
{
    Bytes full;
    put(full, static_cast<std::uint64_t>(version), 1);
    put(full, flags, 3);
    full.insert(full.end(), body.begin(), body.end());
    return box(type, full);
}

inline Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A "clli" box: MaxCLL and MaxFALL in cd/m2.
inline Bytes contentLightLevel(unsigned maxCll, unsigned maxFall)
{
    Bytes body;
    put(body, maxCll, 2);
    put(body, maxFall, 2);
    return box("clli", body);
}

// An "mdcv" box: the luminances in units of 0.0001 cd/m2.
inline Bytes masteringDisplay(std::uint32_t maximum, std::uint32_t minimum)
{
    Bytes body(16, 0x11); // the primaries and the white point
    put(body, maximum, 4);
    put(body, minimum, 4);
    return box("mdcv", body);
}

// ---- a property added to a file's primary item ----------------------------------------------------------------

// The boxes that fill `area`, each as its whole bytes (32-bit sizes only, as the encoders write them).
inline std::vector<Bytes> childBoxes(const Bytes& area, std::size_t from = 0)
{
    std::vector<Bytes> boxes;
    for (std::size_t at = from; area.size() - at >= 8;) {
        const std::size_t size = (std::size_t{area[at]} << 24) | (std::size_t{area[at + 1]} << 16) |
                                 (std::size_t{area[at + 2]} << 8) | area[at + 3];
        if (size < 8 || size > area.size() - at) {
            break;
        }
        boxes.emplace_back(area.begin() + static_cast<std::ptrdiff_t>(at),
                           area.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
    }
    return boxes;
}

inline bool isBox(const Bytes& box, const char* type)
{
    return box.size() >= 8 && std::equal(type, type + 4, box.begin() + 4);
}

inline std::uint64_t getField(const Bytes& bytes, std::size_t at, std::size_t size)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
        value = (value << 8) | bytes[at + i];
    }
    return value;
}

inline void setField(Bytes& bytes, std::size_t at, std::size_t size, std::uint64_t value)
{
    for (std::size_t i = 0; i < size; ++i) {
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * (size - 1 - i)));
    }
}

// The "iloc" box with every offset into the file (construction method 0) moved by `shift`.
inline Bytes shiftedLocations(Bytes iloc, std::uint64_t shift)
{
    const unsigned version = iloc[8];
    const std::size_t offsetSize = iloc[12] >> 4, lengthSize = iloc[12] & 15, baseSize = iloc[13] >> 4;
    const std::size_t indexSize = version >= 1 ? iloc[13] & 15 : 0;
    const std::size_t idSize = version < 2 ? 2 : 4;
    std::size_t at = 14;
    const std::uint64_t items = getField(iloc, at, idSize);
    at += idSize;
    for (std::uint64_t i = 0; i < items; ++i) {
        at += idSize;
        const std::uint64_t method = version >= 1 ? getField(iloc, at, 2) & 15 : 0;
        at += (version >= 1 ? 2 : 0) + 2;
        const std::size_t base = at;
        at += baseSize;
        const std::uint64_t extents = getField(iloc, at, 2);
        at += 2;
        if (method == 0 && baseSize > 0) {
            setField(iloc, base, baseSize, getField(iloc, base, baseSize) + shift);
        }
        for (std::uint64_t e = 0; e < extents; ++e) {
            at += indexSize;
            if (method == 0 && baseSize == 0) {
                setField(iloc, at, offsetSize, getField(iloc, at, offsetSize) + shift);
            }
            at += offsetSize + lengthSize;
        }
    }
    return iloc;
}

// The "ipma" box with each item's property indices (essential flags dropped into the index's top bit as stored)
// rewritten by `change` (item, indices).
inline Bytes reassociated(const Bytes& ipma, const std::function<void(std::uint32_t, std::vector<unsigned>&)>& change)
{
    const bool longIds = ipma[8] >= 1;
    const bool longIndices = (ipma[11] & 1) != 0;
    const std::size_t idSize = longIds ? 4 : 2;
    const std::size_t indexSize = longIndices ? 2 : 1;
    Bytes body(ipma.begin() + 8, ipma.begin() + 16);
    std::size_t at = 16;
    const std::uint64_t entries = getField(ipma, 12, 4);
    for (std::uint64_t e = 0; e < entries; ++e) {
        const auto id = static_cast<std::uint32_t>(getField(ipma, at, idSize));
        const std::size_t count = ipma[at + idSize];
        std::vector<unsigned> indices;
        for (std::size_t i = 0; i < count; ++i) {
            indices.push_back(static_cast<unsigned>(getField(ipma, at + idSize + 1 + i * indexSize, indexSize)));
        }
        change(id, indices);
        put(body, id, static_cast<int>(idSize));
        body.push_back(static_cast<std::uint8_t>(indices.size()));
        for (const unsigned index : indices) {
            put(body, index, static_cast<int>(indexSize));
        }
        at += idSize + 1 + count * indexSize;
    }
    return box("ipma", body);
}

// The "ipma" box with property `index` added to the item `item`'s associations.
inline Bytes associated(const Bytes& ipma, std::uint32_t item, unsigned index)
{
    return reassociated(ipma, [&](std::uint32_t id, std::vector<unsigned>& indices) {
        if (id == item) {
            indices.push_back(index);
        }
    });
}

// `file` (ftyp, meta, mdat, as the encoders write them) with its "iprp" box made anew by `rewrite` (its "ipco"
// properties, each a whole box, and its "ipma" box, given the primary item), the boxes around it grown and the data's
// offsets moved. Empty when the file is not laid out so.
inline Bytes withProperties(const Bytes& file,
                            const std::function<void(std::uint32_t, std::vector<Bytes>&, Bytes&)>& rewrite)
{
    Bytes out;
    for (const Bytes& topBox : childBoxes(file)) {
        if (!isBox(topBox, "meta")) {
            out = out + topBox;
            continue;
        }
        std::vector<Bytes> children = childBoxes(topBox, 12);
        std::uint32_t primary = 0;
        for (const Bytes& child : children) {
            if (isBox(child, "pitm")) {
                primary = static_cast<std::uint32_t>(getField(child, 12, child[8] == 0 ? 2 : 4));
            }
        }
        for (Bytes& child : children) {
            if (isBox(child, "iprp")) {
                std::vector<Bytes> parts = childBoxes(child, 8);
                std::vector<Bytes> properties = childBoxes(parts[0], 8);
                rewrite(primary, properties, parts[1]);
                Bytes ipco;
                for (const Bytes& property : properties) {
                    ipco = ipco + property;
                }
                child = box("iprp", box("ipco", ipco) + parts[1]);
            }
        }
        Bytes body(topBox.begin() + 8, topBox.begin() + 12);
        for (const Bytes& child : children) {
            body = body + child;
        }
        const std::size_t grown = body.size() + 8 - topBox.size();
        body.resize(4);
        for (const Bytes& child : children) {
            body = body + (isBox(child, "iloc") ? shiftedLocations(child, grown) : child);
        }
        out = out + box("meta", body);
    }
    return out;
}

// `file` with `property` (a whole box) added to the properties of its primary item.
inline Bytes withPrimaryProperty(const Bytes& file, const Bytes& property)
{
    return withProperties(file, [&](std::uint32_t primary, std::vector<Bytes>& properties, Bytes& ipma) {
        properties.push_back(property);
        ipma = associated(ipma, primary, static_cast<unsigned>(properties.size()));
    });
}

// A head a host may hand IsSupported and whether the reader takes it.
struct HeadCase
{
    const char* name;
    Bytes head;
    int supported;
};

inline void expectRecognisesHeads(const PluginLibrary& plugin, std::span<const HeadCase> cases)
{
    for (const HeadCase& c : cases) {
        EXPECT_EQ(plugin.isSupported("picture.bin", headOf(c.head).data()), c.supported) << c.name;
    }
}

// A picture as 8-bit R, G, B, A, top row first.
struct RgbaPicture
{
    int width = 0;
    int height = 0;
    Bytes rgba;
};

// The R, G, B, A pixels converted from Display P3 to sRGB by Little CMS, alpha kept.
inline void p3ToSrgb(RgbaPicture& picture)
{
    cmsHPROFILE p3 = MakeDisplayP3Profile();
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM transform =
        cmsCreateTransform(p3, TYPE_RGBA_8, srgb, TYPE_RGBA_8, INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA);
    cmsDoTransform(transform, picture.rgba.data(), picture.rgba.data(),
                   static_cast<cmsUInt32Number>(picture.rgba.size() / 4));
    cmsDeleteTransform(transform);
    cmsCloseProfile(srgb);
    cmsCloseProfile(p3);
}

inline RgbPicture overWhite(const RgbaPicture& picture)
{
    return compositeOverWhite(picture.width, picture.height, picture.rgba.data(),
                              static_cast<std::size_t>(picture.width) * 4);
}

} // namespace kw::test
