// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A PNG file as libspng reads it back: its header, its ICC profile and its 8-bit RGB pixels, for the tests of
// the program's PNG results.

#include "imaging/ABitmap.h"

#include <gtest/gtest.h>

#include <spng.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace kw::test {

struct PngFile
{
    bool read = false;
    spng_ihdr header{};
    std::vector<std::uint8_t> profile; // of the iCCP chunk; empty without one
    TABitmap pixels;                   // red in bits 16-23, as the program's pixels
};

inline PngFile ReadPng(const std::vector<std::uint8_t>& bytes)
{
    PngFile png;
    const std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> context(spng_ctx_new(0), spng_ctx_free);
    if (spng_set_png_buffer(context.get(), bytes.data(), bytes.size()) != 0 ||
        spng_get_ihdr(context.get(), &png.header) != 0) {
        ADD_FAILURE() << "not a PNG file";
        return png;
    }
    spng_iccp iccp{};
    if (spng_get_iccp(context.get(), &iccp) == 0)
        png.profile.assign(iccp.profile, iccp.profile + iccp.profile_len);
    std::vector<std::uint8_t> rgb(std::size_t{png.header.width} * png.header.height * 3);
    if (spng_decode_image(context.get(), rgb.data(), rgb.size(), SPNG_FMT_RGB8, 0) != 0) {
        ADD_FAILURE() << "the PNG file's pixels cannot be decoded";
        return png;
    }
    png.pixels = TABitmap(static_cast<int>(png.header.width), static_cast<int>(png.header.height));
    for (std::size_t i = 0; i < png.pixels.PixelCount(); ++i)
        png.pixels.Bits()[i] = std::uint32_t{rgb[3 * i]} << 16 | std::uint32_t{rgb[3 * i + 1]} << 8 | rgb[3 * i + 2];
    png.read = true;
    return png;
}

} // namespace kw::test
