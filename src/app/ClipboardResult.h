// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "imaging/ABitmap.h"

#include <QImage>
#include <QMimeData>

// The result as the copy command puts it on the clipboard: "image/png" as the program's own PNG
// writer encodes it, with the result's colour profile in its iCCP chunk, so that a program that reads
// profiles gets the colours exactly; every other form (the bitmap formats Qt offers from an image, an
// image pasted in this program) from the result converted to sRGB, since Qt's colour spaces cannot
// hold every profile and most programs take a clipboard bitmap for sRGB. Each form is made when it
// is first asked for.

namespace kw {

class ClipboardResult : public QMimeData
{
    Q_OBJECT

public:
    explicit ClipboardResult(TABitmap result);

    QStringList formats() const override;
    bool hasFormat(const QString& mimeType) const override;

    // The PNG file's bytes; empty when it cannot be made (memory).
    QByteArray Png() const;
    // The result in sRGB, opaque; null when memory runs out.
    QImage SrgbImage() const;

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    TABitmap m_result;
    mutable QByteArray m_png;
    mutable QImage m_srgb;
};

} // namespace kw
