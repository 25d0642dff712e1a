// SPDX-License-Identifier: GPL-3.0-or-later
// One picture-reader plug-in, compiled into the target, called through its exports as a host calls
// them: IsSupported on the padded head, GetPictureInfo and GetPicture from memory and from a file
// at an offset. Every returned block is checked against its header and freed.
#include "DeclaredSize.h"
#include "TempFile.h"

#include <kaleidoweaver/spi.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#ifdef KW_FUZZ_PNG_CRC
#include <zlib.h>
#endif

namespace {

int KeepGoing(int, int, std::intptr_t)
{
    return 0;
}

// Reads every byte the header says the blocks hold, so that a short block shows up under the
// address sanitizer, then frees both.
void CheckAndFree(int result, kw_spi_handle info, kw_spi_handle bits, const kw_spi_picture_info* announced)
{
    if (result != KW_SPI_SUCCESS) {
        if (info != nullptr || bits != nullptr) {
            __builtin_trap(); // a failure must leave nothing allocated
        }
        return;
    }
    const std::size_t infoSize = kw_spi_size(info);
    const std::size_t bitsSize = kw_spi_size(bits);
    if (infoSize < sizeof(kw_spi_bitmap_info_header)) {
        __builtin_trap();
    }
    kw_spi_bitmap_info_header header;
    std::memcpy(&header, kw_spi_lock(info), sizeof header);
    // Rows are stored bottom-up (a positive height) or, as colour pictures are, top-down (a negative one).
    const std::int64_t stride = kw_spi_row_stride(header.width, header.bit_count);
    const std::int64_t rows = header.height < 0 ? -std::int64_t{header.height} : header.height;
    if (stride < 0 || rows == 0 || static_cast<std::uint64_t>(stride) * static_cast<std::uint64_t>(rows) > bitsSize) {
        __builtin_trap();
    }
    // The picture decoded is the size GetPictureInfo announced: hosts check memory by that size.
    if (announced != nullptr && (header.width != announced->width || rows != announced->height)) {
        __builtin_trap();
    }
    const auto* pixels = static_cast<const std::uint8_t*>(kw_spi_lock(bits));
    unsigned sum = 0;
    for (std::size_t i = 0; i < bitsSize; ++i) {
        sum += pixels[i];
    }
    volatile unsigned sink = sum;
    (void)sink;
    kw_spi_free(info);
    kw_spi_free(bits);
}

#ifdef KW_FUZZ_PNG_CRC
// Gives every chunk of a PNG its right checksum, so that mutations reach the decoder instead of
// failing the check that guards each chunk.
void FixChunkChecksums(std::vector<std::uint8_t>& png)
{
    std::size_t at = 8;
    while (at + 12 <= png.size()) {
        const std::size_t length =
            std::size_t{png[at]} << 24 | std::size_t{png[at + 1]} << 16 | std::size_t{png[at + 2]} << 8 | png[at + 3];
        if (length > png.size() - at - 12) {
            return;
        }
        const auto sum = static_cast<std::uint32_t>(crc32(0, png.data() + at + 4, static_cast<uInt>(length + 4)));
        std::uint8_t* out = png.data() + at + 8 + length;
        out[0] = static_cast<std::uint8_t>(sum >> 24);
        out[1] = static_cast<std::uint8_t>(sum >> 16);
        out[2] = static_cast<std::uint8_t>(sum >> 8);
        out[3] = static_cast<std::uint8_t>(sum);
        at += length + 12;
    }
}
#endif

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> head(KW_SPI_HEAD_SIZE, 0);
    std::copy_n(data, std::min<std::size_t>(size, head.size()), head.begin());
    IsSupported("", head.data());

    // An exact copy, so that a read past the end of the memory source is caught.
    std::vector<std::uint8_t> memory(data, data + size);
#ifdef KW_FUZZ_PNG_CRC
    FixChunkChecksums(memory);
    data = memory.data();
#endif
    const char* source = reinterpret_cast<const char*>(memory.data());
    const auto length = static_cast<std::intptr_t>(memory.size());
    kw_spi_picture_info pictureInfo;
    const bool announced = GetPictureInfo(source, length, KW_SPI_SOURCE_MEMORY, &pictureInfo) == KW_SPI_SUCCESS;
    if (announced && static_cast<std::uint64_t>(std::max(pictureInfo.width, 0)) *
                             static_cast<std::uint64_t>(std::max(pictureInfo.height, 0)) >
                         kw::fuzz::kMaxFuzzPixels) {
        return 0; // see DeclaredSize.h
    }
    kw_spi_handle info = nullptr;
    kw_spi_handle bits = nullptr;
    int result = GetPicture(source, length, KW_SPI_SOURCE_MEMORY, &info, &bits, KeepGoing, 0);
    CheckAndFree(result, info, bits, announced ? &pictureInfo : nullptr);

    // The same data from a file, behind a few bytes of something else.
    static constexpr std::uint8_t kLead[3] = {'k', 'w', 0};
    std::vector<std::uint8_t> file(kLead, kLead + sizeof kLead);
    file.insert(file.end(), data, data + size);
    const std::string path = kw::fuzz::WriteScratchFile("in.pic", file.data(), file.size());
    GetPictureInfo(path.c_str(), sizeof kLead, KW_SPI_SOURCE_FILE, &pictureInfo);
    result = GetPicture(path.c_str(), sizeof kLead, KW_SPI_SOURCE_FILE, &info, &bits, nullptr, 0);
    CheckAndFree(result, info, bits, nullptr);
    return 0;
}
