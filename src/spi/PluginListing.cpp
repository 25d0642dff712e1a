// SPDX-License-Identifier: GPL-3.0-or-later
#include "PluginListing.h"

#include "HelperCommand.h"

#include <sys/stat.h>

namespace kw {

namespace {

// Turns what a plug-in collection found into plain entries that can be shown. ListPlugins takes
// the searched folders, then the loaded plug-ins, then those passed over, each in the collection's
// order. A loaded plug-in is described by what it reports and by a fresh look at its file; one
// passed over gets a refusal. That is the collection's own reason where it has a precise one, and
// otherwise WhyNotLoaded works it out from the file's bytes.
PluginListKind KindOf(const std::string& apiVersion)
{
    if (apiVersion == KW_SPI_API_PICTURE)
        return PluginListKind::PictureReader;
    if (apiVersion == KW_SPI_API_ARCHIVE)
        return PluginListKind::Archive;
    if (apiVersion == KW_SPI_API_OTHER)
        return PluginListKind::Other;
    return PluginListKind::Unclassified;
}

// Why a library that the collection could not load was passed over, told by what the file is and by what this
// system has to run it.
PluginRefusal WhyNotLoaded(const std::string& path)
{
    switch (PluginBinaryKindOf(path)) {
    case PluginBinaryKind::Native:
        return PluginRefusal::DoesNotLoad;
    case PluginBinaryKind::Windows64:
        // An empty program means there is no command to start the helper with, so the system is
        // named as the cause; with a command at hand, the failure is put down to the library.
        return HelperCommandFor(HelperKind::Windows64).program.empty() ? PluginRefusal::NoWine
                                                                       : PluginRefusal::DoesNotLoad;
    case PluginBinaryKind::Windows32:
        return PluginRefusal::No32Bit;
    case PluginBinaryKind::WindowsOther:
    case PluginBinaryKind::Unknown:
        break;
    }
    return PluginRefusal::NotAPlugin;
}

PluginRefusal RefusalOf(const TSPIPassedOver& passed)
{
    // Without a default, a compiler can warn when a new reason is not handled here. Only NotLoaded
    // leaves the switch, as it alone needs the file examined.
    switch (passed.reason) {
    case TSPIPassedOverReason::FolderNotOwn:
        return PluginRefusal::FolderNotOwn;
    case TSPIPassedOverReason::FolderWritableByOthers:
        return PluginRefusal::FolderWritableByOthers;
    case TSPIPassedOverReason::FileNotOwn:
        return PluginRefusal::FileNotOwn;
    case TSPIPassedOverReason::FileWritableByOthers:
        return PluginRefusal::FileWritableByOthers;
    case TSPIPassedOverReason::LacksExport:
        return PluginRefusal::LacksExport;
    case TSPIPassedOverReason::NotLoaded:
        break;
    }
    return WhyNotLoaded(passed.path);
}

bool IsFolder(const std::string& path)
{
    struct stat status;
    // stat follows links, so a link to a folder counts as one; a path that cannot be examined
    // counts as missing.
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

} // namespace

PluginList ListPlugins(const TSPIs& plugins)
{
    PluginList list;
    // A folder that does not exist stays in the list, with `exists` false, so that the reader sees
    // where plug-ins were looked for.
    for (const TSPISearchedFolder& folder : plugins.SearchedFolders())
        list.folders.push_back({folder.path, folder.option, IsFolder(folder.path)});
    for (int i = 0; i < plugins.Count(); ++i) {
        const TSPI& plugin = *plugins.Items(i);
        PluginListEntry entry;
        entry.path = plugin.FileName();
        entry.kind = KindOf(plugin.APIVersion());
        entry.apiVersion = plugin.APIVersion();
        entry.binary = PluginBinaryKindOf(plugin.FileName());
        // Worked out anew from the path and the present settings, not asked of the loaded plug-in.
        entry.inProcess = RunsInProcess(plugin.FileName());
        entry.extensions = plugin.Extensions();
        list.plugins.push_back(std::move(entry));
    }
    for (const TSPIPassedOver& passed : plugins.PassedOver()) {
        PluginListEntry entry;
        entry.path = passed.path;
        // A set refusal is what tells these entries from the loaded ones; the other fields keep
        // their defaults.
        entry.refusal = RefusalOf(passed);
        list.plugins.push_back(std::move(entry));
    }
    return list;
}

} // namespace kw
