// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "JpegLibrary.h"
#include "JpegMarkers.h"
#include "imaging/ABitmap.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// Decoding a JPEG file that has a restart marker after every MCU row (as cameras often write them) on
// several cores: the file is cut at its restart markers into bands of MCU rows, and each band is decoded
// by a decompressor of its own from the file's header and the band's segments. Each segment's data
// stands alone (its DC predictions start from 0), but the chroma upsampling of a row at a band's edge
// reads the chroma rows of the MCU rows on either side: every band therefore also decodes the MCU row
// above it and the one below it, and keeps only its own rows. The pixels are those of one decoder.

namespace kw::jpeg {

struct SegmentPlan
{
    FileLayout layout;
    int mcuHeight = 0;
    // The first MCU row of each band, and the MCU rows of the picture last.
    std::vector<int> bandStarts;
};

// How the file whose header `header` holds (read by libjpeg, its output chosen: the floating-point DCT,
// the pixel words' byte order) is decoded in at most `threads` bands; nullopt where one decoder reads
// it: a picture of one component (its grey levels are dithered with an error carried from row to row),
// CMYK, a progressive file or one of several scans, one without a restart marker after every MCU row,
// a file whose markers are not all there (cut short), and a picture too small to be worth it.
// A band is at least `minBandPixels` (a smaller one costs more in its decompressor's set-up and its
// thread than it saves).
inline constexpr std::uint64_t kMinBandPixels = std::uint64_t{1} << 18;
std::optional<SegmentPlan> PlanSegments(const std::uint8_t* data, std::size_t size,
                                        const jpeg_decompress_struct& header, int threads,
                                        std::uint64_t minBandPixels = kMinBandPixels);

// Decodes the file's bands at once into `out`, which has the picture's size. False when a band did not
// decode cleanly (an error, or a warning such as corrupt data): the file is then for one decoder, whose
// recovery from broken data the bands cannot repeat.
bool DecodeSegments(const std::uint8_t* data, const SegmentPlan& plan, const jpeg_decompress_struct& header,
                    TABitmap& out);

} // namespace kw::jpeg
