// SPDX-License-Identifier: GPL-3.0-or-later
#include "SpiTestSupport.h"

#include "platform/Graphics.h"
#include "spi/PluginListing.h"
#include "spi/SPIBmp.h"
#include "support/ScopedEnvironment.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace kw::test {
namespace {

using Collection = SpiTest;

// Gives the file names without their folders, in the collection's own order, so comparing the
// result checks the load order as well as which plug-ins were kept.
std::vector<std::string> Names(const TSPIs& collection)
{
    std::vector<std::string> names;
    for (int i = 0; i < collection.Count(); ++i)
        names.push_back(std::filesystem::path(collection.Items(i)->FileName()).filename().native());
    return names;
}

// Reads the shared PictureFormatRegistry, not a collection. Rows of other graphic classes are left
// out, so an empty result means that no row is bound to kSPIBitmapClass.
std::vector<std::string> RegisteredExtensions()
{
    std::vector<std::string> extensions;
    for (const auto& row : PictureFormatRegistry::Instance().Rows())
        if (row.graphicClass == &kSPIBitmapClass)
            extensions.push_back(row.extension);
    return extensions;
}

// Neither Loaded nor Search is called here: construction alone sets the defaults, makes the object
// the current instance and makes kSPIBitmapClass the default graphic class.
TEST_F(Collection, StartsWithItsDefaults)
{
    TSPIs collection;
    EXPECT_TRUE(collection.MacBinary());
    EXPECT_FALSE(collection.GraphicPreview());
    EXPECT_TRUE(collection.AutoSearch());
    EXPECT_EQ(collection.SearchOptions(),
              (TSPISearchOptions{TSPISearchOption::spsSusieDir, TSPISearchOption::spsAppDir}));
    EXPECT_EQ(SPIsInstance(), &collection);
    EXPECT_EQ(DefaultGraphicClass(), &kSPIBitmapClass);
}

TEST_F(Collection, ASecondOneIsRefusedAndAFollowingOneAllowed)
{
    {
        TSPIs first;
        try {
            TSPIs second;
            FAIL() << "no ESPIDupCreateSPIs";
        } catch (const ESPIDupCreateSPIs& e) {
            EXPECT_EQ(std::string(e.what()), "TSPIs は複数生成できません");
        }
        // An object whose constructor throws never has its destructor run, so the refused `second`
        // must leave the instance pointer at `first` by itself.
        EXPECT_EQ(SPIsInstance(), &first);
    }
    // The end of the scope has destroyed `first`, which clears the pointer; only then can `next`
    // be constructed without the exception.
    EXPECT_EQ(SPIsInstance(), nullptr);
    TSPIs next;
    EXPECT_EQ(SPIsInstance(), &next);
}

TEST_F(Collection, FindsOnlyPlainPluginFilesAndSkipsWhatItCannotUse)
{
    TempDir dir;
    dir.AddFixture("picture");
    // Passed over for its leading dot, although the content is the same fixture that loads as
    // picture.spi.
    dir.AddFixture("picture", ".hidden.spi");
    dir.AddFixture("picture", "sub.spi/inner.spi"); // a folder named like a plug-in
    dir.AddFixture("nogetpicture");                 // opens but lacks an export: skipped
    dir.AddFixture("archive");
    dir.AddFixture("other");
    dir.AddFixture("lowercase");
    // Neither file can be loaded: one is a single byte, the other only the two letters that open a
    // Windows executable. The search must go on past both.
    dir.Write("broken.spi", {'x'});
    dir.Write("windows.spi", {'M', 'Z'});
    // A good plug-in under a name that doesn't end in .spi, so it isn't picked up.
    dir.AddFixture("picture", "notaplugin.dll");
    const auto collection = CollectionOf(dir.Path());
    // The fixtures were added as picture, archive, other, lowercase; the expected order is
    // alphabetical and doesn't follow their creation.
    EXPECT_EQ(Names(*collection),
              (std::vector<std::string>{"archive.spi", "lowercase.spi", "other.spi", "picture.spi"}));
    EXPECT_EQ(RegisteredExtensions(), std::vector<std::string>{"fx"}); // only the picture reader registers
}

TEST_F(Collection, WithoutAutoSearchStaysEmptyUntilSearched)
{
    TempDir dir;
    dir.AddFixture("picture");
    m_applicationDirectory.Set(dir.Path());
    TSPIs collection;
    // Automatic search is on by default, so it has to be turned off before Loaded, which otherwise
    // searches at once. A later Loaded, with it on again, does the search that the first one left
    // out.
    collection.SetAutoSearch(false);
    collection.Loaded();
    EXPECT_EQ(collection.Count(), 0);
    EXPECT_TRUE(RegisteredExtensions().empty());
    collection.SetAutoSearch(true);
    collection.Loaded();
    EXPECT_EQ(collection.Count(), 1);
}

// The program's folder is among the default search options and holds picture.spi, yet only
// bmpentry.spi is found: a folder in the mask replaces the option folders instead of adding to
// them.
TEST_F(Collection, AMaskWithAFolderSearchesOnlyThere)
{
    TempDir app, other;
    app.AddFixture("picture");
    other.AddFixture("bmpentry");
    m_applicationDirectory.Set(app.Path());
    TSPIs collection;
    collection.Search(other.Path() + "/*.spi");
    EXPECT_EQ(Names(collection), std::vector<std::string>{"bmpentry.spi"});
}

TEST_F(Collection, OneFolderNamedTwiceLoadsEachPluginOnce)
{
    TempDir app;
    app.AddFixture("picture");
    m_applicationDirectory.Set(app.Path());
    TSPIs collection;
    // Once the current directory is changed below, both options lead to the same folder, so
    // picture.spi is met by two routes and must still be loaded once.
    collection.SetSearchOptions({TSPISearchOption::spsAppDir, TSPISearchOption::spsCurrentDir});
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(app.Path());
    collection.Search("*.spi");
    // The current directory belongs to the whole process, so it is put back before anything else
    // runs.
    std::filesystem::current_path(previous);
    EXPECT_EQ(collection.Count(), 1);
}

// A Wine prefix whose user registry names `windowsPath` as the Susie plug-in folder.
void MakePrefix(const TempDir& prefix, const std::string& reg)
{
    std::filesystem::create_directories(prefix.File("drive_c/Susie/Plug-in"));
    std::filesystem::create_directories(prefix.File("dosdevices"));
    // A relative link target is resolved from the folder that holds the link, so "../drive_c"
    // leads from dosdevices to the prefix's drive_c. The dosdevices folder has to exist before the
    // link is made.
    std::filesystem::create_directory_symlink("../drive_c", prefix.File("dosdevices/c:"));
    // `reg` is the whole text of the file, written as given; the caller supplies the header, the
    // section and the value.
    prefix.Write("user.reg", ByteVector(reg.begin(), reg.end()));
}

TEST_F(Collection, TheSusieFolderAndTheProgramFolderBothLoadTheirCopies)
{
    TempDir prefix, app;
    // Backslashes are escaped twice, for C++ and for the registry file. The file holds
    // "C:\\susie\\PLUG-IN\\", which stands for C:\susie\PLUG-IN\. Its case differs from the
    // Susie/Plug-in folder on disk, so the lookup has to ignore case.
    MakePrefix(prefix, "WINE REGISTRY Version 2\n\n[Software\\\\Takechin\\\\Susie\\\\Plug-in] 1700000000\n"
                       "#time=1d9\n\"Path\"=\"C:\\\\susie\\\\PLUG-IN\\\\\"\n");
    prefix.AddFixture("picture", "drive_c/Susie/Plug-in/picture.spi");
    app.AddFixture("picture");
    m_applicationDirectory.Set(app.Path());
    const ScopedEnvironment env("WINEPREFIX", prefix.Path());
    // Both sides are made canonical because the folder can be reached through the dosdevices/c:
    // link or directly through drive_c; the two spellings then compare equal.
    EXPECT_EQ(std::filesystem::canonical(SusiePluginDirectory()),
              std::filesystem::canonical(prefix.File("drive_c/Susie/Plug-in")));
    TSPIs collection;
    collection.Loaded();
    ASSERT_EQ(collection.Count(), 2);
    // Both files are called picture.spi. Only the same file met twice counts as a duplicate, not
    // the same name in another folder.
    EXPECT_NE(collection.Items(0)->FileName(), collection.Items(1)->FileName());
    EXPECT_TRUE(collection.Items(0)->FileName().find("drive_c") != std::string::npos); // the Susie folder first
}

// The prefix has no user.reg, so no Susie folder is found. That must not end the search: the
// program's folder is still read and its one plug-in loaded.
TEST_F(Collection, AMissingRegistryIsSkippedSilently)
{
    TempDir prefix, app;
    app.AddFixture("picture");
    m_applicationDirectory.Set(app.Path());
    const ScopedEnvironment env("WINEPREFIX", prefix.Path());
    EXPECT_EQ(SusiePluginDirectory(), "");
    TSPIs collection;
    collection.Loaded();
    EXPECT_EQ(collection.Count(), 1);
}

TEST_F(Collection, AnInstalledCopySearchesItsPluginFolderAfterTheProgramFolder)
{
    TempDir prefix;
    std::filesystem::create_directories(prefix.File("bin"));
    prefix.AddFixture("bmpentry", "bin/bmpentry.spi");
    prefix.AddFixture("picture", "lib/kaleidoweaver/plugins/picture.spi");
    m_applicationDirectory.Set(prefix.File("bin"));
    // The second folder is derived from the first: from a program folder named bin, the plug-ins
    // are looked for in lib/kaleidoweaver/plugins beside it.
    EXPECT_EQ(SPIApplicationDirectories(),
              (std::vector<std::string>{prefix.File("bin"), prefix.File("lib/kaleidoweaver/plugins")}));
    TSPIs collection;
    collection.SetSearchOptions(
        {TSPISearchOption::spsAppDir, TSPISearchOption::spsSystemDir, TSPISearchOption::spsWindowsDir});
    collection.Loaded();
    EXPECT_EQ(Names(collection), (std::vector<std::string>{"bmpentry.spi", "picture.spi"}));
}

// The user's own plug-in folder ($XDG_DATA_HOME/kaleidoweaver/plugins) is searched after the program's folders, and
// used only when it and each file in it are the user's and writable by nobody else; its plug-ins run in helper
// processes even when they carry the program's mark, and one of them is tried before a program's plug-in that reads
// the same extension. What is passed over is listed with why.
TEST_F(Collection, TheUsersOwnFolderIsSearchedLastAndOnlyWhenNobodyElseMayChangeIt)
{
    struct Case
    {
        const char* name;
        mode_t folderMode;
        mode_t fileMode;
        bool othersFolder; // the folder given to another user (root only)
        bool othersFile;   // the file given to another user (root only)
        // Empty where the plug-in is expected to load; otherwise the reason that the listing must
        // give.
        std::optional<PluginRefusal> refusal;
    };
    // Only write permission matters, not reading: 0644 and 0755 pass, while 0664 and 0770 fail for
    // the group's write bit. Each refused row breaks a single rule, so the expected reason can't
    // be hidden by another.
    const Case cases[] = {
        {"private", 0700, 0644, false, false, std::nullopt},
        {"folder writable by the group", 0770, 0644, false, false, PluginRefusal::FolderWritableByOthers},
        {"folder writable by everybody", 0777, 0644, false, false, PluginRefusal::FolderWritableByOthers},
        {"file writable by everybody", 0700, 0666, false, false, PluginRefusal::FileWritableByOthers},
        {"file writable by the group", 0755, 0664, false, false, PluginRefusal::FileWritableByOthers},
        {"folder of another user", 0755, 0644, true, false, PluginRefusal::FolderNotOwn},
        {"file of another user", 0755, 0644, false, true, PluginRefusal::FileNotOwn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if ((c.othersFolder || c.othersFile) && ::geteuid() != 0)
            continue; // only root can give a file to another user
        TempDir app, home;
        app.AddFixture("picture");
        m_applicationDirectory.Set(app.Path());
        const ScopedEnvironment data("XDG_DATA_HOME", home.File("data"));
        const std::string folder = home.File("data/kaleidoweaver/plugins");
        const std::string mine = home.AddFixture("picture", "data/kaleidoweaver/plugins/mine.spi");
        ASSERT_EQ(SPIUserDirectory(), folder);
        // The modes are set explicitly, after AddFixture has made the folder and the file, because
        // those given at creation depend on the process's umask.
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        ASSERT_EQ(::chmod(mine.c_str(), c.fileMode), 0);
        if (c.othersFolder) {
            ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
        }
        if (c.othersFile) {
            ASSERT_EQ(::chown(mine.c_str(), 65534, 65534), 0);
        }

        TSPIs collection;
        // The user's folder is written first here, yet the listing has the program's folder first:
        // the search order is fixed and doesn't follow the order in which the options are written.
        collection.SetSearchOptions({TSPISearchOption::spsUserDir, TSPISearchOption::spsAppDir});
        collection.Loaded();
        const PluginList list = ListPlugins(collection);
        ASSERT_GE(list.folders.size(), 2u);
        EXPECT_EQ(list.folders[0].option, TSPISearchOption::spsAppDir);
        // The listing ends a folder's path with a slash, which SPIUserDirectory leaves out.
        EXPECT_EQ(list.folders[1].path, folder + "/");
        EXPECT_EQ(list.folders[1].option, TSPISearchOption::spsUserDir);
        if (!c.refusal) {
            EXPECT_EQ(Names(collection), (std::vector<std::string>{"picture.spi", "mine.spi"}));
            ASSERT_EQ(list.plugins.size(), 2u);
            // Both files come from the same fixture, so only the folder they were found in can
            // account for the difference in `inProcess`.
            EXPECT_TRUE(list.plugins[0].inProcess) << "the program's folder, marked";
            EXPECT_FALSE(list.plugins[1].inProcess) << "the user's folder, marked all the same";
            EXPECT_EQ(list.plugins[1].kind, PluginListKind::PictureReader);
            EXPECT_EQ(list.plugins[1].extensions, std::vector<std::string>{"*.fx"});
            std::vector<TSPI*> tried;
            // Among plug-ins that match the extension, the one loaded last comes first. The load
            // order is picture.spi, mine.spi, so mine.spi leads here.
            collection.CollectSPIs({&InstanceOf<TInSPI>}, "a.fx", tried);
            ASSERT_EQ(tried.size(), 2u);
            EXPECT_EQ(std::filesystem::path(tried[0]->FileName()).filename(), "mine.spi")
                << "the user's is tried first";
        } else {
            EXPECT_EQ(Names(collection), std::vector<std::string>{"picture.spi"});
            // The refused item still takes a place in the listing, after the program's plug-in
            // that did load.
            ASSERT_EQ(list.plugins.size(), 2u);
            // A refused folder is listed once, under its own path, in place of the files in it; a
            // refused file is listed under the file's path.
            const bool folderRefused =
                *c.refusal == PluginRefusal::FolderNotOwn || *c.refusal == PluginRefusal::FolderWritableByOthers;
            EXPECT_EQ(list.plugins[1].path, folderRefused ? folder + "/" : mine);
            EXPECT_EQ(list.plugins[1].refusal, c.refusal);
        }
        EXPECT_EQ(::chown(folder.c_str(), ::geteuid(), ::getegid()), 0);
    }
}

// Files that are no plug-in this system can load are listed with why they were passed over.
TEST_F(Collection, WhatCannotLoadIsListedWithWhy)
{
    TempDir dir;
    // The temporary stream is destroyed at the end of this statement, which writes out and closes
    // the file before the search reads it.
    std::ofstream(dir.File("text.spi")) << "not a library";
    dir.AddFixture("nopluginfo");
    const auto collection = CollectionOf(dir.Path());
    const PluginList list = ListPlugins(*collection);
    ASSERT_EQ(list.folders.size(), 1u);
    // A folder handed over directly carries no search option, unlike those that Loaded reaches
    // through the options.
    EXPECT_EQ(list.folders[0].option, std::nullopt);
    // Keyed by file name, so the order of the listing doesn't matter. A file missing from the
    // listing gives an empty refusal below, which fails the comparison.
    std::map<std::string, std::optional<PluginRefusal>> refusals;
    for (const PluginListEntry& entry : list.plugins)
        refusals[std::filesystem::path(entry.path).filename()] = entry.refusal;
    EXPECT_EQ(refusals["text.spi"], PluginRefusal::NotAPlugin);
    EXPECT_EQ(refusals["nopluginfo.spi"], PluginRefusal::LacksExport);
}

TEST_F(Collection, EventsMayRefuseFilesAndPlugins)
{
    TempDir dir;
    dir.AddFixture("picture");
    dir.AddFixture("bmpentry");
    dir.AddFixture("other");
    TSPIs collection;
    std::vector<std::string> asked;
    collection.OnSearching = [&](TSPIs& sender, const std::string& fileName, bool& accept) {
        EXPECT_EQ(&sender, &collection);
        asked.push_back(fileName);
        accept = fileName.find("other") == std::string::npos;
    };
    // The second gate gets an opened plug-in and can judge it by its extensions, where OnSearching
    // has only the file name. This one turns bmpentry away.
    collection.OnSearch = [](TSPIs&, TSPI& plugin, bool& accept) {
        accept = plugin.Extensions() != std::vector<std::string>{"*.bmp"};
    };
    collection.Search(dir.Path() + "/*.spi");
    // All three files are put to OnSearching; other.spi is stopped there and bmpentry.spi at
    // OnSearch, which leaves picture.spi.
    EXPECT_EQ(asked.size(), 3u);
    EXPECT_EQ(Names(collection), std::vector<std::string>{"picture.spi"});
}

// bmpentry.spi comes before picture.spi in the search, so the exception is thrown while a file is
// still to come. It must not leave Search, and must cost only the plug-in it was thrown for.
TEST_F(Collection, AFailingSearchHandlerReleasesThatPluginAndGoesOn)
{
    TempDir dir;
    dir.AddFixture("bmpentry");
    dir.AddFixture("picture");
    TSPIs collection;
    collection.OnSearch = [](TSPIs&, TSPI& plugin, bool&) {
        if (plugin.Extensions() == std::vector<std::string>{"*.bmp"})
            throw std::runtime_error("refused");
    };
    collection.Search(dir.Path() + "/*.spi");
    EXPECT_EQ(Names(collection), std::vector<std::string>{"picture.spi"});
}

TEST_F(Collection, RegistersEachPatternFromLastToFirst)
{
    TempDir dir;
    dir.AddFixture("patterns");
    const auto collection = CollectionOf(dir.Path());
    // Patterns are registered without their leading "*.", and the order here is the reverse of the
    // plug-in's own, which begins with jpg.
    EXPECT_EQ(RegisteredExtensions(), (std::vector<std::string>{"noext", "*", "jpeg", "jpg"}));
}

TEST_F(Collection, AClassChosenByTheHandlerStaysForTheRestOfTheEntry)
{
    TempDir dir;
    dir.AddFixture("patterns");
    TSPIs collection;
    std::vector<std::string> seen;
    // `graphicClass` is a reference that is carried from one pattern to the next, so what the
    // handler assigns for one is what it is shown for the following.
    collection.OnPictureRegister = [&](TSPIs&, TInSPI&, const std::string& extension, const std::string& description,
                                       const TGraphicClass*& graphicClass) {
        EXPECT_EQ(description, "Fixture pictures");
        // A "+" marks a call in which the class handed in is no longer kSPIBitmapClass.
        seen.push_back(extension + (graphicClass == &kSPIBitmapClass ? "" : "+"));
        if (extension == "*")
            graphicClass = nullptr; // withdrawn from here on
    };
    collection.Search(dir.Path() + "/*.spi");
    // "noext" and "*" arrive with the usual class. Setting it to null during "*" withdraws "*"
    // itself, and jpeg and jpg then arrive with null, so only noext is registered.
    EXPECT_EQ(seen, (std::vector<std::string>{"noext", "*", "jpeg+", "jpg+"}));
    EXPECT_EQ(RegisteredExtensions(), std::vector<std::string>{"noext"});
}

TEST_F(Collection, CollectsMatchingPluginsFirstLatestFirst)
{
    TempDir dir;
    const auto p = dir.AddFixture("bmpentry", "p.spi");
    const auto q = dir.AddFixture("jpgentry", "q.spi");
    const auto r = dir.AddFixture("jpgentry", "r.spi");
    dir.AddFixture("archive", "s.spi");
    const auto collection = CollectionOf(dir.Path());
    auto names = [&](const std::string& fileName) {
        std::vector<TSPI*> result;
        // The filter lets through picture readers only, which is why s.spi, an archive plug-in,
        // appears in none of the results.
        collection->CollectSPIs({&InstanceOf<TInSPI>}, fileName, result);
        std::vector<std::string> out;
        for (TSPI* plugin : result)
            out.push_back(std::filesystem::path(plugin->FileName()).filename().native());
        return out;
    };
    // Case is ignored, so q.spi and r.spi both match and come latest first; p.spi, which doesn't
    // match, follows. Plug-ins that don't match are kept as a fallback, in load order.
    EXPECT_EQ(names("photo.JPG"), (std::vector<std::string>{"r.spi", "q.spi", "p.spi"}));
    EXPECT_EQ(names("photo"), (std::vector<std::string>{"p.spi", "q.spi", "r.spi"}));
    // The extension is taken from the last part of the path, so the ".jpg" in the folder's name
    // matches nothing.
    EXPECT_EQ(names("photo.jpg.d/photo"), (std::vector<std::string>{"p.spi", "q.spi", "r.spi"}));
    EXPECT_EQ(names("photo.jpeg"), (std::vector<std::string>{"p.spi", "q.spi", "r.spi"}));
    EXPECT_EQ(names("photo.Bmp"), (std::vector<std::string>{"p.spi", "q.spi", "r.spi"}));
    // Files are looked up by full path, here in canonical form; q.spi was loaded second, hence 1.
    // The same name in another folder is not found.
    EXPECT_EQ(collection->IndexOfFileName(std::filesystem::canonical(q).native()), 1);
    EXPECT_EQ(collection->IndexOfFileName("/nowhere/q.spi"), -1);
}

TEST_F(Collection, AnEntrysExtensionIsTakenOverTheWholeEntry)
{
    TempDir dir;
    dir.AddFixture("bmpentry", "p.spi");
    dir.AddFixture("jpgjpegentry", "q.spi"); // "*.jpg;*.jpeg": only jpeg counts
    const auto collection = CollectionOf(dir.Path());
    auto first = [&](const std::string& fileName) {
        std::vector<TSPI*> result;
        collection->CollectSPIs({&InstanceOf<TInSPI>}, fileName, result);
        // Using at() turns an empty result into an exception, and so a failed test, where plain
        // indexing would be undefined.
        return std::filesystem::path(result.at(0)->FileName()).filename().native();
    };
    EXPECT_EQ(first("a.JPEG"), "q.spi");
    // The entry "*.jpg;*.jpeg" counts as jpeg, the part after its last dot. So a.jpg matches
    // neither plug-in, and p.spi comes first merely by load order.
    EXPECT_EQ(first("a.jpg"), "p.spi");
}

} // namespace
} // namespace kw::test
