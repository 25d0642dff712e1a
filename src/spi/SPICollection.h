// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "SPIPlugin.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The collection of loaded plug-ins: at most one per program. It finds plug-in libraries in the
// configured folders, keeps one object per library and registers the picture readers' extensions in
// the picture-format registry.

namespace kw {

struct TGraphicClass;
class TSPIs;

// Folders searched for a mask without a folder part, in this order.
enum class TSPISearchOption
{
    spsSusieDir,   // the Susie plug-in folder named in the user's Wine registry
    spsAppDir,     // the program's folder, then lib/kaleidoweaver/plugins of an installed copy
    spsUserDir,    // this platform's own: the user's plug-in folder, SPIUserDirectory() (see SearchUserDirectory)
    spsCurrentDir, // the process's current folder
    spsSystemDir,  // names no folder on this platform
    spsWindowsDir, // names no folder on this platform
};
using TSPISearchOptions = std::set<TSPISearchOption>;

// May refuse a plug-in after it was made.
using TSPISearchEvent = std::function<void(TSPIs& sender, TSPI& aSPI, bool& accept)>;
// May refuse a library file (its full path) before it is opened.
using TSPISearchingEvent = std::function<void(TSPIs& sender, const std::string& fileName, bool& accept)>;
// May change or withdraw (null) the picture kind registered for one extension.
using TSPIPictureRegisterEvent =
    std::function<void(TSPIs& sender, TInSPI& aSPI, const std::string& aExtension, const std::string& aDescription,
                       const TGraphicClass*& aGraphicClass)>;

// Why a search passed over a folder or a library file.
enum class TSPIPassedOverReason
{
    FolderNotOwn,           // the user's plug-in folder belongs to another user
    FolderWritableByOthers, // ... or others may write it
    FileNotOwn,             // a file of the user's plug-in folder belongs to another user
    FileWritableByOthers,   // ... or others may write it
    NotLoaded,              // no plug-in that loads here (not a library, no Wine, no 32-bit programs, ...)
    LacksExport,            // opens, but lacks an export its kind needs
};
struct TSPIPassedOver
{
    std::string path; // the folder or the file
    TSPIPassedOverReason reason;
};

// One folder that a search looked at, in the order searched.
struct TSPISearchedFolder
{
    std::string path;
    std::optional<TSPISearchOption> option; // the option that named it; none for a mask's own folder
};

// Tells whether a plug-in is of a kind (an instance of the class or of a class derived from it).
using TSPIClassTest = bool (*)(const TSPI& plugin);
template <class T> bool InstanceOf(const TSPI& plugin)
{
    return dynamic_cast<const T*>(&plugin) != nullptr;
}

class TSPIs
{
public:
    // Throws ESPIDupCreateSPIs while another collection lives.
    TSPIs();
    TSPIs(const TSPIs&) = delete;
    TSPIs& operator=(const TSPIs&) = delete;
    // Releases every plug-in; the registered extensions stay in the registry.
    ~TSPIs();

    // The stored settings have been set: searches "*.spi" (and so "*.sph") when AutoSearch is on.
    void Loaded();

    bool MacBinary() const { return m_macBinary; }
    void SetMacBinary(bool value) { m_macBinary = value; }
    bool GraphicPreview() const { return m_graphicPreview; }
    void SetGraphicPreview(bool value) { m_graphicPreview = value; }
    bool AutoSearch() const { return m_autoSearch; }
    void SetAutoSearch(bool value) { m_autoSearch = value; }
    const TSPISearchOptions& SearchOptions() const { return m_searchOptions; }
    void SetSearchOptions(TSPISearchOptions value) { m_searchOptions = std::move(value); }

    TSPISearchEvent OnSearch;
    TSPISearchingEvent OnSearching;
    TSPIPictureRegisterEvent OnPictureRegister;

