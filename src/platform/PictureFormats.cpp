// SPDX-License-Identifier: GPL-3.0-or-later
#include "PictureFormats.h"
#include "util/Ascii.h"

#include "Graphics.h"
#include "util/CoreTexts.h"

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

namespace {

// Words that descriptions end in without naming the format, in any letter case ("PNG pictures",
// "TLG Image File", "WebP 画像ファイル").
constexpr std::string_view kGenericWords[] = {"pictures", "picture", "images", "image",    "files",    "file",
                                              "formats",  "format",  "画像",   "ファイル", "イメージ", "形式"};

std::string_view WithoutTrailingBlanks(std::string_view text)
{
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// `text` without one generic word at its end, or as it is. An English word counts only after a blank
// ("Profile" keeps its "file"); a Japanese one also right after the name ("WebP画像").
std::string_view WithoutGenericWord(std::string_view text)
{
    for (const std::string_view word : kGenericWords) {
        if (text.size() <= word.size())
            continue;
        const std::string_view before = text.substr(0, text.size() - word.size());
        const bool english = static_cast<unsigned char>(word.front()) < 0x80;
        if (AsciiLowered(text.substr(before.size())) == word && (!english || before.back() == ' '))
            return WithoutTrailingBlanks(before);
    }
    return text;
}

std::string Joined(const std::vector<std::string>& parts, char separator)
{
    std::string text;
    for (const std::string& part : parts) {
        if (!text.empty())
            text += separator;
        text += part;
    }
    return text;
}

} // namespace

std::string PictureFormatRegistry::FormatName(const TGraphicClass* kind, std::string_view description)
{
    if (kind == &kJpegClass)
        return "JPEG";
    if (kind == &kBitmapClass)
        return "BMP";
    std::string_view name = WithoutTrailingBlanks(description);
    for (std::string_view shorter = WithoutGenericWord(name); shorter != name && !shorter.empty();
         shorter = WithoutGenericWord(name))
        name = shorter;
    return std::string(name.empty() ? description : name);
}

std::string PictureFormatRegistry::OpenDialogFilter() const
{
    struct Format
    {
        const TGraphicClass* kind;
        std::string description;
        std::vector<std::string> patterns;
    };
    const std::vector<Row> rows = Rows();
    std::vector<Format> formats;
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
        if (!row->graphicClass || !BecomesBitmap(*row->graphicClass))
            continue;
        const std::string pattern = "*." + row->extension;
        auto format = std::find_if(formats.begin(), formats.end(), [&](const Format& f) {
            return f.kind == row->graphicClass && f.description == row->description;
        });
        if (format == formats.end())
            format = formats.insert(formats.end(), Format{row->graphicClass, row->description, {}});
        if (std::find(format->patterns.begin(), format->patterns.end(), pattern) == format->patterns.end())
            format->patterns.push_back(pattern);
    }
    std::vector<std::string> entries, all;
    for (const Format& format : formats) {
        const std::string patterns = Joined(format.patterns, ';');
        entries.push_back(
            CoreTexts::FillPlaceholders(CoreTexts::kFormatPictures, {FormatName(format.kind, format.description)}) +
            " (" + patterns + ")|" + patterns);
        all.insert(all.end(), format.patterns.begin(), format.patterns.end());
    }
    if (entries.size() > 1)
        entries.insert(entries.begin(),
                       std::string(CoreTexts::kAllFiles) + " (" + Joined(all, ';') + ")|" + Joined(all, ';'));
    return Joined(entries, '|');
}

} // namespace kw
