// SPDX-License-Identifier: GPL-3.0-or-later
#include "DibLayout.h"

#include "codecs/BmpReader.h"
#include "codecs/LittleEndian.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

namespace kw {

namespace {

// Copies `size` bytes at `address` into `out` when all of them are readable. The kernel does the
// reading, so an unmapped address gives false instead of a fault.
bool ProbeRead(const void* address, void* out, std::size_t size)
{
    iovec local{out, size};
    iovec remote{const_cast<void*>(address), size};
    const ssize_t copied = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    if (copied >= 0 || errno == EFAULT)
        return copied == static_cast<ssize_t>(size);
    // The call is not allowed here (a sandbox's system-call filter): a pipe makes the same check,
    // write() refusing an unreadable address with EFAULT.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    const bool copiedAll = write(fds[1], address, size) == static_cast<ssize_t>(size) &&
                           read(fds[0], out, size) == static_cast<ssize_t>(size);
    close(fds[0]);
    close(fds[1]);
    return copiedAll;
}

} // namespace

bool IsReadableBlock(kw_spi_handle handle)
{
    kw_spi_block_header header;
    return handle && ProbeRead(handle, &header, sizeof header) && header.magic == KW_SPI_BLOCK_MAGIC;
}

void FreeBlock(kw_spi_handle handle)
{
    if (IsReadableBlock(handle))
        kw_spi_free(handle);
}

namespace {

constexpr std::uint32_t kBitFields = 3;

// Where the masks of a bit-field picture are: after a 40-byte header, or inside the longer ones.
bool BitFieldHeaderSize(std::uint32_t size)
{
    return size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

// The red, green and blue masks at byte 40: each one run of ones within the bit count, no two
// sharing a bit.
bool MasksFit(const std::uint8_t* info, std::uint16_t bitCount)
{
    const std::uint64_t limit = (std::uint64_t{1} << bitCount) - 1;
    std::uint32_t seen = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        const std::uint32_t mask = ReadLE32(info, 40 + 4 * i);
        if (mask == 0 || mask > limit || (mask & seen) != 0)
            return false;
        const std::uint32_t run = mask >> std::countr_zero(mask);
        if ((run & (run + 1)) != 0)
            return false;
        seen |= mask;
    }
    return true;
}

// The header's own values: size and compression, width and height, bit count and colour count.
bool HeaderFits(const kw_spi_bitmap_info_header& header, std::uint64_t infoBlock)
{
    if (header.size < sizeof header || header.size > infoBlock)
        return false;
    if (header.width <= 0 || header.height == 0 || header.height == std::numeric_limits<std::int32_t>::min())
        return false;
    const std::uint16_t bitCount = header.bit_count;
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32)
        return false;
    const std::uint64_t maxColours = bitCount <= 8 ? (1u << bitCount) : 256u;
    if (header.colours_used > maxColours)
        return false;
    if (header.compression == kBitFields)
        return (bitCount == 16 || bitCount == 32) && BitFieldHeaderSize(header.size) && infoBlock >= 52;
    return header.compression == 0;
}

} // namespace

