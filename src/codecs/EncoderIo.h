// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "imaging/ColourProfile.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// What the picture encoders read and write through: rows of 32-bit pixels asked for a strip at a
// time, and the encoded bytes handed on as they are made (to a file or a stream). Every encoder has
// the same form, so that the table of output formats (OutputFormats.h) can hold it.

namespace kw {

// Fills output rows [y0, y1) into `rows` (row y0 first), `stride` pixels apart. An encoder may ask
// for different rows from several threads at once (the JPEG encoder's bands): a producer answers each
// call from its arguments and what it only reads.
using RowProducer = std::function<void(int y0, int y1, std::uint32_t* rows, std::ptrdiff_t stride)>;
// Takes compressed bytes; answers false (with a message) when they cannot be written.
using ByteConsumer = std::function<bool(const std::uint8_t* data, std::size_t size, std::string* error)>;

// What an encoder is told besides the picture; each takes what applies to its format.
struct EncodeOptions
{
    int quality = 75; // 1..100 (JPEG), kept inside that range by the encoder
    // Produce the next strip of rows on a second thread while the current one is compressed (JPEG,
    // when it compresses the picture in one band).
    bool produceAhead = true;
    // JPEG: the bands of rows compressed at once, on as many threads. 0: as many as the engine's threads
    // for this thread (WorkerCount, util/Parallel.h), fewer for a small picture; 1: one compressor for
    // the whole picture, the file exactly as libjpeg's defaults make it.
    int bands = 0;
    // The colours of the rows: an ICC profile, or none for sRGB. Formats that carry a profile write it
    // (JPEG, PNG); the encoders write the rows as they get them. Saving in a format that carries none
    // (BMP) converts the rows to sRGB first (files/PictureFiles.h).
    ColourProfile profile;
};

} // namespace kw
