// SPDX-License-Identifier: GPL-3.0-or-later
// The check and conversion of a plug-in's two blocks: the header with its colour table, and the
// pixels. The first two input bytes give the header block's length (little-endian); the rest after
// it is the pixel block.
#include "DeclaredSize.h"

#include "platform/BmpReader.h"

#include <cstddef>
#include <cstdint>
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
    kw::BitmapData out;
    std::string error;
    kw::ReadDib(info.data(), info.size(), bits.data(), bits.size(), out, &error);
    return 0;
}
