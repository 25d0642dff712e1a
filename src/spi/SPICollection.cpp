// SPDX-License-Identifier: GPL-3.0-or-later
#include "SPICollection.h"
#include "util/Ascii.h"

#include "WineRegistry.h"
#include "platform/Graphics.h"
#include "platform/PictureFormats.h"
#include "util/CoreTexts.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kw {

namespace {

// Holds the one live collection of plug-ins, finds plug-in libraries in folders and registers the
// extensions of picture readers. A search turns a mask into folders, lists the matching names of
// each, drops those already held and gives the remaining paths to CreatePlugins, which asks the
// handlers and adds what they accept. Adding ends in Insert, which registers each extension with
// the kind in g_defaultGraphicClass. That kind must therefore be set before the search, unless an
// OnPictureRegister handler supplies one. The folders looked at and the paths passed over are
// collected on the way for later queries.
TSPIs* g_instance = nullptr;
const TGraphicClass* g_defaultGraphicClass = nullptr;
std::string g_applicationDirectory; // set by tests; empty: the executable's folder

// An empty folder stays empty (the current folder); any other gets a final "/".
std::string Normalise(std::string directory)
{
    // Callers join folder and name by plain concatenation, so "/opt/p" must become "/opt/p/". An
    // empty name is left alone because adding the slash would turn the current folder into the
    // root.
    if (!directory.empty() && directory.back() != '/')
        directory += '/';
    return directory;
}

// Resolves links. A path that cannot be resolved comes back as given, so the caller can still
// compare it. realpath allocates the result itself when its second argument is null, hence the
// release through free.
std::string RealPathOf(const std::string& path)
{
    const std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : path;
}

// For a pattern that ends in ".spi": the same ending in ".sph", the customary name of 64-bit Windows
// plug-ins, which the search takes beside the others. Empty for any other pattern.
std::string SphTwin(const std::string& pattern)
{
    if (pattern.size() < 4 || !EqualIgnoringAsciiCase(std::string_view(pattern).substr(pattern.size() - 4), ".spi"))
        return {};
    // Only the last letter changes and its case is kept: "*.spi" gives "*.sph", "*.SPI" gives
    // "*.SPH".
    return pattern.substr(0, pattern.size() - 1) + (pattern.back() == 'I' ? "H" : "h");
}

// The names of the regular files in the folder that match the pattern (or its ".sph" twin), ignoring case, in byte
// order so that the collection's order does not depend on the file system. Hidden files (a leading ".") and folders are
// not found; an empty folder name is the current folder.
std::vector<std::string> ListFolder(const std::string& directory, const std::string& pattern)
{
    const std::string twin = SphTwin(pattern);
    auto matches = [&](const std::string& name) {
        // fnmatch returns 0 for a match. Testing both patterns on each name in a single pass lists
        // a file once, even if both patterns fit it.
        return fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0 ||
               (!twin.empty() && fnmatch(twin.c_str(), name.c_str(), FNM_CASEFOLD) == 0);
    };
    std::vector<std::string> names;
    // A folder that cannot be opened gives an empty list, not an error.
    if (DIR* dir = opendir(directory.empty() ? "." : directory.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.empty() || name.front() == '.' || !matches(name))
                continue;
            struct stat status;
            // stat follows links, so a link to a regular file is taken and a dangling one is
            // dropped. The name is appended directly, so the folder must be empty or end in "/".
            if (stat((directory + name).c_str(), &status) == 0 && S_ISREG(status.st_mode))
                names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Why a file or folder of the user's plug-in folder is not to be used, if it is not: it must be the user's own and
// writable by nobody else (group and others without the write bit).
std::optional<TSPIPassedOverReason> UntrustedReason(const struct stat& status, bool folder)
{
    // Ownership is tested first, so a file that fails both tests is reported as not the user's
    // own.
    if (status.st_uid != ::geteuid())
        return folder ? TSPIPassedOverReason::FolderNotOwn : TSPIPassedOverReason::FileNotOwn;
    // Either bit is enough to refuse: mode 0775 fails through the group's write bit, 0755 passes.
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return folder ? TSPIPassedOverReason::FolderWritableByOthers : TSPIPassedOverReason::FileWritableByOthers;
    return std::nullopt;
}

// The extension of a filter entry taken over the whole entry: from its last "." to its end.
std::string_view EntryExtension(std::string_view entry)
{
    // Only the last pattern of an entry counts here: "*.jpg;*.jpeg" gives ".jpeg". Without a "."
    // the result is empty, which never equals the non-empty key that CollectSPIs compares it with.
    const std::size_t dot = entry.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : entry.substr(dot);
}

} // namespace

TSPIs* SPIsInstance()
{
    return g_instance;
}

const TGraphicClass* DefaultGraphicClass()
{
    return g_defaultGraphicClass;
}

// Static, so the kind can be set before a collection exists. Insert reads it at the time of
// adding; a later change leaves the rows already registered as they are.
void TSPIs::SetDefaultGraphicClass(const TGraphicClass* graphicClass)
{
    g_defaultGraphicClass = graphicClass;
}

TSPIs::TSPIs()
{
    // Throwing before g_instance is touched keeps the first collection in place: the destructor
    // does not run for an object whose constructor threw.
    if (g_instance)
        throw ESPIDupCreateSPIs(CoreTexts::kSecondCollection);
    g_instance = this;
    m_searchOptions = {TSPISearchOption::spsSusieDir, TSPISearchOption::spsAppDir};
}

TSPIs::~TSPIs()
{
    // The pointer is reset before the plug-ins are released, so code that runs during their
    // destruction finds no collection through SPIsInstance().
    if (g_instance == this)
        g_instance = nullptr;
    Clear();
}

void TSPIs::Loaded()
{
    // Uses AutoSearch, SearchOptions and the handlers as they stand at this moment, so they have
    // to be set before the call.
    if (m_autoSearch)
        Search("*.spi");
}

void TSPIs::Insert(int index, std::unique_ptr<TSPI> plugin)
{
    // An index out of range moves to the nearest end: with three plug-ins, -1 becomes 0 and 9
    // becomes 3.
    index = std::clamp(index, 0, Count());
    // Ownership passes to the list in the next step, but the object stays where it is, so this
    // pointer remains valid. The catch below finds the element by it and not by index, which a
    // handler could have shifted.
    TSPI* added = plugin.get();
    m_list.insert(m_list.begin() + index, std::move(plugin));
    // Plug-ins of other kinds are kept without registering anything.
    auto* reader = dynamic_cast<TInSPI*>(added);
    if (!reader)
        return;
    try {
        const std::vector<std::string>& extensions = reader->Extensions();
        const std::vector<std::string>& descriptions = reader->Descriptions();
        for (std::size_t i = 0; i < extensions.size(); ++i) {
            // A class chosen by the handler stays for the later items of the same entry.
            const TGraphicClass* graphicClass = g_defaultGraphicClass;
            std::string_view remaining = extensions[i];
            while (!remaining.empty()) {
                std::string_view item;
                // Entries are split from the right: "*.jpg;*.jpeg" registers "jpeg" first, then
                // "jpg".
                if (const std::size_t semicolon = remaining.rfind(';'); semicolon != std::string_view::npos) {
                    item = remaining.substr(semicolon + 1);
                    remaining = remaining.substr(0, semicolon);
                } else {
                    item = remaining;
                    remaining = {};
                }
                // Cuts after the first ".", so "*.tar.gz" gives "tar.gz". An item without a dot is
                // taken whole.
                if (const std::size_t dot = item.find('.'); dot != std::string_view::npos)
                    item = item.substr(dot + 1);
                const std::string extension(item);
                // The handler gets the kind by reference. Setting it to null skips this extension
                // and also the later items of the entry, unless the handler sets a kind again; the
                // next entry starts from the default.
                if (OnPictureRegister)
                    OnPictureRegister(*this, *reader, extension, descriptions[i], graphicClass);
                if (graphicClass)
                    PictureFormatRegistry::Instance().Register(extension, descriptions[i], graphicClass);
            }
        }
    } catch (...) {
        // The plug-in that failed to register is not kept.
        m_list.erase(std::find_if(m_list.begin(), m_list.end(), [&](const auto& p) { return p.get() == added; }));
        throw;
    }
}

void TSPIs::Delete(int index)
{
    // The list owns the plug-in, so erasing destroys it, and pointers got from Items or
    // CollectSPIs must no longer be used. The index is not checked and must lie between 0 and
    // Count() - 1.
    m_list.erase(m_list.begin() + index);
}

void TSPIs::Clear()
{
    while (!m_list.empty())
        Delete(0);
}

int TSPIs::IndexOfFileName(const std::string& fileName) const
{
    for (std::size_t i = 0; i < m_list.size(); ++i)
        if (EqualIgnoringAsciiCase(m_list[i]->FileName(), fileName))
            return static_cast<int>(i);
    return -1;
}

void TSPIs::Search(const std::string& mask)
{
    if (const std::size_t slash = mask.rfind('/'); slash != std::string::npos) {
        m_searchedFolders.push_back({Normalise(mask.substr(0, slash + 1)), std::nullopt});
        SearchDirectory(Normalise(mask.substr(0, slash + 1)), mask.substr(slash + 1));
        return;
    }
    // std::set iterates in the order of the enumerators, so the folder order does not depend on
    // how the options were put in.
    for (const TSPISearchOption option : m_searchOptions) {
        switch (option) {
        case TSPISearchOption::spsSusieDir:
            // An empty name means that the folder is not known. It must not reach SearchDirectory,
            // which would read it as the current folder.
            if (const std::string directory = SusiePluginDirectory(); !directory.empty()) {
                m_searchedFolders.push_back({Normalise(directory), option});
                SearchDirectory(Normalise(directory), mask);
            }
            break;
        case TSPISearchOption::spsAppDir:
            for (const std::string& directory : SPIApplicationDirectories()) {
                m_searchedFolders.push_back({Normalise(directory), option});
                SearchDirectory(Normalise(directory), mask);
            }
            break;
        case TSPISearchOption::spsUserDir:
            if (const std::string directory = SPIUserDirectory(); !directory.empty()) {
                m_searchedFolders.push_back({Normalise(directory), option});
                SearchUserDirectory(Normalise(directory), mask);
            }
            break;
        case TSPISearchOption::spsCurrentDir: {
            std::error_code error;
            // The form with an error code does not throw when the current folder has been removed;
            // the option is then skipped.
            const std::filesystem::path current = std::filesystem::current_path(error);
            if (!error) {
                m_searchedFolders.push_back({Normalise(current.native()), option});
                SearchDirectory(Normalise(current.native()), mask);
            }
            break;
        }
        case TSPISearchOption::spsSystemDir:
        case TSPISearchOption::spsWindowsDir:
            break; // this platform has no such folders
        }
    }
}

void TSPIs::SearchDirectory(const std::string& directory, const std::string& pattern)
{
    const std::vector<std::string> paths = WithoutLoadedPlugins(directory, ListFolder(directory, pattern));
    CreatePlugins(paths);
}

void TSPIs::SearchUserDirectory(const std::string& directory, const std::string& pattern)
{
    struct stat status;
    // A folder that is missing is no folder to pass over.
    if (::stat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return;
    // The folder is judged before its files: whoever may write the folder can replace a file in it
    // after that file was checked.
    if (const std::optional<TSPIPassedOverReason> refused = UntrustedReason(status, true)) {
        m_passedOver.push_back({directory, *refused});
        return;
    }
    std::vector<std::string> trusted;
    // Plug-ins already in the collection are left out first, so a repeated search does not report
    // them as passed over.
    for (const std::string& path : WithoutLoadedPlugins(directory, ListFolder(directory, pattern))) {
        // From here on status describes the file, no longer the folder. A file that disappeared
        // after the listing counts as NotLoaded.
        const std::optional<TSPIPassedOverReason> refused =
            ::stat(path.c_str(), &status) == 0 ? UntrustedReason(status, false) : TSPIPassedOverReason::NotLoaded;
        if (refused)
            m_passedOver.push_back({path, *refused});
        else
            trusted.push_back(path);
    }
    CreatePlugins(trusted);
}

std::vector<std::string> TSPIs::WithoutLoadedPlugins(const std::string& directory,
                                                     const std::vector<std::string>& names) const
{
    std::vector<std::string> paths;
    for (const std::string& name : names) {
        // Compares the path as written, then with its links resolved: a link /a/x.spi to /b/x.spi
        // is dropped when the collection holds /b/x.spi.
        const std::string path = directory + name;
        // A plug-in is kept once even when two folders lead to it through links.
        if (IndexOfFileName(path) == -1 && IndexOfFileName(RealPathOf(path)) == -1)
            paths.push_back(path);
    }
    return paths;
}

void TSPIs::CreatePlugins(const std::vector<std::string>& paths)
{
    for (const std::string& path : paths) {
        // Without a handler every path goes on. A refusal by OnSearching is the caller's own
        // choice and is not noted in m_passedOver.
        bool accept = true;
        if (OnSearching)
            OnSearching(*this, path, accept);
        if (!accept)
            continue;
        std::unique_ptr<TSPI> plugin;
        try {
            plugin = CreateSPI(path);
        } catch (const ESPIInvalidAPI&) {
            // opens but lacks an export its kind needs: skipped like one that does not open
            m_passedOver.push_back({path, TSPIPassedOverReason::LacksExport});
            continue;
        }
        if (!plugin) {
            m_passedOver.push_back({path, TSPIPassedOverReason::NotLoaded});
            continue;
        }
        // Until Add takes it, the plug-in belongs to the local pointer, so a refusal by OnSearch
        // releases it at the end of this pass. If registering fails, Insert removes it from the
        // list before rethrowing. Neither case is noted in m_passedOver.
        try {
            accept = true;
            if (OnSearch)
                OnSearch(*this, *plugin, accept);
            if (accept)
                Add(std::move(plugin));
        } catch (const std::exception&) {
            // The plug-in is released and the scan goes on.
        }
    }
}

void TSPIs::CollectSPIs(const std::vector<TSPIClassTest>& classes, const std::string& fileName,
                        std::vector<TSPI*>& result) const
{
    const std::string key = ExtensionOf(fileName);
    for (const auto& plugin : m_list) {
        // Passing one of the tests is enough; an empty list of tests selects nothing.
        if (std::none_of(classes.begin(), classes.end(), [&](TSPIClassTest test) { return test(*plugin); }))
            continue;
        // Each match goes to the very front, which reverses the matches: of A, B and C, where A
        // and C name the extension, the result is C, A, B. Without an extension in the file name
        // nothing matches and the collection order stays. The pointers remain owned by the
        // collection.
        const bool matches = !key.empty() && std::any_of(plugin->Extensions().begin(), plugin->Extensions().end(),
                                                         [&](const std::string& entry) {
                                                             return EqualIgnoringAsciiCase(EntryExtension(entry), key);
                                                         });
        if (matches)
            result.insert(result.begin(), plugin.get());
        else
            result.push_back(plugin.get());
    }
}

std::string SPIApplicationDirectory()
{
    if (!g_applicationDirectory.empty())
        return g_applicationDirectory;
    std::error_code error;
    // On Linux this link names the running executable. If it cannot be read the result is empty,
    // and SPIApplicationDirectories then names no folder.
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : executable.parent_path().native();
}

std::string SetSPIApplicationDirectory(const std::string& directory)
{
    return std::exchange(g_applicationDirectory, directory);
}

std::vector<std::string> SPIApplicationDirectories()
{
    namespace fs = std::filesystem;
    std::vector<std::string> directories;
    const std::string program = SPIApplicationDirectory();
    if (program.empty())
        return directories;
    directories.push_back(program);
    const fs::path bin = fs::path(program).lexically_normal();
    // A path that ends in "/" has an empty last part, so its parent is taken: "/opt/kw/bin" and
    // "/opt/kw/bin/" both give "bin" as the name below, and "/opt/kw/lib/kaleidoweaver/plugins" as
    // the second folder.
    const fs::path folder = bin.has_filename() ? bin : bin.parent_path();
    if (folder.filename() == "bin") {
        const fs::path installed = folder.parent_path() / "lib" / "kaleidoweaver" / "plugins";
        std::error_code error;
        if (fs::is_directory(installed, error))
            directories.push_back(installed.native());
    }
    return directories;
}

std::string SPIUserDirectory()
{
    // A relative value is ignored and HOME decides. The folder is not checked for existence here;
    // SearchUserDirectory does that.
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && data[0] == '/')
        return std::string(data) + "/kaleidoweaver/plugins";
    const char* home = std::getenv("HOME");
    if (home && home[0] != '\0')
        return std::string(home) + "/.local/share/kaleidoweaver/plugins";
    return {};
}

std::string SusiePluginDirectory()
{
    // The registry value is a Windows path, so it is mapped within the same prefix it was read
    // from. A missing value, an empty one and one that cannot be mapped all give an empty result,
    // on which Search skips the option.
    const std::string prefix = WinePrefix();
    const std::optional<std::string> value =
        ReadUserRegistryString(prefix, "\\Software\\Takechin\\Susie\\Plug-in", "Path");
    if (!value || value->empty())
        return {};
    return MapWindowsPath(prefix, *value).value_or(std::string());
}

} // namespace kw
