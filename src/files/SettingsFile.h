// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "imaging/ABitmap.h"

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
    // text (the path is not a regular file, cannot be opened, cannot be read); nothing is held then.
    bool ReadFile(const std::string& path, std::string* errorText);

    // The text of the file: every section as "[name]" and then its "key=value" lines, each line
    // ending in CR LF, no blank lines.
    std::string ToText() const;

    // Writes ToText() through AtomicFile, so a failure leaves an existing file as it was and no
    // temporary file behind. Only a regular file is ever written: any other kind at `path` (a FIFO,
    // a device, named directly or through a link) is left alone, its kind given as the reason. A write refused at any
    // step answers false with
    // "<path> に書き込めません (<the system's reason>)".
    bool WriteFile(const std::string& path, std::string* errorText) const;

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
std::string SettingsFilePath(const std::string& programDir);

// Where the settings are read and written. A copy of the program that runs from its build tree or
// from a folder of its own keeps them beside the program file (in the user's configuration
// directory when that folder is not the user's own or cannot be written), reading the file where it is found, beside
// the program first. An installed copy (see IsInstalledCopy) never writes beside the program, which
// is a system folder: it writes `configHome`/kaleidoweaver/ and reads that file first, falling back
// to a file beside the program only when the user has none.
struct SettingsLocation
{
    std::string readPath;
    std::string writePath;
    std::string writeDirectory; // to be created before writing, when it is not the program's directory
};
SettingsLocation LocateSettingsFile(const std::string& programDir, const std::string& configHome);

// The folder under the prefix that every install of the program has (it holds the shipped plug-ins), by
// which an installed copy is told from a build tree or a portable folder. The documentation is no mark:
// a system may leave it out (dpkg's path-exclude).
inline constexpr char kInstalledLibraryFolder[] = "lib/kaleidoweaver";

// Whether the program in `programDir` is an installed copy: the folder above it (the prefix) holds
// kInstalledLibraryFolder. A build tree or a portable folder has none.
bool IsInstalledCopy(const std::string& programDir);

// The user's configuration directory: $XDG_CONFIG_HOME when it is an absolute path, else
// $HOME/.config; empty when neither is known.
std::string UserConfigHome();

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
// ready for an error box (UTF-8).
bool SaveSettingsFile(const std::string& path, const Settings& settings, std::string* errorText);

// Reads the settings file into `settings`: Config/BackColor with the current colour as its default,
// Config/JpegQuality with 75 as its default, stored as read (no range check). Nothing else is read;
// [About] may be anything or missing. An empty path, a path where no regular file exists (nothing,
// a directory, a FIFO) and a file that cannot be read all count as no file: true, `settings`
// unchanged. The check never blocks, whatever the path names.
//
// `errorText` is kept for a failure of the reader itself ("ﾃﾞｰﾀﾌｧｲﾙﾛｰﾄﾞｴﾗｰ", CR LF, the reason).
bool LoadSettingsFile(const std::string& path, Settings& settings, std::string* errorText);

// The quality a JPEG save uses for a stored value: the stored value limited to 1..100. Values
// outside that range only come from an edited settings file; limiting keeps the nearest quality the
// user could have meant (0 or below is the lowest, above 100 the highest).
int JpegQualityForSave(std::int32_t stored);

// The quality typed into the save-options box: Val(typed).ToInt32(), with 75 in place of a value
// below 1 or above 100 (so "80%" is 80, "3.9" is 3, "abc" and "" are 75). Throws EVariantOverflow,
// uncaught, for a number outside 32 bits; the caller reports it and keeps its old quality.
std::int32_t JpegQualityFromText(std::string_view typed);

} // namespace kw
