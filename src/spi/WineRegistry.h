// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The current user's registry, as far as this platform has one: the user registry file of a Wine
// prefix. Used to find the folder that Windows programs keep for picture-reader plug-ins.

namespace kw {

// The Wine prefix in use: $WINEPREFIX when set and not empty, else ~/.wine ($HOME); empty when
// neither names a folder.
std::string WinePrefix();

// A string value of a key in a Wine registry file (the text of user.reg). `key` is the key's path
// below the file's root, with "\" between its parts and an optional leading "\"; key and value names
// compare ignoring ASCII letter case. Plain strings ("..."), str(n):"..." and hex(1)/hex(2) values
// (UTF-16) are read; the file's escapes ("\\", "\"", "\n", "\xHHHH", octal) are undone. Answers the
// text as UTF-8, or nothing when the key or the value is missing or of another type.
std::optional<std::string> ReadRegistryString(std::string_view fileText, std::string_view key,
                                              std::string_view valueName);

// The same, read from the user registry of the prefix ("<prefix>/user.reg").
std::optional<std::string> ReadUserRegistryString(const std::string& prefix, std::string_view key,
                                                  std::string_view valueName);

// The local path of a Windows path ("C:\dir\sub\") through the prefix's drive links
// ("<prefix>/dosdevices/c:", the letter in either case). Each further part is matched ignoring ASCII
// case where the exact name is missing, as Windows would; "." and ".." are resolved as Windows does, ".." of
// the drive's root staying there, so the answer never leaves the drive's folder. Nothing for a path without a drive
// letter or a drive without a link.
std::optional<std::string> MapWindowsPath(const std::string& prefix, std::string_view windowsPath);

} // namespace kw
