// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <kaleidoweaver/spi.h>

#include <cstdint>
#include <string>

// What loading a picture through a plug-in takes at its peak, beyond the file's own bytes: for the shipped readers,
// what each one's library and the plug-in itself hold for every pixel (their working buffers, deep pictures
// converted at their depth, alpha planes, the plug-in's pixel block) and the program's 32-bit copy, from one table
// of factors measured by bench/plugins/memory; for any other plug-in, its pixel block at the declared depth and the
// 32-bit copy. The loader's memory budget and a batch's memory gate count this figure.

namespace kw {

// The kinds of picture that a reader's factor tells apart, from the colour depth a plug-in declares.
enum class PictureDepthKind
{
    Plain,     // at most 8 bits a sample, no alpha (a declared depth of 24 or less)
    Alpha,     // 8 bits a sample with alpha (32)
    Deep,      // more than 8 bits a sample, no alpha (30, 36, 42, 48)
    DeepAlpha, // more than 8 bits a sample with alpha (40, 64, ...)
};

PictureDepthKind DepthKindOf(int colourDepth);

// Bytes per pixel that the reader (a plug-in's file name, "ifjxl.spi") takes at its peak for a picture of the
// kind, the 32-bit copy included; 0 when the table has no row for the reader.
double ReaderBytesPerPixel(const std::string& reader, PictureDepthKind kind);

// The bytes loading a picture of the declared size through `reader` takes at its peak, the file's own bytes not
// counted; 0 when the record declares no size.
std::uint64_t ReaderLoadBytes(const std::string& reader, const kw_spi_picture_info& info);

} // namespace kw