    int Count() const { return static_cast<int>(m_list.size()); }
    TSPI* Items(int index) const { return m_list.at(static_cast<std::size_t>(index)).get(); }

    void Add(std::unique_ptr<TSPI> plugin) { Insert(Count(), std::move(plugin)); }
    // Puts the plug-in at `index` and registers a picture reader's extensions.
    void Insert(int index, std::unique_ptr<TSPI> plugin);
    void Delete(int index);
    void Clear();

    // The first position whose plug-in's FileName equals `fileName` ignoring ASCII case, or -1.
    int IndexOfFileName(const std::string& fileName) const;

    // Loads the plug-ins matching the mask: in the mask's folder when it has one ("dir/*.spi"),
    // otherwise in each folder that SearchOptions names. A mask ending in ".spi" also takes the files
    // that end in ".sph" (64-bit Windows plug-ins), in one name order with the others.
    void Search(const std::string& mask);

    // Appends the plug-ins of the given kinds to `result`: those whose filter entries name the file's
    // extension at the front (the latest in the collection first), the others after, in collection order.
    void CollectSPIs(const std::vector<TSPIClassTest>& classes, const std::string& fileName,
                     std::vector<TSPI*>& result) const;

    static void SetDefaultGraphicClass(const TGraphicClass* graphicClass);

    // What the searches so far looked at and passed over (with why), in order; Clear() keeps them.
    const std::vector<TSPISearchedFolder>& SearchedFolders() const { return m_searchedFolders; }
    const std::vector<TSPIPassedOver>& PassedOver() const { return m_passedOver; }

private:
    // The user's own plug-in folder: searched only when it and each file are the user's and writable by nobody
    // else (others could otherwise plant a library that runs with the user's rights); what is not is passed over.
    // Its plug-ins are foreign, so they run in helper processes.
    void SearchUserDirectory(const std::string& directory, const std::string& pattern);
    // Loads the plug-ins of one folder ("" or ending in "/") whose file names match the pattern.
    void SearchDirectory(const std::string& directory, const std::string& pattern);
    // The paths of the named files of the folder, without those of plug-ins already in the collection
    // (also when a link leads to one).
    std::vector<std::string> WithoutLoadedPlugins(const std::string& directory,
                                                  const std::vector<std::string>& names) const;
    // Creates and adds a plug-in for each library path, in order, asking OnSearching before and OnSearch
    // after creating it. A library that does not open or lacks an export its kind needs is skipped; a
    // plug-in refused by OnSearch, or whose adding fails, is released.
    void CreatePlugins(const std::vector<std::string>& paths);

    bool m_macBinary = true;
    bool m_graphicPreview = false;
    bool m_autoSearch = true;
    TSPISearchOptions m_searchOptions;
    std::vector<std::unique_ptr<TSPI>> m_list;
    std::vector<TSPISearchedFolder> m_searchedFolders;
    std::vector<TSPIPassedOver> m_passedOver;
};

// The one live collection, or null.
TSPIs* SPIsInstance();
// The picture kind offered for every registered extension; null until the plug-in pictures start.
const TGraphicClass* DefaultGraphicClass();

// The program's folder for spsAppDir: the executable's folder unless a test set another one (empty
// returns to the executable's; the folder set before is returned).
std::string SPIApplicationDirectory();
std::string SetSPIApplicationDirectory(const std::string& directory);

// The folders spsAppDir searches: the program's folder, then <prefix>/lib/kaleidoweaver/plugins when
// the program's folder is <prefix>/bin and that folder exists.
std::vector<std::string> SPIApplicationDirectories();

// The user's own plug-in folder: $XDG_DATA_HOME/kaleidoweaver/plugins ($XDG_DATA_HOME when it is an absolute path,
// else ~/.local/share); empty when neither is known.
std::string SPIUserDirectory();

// The Susie plug-in folder from the user's Wine registry as a local path, or empty.
std::string SusiePluginDirectory();

} // namespace kw
