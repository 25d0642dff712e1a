// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "imaging/ABitmap.h"
#include "platform/JpegCodec.h"

#include <string>
#include <string_view>

class QString;

// Reading a picture file into a pixel image, and writing a result as JPEG or BMP.

namespace kw {

// The extension of a file name: from the last "." to the end, dot included, provided that no path
// delimiter ("\", ":" or "/") follows that dot; otherwise empty. ASCII letters are upper-cased.
std::string ExtensionOf(std::string_view fileName);

// ".JPG" or ".JPEG" in any letter case.
bool IsJpegExtension(std::string_view extension);

// Reads a picture file: ".JPG"/".JPEG" through the JPEG decoder, ".BMP" as a Windows bitmap.
// Answers false with a reason; `out` is replaced only on success.
bool LoadPictureFile(const QString& path, TABitmap& out, std::string* error);

// Writes a width x height picture whose rows come from `producer` as JPEG at `quality`, or as a
// 32-bit bottom-up BMP (54-byte header, no colour table, fourth byte 0). The file is written to a
// temporary file beside the target and renamed over it only when complete, so a failure leaves any
// old file untouched and no partial file behind. Answers false with the failure's own text.
bool SaveJpegFile(const QString& path, int width, int height, const RowProducer& producer, int quality,
                  std::string* error, bool produceAhead = true);
bool SaveBmpFile(const QString& path, int width, int height, const RowProducer& producer, std::string* error);

// The same for a whole pixel image.
bool SaveJpegFile(const QString& path, const TABitmap& picture, int quality, std::string* error);
bool SaveBmpFile(const QString& path, const TABitmap& picture, std::string* error);

} // namespace kw
