// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <kaleidoweaver/spi.h>

#include <cstdint>
#include <string>

// What a picture read through a plug-in will take in memory, as its plug-in declares it before
// decoding (GetPictureInfo): the figure the load checks against the memory budget and the batch's
// memory gate counts.

namespace kw {

// The bytes a picture of the declared size takes at its peak while it loads through the plug-in `reader` (its
// path or file name), the file's own bytes not counted: see ReaderMemory.h. 0 when the record declares no size.
std::uint64_t DeclaredLoadBytes(const kw_spi_picture_info& info, const std::string& reader = {});

// The bytes that loading the file at `path` through the live collection's picture readers takes at its
// peak, the file's own bytes included, as the first plug-in that accepts the file declares it (the
// plug-ins naming its extension first, at offset 0 and, with MacBinary, 128). The file's size when no
// plug-in declares a size; 0 when the file cannot be looked at. Threads may ask at once.
std::uint64_t PluginPictureLoadBytes(const std::string& path);

} // namespace kw
