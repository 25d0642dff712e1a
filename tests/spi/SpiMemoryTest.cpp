// SPDX-License-Identifier: GPL-3.0-or-later
#include <kaleidoweaver/spi_memory.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace kw {
namespace {

class BlockSize : public testing::TestWithParam<std::size_t>
{
};

// Small blocks come from malloc, large ones start on a huge page: both kinds must hold exactly what
// was asked for, be recognised as blocks and go back through kw_spi_free.
TEST_P(BlockSize, HoldsItsBytesAndKnowsItsSize)
{
    const std::size_t size = GetParam();
    const kw_spi_handle block = kw_spi_alloc(size);
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(kw_spi_is_block(block));
    EXPECT_EQ(kw_spi_size(block), size);
    auto* data = static_cast<std::uint8_t*>(kw_spi_lock(block));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data) % 16, 0u);
    if (size > 0) {
        std::memset(data, 0xA5, size);
        EXPECT_EQ(data[size - 1], 0xA5);
    }
    kw_spi_unlock(block);
    kw_spi_free(block);
}

INSTANTIATE_TEST_SUITE_P(SmallAndLarge, BlockSize,
                         testing::Values(std::size_t{0}, std::size_t{1}, std::size_t{256 * 1024 - 17},
                                         std::size_t{256 * 1024 - 16}, std::size_t{2 * 1024 * 1024 - 16},
                                         std::size_t{6000 * 3 * 4000}));

TEST(SpiMemory, ASizeBeyondAnyObjectGivesNoBlock)
{
    EXPECT_EQ(kw_spi_alloc(SIZE_MAX), nullptr);
    EXPECT_EQ(kw_spi_alloc(SIZE_MAX - 16), nullptr);
    EXPECT_EQ(kw_spi_alloc(static_cast<std::size_t>(PTRDIFF_MAX)), nullptr);
}

} // namespace
} // namespace kw
