// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

// What a plug-in file is, read from its bytes without loading it: a library of this platform or a
// Windows DLL and its machine, and whether it carries the mark of the program's own plug-ins. Which
// plug-ins run in the program's process and which in a helper is decided here.

namespace kw {

enum class PluginBinaryKind
{
    Unknown,   // neither: no plug-in of any kind
    Native,    // an ELF file (whether it loads is the loader's business)
    Windows64, // a Windows DLL for x86-64
    Windows32, // a Windows DLL for i386
    WindowsOther,
};

PluginBinaryKind PluginBinaryKindOf(const std::string& path);

// The text of the note that the program's own plug-ins carry ("Kaleidoweaver <version>"): an ELF note
// of name "Kaleidoweaver" and type kOwnPluginNoteType in a note segment.
std::string OwnPluginMark();
inline constexpr unsigned kOwnPluginNoteType = 0x4B57;

// Whether the ELF file at `path` carries the mark (its note segments read and checked, nothing loaded).
bool HasOwnPluginMark(const std::string& path);

// Whether the plug-in at `path` runs in the program's process: one of the program's own (in the program's
// folder, its installed plug-in folder or a folder added by SetOwnPluginFolders, and marked), unless every
// plug-in is sent out of process (KALEIDOWEAVER_PLUGINS_OUT_OF_PROCESS set to anything but "" or "0"). A plug-in
// of the user's own plug-in folder (SPIUserDirectory) never does.
bool RunsInProcess(const std::string& path);

// Folders whose marked plug-ins, there or in a folder below, count as the program's own besides those in
// the program's folders (tests build and copy their plug-ins elsewhere). Answers the list set before.
std::vector<std::string> SetOwnPluginFolders(std::vector<std::string> folders);

} // namespace kw
