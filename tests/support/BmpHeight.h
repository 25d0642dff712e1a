// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "codecs/BitmapData.h"
#include "codecs/BmpReader.h"
#include "util/FileBytes.h"

#include <string>
#include <vector>

namespace kw::test {

// The height of the picture in the BMP file at `path`; -1 when there is none or it cannot be read.
inline int BmpHeightOf(const std::string& path)
{
    std::vector<std::uint8_t> bytes;
    BitmapData picture;
    if (!ReadFileBytes(path, bytes, nullptr) || !ReadBmp(bytes.data(), bytes.size(), picture, nullptr))
        return -1;
    return picture.Height();
}

} // namespace kw::test
