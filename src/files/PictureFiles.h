// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "imaging/ABitmap.h"
#include "platform/JpegCodec.h"
#include "platform/PictureFormats.h"

#include <string>
#include <string_view>

class QImage;
class QString;

// Reading a picture file into a pixel image, and writing a result as JPEG or BMP.

namespace kw {

// ".JPG" or ".JPEG" in any letter case.
bool IsJpegExtension(std::string_view extension);

class TPicture;

// Reads a picture file into a 32-bit pixel image, choosing the way by the extension alone:
// ".JPG"/".JPEG" (any case) through the JPEG decoder, every other name through the picture-format
// registry into `holder`, which keeps that picture (even one that cannot become a bitmap, such as an
// icon) until its next load. Answers false with the reason on any failure; `out` is replaced only
// on success.
bool LoadSourcePicture(const QString& fileName, TPicture& holder, TABitmap& out, std::string* error);

// The same with a picture holder of its own.
bool LoadPictureFile(const QString& path, TABitmap& out, std::string* error);

// A bitmap handed in (from the clipboard) becomes a 32-bit pixel image: colours kept, palette indices
// resolved. Throws std::bad_alloc without memory.
void LoadSourceFromImage(const QImage& image, TABitmap& out);

// Writes the result under `fileName`: JPEG for the extensions ".JPG"/".JPEG" in any case, at
// `jpegQuality` kept inside 1..100, a 32-bit BMP for every other name. On failure answers false and
// gives the error box's text: "Jpegｾｰﾌﾞｴﾗｰ" or "BMPｾｰﾌﾞｴﾗｰ", CR LF, the failure's own text.
bool SaveResultPicture(const QString& fileName, const TABitmap& picture, int jpegQuality, QString* errorText);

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
