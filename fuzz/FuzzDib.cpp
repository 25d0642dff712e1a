// SPDX-License-Identifier: GPL-3.0-or-later
// The check and conversion of a plug-in's two blocks: the header with its colour table, and the
// pixels. The first two input bytes give the header block's length (little-endian); the rest after
// it is the pixel block.
#include "DeclaredSize.h"

#include "codecs/BmpReader.h"
#include "spi/DibLayout.h"

#include <kaleidoweaver/spi_memory.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) {
        return 0;
    }
    std::size_t infoSize = data[0] | (std::size_t{data[1]} << 8);
    data += 2;
    size -= 2;
    if (infoSize > size) {
        infoSize = size;
    }
    if (kw::fuzz::DeclaredDibPixels(data, infoSize) > kw::fuzz::kMaxFuzzPixels) {
        return 0;
    }
    // Separate copies, so that a read past either block is caught on its own.
    const std::vector<std::uint8_t> info(data, data + infoSize);
    const std::vector<std::uint8_t> bits(data + infoSize, data + size);
    // The plug-in host's own check of the two blocks, on blocks as a plug-in hands them over.
    const kw_spi_handle infoBlock = kw_spi_alloc(info.size());
    const kw_spi_handle bitsBlock = kw_spi_alloc(bits.size());
    if (infoBlock && bitsBlock) {
        if (!info.empty())
            std::memcpy(kw_spi_lock(infoBlock), info.data(), info.size());
        if (!bits.empty())
            std::memcpy(kw_spi_lock(bitsBlock), bits.data(), bits.size());
        kw::DibLayout layout;
        kw::CheckDibBlocks(infoBlock, bitsBlock, &layout);
    }
    kw_spi_free(infoBlock);
    kw_spi_free(bitsBlock);
    // The conversion of the blocks into a bitmap, which must refuse cleanly whatever it is given.
    kw::BitmapData out;
    std::string error;
    kw::ReadDib(info.data(), info.size(), bits.data(), bits.size(), out, &error);
    return 0;
}
