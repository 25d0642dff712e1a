// SPDX-License-Identifier: GPL-3.0-or-later
#include "WineRegistry.h"
#include "util/Ascii.h"

#include "util/FileBytes.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

namespace kw {

namespace {

void AppendUtf8(std::string& out, std::uint32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// UTF-16 code units to UTF-8; pairs of surrogates are joined, a lone one becomes U+FFFD.
std::string Utf16ToUtf8(const std::vector<std::uint16_t>& units)
{
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        std::uint32_t code = units[i];
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] < 0xE000) {
            code = 0x10000 + ((code - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (code >= 0xD800 && code < 0xE000) {
            code = 0xFFFD;
        }
        AppendUtf8(out, code);
    }
    return out;
}

bool IsValidUtf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (length == 0 || i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        i += length;
    }
    return true;
}

// The text unit of the escape that starts with `c` (the character after the backslash); `at` is moved past
// the escape's digits: C's letter escapes and "\e", "\x" with up to four hex digits, up to three octal
// digits. Any other escaped character stands for itself ("\\", "\"").
std::uint16_t EscapedUnit(char c, std::string_view text, std::size_t& at)
{
    static constexpr std::pair<char, std::uint16_t> kLetters[] = {{'a', '\a'}, {'b', '\b'}, {'e', 0x1B}, {'f', '\f'},
                                                                  {'n', '\n'}, {'r', '\r'}, {'t', '\t'}, {'v', '\v'}};
    for (const auto& [letter, unit] : kLetters)
        if (c == letter)
            return unit;
    if (c == 'x') {
        std::uint32_t code = 0;
        int digits = 0;
        for (int d; digits < 4 && at < text.size() && (d = HexDigitValue(text[at])) >= 0; ++digits, ++at)
            code = code * 16 + static_cast<std::uint32_t>(d);
        return static_cast<std::uint16_t>(digits ? code : 'x');
    }
    if (c >= '0' && c <= '7') {
        std::uint32_t code = static_cast<std::uint32_t>(c - '0');
        for (int digits = 1; digits < 3 && at < text.size() && text[at] >= '0' && text[at] <= '7'; ++digits)
            code = code * 8 + static_cast<std::uint32_t>(text[at++] - '0');
        return static_cast<std::uint16_t>(code);
    }
    return static_cast<unsigned char>(c);
}

// Undoes the file's escapes in a quoted text that starts at text[at] (after the opening quote) and
// ends at the closing quote; `at` moves past it. Escaped characters are UTF-16 code units; other
// bytes are kept as they are (the file is UTF-8) or, in a file that is not UTF-8, read as Latin-1.
std::optional<std::string> ParseQuoted(std::string_view text, std::size_t& at, bool utf8File)
{
    std::vector<std::uint16_t> units;
    std::string out;
    auto flushUnits = [&] {
        out += Utf16ToUtf8(units);
        units.clear();
    };
    while (at < text.size() && text[at] != '"') {
        char c = text[at++];
        if (c != '\\') {
            flushUnits();
            if (utf8File || static_cast<unsigned char>(c) < 0x80)
                out += c;
            else
                AppendUtf8(out, static_cast<unsigned char>(c));
            continue;
        }
        if (at >= text.size())
            return std::nullopt;
        c = text[at++];
        units.push_back(EscapedUnit(c, text, at));
    }
    if (at >= text.size())
        return std::nullopt;
    ++at; // the closing quote
    flushUnits();
    return out;
}

// A hex(1)/hex(2) value: comma-separated bytes of UTF-16LE text, lines continued by a final "\".
std::optional<std::string> ParseHexText(std::string_view text, std::size_t at)
{
    std::vector<std::uint8_t> bytes;
    while (at < text.size()) {
        const char c = text[at];
        if (c == '\\') { // continuation: skip to the next line
            while (at < text.size() && text[at] != '\n')
                ++at;
            ++at;
            continue;
        }
        if (c == '\n' || c == '\r')
            break;
        const int high = HexDigitValue(c);
        if (high >= 0 && at + 1 < text.size() && HexDigitValue(text[at + 1]) >= 0) {
            bytes.push_back(static_cast<std::uint8_t>(high * 16 + HexDigitValue(text[at + 1])));
            at += 2;
        } else {
            ++at; // commas and blanks
        }
    }
    std::vector<std::uint16_t> units;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto unit = static_cast<std::uint16_t>(bytes[i] | bytes[i + 1] << 8);
        if (unit == 0)
            break;
        units.push_back(unit);
    }
    return Utf16ToUtf8(units);
}

std::string_view Line(std::string_view text, std::size_t at)
{
    const std::size_t end = text.find('\n', at);
    std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

// Where the line after the one at text[at] starts; the text's size after the last line.
std::size_t NextLine(std::string_view text, std::size_t at)
{
    const std::size_t end = text.find('\n', at);
    return end == std::string_view::npos ? text.size() : end + 1;
}

// The name of the key that a "[...]" line opens: "[Software\\Takechin\\Susie\\Plug-in] 1700000000", the name
// quoted with backslash escapes. Nothing when the line has no closing "]".
std::optional<std::string> KeyName(std::string_view line)
{
    std::string name;
    std::size_t i = 1;
    for (; i < line.size() && line[i] != ']'; ++i) {
        if (line[i] == '\\' && i + 1 < line.size())
            ++i;
        name += line[i];
    }
    if (i >= line.size())
        return std::nullopt;
    return name;
}

// The name of a value line "\"name\"=data" that starts at text[at]; `at` moves to the data after the "=".
// Nothing when the line does not start with a quoted name followed by "=".
std::optional<std::string> ValueName(std::string_view text, std::size_t& at)
{
    ++at; // the opening quote
    std::optional<std::string> name = ParseQuoted(text, at, true);
    if (!name || at >= text.size() || text[at] != '=')
        return std::nullopt;
    ++at;
    return name;
}

// The text of a value's data that starts at text[at]: a string ("..."), a typed string
// (str(n):"...") or UTF-16 text in hex (hex(1):..., hex(2):...). Nothing for a value of another type or a
// string without its closing quote.
std::optional<std::string> ValueData(std::string_view text, std::size_t at, bool utf8File)
{
    const std::string_view data = text.substr(at);
    if (data.starts_with("\"")) {
        ++at;
        return ParseQuoted(text, at, utf8File);
    }
    if (data.starts_with("str(")) {
        const std::size_t quote = data.find(":\"");
        if (quote == std::string_view::npos || quote > 8)
            return std::nullopt;
        at += quote + 2;
        return ParseQuoted(text, at, utf8File);
    }
    if (data.starts_with("hex(1):") || data.starts_with("hex(2):"))
        return ParseHexText(text, at + 7);
    return std::nullopt;
}

// Whether a Windows path starts with a drive letter, a colon and a separator ("C:\...") or is the drive
// alone ("C:"). "C:dir" is relative to the drive's current folder, which is unknowable here.
bool StartsAtDriveRoot(std::string_view path)
{
    const bool letter = path.size() >= 2 && ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'));
    if (!letter || path[1] != ':')
        return false;
    return path.size() == 2 || path[2] == '\\' || path[2] == '/';
}

// The prefix's link for a drive: "dosdevices/c:", else "dosdevices/C:"; empty when neither exists.
std::filesystem::path DriveLink(const std::string& prefix, char driveLetter)
{
    std::error_code error;
    for (const char letter : {AsciiLower(driveLetter), AsciiUpper(driveLetter)}) {
        std::filesystem::path link = std::filesystem::path(prefix) / "dosdevices" / std::string{letter, ':'};
        if (std::filesystem::exists(link, error))
            return link;
    }
    return {};
}

// The entry `name` of a folder: the exact name when it exists, else the first entry whose name equals it
// ignoring ASCII case, as Windows would find it; the exact name again when there is none.
std::filesystem::path ChildIgnoringCase(const std::filesystem::path& folder, std::string_view name)
{
    namespace fs = std::filesystem;
    fs::path child = folder / std::string(name);
    std::error_code error;
    if (fs::exists(child, error))
        return child;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (EqualIgnoringAsciiCase(it->path().filename().native(), name))
            return it->path();
    return child;
}

// The folder that the parts of a Windows path below its drive ("\dir\sub\", "/" also separating) name
// inside the drive's folder. "." is skipped and ".." goes up one folder, as on Windows, but never above
// the drive's own.
std::filesystem::path FolderBelowDrive(std::filesystem::path drive, std::string_view rest)
{
    std::filesystem::path local = std::move(drive);
    int depth = 0; // folders entered below the drive's own
    while (!rest.empty()) {
        const std::size_t sep = rest.find_first_of("\\/");
        const std::string_view part = rest.substr(0, sep);
        rest = sep == std::string_view::npos ? std::string_view() : rest.substr(sep + 1);
        if (part.empty() || part == ".")
            continue;
        if (part != "..") {
            local = ChildIgnoringCase(local, part);
            ++depth;
        } else if (depth > 0) {
            local = local.parent_path();
            --depth;
        }
    }
    return local;
}

} // namespace

std::string WinePrefix()
{
    if (const char* prefix = std::getenv("WINEPREFIX"); prefix && *prefix)
        return prefix;
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::string(home) + "/.wine";
    return {};
}

std::optional<std::string> ReadRegistryString(std::string_view text, std::string_view key, std::string_view valueName)
{
    while (!key.empty() && key.front() == '\\')
        key.remove_prefix(1);
    const bool utf8File = IsValidUtf8(text);
    bool inKey = false;
    for (std::size_t at = 0; at < text.size(); at = NextLine(text, at)) {
        const std::string_view line = Line(text, at);
        if (line.empty())
            continue;
        if (line.front() == '[') {
            const std::optional<std::string> name = KeyName(line);
            inKey = name && EqualIgnoringAsciiCase(*name, key);
            continue;
        }
        if (!inKey || line.front() != '"')
            continue;
        std::size_t dataAt = at;
        const std::optional<std::string> name = ValueName(text, dataAt);
        if (name && EqualIgnoringAsciiCase(*name, valueName))
            return ValueData(text, dataAt, utf8File);
    }
    return std::nullopt;
}

std::optional<std::string> ReadUserRegistryString(const std::string& prefix, std::string_view key,
                                                  std::string_view valueName)
{
    if (prefix.empty())
        return std::nullopt;
    std::vector<std::uint8_t> bytes;
    if (!ReadFileBytes(prefix + "/user.reg", bytes, nullptr))
        return std::nullopt;
    return ReadRegistryString(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), key,
                              valueName);
}

std::optional<std::string> MapWindowsPath(const std::string& prefix, std::string_view path)
{
    if (prefix.empty())
        return std::nullopt;
    if (path.starts_with("\\\\?\\"))
        path.remove_prefix(4);
    if (!StartsAtDriveRoot(path))
        return std::nullopt;
    const std::filesystem::path drive = DriveLink(prefix, path[0]);
    if (drive.empty())
        return std::nullopt;
    return FolderBelowDrive(drive, path.substr(2)).native();
}

} // namespace kw
