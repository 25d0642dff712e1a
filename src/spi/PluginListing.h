// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "PluginFiles.h"
#include "SPICollection.h"

#include <optional>
#include <string>
#include <vector>

// What `kaleidoweaver-cli --list-plugins` prints and the window's plug-in list shows: the folders the collection
// searched and every plug-in file found there, with its kind and how it runs, or why it was passed over.

namespace kw {

// Why a plug-in file or folder was passed over, as the listing tells it.
enum class PluginRefusal
{
    FolderNotOwn,           // the user's plug-in folder belongs to another user
    FolderWritableByOthers, // others may write the user's plug-in folder
    FileNotOwn,             // a file of the user's plug-in folder belongs to another user
    FileWritableByOthers,   // others may write that file
    NotAPlugin,             // neither a library of this system nor a Windows DLL of x86-64 or i386
    NoWine,                 // a Windows plug-in, but Wine or the Windows helper is missing
    No32Bit,                // a 32-bit Windows plug-in where Wine's 32-bit part is missing or cannot run
    DoesNotLoad,            // a library that does not load, or whose plug-in information cannot be read
    LacksExport,            // opens, but lacks an export its kind needs
};

// The kind of a plug-in by its API version.
enum class PluginListKind
{
    PictureReader, // "00IN"
    Archive,       // "00AM"
    Other,         // "00XN"
    Unclassified,  // any other version
};

struct PluginListEntry
{
    std::string path;
    std::optional<PluginRefusal> refusal; // set: passed over, and the fields below say nothing
    PluginListKind kind = PluginListKind::Unclassified;
    std::string apiVersion;
    PluginBinaryKind binary = PluginBinaryKind::Unknown;
    bool inProcess = false;
    std::vector<std::string> extensions; // the filter entries ("*.png")
};

struct PluginListFolder
{
    std::string path;
    std::optional<TSPISearchOption> option; // none: a folder given with the search's mask
    bool exists = false;
};

struct PluginList
{
    std::vector<PluginListFolder> folders; // in the order searched
    std::vector<PluginListEntry> plugins;  // the collection's, in its order, then those passed over
};

// The list of what `plugins` searched and holds.
PluginList ListPlugins(const TSPIs& plugins);

} // namespace kw
