// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "imaging/ABitmap.h"

#include <QImage>
#include <QString>

#include <string>

class QUrl;

// Where the window meets the Qt-free core: pixel images and file names cross here.

namespace kw {

// A zero-copy view of a pixel image as a QImage (the same word layout); valid while `bitmap` lives
// unchanged. Its fourth bytes are the bitmap's (0 for the engine's pixels) where Qt's RGB32 format
// expects 0xFF: good for scaling or copying into another RGB32 image, but drawn onto a surface with
// an alpha channel (a Wayland window, a pixmap) it comes out transparent. What Qt shows or keeps
// goes through OpaqueImage or MakeOpaque.
QImage ImageView(const TABitmap& bitmap);

// A copy of a pixel image as an opaque Qt image (every fourth byte 0xFF); a null image when memory
// runs out.
QImage OpaqueImage(const TABitmap& bitmap);

// Sets every fourth byte of an RGB32 image to 0xFF, as its format requires.
void MakeOpaque(QImage& image);

// A Qt image of any format (the clipboard's) as a 32-bit pixel image: colours kept, palette
// indices resolved, transparency laid over white as the picture loaders lay it. Throws
// std::bad_alloc when memory runs out.
void ImageToBitmap(const QImage& image, TABitmap& out);

// A file name as the system's bytes, and back for showing it.
std::string FileNameBytes(const QString& name);
QString DisplayName(const std::string& bytes);

// The file name of a dropped local file as the system's bytes, exactly as the URL carries them
// (names that are not UTF-8 survive); empty for anything that is not a local file.
std::string LocalFileBytes(const QUrl& url);

} // namespace kw
