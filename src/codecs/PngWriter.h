// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "EncoderIo.h"

#include <string>

// PNG writing: lossless 8-bit RGB.

namespace kw {

// Compresses a width x height picture whose 32-bit rows come from `producer` as an 8-bit RGB PNG
// (the fourth byte of each pixel dropped), non-interlaced, and hands the bytes to `consumer`. The
// profile of `options`, when there is one, goes into an iCCP chunk named "ICC profile"; without one the
// file is what it always was. The rows are produced on the calling thread. Answers false with the
// reason when the picture is empty, the encoder fails or a write fails.
bool EncodePng(int width, int height, const RowProducer& producer, const ByteConsumer& consumer,
               const EncodeOptions& options, std::string* error);

} // namespace kw
