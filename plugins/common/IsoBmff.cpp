// SPDX-License-Identifier: GPL-3.0-or-later
#include "IsoBmff.h"

#include <algorithm>
#include <cstring>

namespace kw::plugin {

FileTypeBrands::FileTypeBrands(const void* data, std::size_t size)
    : bytes_(static_cast<const std::uint8_t*>(data))
{
    if (size < 16 || std::memcmp(bytes_ + 4, "ftyp", 4) != 0) {
        return;
    }
    const std::uint32_t boxSize = bigEndian32(bytes_);
    // 0: the box runs to the end of the data; 1: a 64-bit size follows, which an "ftyp" box never needs.
    if (boxSize == 1 || (boxSize != 0 && boxSize < 16)) {
        return;
    }
    end_ = boxSize == 0 ? size : std::min<std::size_t>(size, boxSize);
}

bool FileTypeBrands::contains(std::initializer_list<const char*> brands) const
{
    // The major brand, then past the minor version (4 bytes) the compatible brands.
    for (std::size_t at = 8; at + 4 <= end_; at += at == 8 ? 8 : 4) {
        if (std::any_of(brands.begin(), brands.end(),
                        [this, at](const char* brand) { return std::memcmp(bytes_ + at, brand, 4) == 0; })) {
            return true;
        }
    }
    return false;
}

} // namespace kw::plugin
