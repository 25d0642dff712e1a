// SPDX-License-Identifier: GPL-3.0-or-later
#include "PictureFormats.h"

#include "Graphics.h"

#include <QStringList>

#include <algorithm>
#include <mutex>

namespace kw {

std::string ExtensionOf(std::string_view fileName)
{
    const std::size_t dot = fileName.rfind('.');
    if (dot == std::string_view::npos)
        return {};
    if (fileName.find_first_of("\\:/", dot) != std::string_view::npos)
        return {};
    std::string extension(fileName.substr(dot));
    for (char& c : extension)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return extension;
}

namespace {

std::string Lower(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

} // namespace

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
    std::unique_lock lock(m_mutex);
    m_rows = {
        {"wmf", QStringLiteral("メタファイル"), &kMetafileClass},
        {"emf", QStringLiteral("エンハンス メタファイル"), &kMetafileClass},
        {"ico", QStringLiteral("アイコン"), &kIconClass},
        {"bmp", QStringLiteral("ビットマップ"), &kBitmapClass},
        {"jpeg", QStringLiteral("JPEG イメージファイル"), &kJpegClass},
        {"jpg", QStringLiteral("JPEG イメージファイル"), &kJpegClass},
    };
}

void PictureFormatRegistry::Register(std::string_view extension, const QString& description,
                                     const TGraphicClass* graphicClass)
{
    std::unique_lock lock(m_mutex);
    m_rows.push_back({Lower(extension), description, graphicClass});
}

void PictureFormatRegistry::UnregisterClass(const TGraphicClass* graphicClass)
{
    std::unique_lock lock(m_mutex);
    std::erase_if(m_rows, [&](const Row& row) { return row.graphicClass == graphicClass; });
}

const TGraphicClass* PictureFormatRegistry::Lookup(std::string_view extension) const
{
    const std::string key = Lower(extension);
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

QString PictureFormatRegistry::OpenDialogFilter() const
{
    const std::vector<Row> rows = Rows();
    QStringList entries, patterns;
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
        const QString pattern = "*." + QString::fromStdString(row->extension);
        entries << QString("%1 (%2)|%2").arg(row->description, pattern);
        patterns << pattern;
    }
    QString filter = entries.join('|');
    if (entries.size() > 1) {
        const QString all = patterns.join(';');
        filter = QString("%1 (%2)|%2|%3").arg(QStringLiteral("すべてのファイル"), all, filter);
    }
    return filter;
}

} // namespace kw