bool CheckDibBlocks(kw_spi_handle info, kw_spi_handle bits, DibLayout* layout)
{
    if (!IsReadableBlock(info) || !IsReadableBlock(bits))
        return false;
    const std::uint64_t infoBlock = kw_spi_size(info), bitsBlock = kw_spi_size(bits);
    if (infoBlock < sizeof(kw_spi_bitmap_info_header))
        return false;
    const auto* infoData = static_cast<const std::uint8_t*>(kw_spi_lock(info));
    kw_spi_bitmap_info_header header;
    std::memcpy(&header, infoData, sizeof header);
    const bool fits =
        HeaderFits(header, infoBlock) && (header.compression != kBitFields || MasksFit(infoData, header.bit_count));
    const std::optional<DibProfileSpan> profile =
        fits ? FindDibProfile(infoData, static_cast<std::size_t>(infoBlock)) : std::nullopt;
    kw_spi_unlock(info);
    if (!fits)
        return false;
    const std::uint16_t bitCount = header.bit_count;
    const std::uint32_t colours = header.colours_used != 0 ? header.colours_used : bitCount <= 8 ? (1u << bitCount) : 0;

    const std::uint64_t rows = header.height < 0 ? -static_cast<std::int64_t>(header.height) : header.height;
    // The three masks follow a 40-byte header; the longer headers hold them.
    const std::uint64_t maskBytes = header.compression == kBitFields && header.size == 40 ? 12 : 0;
    const std::uint64_t infoSize = header.size + maskBytes + 4ull * colours;
    const std::uint64_t imageSize = static_cast<std::uint64_t>(kw_spi_row_stride(header.width, bitCount)) * rows;
    if (infoSize > infoBlock || imageSize > bitsBlock)
        return false;
    // The picture travels as a bitmap file, whose sizes are 32-bit.
    if (14 + infoSize + imageSize > std::numeric_limits<std::uint32_t>::max())
        return false;
    const bool profileFits =
        profile && 14 + infoSize + profile->size + imageSize <= std::numeric_limits<std::uint32_t>::max();
    if (layout) {
        layout->profileOffset = profileFits ? static_cast<std::uint32_t>(profile->offset) : 0;
        layout->profileSize = profileFits ? static_cast<std::uint32_t>(profile->size) : 0;
        layout->width = header.width;
        layout->height = header.height;
        layout->bitCount = bitCount;
        layout->colorCount = colours;
        layout->infoSize = static_cast<std::uint32_t>(infoSize);
        layout->imageSize = static_cast<std::uint32_t>(imageSize);
    }
    return true;
}

// The largest colour profile a helper's header block may carry along (the readers keep theirs far smaller).
constexpr std::uint32_t kMostProfileBytes = 64u << 20;

bool DibBlockNeeds(const std::uint8_t* head, std::size_t size, DibNeeds& needs)
{
    kw_spi_bitmap_info_header header;
    if (size < sizeof header)
        return false;
    std::memcpy(&header, head, sizeof header);
    const std::uint16_t bits = header.bit_count;
    const bool known = bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
    if (header.size < sizeof header || header.width <= 0 || header.height == 0 || !known ||
        (header.compression != 0 && !(header.compression == kBitFields && (bits == 16 || bits == 32))))
        return false;
    const std::uint32_t colours = header.colours_used != 0 ? header.colours_used : bits <= 8 ? (1u << bits) : 0;
    const std::uint64_t maskBytes = header.compression == kBitFields && header.size == 40 ? 12 : 0;
    needs.width = header.width;
    needs.height = header.height < 0 ? -static_cast<std::int64_t>(header.height) : header.height;
    needs.infoBytes = std::uint64_t{header.size} + maskBytes + 4ull * std::min<std::uint32_t>(colours, 1u << 16);
    // A 124-byte header may embed a colour profile after the table: its offset (from the header's start) and its
    // size are in the header itself.
    constexpr std::size_t kProfileFields = 112;
    if (header.size >= 124 && size >= kProfileFields + 8) {
        std::uint32_t offset = 0, bytes = 0;
        std::memcpy(&offset, head + kProfileFields, 4);
        std::memcpy(&bytes, head + kProfileFields + 4, 4);
        if (bytes > 0 && bytes <= kMostProfileBytes && offset >= header.size)
            needs.infoBytes = std::max<std::uint64_t>(needs.infoBytes, std::uint64_t{offset} + bytes);
    }
    needs.imageBytes = static_cast<std::uint64_t>(kw_spi_row_stride(header.width, bits)) * needs.height;
    return true;
}

namespace {

thread_local PictureExpectation* t_expectation = nullptr;

} // namespace

PictureExpectation::PictureExpectation(std::int64_t expectedWidth, std::int64_t expectedHeight)
    : width(expectedWidth)
    , height(expectedHeight)
    , m_previous(std::exchange(t_expectation, this))
{
}

PictureExpectation::~PictureExpectation()
{
    t_expectation = m_previous;
}

PictureExpectation* PictureExpectation::Current()
{
    return t_expectation;
}

} // namespace kw
