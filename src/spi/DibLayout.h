// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <kaleidoweaver/spi.h>

#include <cstddef>
#include <cstdint>
#include <string>

// The layout of a decoded picture as a plug-in hands it over (a header block and a pixel block), and
// the checks that make it safe to read.

namespace kw {

struct DibLayout
{
    std::int32_t width = 0;
    std::int32_t height = 0; // as stored: negative for rows stored top row first
    std::uint16_t bitCount = 0;
    std::uint32_t colorCount = 0; // colour-table entries: the header's count, or 2/16/256 for 1/4/8 bits
    std::uint32_t infoSize = 0;   // header, bit-field masks and colour table
    std::uint32_t imageSize = 0;  // pixel rows
    // The embedded ICC profile of a 124-byte header, as FindDibProfile (codecs/BmpReader.h) locates it in
    // the info block: its offset from the header's start and its size; 0 and 0 when there is none or it
    // fails a check (the picture is then sRGB).
    std::uint32_t profileOffset = 0;
    std::uint32_t profileSize = 0;
};

// Whether `handle` is a live block made by kw_spi_alloc. Its header is read through the kernel first, so
// that a handle that points at no readable memory (a plug-in returning a small number, say) answers
// false instead of crashing the program.
bool IsReadableBlock(kw_spi_handle handle);

// Frees `handle` when it is a readable block; anything else is not ours to free and is left alone.
void FreeBlock(kw_spi_handle handle);

// Reads and checks the header of the two blocks before anything else is read: a header of 40 bytes
// or more, width and height non-zero (a negative height: rows stored top row first), 1, 4, 8, 16, 24
// or 32 bits per pixel, a colour count the bit count allows (at most 2^bits, or 256 above 8 bits),
// uncompressed rows or, at 16 and 32 bits, bit fields (compression 3: the red, green and blue masks
// at byte 40, after a 40-byte header or inside a longer one of the bitmap reader's sizes, each one run
// of ones within the bit count, no two overlapping), and header, masks, colour table and rows,
// computed in 64 bits, within the blocks' real sizes and within a bitmap file's 32-bit size. Answers false for anything
// else (a handle that is no readable block among it). Headers of 108 and 124 bytes are taken like the others; a
// profile embedded in a 124-byte header is located, and ignored when it fails its checks or when the bitmap file
// would no longer fit in 32 bits with it: that never fails the picture.
bool CheckDibBlocks(kw_spi_handle info, kw_spi_handle bits, DibLayout* layout);

// What a header asks of the two blocks, read from its first bytes alone (at least the 40-byte header).
struct DibNeeds
{
    std::int64_t width = 0;  // the header's, without its sign
    std::int64_t height = 0; // the same
    std::uint64_t infoBytes = 0;
    std::uint64_t imageBytes = 0;
};

// The sizes the header at `head` (`size` bytes of it) gives the blocks; false when it is no header that the
// checks above could accept (too short, a size of 0, a bit count or compression they refuse).
bool DibBlockNeeds(const std::uint8_t* head, std::size_t size, DibNeeds& needs);

// While alive (a decode of one picture), what the program expects of the picture that a picture call on this thread
// returns: the size its plug-in declared for it (0 x 0: none). A helper's blocks are checked against it and against
// the memory budget before they are copied into the program, and the reason of a refusal is left here, as is the
// reason of the first call that failed in a helper. Nests: the innermost holds.
class PictureExpectation
{
public:
    PictureExpectation(std::int64_t width, std::int64_t height);
    ~PictureExpectation();
    PictureExpectation(const PictureExpectation&) = delete;
    PictureExpectation& operator=(const PictureExpectation&) = delete;

    // The one alive on this thread, or null.
    static PictureExpectation* Current();

    std::int64_t width, height;
    std::string refusal; // why the blocks were refused (the sizes), empty while they were not
    std::string failure; // the first failed call's reason ("name.spi: the plug-in crashed (signal 11)")

private:
    PictureExpectation* m_previous;
};

} // namespace kw
