// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "imaging/ABitmap.h"

#include <string>

class QByteArray;
class QImage;
class QString;

// Platform bitmaps (QImage) to and from the 32-bit pixel image.

namespace kw {

// Lets QImage hold pictures as large as memory allows (Qt refuses large ones by default).
void LiftImageAllocationLimit();

// Reads a Windows bitmap file by its content (any of the common DIB variants). Answers false with a
// reason for anything that is not a readable bitmap, including pictures too large for memory.
bool ReadBmpFile(const QString& path, QImage& out, std::string* error);

// Checks that a bitmap file's headers are consistent and that its pixel data is all there.
bool CheckBmpLayout(const QByteArray& file, std::string* error);

// Copies a platform bitmap of any format into a 32-bit pixel image: colours kept, palette indices
// replaced by the colours they name. Throws std::bad_alloc when memory runs out.
void CopyToABitmap(const QImage& image, TABitmap& out);

// A zero-copy view of a pixel image as a QImage (same word layout); valid while `bitmap` lives unchanged.
QImage ImageView(const TABitmap& bitmap);

} // namespace kw
