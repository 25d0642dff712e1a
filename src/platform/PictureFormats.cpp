// SPDX-License-Identifier: GPL-3.0-or-later
#include "PictureFormats.h"
#include "util/Ascii.h"

#include "Graphics.h"
#include "util/CoreTexts.h"

#include <algorithm>
#include <mutex>

namespace kw {

// Maps file extensions to picture kinds and builds the open dialog's filter from the same rows.
// Rows stay in order of arrival, and Lookup and OpenDialogFilter walk them backwards so that the
// newest counts first. Writers take the mutex exclusively and readers share it; OpenDialogFilter
// works on the copy from Rows, so it holds no lock while it builds text. FormatName reduces
// free-form descriptions to one name, which gathers several extensions into a single filter entry.
std::string ExtensionOf(std::string_view fileName)
{
    const std::size_t dot = fileName.rfind('.');
    if (dot == std::string_view::npos)
        return {};
    // Here the last dot belongs to a folder: in "pics.old/scan" a "/" follows it, so the file has
    // no extension.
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
    // Older rows for the extension stay, so they take effect again once the newer kind is
    // unregistered. Only the pointer is stored: the descriptor must outlive its row and any Lookup
    // result still in use.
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

// Words that descriptions use without naming the format ("PNG pictures", "TLG Image File", "AVIF picture
// sequences", "WebP 画像ファイル"): English ones as words of their own anywhere, in any letter case;
// Japanese ones at the end, also right after the name ("WebP画像"). A sequence or an animation is a file
// of its format (its first frame is read).
constexpr std::string_view kGenericEnglish[] = {"pictures",  "picture",  "images",     "image",
                                                "files",     "file",     "formats",    "format",
                                                "sequences", "sequence", "animations", "animation"};
constexpr std::string_view kGenericJapanese[] = {"画像", "ファイル", "イメージ", "形式"};

bool IsGenericEnglish(std::string_view word)
{
    const std::string lowered = AsciiLowered(word);
    return std::find(std::begin(kGenericEnglish), std::end(kGenericEnglish), lowered) != std::end(kGenericEnglish);
}

// The description's words without the generic English ones, joined by single blanks.
std::string WithoutGenericEnglish(std::string_view text)
{
    std::string kept;
    while (!text.empty()) {
        const std::size_t blank = text.find_first_of(" \t");
        // With no further blank, find_first_of gives npos and substr takes the rest as the last
        // word. Runs of blanks yield empty words, which the test below drops.
        const std::string_view word = text.substr(0, blank);
        if (!word.empty() && !IsGenericEnglish(word)) {
            if (!kept.empty())
                kept += ' ';
            kept.append(word);
        }
        text = blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
    }
    return kept;
}

// `text` without its Japanese generic words at the end (and the blanks before them).
std::string WithoutGenericJapanese(std::string text)
{
    // Repeats until a pass removes nothing, because the words are tried in list order: "WebP
    // 画像ファイル" loses ファイル in the first pass, after 画像 was already tried, and 画像 with its blank in
    // the second.
    for (bool shortened = true; shortened;) {
        shortened = false;
        for (const std::string_view word : kGenericJapanese) {
            // The strict size test keeps a text that is nothing but one such word, so the name
            // does not become empty.
            if (text.size() > word.size() && std::string_view(text).ends_with(word)) {
                text.resize(text.size() - word.size());
                while (!text.empty() && text.back() == ' ')
                    text.pop_back();
                shortened = true;
            }
        }
    }
    return text;
}

// Other names of a format, as descriptions give them: HEIC is HEIF with HEVC pictures.
struct FormatAlias
{
    std::string_view alias, name;
};
constexpr FormatAlias kFormatAliases[] = {{"HEIC", "HEIF"}, {"TIF", "TIFF"}, {"JPG", "JPEG"}};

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

// Built-in kinds are told by address, whatever the description says. Otherwise "HEIC image files"
// shrinks to "HEIC" and the alias table makes it "HEIF"; a description of generic English words
// alone shrinks to nothing and is returned whole.
std::string PictureFormatRegistry::FormatName(const TGraphicClass* kind, std::string_view description)
{
    if (kind == &kJpegClass)
        return "JPEG";
    if (kind == &kBitmapClass)
        return "BMP";
    const std::string name = WithoutGenericJapanese(WithoutGenericEnglish(description));
    for (const FormatAlias& alias : kFormatAliases)
        if (AsciiLowered(name) == AsciiLowered(alias.alias))
            return std::string(alias.name);
    return name.empty() ? std::string(description) : name;
}

std::string PictureFormatRegistry::OpenDialogFilter() const
{
    struct Format
    {
        std::string name;
        std::vector<std::string> patterns;
    };
    const std::vector<Row> rows = Rows();
    std::vector<Format> formats;
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
        if (!row->graphicClass || !BecomesBitmap(*row->graphicClass))
            continue;
        const std::string pattern = "*." + row->extension;
        // One entry per format, whatever rows and descriptions name its extensions.
        const std::string name = FormatName(row->graphicClass, row->description);
        auto format = std::find_if(formats.begin(), formats.end(), [&](const Format& f) { return f.name == name; });
        // Inserting may move the vector's storage, so the returned iterator replaces the old one.
        if (format == formats.end())
            format = formats.insert(formats.end(), Format{name, {}});
        // Two rows of one format can share an extension, for instance after a second registration;
        // the pattern is listed once.
        if (std::find(format->patterns.begin(), format->patterns.end(), pattern) == format->patterns.end())
            format->patterns.push_back(pattern);
    }
    // With the built-in rows, formats now holds JPEG with *.jpg and *.jpeg, then BMP with *.bmp;
    // wmf, emf and ico were skipped. That gives two entries and, in front of them, one for
    // *.jpg;*.jpeg;*.bmp.
    std::vector<std::string> entries, all;
    for (const Format& format : formats) {
        const std::string patterns = Joined(format.patterns, ';');
        entries.push_back(CoreTexts::FillPlaceholders(CoreTexts::kFormatPictures, {format.name}) + " (" + patterns +
                          ")|" + patterns);
        all.insert(all.end(), format.patterns.begin(), format.patterns.end());
    }
    // A single entry would already list every pattern, so the combined one is left out.
    if (entries.size() > 1)
        entries.insert(entries.begin(),
                       std::string(CoreTexts::kAllFiles) + " (" + Joined(all, ';') + ")|" + Joined(all, ';'));
    return Joined(entries, '|');
}

} // namespace kw
