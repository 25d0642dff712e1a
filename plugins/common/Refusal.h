// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <kaleidoweaver/spi.h>

#include <string>

namespace kw::plugin {

// What a reader says when it refuses a picture for something it does not support ("TIFF: 2-bit CMYK is not
// supported"): kept per thread until the next call of an export, and given to a host through the optional export
// GetErrorText (KW_PICTURE_READER_EXPORTS), since a result code alone cannot say it.

// Notes `text` as the reason (cut to 255 bytes) and returns `result` (a kw_spi_result), for `return refuse(...)`.
int refuse(int result, const std::string& text);
// Forgets the last reason: every export call starts so.
void clearRefusal();

// The export's body: the text of the last refusal into `buffer` (cut to `length` - 1 bytes, zero-ended); its length,
// or 0 when the last call refused nothing or failed for another reason.
int copyRefusal(char* buffer, int length);

} // namespace kw::plugin
