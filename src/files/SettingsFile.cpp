// SPDX-License-Identifier: GPL-3.0-or-later
#include "SettingsFile.h"
#include "util/Ascii.h"

#include "AtomicFile.h"
#include "util/CoreTexts.h"
#include "util/FileBytes.h"
#include "util/VB.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include <sys/stat.h>
#include <unistd.h>

namespace kw {

namespace {

// Parses INI text into an ordered list of sections and entries, writes that list back as text, and
// uses it to load and save the two program settings. Reading runs from the file's bytes through
// FromText into the sections, and the typed readers then look values up by name; saving fills an
// empty IniFile and hands its ToText to the atomic writer. LocateSettingsFile picks the paths for
// both directions, and a caller creates its writeDirectory, when one is given, before saving. An
// empty path passes through load and save as a successful no-op.
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

bool IsBlank(char c)
{
    // The cast matters where char is signed: without it the bytes of UTF-8 text from 0x80 up would
    // be negative and count as blanks.
    return static_cast<unsigned char>(c) <= 0x20;
}

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// A hexadecimal letter is no digit in base 10: 'A' has the value 10, which is not below the base,
// so the answer is -1.
int DigitValue(char c, int base)
{
    const int value = HexDigitValue(c);
    return value < base ? value : -1;
}

// The magnitude of a run of digits, or nothing when the run is empty, holds another character, or
// exceeds `limit`.
std::optional<std::uint64_t> Magnitude(std::string_view digits, int base, std::uint64_t limit)
{
    // Refusing an empty run here is what makes a lone "$", "-" or "+" malformed instead of zero.
    if (digits.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : digits) {
        const int digit = DigitValue(c, base);
        if (digit < 0)
            return std::nullopt;
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
        if (value > limit) // checked per digit, so the product never wraps
            return std::nullopt;
    }
    return value;
}

// Always answers false, so a caller can set the message and return the failure in one statement; a
// null errorText drops the message.
bool Fail(std::string* errorText, const char* title, const std::string& reason)
{
    if (errorText)
        *errorText = std::string(title) + "\r\n" + reason;
    return false;
}

} // namespace

std::optional<std::int32_t> ParseIniInteger(std::string_view text)
{
    constexpr std::uint64_t kMax = std::numeric_limits<std::int32_t>::max();
    text = Trim(text);

    std::optional<std::uint64_t> magnitude;
    bool negative = false;
    // A bare "0x" is too short for this branch and falls to the decimal one, where the 'x' is
    // refused. The prefixes are tested before any sign is taken off, so "-0x10" and "-$10" are
    // malformed too.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        magnitude = Magnitude(text.substr(2), 16, kMax);
    } else if (!text.empty() && text[0] == '$') {
        magnitude = Magnitude(text.substr(1), 16, kMax);
    } else {
        if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
            negative = text[0] == '-';
            text.remove_prefix(1);
        }
        // The negative range reaches one further than the positive: "-2147483648" is accepted,
        // while "2147483648" exceeds the limit at its last digit and gives nothing.
        magnitude = Magnitude(text, 10, negative ? kMax + 1 : kMax);
    }
    if (!magnitude)
        return std::nullopt;
    // The sign is applied in 64 bits because the magnitude 2147483648 does not fit in 32; only its
    // negative does.
    const auto value = static_cast<std::int64_t>(*magnitude);
    return static_cast<std::int32_t>(negative ? -value : value);
}

