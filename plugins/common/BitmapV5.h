// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <kaleidoweaver/spi.h>

#include <cstddef>
#include <cstdint>

namespace kw::plugin {

// The 124-byte bitmap header (the Windows BITMAPV5HEADER layout, little-endian) with which a plug-in hands over a
// picture together with its ICC profile: the 40-byte header's fields first, then the masks (used only with bit
// fields), the colour space, the unused end points and gammas, the rendering intent and where the profile lies. The
// info block holds the header, the colour table and then the profile, which `profile_data` locates from the start
// of the header. A picture without a profile keeps the 40-byte header.
// The interface header is to carry this record for every plug-in author; until it does, this is its one definition
// in the plug-ins.
#pragma pack(push, 1)
struct BitmapV5Header
{
    kw_spi_bitmap_info_header info; // size 124
    std::uint32_t red_mask;
    std::uint32_t green_mask;
    std::uint32_t blue_mask;
    std::uint32_t alpha_mask;
    std::uint32_t colour_space_type; // profileEmbedded
    std::int32_t end_points[9];      // 0
    std::uint32_t gamma_red;         // 0
    std::uint32_t gamma_green;
    std::uint32_t gamma_blue;
    std::uint32_t intent;       // imagesIntent
    std::uint32_t profile_data; // bytes from the start of the header to the profile
    std::uint32_t profile_size;
    std::uint32_t reserved; // 0
};
#pragma pack(pop)
static_assert(sizeof(BitmapV5Header) == 124, "the V5 bitmap header is 124 bytes");
static_assert(offsetof(BitmapV5Header, colour_space_type) == 56, "the colour space type sits at byte 56");
static_assert(offsetof(BitmapV5Header, intent) == 108, "the intent sits at byte 108");
static_assert(offsetof(BitmapV5Header, profile_data) == 112, "the profile offset sits at byte 112");

// bV5CSType: the profile is in the info block ('MBED' read as a big-endian four-character code, so the bytes
// 'D','E','B','M' in the block).
constexpr std::uint32_t profileEmbedded = 0x4D424544;
// bV5Intent LCS_GM_IMAGES: perceptual.
constexpr std::uint32_t imagesIntent = 4;
// The largest profile a host takes: a larger one is ignored there (the picture is then sRGB).
constexpr std::size_t maxHandedProfile = std::size_t{4} << 20;

} // namespace kw::plugin
