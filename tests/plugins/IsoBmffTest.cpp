// SPDX-License-Identifier: GPL-3.0-or-later
// The ISO base media file reading that the HEIF and AVIF readers share, on its own: the brands of the "ftyp" box
// where the readers' signature tests (always a whole head) do not reach: a minor version that looks like a brand,
// data that ends inside the box. The "meta" box read without a library: the primary item's properties (clli, mdcv, a
// grid's layout) from a file made here, and cut files. And the big-endian reads.
#include "../../plugins/common/IsoBmff.h"
#include "HeifFamilyTestSupport.h"

#include <memory>

namespace kw::test {
namespace {

using kw::plugin::FileTypeBrands;

struct BrandCase
{
    const char* name;
    Bytes data;
    std::size_t size; // the bytes at hand, at most data.size()
    const char* brand;
    bool found;
};

void PrintTo(const BrandCase& c, std::ostream* out)
{
    *out << c.name;
}

Bytes withMinorVersion(Bytes box, const char* minor)
{
    std::copy(minor, minor + 4, box.begin() + 12);
    return box;
}

// The box with 0 as its size: it runs to the end of the data.
Bytes toTheEnd(Bytes box)
{
    std::fill_n(box.begin(), 4, 0);
    return box;
}

std::vector<BrandCase> brandCases()
{
    const Bytes one = ftypBox("mif1", {"avif"});
    return {
        {"MajorBrand", one, one.size(), "mif1", true},
        {"CompatibleBrand", one, one.size(), "avif", true},
        {"MinorVersionIsNoBrand", withMinorVersion(ftypBox("mif1", {}), "avif"), 16, "avif", false},
        {"BrandCutByTheDataEnd", one, one.size() - 1, "avif", false},
        {"MajorBrandOfTheShortestBox", one, 16, "mif1", true},
        {"ShorterThanABox", one, 15, "mif1", false},
        {"BoxToTheDataEnd", toTheEnd(ftypBox("mif1", {"miaf", "avif"})), 24, "avif", true},
        {"BoxToTheDataEndCutInsideABrand", toTheEnd(ftypBox("mif1", {"miaf", "avif"})), 23, "avif", false},
    };
}

class Brands : public testing::TestWithParam<BrandCase>
{
};

TEST_P(Brands, AreTheMajorAndCompatibleBrandsWithinTheBoxAndTheData)
{
    const BrandCase& c = GetParam();
    // The bytes at hand followed by the rest of the data, so that a read past them finds what it looks for; where
    // they are all of it, a block of their own, so that the sanitizer sees any read past them.
    const auto copy = std::make_unique<std::uint8_t[]>(c.data.size());
    std::copy(c.data.begin(), c.data.end(), copy.get());
    EXPECT_EQ(FileTypeBrands(copy.get(), c.size).contains({c.brand}), c.found);
}

INSTANTIATE_TEST_SUITE_P(FileType, Brands, testing::ValuesIn(brandCases()),
                         [](const testing::TestParamInfo<BrandCase>& param) { return param.param.name; });

TEST(FileTypeBrandsTest, AnyOfSeveralBrandsIsFound)
{
    const Bytes box = ftypBox("isom", {"iso2", "avis"});
    const FileTypeBrands brands(box.data(), box.size());
    EXPECT_TRUE(brands.contains({"avif", "avis"}));
    EXPECT_TRUE(brands.contains({"isom", "heic"}));
    EXPECT_FALSE(brands.contains({"avif", "heic"}));
    EXPECT_FALSE(brands.contains({}));
}

// ---- the meta box -------------------------------------------------------------------------------------------------

using kw::plugin::MetaBox;

// A file of one primary item (2) of type `type`, with the properties `properties` (their boxes) all associated with
// it, and `data` as its data in "idat"; item 3 has properties of its own (an "ispe" of 5000 x 7000, a "clli" of 9999)
// that are not the primary's.
Bytes metaFile(const char* type, const std::vector<Bytes>& properties, const Bytes& data = {})
{
    Bytes ipco;
    Bytes association = {0, 2, static_cast<std::uint8_t>(properties.size())};
    for (std::size_t i = 0; i < properties.size(); ++i) {
        ipco = ipco + properties[i];
        association.push_back(static_cast<std::uint8_t>(0x80 | (i + 1)));
    }
    Bytes otherExtents;
    put(otherExtents, 5000, 4);
    put(otherExtents, 7000, 4);
    ipco = ipco + fullBox("ispe", 0, 0, otherExtents) + box("clli", Bytes{0x27, 0x0F, 0, 1});
    const auto other = static_cast<std::uint8_t>(properties.size());
    association =
        association + Bytes{0, 3, 2, static_cast<std::uint8_t>(other + 1), static_cast<std::uint8_t>(other + 2)};
    Bytes ipma = {0, 0, 0, 2};
    ipma = ipma + association;
    Bytes infe = {0, 2, 0, 0};
    infe.insert(infe.end(), type, type + 4);
    infe.push_back(0);
    const Bytes iinf = fullBox("iinf", 0, 0,
                               Bytes{0, 2} + fullBox("infe", 2, 0, infe) +
                                   fullBox("infe", 2, 0, Bytes{0, 3, 0, 0, 'h', 'v', 'c', '1', 0}));
    Bytes iloc = {0x44, 0x00, 0, 1, 0, 2, 0, 1, 0, 0, 0, 1};
    put(iloc, 0, 4);
    put(iloc, data.size(), 4);
    const Bytes meta = fullBox("meta", 0, 0,
                               fullBox("pitm", 0, 0, Bytes{0, 2}) + iinf +
                                   box("iprp", box("ipco", ipco) + fullBox("ipma", 0, 0, ipma)) +
                                   fullBox("iloc", 1, 0, iloc) + box("idat", data));
    return ftypBox("heic", {"mif1"}) + meta;
}

TEST(MetaBoxTest, ReadsThePrimaryItemsLightLevels)
{
    const Bytes file = metaFile("av01", {contentLightLevel(1600, 400), masteringDisplay(40000000, 50)});
    const MetaBox meta({file.data(), file.size()});
    ASSERT_TRUE(meta.valid());
    EXPECT_EQ(meta.primaryItem(), 2u);
    EXPECT_EQ(meta.itemCount(), 2u);
    ASSERT_TRUE(meta.contentLightLevel());
    EXPECT_EQ(meta.contentLightLevel()->maxContentLightLevel, 1600u);
    EXPECT_EQ(meta.contentLightLevel()->maxFrameAverageLightLevel, 400u);
    ASSERT_TRUE(meta.masteringLuminance());
    EXPECT_DOUBLE_EQ(meta.masteringLuminance()->maximum, 4000.0);
    EXPECT_DOUBLE_EQ(meta.masteringLuminance()->minimum, 0.005);
    EXPECT_FALSE(meta.primaryGrid()) << "the primary is no grid";
    char type[5] = {};
    ASSERT_TRUE(meta.itemType(2, type));
    EXPECT_STREQ(type, "av01");
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    meta.largestSpatialExtents(width, height);
    EXPECT_EQ(width, 5000u) << "the other item's";
    EXPECT_EQ(height, 7000u);
}

TEST(MetaBoxTest, PropertiesOfOtherItemsAreNotThePrimarysOwn)
{
    const Bytes file = metaFile("av01", {});
    const MetaBox meta({file.data(), file.size()});
    ASSERT_TRUE(meta.valid());
    EXPECT_FALSE(meta.contentLightLevel());
    EXPECT_FALSE(meta.masteringLuminance());
}

TEST(MetaBoxTest, ReadsAGridsLayoutFromItsData)
{
    struct Case
    {
        const char* name;
        Bytes data;
        unsigned rows, columns;
        std::uint32_t width, height;
    };
    const Case cases[] = {
        {"16-bit sizes", Bytes{0, 0, 2, 3, 0x1F, 0x80, 0x17, 0xA0}, 3, 4, 8064, 6048},
        {"32-bit sizes", Bytes{0, 1, 140, 140, 0, 1, 0x20, 0, 0, 0, 0x20, 0}, 141, 141, 73728, 8192},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = metaFile("grid", {}, c.data);
        const auto grid = MetaBox({file.data(), file.size()}).primaryGrid();
        ASSERT_TRUE(grid);
        EXPECT_EQ(grid->rows, c.rows);
        EXPECT_EQ(grid->columns, c.columns);
        EXPECT_EQ(grid->outputWidth, c.width);
        EXPECT_EQ(grid->outputHeight, c.height);
    }
    // Data cut before the output size: no grid.
    const Bytes cut = metaFile("grid", {}, Bytes{0, 1, 1, 1, 0, 0, 1});
    EXPECT_FALSE(MetaBox({cut.data(), cut.size()}).primaryGrid());
}

// Cut anywhere, the file is read within the bytes at hand (the sanitizer sees any read past them): what is cut off is
// simply not found.
TEST(MetaBoxTest, ACutFileIsReadWithinItsBytes)
{
    const Bytes file = metaFile("grid", {contentLightLevel(1000, 100), masteringDisplay(10000000, 1)},
                                Bytes{0, 0, 1, 1, 0, 128, 0, 128});
    for (std::size_t length = 0; length <= file.size(); ++length) {
        const auto copy = std::make_unique<std::uint8_t[]>(length + 1);
        std::copy_n(file.begin(), length, copy.get());
        const MetaBox meta({copy.get(), length});
        if (meta.valid()) {
            meta.contentLightLevel();
            meta.masteringLuminance();
            meta.primaryGrid();
            std::uint32_t width = 0;
            std::uint32_t height = 0;
            meta.largestSpatialExtents(width, height);
        }
    }
    const MetaBox whole({file.data(), file.size()});
    EXPECT_TRUE(whole.primaryGrid());
    EXPECT_TRUE(whole.contentLightLevel());
}

TEST(BigEndianTest, ReadsTheHighByteFirst)
{
    const std::uint8_t bytes[] = {0x80, 0x01, 0xFE, 0xFF};
    EXPECT_EQ(kw::plugin::bigEndian16(bytes), 0x8001u);
    EXPECT_EQ(kw::plugin::bigEndian16(bytes + 2), 0xFEFFu);
    EXPECT_EQ(kw::plugin::bigEndian32(bytes), 0x8001FEFFu);
}

} // namespace
} // namespace kw::test
