// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "imaging/ABitmap.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The settings file: a small INI reader/writer, the two settings that survive between runs, and the
// JPEG quality rules that go with them.

namespace kw {

// A whole INI text held in memory: sections of key=value pairs, kept in the order they were first
// read or written.
//
// Reading is tolerant: section and key names match without regard to ASCII letter case, blanks
// (bytes up to 0x20) around names and values are dropped, lines may end in CR LF or LF, and blank
// lines, comment lines (";" or "#") and lines that are neither "[section]" nor "key=value" are
// skipped, as are pairs before the first section. A section that appears twice is one section;
// of a key that appears twice in it, the first value counts.
class IniFile
{
public:
    static IniFile FromText(std::string_view text);

    // Reads the file at `path`, replacing everything held. Answers false with the reader's own
    // text (the path is a directory, cannot be opened, cannot be read); nothing is held then.
    bool ReadFile(const QString& path, QString* errorText);

    // The text of the file: every section as "[name]" and then its "key=value" lines, each line
    // ending in CR LF, no blank lines.
    std::string ToText() const;

    // Writes ToText() to a temporary file beside `path` and renames it over `path` only once it is
    // complete, so a failure leaves an existing file as it was and no temporary file behind. A write
    // refused at any step answers false with "<path> に書き込めません".
    bool WriteFile(const QString& path, QString* errorText) const;

    bool SectionExists(std::string_view section) const;
    // The value of a key, blanks around it removed; nothing when the section or key is missing.
    std::optional<std::string> ReadString(std::string_view section, std::string_view key) const;
    // The value of a key read as an integer (ParseIniInteger); `defaultValue` when the key is
    // missing or its value is not a 32-bit signed integer.
    std::int32_t ReadInteger(std::string_view section, std::string_view key, std::int32_t defaultValue) const;

    // Sets a key, adding the section at the end and the key at the end of its section when new; an
    // existing key keeps its place and the spelling it was first given.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    // The same with the value as a signed decimal integer.
    void WriteInteger(std::string_view section, std::string_view key, std::int32_t value);

private:
    struct Entry
    {
        std::string key;
        std::string value;
    };
    struct Section
    {
        std::string name;
        std::vector<Entry> entries;
    };

    const Section* FindSection(std::string_view name) const;
    Section& SectionFor(std::string_view name);

    std::vector<Section> m_sections;
};

// An INI integer value. Blanks around it are dropped first. A text longer than two characters that
// begins with "0x" or "0X" is hexadecimal digits after the prefix, a text that begins with "$" is
// hexadecimal digits after it, anything else is a signed decimal number (one optional "-" or "+",
// then digits). Nothing for an empty or malformed text, or one whose value lies outside
// -2147483648..2147483647. Hexadecimal is a plain magnitude, not a 32-bit pattern: "0x80000000"
// and "$FFFFFFFF" are outside the range, so negative values (system colours) are only readable in
// decimal, the form the writer uses.
std::optional<std::int32_t> ParseIniInteger(std::string_view text);

// The name of the settings file, kept in the program's own directory.
inline constexpr char kSettingsFileName[] = "Kaleidoweaver.bak";

// The settings file path: `programDir`, a "/" unless it already ends in one, then kSettingsFileName.
// An empty `programDir` gives an empty path (load and save then do nothing), so the current
// directory never comes into play.
QString SettingsFilePath(const QString& programDir);

// What the settings file keeps between runs.
struct Settings
{
    TColor backColor = clLime;     // the background colour of the corners uncovered by the rotation
    std::int32_t jpegQuality = 75; // as read, unchecked; JpegQualityForSave applies the range
};

// Writes the settings file whole, from nothing: [About] Signature and Version, then [Config]
// BackColor and JpegQuality as signed decimal integers, each line ending in CR LF. An empty path
// answers true and does nothing.
//
// The new file replaces the old one only once it is complete (IniFile::WriteFile): a failed save
// keeps the previous settings file rather than leaving none. Keys or sections added to the file by
// hand are still dropped, since the file is always rebuilt from the two settings.
//
// On failure answers false and sets `errorText` to "ﾃﾞｰﾀﾌｧｲﾙｾｰﾌﾞｴﾗｰ", CR LF, then the writer's text,
// ready for an error box.
bool SaveSettingsFile(const QString& path, const Settings& settings, QString* errorText);

// Reads the settings file into `settings`: Config/BackColor with the current colour as its default,
// Config/JpegQuality with 75 as its default, stored as read (no range check). Nothing else is read;
// [About] may be anything or missing. An empty path or a path where nothing exists answers true and
// leaves `settings` unchanged.
//
// On failure (the path is a directory, the file cannot be read) answers false and sets `errorText`
// to "ﾃﾞｰﾀﾌｧｲﾙﾛｰﾄﾞｴﾗｰ", CR LF, then the reader's text; values read before the failure stay.
bool LoadSettingsFile(const QString& path, Settings& settings, QString* errorText);

// The quality a JPEG save uses for a stored value: the stored value limited to 1..100. Values
// outside that range only come from an edited settings file; limiting keeps the nearest quality the
// user could have meant (0 or below is the lowest, above 100 the highest).
int JpegQualityForSave(std::int32_t stored);

// The quality typed into the save-options box: Val(typed).ToInt32(), with 75 in place of a value
// below 1 or above 100 (so "80%" is 80, "3.9" is 3, "abc" and "" are 75). Throws EVariantOverflow,
// uncaught, for a number outside 32 bits; the caller reports it and keeps its old quality.
std::int32_t JpegQualityFromText(std::string_view typed);

} // namespace kw