IniFile IniFile::FromText(std::string_view text)
{
    IniFile ini;
    // Left in place, the mark would stand before the "[" of a first-line header, which would then
    // not be recognised, and the pairs below it would be skipped.
    if (text.substr(0, kUtf8Bom.size()) == kUtf8Bom)
        text.remove_prefix(kUtf8Bom.size());
    // Points into the section vector, which may move its elements when it grows. It stays valid
    // because the loop adds sections only through the call that also reassigns it.
    Section* current = nullptr;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = Trim(text.substr(0, end)); // also drops the CR of a CR LF
        // A last line without LF consumes all the remaining text. Adding 1 to npos would wrap to
        // 0, remove nothing and keep the loop running forever.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line[0] == '[') {
            const std::size_t close = line.find(']');
            // A header without "]" leaves the current section as it was, so the pairs after it
            // still join the previous section.
            if (close == std::string_view::npos)
                continue;
            // Whatever follows the first "]" is ignored: "[ Config ] x" opens "Config". A repeated
            // name leads back to the section already held.
            current = &ini.SectionFor(Trim(line.substr(1, close - 1)));
            continue;
        }
        // The first "=" divides the line, so "a=b=c" is key "a" with value "b=c".
        const std::size_t equals = line.find('=');
        if (current == nullptr || equals == std::string_view::npos)
            continue;
        const std::string_view key = Trim(line.substr(0, equals));
        if (key.empty())
            continue;
        const auto known = std::find_if(current->entries.begin(), current->entries.end(),
                                        [key](const Entry& entry) { return EqualIgnoringAsciiCase(entry.key, key); });
        if (known == current->entries.end())
            current->entries.push_back({std::string(key), std::string(Trim(line.substr(equals + 1)))});
    }
    return ini;
}

bool IniFile::ReadFile(const std::string& path, std::string* errorText)
{
    m_sections.clear();
    std::vector<std::uint8_t> bytes;
    if (!ReadFileBytes(path, bytes, errorText))
        return false;
    *this = FromText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return true;
}

std::string IniFile::ToText() const
{
    std::string text;
    for (const Section& section : m_sections) {
        text += '[';
        text += section.name;
        text += "]\r\n";
        for (const Entry& entry : section.entries) {
            text += entry.key;
            text += '=';
            text += entry.value;
            text += "\r\n";
        }
    }
    return text;
}

bool IniFile::WriteFile(const std::string& path, std::string* errorText) const
{
    std::string reason;
    if (WriteFileAtomically(path, ToText(), &reason))
        return true;
    // The caller's text is set only on failure, with the path added to the writer's bare reason.
    if (errorText)
        *errorText = CoreTexts::FillPlaceholders(CoreTexts::kCannotWrite, {path, reason});
    return false;
}

const IniFile::Section* IniFile::FindSection(std::string_view name) const
{
    const auto found = std::find_if(m_sections.begin(), m_sections.end(), [name](const Section& section) {
        return EqualIgnoringAsciiCase(section.name, name);
    });
    return found == m_sections.end() ? nullptr : &*found;
}

// Finds the section or appends an empty one. The reference holds until another section is added,
// since the vector may then reallocate.
IniFile::Section& IniFile::SectionFor(std::string_view name)
{
    const auto found = std::find_if(m_sections.begin(), m_sections.end(), [name](const Section& section) {
        return EqualIgnoringAsciiCase(section.name, name);
    });
    if (found != m_sections.end())
        return *found;
    return m_sections.emplace_back(Section{std::string(name), {}});
}

bool IniFile::SectionExists(std::string_view section) const
{
    return FindSection(section) != nullptr;
}

// A key present with nothing after its "=" gives an empty string, which differs from the nothing
// of a missing key.
std::optional<std::string> IniFile::ReadString(std::string_view section, std::string_view key) const
{
    const Section* found = FindSection(section);
    if (found == nullptr)
        return std::nullopt;
    for (const Entry& entry : found->entries)
        if (EqualIgnoringAsciiCase(entry.key, key))
            return entry.value;
    return std::nullopt;
}

std::int32_t IniFile::ReadInteger(std::string_view section, std::string_view key, std::int32_t defaultValue) const
{
    const auto text = ReadString(section, key);
    if (!text)
        return defaultValue;
    return ParseIniInteger(*text).value_or(defaultValue);
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value)
{
    Section& target = SectionFor(section);
    for (Entry& entry : target.entries) {
        if (EqualIgnoringAsciiCase(entry.key, key)) {
            entry.value = std::string(value);
            return;
        }
    }
    target.entries.push_back({std::string(key), std::string(value)});
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, std::int32_t value)
{
    WriteString(section, key, std::to_string(value));
}

std::string SettingsFilePath(const std::string& programDir)
{
    if (programDir.empty())
        return {};
    return programDir.back() == '/' ? programDir + kSettingsFileName : programDir + "/" + kSettingsFileName;
}

