// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>

// The number of pixels a picture's header declares, read before the code under test sees it. A
// few bytes can declare gigapixels that the readers would rightly try to allocate; the fuzz targets
// skip those, as a fuzzer's memory limit is far below what such a picture may take (refusing what
// does not fit in memory is the loaders' own check, tested on its own).

namespace kw::fuzz {

// Pixels the fuzz targets decode at most: one megapixel, which keeps every run fast.
inline constexpr std::uint64_t kMaxFuzzPixels = std::uint64_t{1} << 20;

// Width times height of a JPEG's frame header; 0 when no header can be read.
std::uint64_t DeclaredJpegPixels(const std::uint8_t* data, std::size_t size);

// Width times height of a bitmap's information header (OS/2 or Windows, without the 14-byte file
// header); 0 when the header is too short.
std::uint64_t DeclaredDibPixels(const std::uint8_t* info, std::size_t size);

} // namespace kw::fuzz
