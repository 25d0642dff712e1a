// SPDX-License-Identifier: GPL-3.0-or-later
// The ISO base media file reading that the HEIF and AVIF readers share, on its own: the brands of the "ftyp" box
// where the readers' signature tests (always a whole head) do not reach: a minor version that looks like a brand,
// data that ends inside the box. And the big-endian reads.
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

TEST(BigEndianTest, ReadsTheHighByteFirst)
{
    const std::uint8_t bytes[] = {0x80, 0x01, 0xFE, 0xFF};
    EXPECT_EQ(kw::plugin::bigEndian16(bytes), 0x8001u);
    EXPECT_EQ(kw::plugin::bigEndian16(bytes + 2), 0xFEFFu);
    EXPECT_EQ(kw::plugin::bigEndian32(bytes), 0x8001FEFFu);
}

} // namespace
} // namespace kw::test