std::string UserConfigHome()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/')
        return xdg;
    const char* home = std::getenv("HOME");
    if (home && home[0] != '\0')
        return std::string(home) + "/.config";
    return {};
}

bool IsInstalledCopy(const std::string& programDir)
{
    if (programDir.empty())
        return false;
    // For "/usr/bin" this is "/usr/bin/../lib/kaleidoweaver". The system resolves the "..", so a
    // programDir that is a link leads to the parent of its target.
    const std::string folder = programDir + (programDir.back() == '/' ? "../" : "/../") + kInstalledLibraryFolder;
    struct stat info
    {
    };
    return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

namespace {

// Whether the settings may go beside the program: its folder is the user's own and the user may write it.
// A folder that someone else owns (a system folder, even one that root may write) is never written into.
bool OwnWritableFolder(const std::string& folder)
{
    struct stat info
    {
    };
    // The order counts: the fields of info are meaningful only once stat has succeeded.
    return !folder.empty() && ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::geteuid() && ::access(folder.c_str(), W_OK) == 0;
}

} // namespace

SettingsLocation LocateSettingsFile(const std::string& programDir, const std::string& configHome)
{
    SettingsLocation location;
    const std::string beside = SettingsFilePath(programDir);
    // Without a configuration directory this stays empty, and so does the user path made from it;
    // a save to that path then does nothing and reports success.
    const std::string userDir = configHome.empty() ? std::string() : configHome + "/kaleidoweaver";
    const std::string user = SettingsFilePath(userDir);
    if (IsInstalledCopy(programDir)) {
        // The file beside the program is read only while the user has none; with neither present
        // the user's path is given, and loading it leaves the defaults.
        location.readPath = !IsRegularFile(user) && IsRegularFile(beside) ? beside : user;
        location.writePath = user;
        location.writeDirectory = userDir;
        return location;
    }
    // The mirror of the installed case: here the file beside the program wins whenever it exists.
    location.readPath = !IsRegularFile(beside) && IsRegularFile(user) ? user : beside;
    if (OwnWritableFolder(programDir)) {
        // writeDirectory stays empty here, since the program's folder already exists.
        location.writePath = beside;
    } else {
        location.writePath = user;
        location.writeDirectory = userDir;
    }
    return location;
}

bool SaveSettingsFile(const std::string& path, const Settings& settings, std::string* errorText)
{
    if (path.empty())
        return true;
    IniFile ini;
    ini.WriteString("About", "Signature", "Kaleidoweaver");
    // The settings file format's own version, not the program's: it stays "1.00" as long as the
    // file's layout does.
    ini.WriteString("About", "Version", "1.00");
    ini.WriteInteger("Config", "BackColor", settings.backColor);
    ini.WriteInteger("Config", "JpegQuality", settings.jpegQuality);
    std::string reason;
    // The finished message has two parts: the title from Fail, then the reason that WriteFile
    // composed with the path.
    if (!ini.WriteFile(path, &reason))
        return Fail(errorText, CoreTexts::kSettingsSaveError, reason);
    return true;
}

bool LoadSettingsFile(const std::string& path, Settings& settings, std::string* /*errorText*/)
{
    IniFile ini;
    // Nothing, a directory, a special file or an unreadable file: no settings file, the defaults stay.
    if (path.empty() || !ini.ReadFile(path, nullptr))
        return true;
    settings.backColor = ini.ReadInteger("Config", "BackColor", settings.backColor);
    // Unlike the colour, a missing or malformed quality does not keep the caller's value but
    // becomes 75.
    settings.jpegQuality = ini.ReadInteger("Config", "JpegQuality", 75);
    return true;
}

int JpegQualityForSave(std::int32_t stored)
{
    // A stored 150 saves at 100 and a stored 0 at 1, whereas JpegQualityFromText turns the same
    // numbers, when typed, into 75.
    return std::clamp<std::int32_t>(stored, 1, 100);
}

std::int32_t JpegQualityFromText(std::string_view typed)
{
    const std::int32_t value = Val(typed).ToInt32();
    return value < 1 || value > 100 ? 75 : value;
}

} // namespace kw
