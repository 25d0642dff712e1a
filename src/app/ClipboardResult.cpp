// SPDX-License-Identifier: GPL-3.0-or-later
#include "ClipboardResult.h"

#include "QtEdge.h"
#include "codecs/ColourManagement.h"
#include "codecs/OutputFormats.h"

#include <cstring>
#include <new>
#include <utility>

namespace kw {

namespace {

const QString kPng = QStringLiteral("image/png");
// The form behind QMimeData's image: Qt offers the other image formats from it.
const QString kQtImage = QStringLiteral("application/x-qt-image");

} // namespace

// The picture is not changed after this, which is what lets Png() and SrgbImage() keep what they
// made.
ClipboardResult::ClipboardResult(TABitmap result)
    : m_result(std::move(result))
{
}

// Nothing is stored through setData(), so the base class would report no formats. Listing them
// here encodes nothing yet.
QStringList ClipboardResult::formats() const
{
    return {kPng, kQtImage};
}

bool ClipboardResult::hasFormat(const QString& mimeType) const
{
    return formats().contains(mimeType);
}

QByteArray ClipboardResult::Png() const
{
    // Empty bytes also mean "not made yet", so a failed encoding is tried again at the next
    // request.
    if (!m_png.isEmpty() || m_result.Empty())
        return m_png;
    const TABitmap& picture = m_result;
    // Delivers rows y0 up to but not including y1. `stride` counts 32-bit pixels, not bytes, while
    // memcpy takes bytes: 100 pixels are 400.
    const RowProducer rows = [&picture](int y0, int y1, std::uint32_t* out, std::ptrdiff_t stride) {
        for (int y = y0; y < y1; ++y)
            std::memcpy(out + (y - y0) * stride, picture.ScanLine(y), static_cast<std::size_t>(picture.Width()) * 4);
    };
    QByteArray bytes;
    const ByteConsumer keep = [&bytes](const std::uint8_t* data, std::size_t size, std::string*) {
        bytes.append(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
        return true;
    };
    EncodeOptions options;
    options.profile = m_result.Profile();
    std::string error;
    try {
        // The encoder's pieces gather in `bytes` and reach m_png only on success, so a partly
        // written file is never handed out or kept.
        if (OutputFormat::Png->encode(picture.Width(), picture.Height(), rows, keep, options, &error))
            m_png = std::move(bytes);
    } catch (const std::bad_alloc&) {
        // No PNG for want of memory: the clipboard's other forms remain.
    }
    return m_png;
}

QImage ClipboardResult::SrgbImage() const
{
    if (!m_srgb.isNull() || m_result.Empty())
        return m_srgb;
    try {
        if (m_result.Profile().Empty()) {
            m_srgb = OpaqueImage(m_result);
        } else {
            // Converted on a copy, because m_result must keep its own pixels and profile for the
            // PNG.
            TABitmap srgb = m_result;
            ConvertToSrgb(srgb);
            m_srgb = OpaqueImage(srgb);
        }
    } catch (const std::bad_alloc&) {
        // Null again, so that a later request makes a new attempt.
        m_srgb = QImage();
    }
    return m_srgb;
}

QVariant ClipboardResult::retrieveData(const QString& mimeType, QMetaType type) const
{
    if (mimeType == kPng)
        return Png();
    if (mimeType == kQtImage)
        return SrgbImage();
    // Other types go to the base class, which can derive Qt's image formats from the kQtImage
    // form.
    return QMimeData::retrieveData(mimeType, type);
}

} // namespace kw
