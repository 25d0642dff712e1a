// SPDX-License-Identifier: GPL-3.0-or-later
#include "PluginListText.h"

namespace kw {

namespace {

// Turns a finished plug-in listing into the plain text shown to the user. PluginListText walks the
// folders and then the plug-ins in the order the list holds them, and the functions in the
// anonymous namespace turn one enum value or one entry into a phrase. The enum switches have no
// default label: their fallback phrase stands after the closing brace, so a compiler can warn
// about an enumerator without a case, while any other value still gets a text. The functions share
// no state.
const char* FolderRole(const std::optional<TSPISearchOption>& option)
{
    if (!option)
        return "named";
    switch (*option) {
    case TSPISearchOption::spsSusieDir:
        return "the Susie folder of the Wine registry";
    case TSPISearchOption::spsAppDir:
        return "the program's";
    case TSPISearchOption::spsUserDir:
        return "your own plug-ins";
    case TSPISearchOption::spsCurrentDir:
        return "the current folder";
    // These two have no phrase of their own and read the same as a folder without a search option.
    case TSPISearchOption::spsSystemDir:
    case TSPISearchOption::spsWindowsDir:
        break;
    }
    return "named";
}

const char* RefusalText(PluginRefusal refusal)
{
    switch (refusal) {
    case PluginRefusal::FolderNotOwn:
        return "the folder belongs to another user";
    case PluginRefusal::FolderWritableByOthers:
        return "others may write the folder";
    case PluginRefusal::FileNotOwn:
        return "the file belongs to another user";
    case PluginRefusal::FileWritableByOthers:
        return "others may write the file";
    case PluginRefusal::NotAPlugin:
        return "neither a library of this system nor a Windows DLL";
    case PluginRefusal::NoWine:
        return "a Windows plug-in, and Wine or the Windows helper is missing";
    case PluginRefusal::No32Bit:
        return "a 32-bit Windows plug-in, and Wine's 32-bit part is missing or this system runs no 32-bit programs";
    case PluginRefusal::DoesNotLoad:
        return "the library does not load or gives no plug-in information";
    case PluginRefusal::LacksExport:
        return "it lacks an export its kind needs";
    }
    // Reached by a value that no case names, so the caller still gets a string it can append.
    return "passed over";
}

const char* KindText(PluginListKind kind)
{
    switch (kind) {
    case PluginListKind::PictureReader:
        return "picture reader";
    case PluginListKind::Archive:
        return "archive reader";
    case PluginListKind::Other:
        return "other plug-in";
    case PluginListKind::Unclassified:
        break;
    }
    return "plug-in of an unknown kind";
}

const char* BinaryText(PluginBinaryKind binary)
{
    switch (binary) {
    case PluginBinaryKind::Native:
        return "native";
    case PluginBinaryKind::Windows64:
        return "Windows x86-64";
    case PluginBinaryKind::Windows32:
        return "Windows i386";
    case PluginBinaryKind::WindowsOther:
    case PluginBinaryKind::Unknown:
        break;
    }
    return "unknown binary";
}

std::string EntryText(const PluginListEntry& entry)
{
    // A refused entry shows its reason alone; kind, version, binary and process are left out.
    if (entry.refusal)
        return std::string("passed over: ") + RefusalText(*entry.refusal);
    std::string text = std::string(KindText(entry.kind)) + " (" + entry.apiVersion + "), " + BinaryText(entry.binary) +
                       (entry.inProcess ? ", in the program's process" : ", in a helper process");
    // The first extension follows a colon and the others a space, so "a" and "b" end the line with
    // ": a b"; without extensions it ends after the process.
    for (std::size_t i = 0; i < entry.extensions.size(); ++i)
        text += (i == 0 ? ": " : " ") + entry.extensions[i];
    return text;
}

} // namespace

std::string PluginListText(const PluginList& list)
{
    std::string text = "Plug-in folders, searched in this order:\n";
    // A folder that does not exist stays listed, as in "(your own plug-ins; not there)", so the
    // search order is shown whole.
    for (const PluginListFolder& folder : list.folders)
        text += "  " + folder.path + " (" + FolderRole(folder.option) + (folder.exists ? "" : "; not there") + ")\n";
    text += "Plug-ins (of those that read the same extension, the later one is tried first):\n";
    if (list.plugins.empty())
        text += "  none\n";
    // Each plug-in takes two lines: its path, then its description indented deeper.
    for (const PluginListEntry& entry : list.plugins)
        text += "  " + entry.path + "\n      " + EntryText(entry) + "\n";
    return text;
}

} // namespace kw
