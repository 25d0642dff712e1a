// SPDX-License-Identifier: GPL-3.0-or-later
#include "PictureFormats.h"
#include "util/Ascii.h"

#include "Graphics.h"
#include "util/CoreTexts.h"

#include <algorithm>
#include <mutex>

namespace kw {

// Maps file extensions to picture kinds and builds the open dialog's filter from the same rows.
// Rows are stored oldest first and searched from the back, so a later Register overrides an older
// row without removing it. Changes take m_mutex exclusively and reads share it. Stored extensions
// and lookup keys are both lower-cased, which makes matching ignore ASCII case.
std::string ExtensionOf(std::string_view fileName)
{
    const std::size_t dot = fileName.rfind('.');
    if (dot == std::string_view::npos)
        return {};
    // In "dir.old/readme" the last dot belongs to the folder, so the name has no extension.
    if (fileName.find_first_of("\\:/", dot) != std::string_view::npos)
        return {};
    return AsciiUppered(fileName.substr(dot));
}

PictureFormatRegistry::PictureFormatRegistry()
{
    Reset();
}

PictureFormatRegistry& PictureFormatRegistry::Instance()
{
    static PictureFormatRegistry registry;
    return registry;
}

void PictureFormatRegistry::Reset()
{
    // The mutex is not recursive, so Reset must not be called with it already held.
    std::unique_lock lock(m_mutex);
    m_rows = {
        {"wmf", CoreTexts::kMetafile, &kMetafileClass}, {"emf", CoreTexts::kEnhancedMetafile, &kMetafileClass},
        {"ico", CoreTexts::kIcon, &kIconClass},         {"bmp", CoreTexts::kBitmap, &kBitmapClass},
        {"jpeg", CoreTexts::kJpegImage, &kJpegClass},   {"jpg", CoreTexts::kJpegImage, &kJpegClass},
    };
}

void PictureFormatRegistry::Register(std::string_view extension, std::string_view description,
                                     const TGraphicClass* graphicClass)
{
    std::unique_lock lock(m_mutex);
    m_rows.push_back({AsciiLowered(extension), std::string(description), graphicClass});
}

void PictureFormatRegistry::UnregisterClass(const TGraphicClass* graphicClass)
{
    std::unique_lock lock(m_mutex);
    // Matches by address: removing kMetafileClass drops both wmf and emf. An older row of another
    // kind with the same extension becomes visible to Lookup again.
    std::erase_if(m_rows, [&](const Row& row) { return row.graphicClass == graphicClass; });
}

const TGraphicClass* PictureFormatRegistry::Lookup(std::string_view extension) const
{
    const std::string key = AsciiLowered(extension);
    std::shared_lock lock(m_mutex);
    for (auto row = m_rows.rbegin(); row != m_rows.rend(); ++row)
        if (row->extension == key)
            return row->graphicClass;
    return nullptr;
}

std::vector<PictureFormatRegistry::Row> PictureFormatRegistry::Rows() const
{
    std::shared_lock lock(m_mutex);
    return m_rows;
}

std::string PictureFormatRegistry::OpenDialogFilter() const
{
    // Rows() takes the shared lock and returns a copy, so the text is built without holding the
    // lock.
    const std::vector<Row> rows = Rows();
    std::string entries, patterns;
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
        const std::string pattern = "*." + row->extension;
        if (!entries.empty()) {
            entries += '|';
            patterns += ';';
        }
        entries += row->description + " (" + pattern + ")|" + pattern;
        patterns += pattern;
    }
    // With bmp registered before jpg, patterns is "*.jpg;*.bmp". A single row needs no combined
    // entry, and no rows give an empty string.
    if (rows.size() > 1)
        return std::string(CoreTexts::kAllFiles) + " (" + patterns + ")|" + patterns + "|" + entries;
    return entries;
}

} // namespace kw
