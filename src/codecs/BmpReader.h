// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "BitmapData.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// Reader of Windows and OS/2 bitmaps: header sizes 12, 16..64, 108 and 124; 1, 4, 8, 16, 24 and 32 bits
// per pixel; uncompressed, run-length (RLE8, RLE4) and bit-field data; rows stored bottom-up or top-down;
// the ICC profile that a 124-byte header embeds.

namespace kw {

// Where the information block `info` of `infoSize` bytes (a bitmap file's from its information header
// on) embeds an ICC profile: a 124-byte header whose colour space is PROFILE_EMBEDDED ('MBED') and
// whose profile, `offset` bytes from the header's start and `size` bytes long, lies after the header,
// masks and colour table and inside the block (all computed in 64 bits), and holds at most
// kMaxColourProfileBytes. nullopt for every other header, for the other colour spaces (sRGB, the
// system's, calibrated, and a linked profile, whose file is never opened) and for a profile that fails
// a check: the picture is then sRGB, its pixels being no less readable.
struct DibProfileSpan
{
    std::size_t offset;
    std::size_t size;
};
std::optional<DibProfileSpan> FindDibProfile(const std::uint8_t* info, std::size_t infoSize);

// Reads a whole bitmap file held in memory ("BM" file header, information header, colour table, pixels).
// On success `out` holds the picture, with its embedded profile as NormalisedProfile gives it
// (ColourManagement.h), and true is returned; otherwise `out` is left alone, false is returned
// and *error (when given) says why. Cut-short or inconsistent files are refused, never guessed at, and
// so is a picture that does not fit in the available memory (MemoryBudget.h), before it is allocated.
bool ReadBmp(const std::uint8_t* data, std::size_t size, BitmapData& out, std::string* error);

// The bytes that reading the bitmap file starting with `data` takes: its stored pixels and the 32-bit
// copy of them. The file and information headers are enough. nullopt when they are not a bitmap's.
std::optional<std::uint64_t> BmpLoadBytes(const std::uint8_t* data, std::size_t size);

// Reads a device-independent bitmap handed over in two blocks: the information header followed by its
// bit-field masks and colour table, and the pixel data. There is no file header. Results as ReadBmp.
// With `bitsOwner` (which keeps `bits` alive), uncompressed pixels are taken over instead of copied: the
// bitmap then holds the owner.
bool ReadDib(const std::uint8_t* info, std::size_t infoSize, const std::uint8_t* bits, std::size_t bitsSize,
             BitmapData& out, std::string* error, std::shared_ptr<std::uint8_t> bitsOwner = nullptr);

} // namespace kw
