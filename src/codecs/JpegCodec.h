// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "EncoderIo.h"
#include "imaging/ABitmap.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// JPEG reading and writing through libjpeg. libjpeg's errors never abort the process: they end the
// call, which answers false with libjpeg's message.

namespace kw {

// Decodes a whole JPEG file held in memory at full size with the floating-point inverse DCT and
// libjpeg's default smoothing and upsampling. Colour files become their RGB pixels; CMYK and YCCK
// files too, through libjpeg's CMYK output; greyscale files go through libjpeg's one-pass
// quantisation (default dithering) to at most 236 grey levels. The ICC profile of the APP2
// "ICC_PROFILE" markers: a colour file keeps an RGB one (NormalisedProfile, ColourManagement.h) with
// its pixels as stored; CMYK and YCCK files with a CMYK profile are converted to sRGB through it
// (without one, by the plain formula); a greyscale file's grey levels take the curve of a grey profile
// and stay grey. Any other profile is ignored. Only a libjpeg error fails the read:
// a file that ends early loads with the rows libjpeg could decode and the rest filled by libjpeg, and
// *damaged (when given) says so: it is set on success when libjpeg warned that the data is corrupt
// or ends early. A picture that does not fit in the available memory (MemoryBudget.h) is refused
// after the header, before anything large is allocated. `out` is replaced only on success.
bool DecodeJpeg(const std::uint8_t* data, std::size_t size, TABitmap& out, std::string* error, bool* damaged = nullptr);

// The bytes that decoding the JPEG file starting with `data` takes at its peak: the 32-bit pixels,
// libjpeg's own buffers and a turned copy when the EXIF orientation asks for one. The start of the
// file up to its first scan is enough. nullopt when no header can be read there.
std::optional<std::uint64_t> JpegLoadBytes(const std::uint8_t* data, std::size_t size);

// Decodes the JPEG file held in memory as above, then turns the picture upright as its EXIF
// orientation says.
bool DecodeUprightJpeg(const std::uint8_t* data, std::size_t size, TABitmap& out, std::string* error,
                       bool* damaged = nullptr);

// Reads the file at `path` (its name's bytes as given) and decodes it as DecodeUprightJpeg does.
bool ReadJpegFile(const std::string& path, TABitmap& out, std::string* error, bool* damaged = nullptr);

// The widest and the highest picture libjpeg compresses.
inline constexpr int kJpegMaxDimension = 65500;

// Compresses a width x height picture whose 32-bit rows come from `producer` as three RGB components
// with libjpeg's defaults, the floating-point forward DCT and the quality of `options` (1..100,
// through libjpeg's standard quality scaling with baseline tables); not progressive. The profile of
// `options`, when there is one, goes into APP2 "ICC_PROFILE" markers. A picture wider or higher than
// kJpegMaxDimension is refused before a byte is written.
// With several bands (EncodeOptions::bands) the rows are cut into bands of whole MCU rows (16 rows, the
// last band shorter), each compressed on its own thread with the same tables, and the bands are joined
// into one file with a restart marker between two: the file's DRI is a band's MCUs. Its decoded pixels
// are those of the one-band file; only its bytes differ (the restart interval, which libjpeg's defaults
// leave at 0). One band, and a picture of a single MCU row, give exactly libjpeg's file.
bool EncodeJpeg(int width, int height, const RowProducer& producer, const ByteConsumer& consumer,
                const EncodeOptions& options, std::string* error);

} // namespace kw
