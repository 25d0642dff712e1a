// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "EncoderIo.h"

#include <cstdint>
#include <string>

// BMP writing: the uncompressed 32-bit form that results are saved in.

namespace kw {

// The most pixels a 32-bit BMP file holds: its file-size field (32 bits) counts the 54 header bytes
// and 4 bytes a pixel.
inline constexpr std::uint64_t kBmpMaxPixels = (std::uint64_t{0xFFFFFFFF} - 54) / 4;

// Writes a width x height picture whose 32-bit rows come from `producer` as a standard Windows BMP:
// 14-byte file header, 40-byte information header, 32 bits per pixel with the fourth byte 0, no
// colour table, rows bottom-up (asked for a strip at a time from the bottom). No option applies.
// Answers false with the reason when the picture is empty or holds more than kBmpMaxPixels pixels
// (nothing is written then), when memory runs out or a write fails.
bool EncodeBmp(int width, int height, const RowProducer& producer, const ByteConsumer& consumer, const EncodeOptions&,
               std::string* error);

} // namespace kw
