// SPDX-License-Identifier: GPL-3.0-or-later
// Windows plug-ins, run by the helper under Wine in the tests' own prefix (made once per test run, see
// WinePrefix.sh). Without Wine these tests skip and say so; with Wine installed they must pass.
#include "SpiTestSupport.h"

#include "files/PictureFiles.h"
#include "platform/Graphics.h"
#include "platform/Streams.h"
#include "spi/HelperLibrary.h"
#include "spi/PluginFiles.h"
#include "spi/SPIBmp.h"
#include "support/RunProgram.h"
#include "support/ScopedEnvironment.h"
#include "support/TestProfiles.h"

namespace kw::test {
namespace {

// Runs plug-ins built as Windows DLLs and holds them to the behaviour of native builds of the same
// fixtures. A test copies a DLL into its temporary folder, opens it with CreateSPI or finds it
// through a collection, then loads a small record file whose decoded pixels or width show that the
// plug-in did the work. The 64-bit tests begin with the KW_REQUIRE_WINE64 check and the 32-bit
// ones with their own, so they must skip before the first DLL is opened. Later tests cover the
// cache, progress calls between processes, failing blocks, wide file names and plug-ins that
// crash, hang or print.
std::string WindowsFixture(const std::string& name)
{
    return std::string(KW_SPI_FIXTURE_DIR) + "/windows/" + name;
}

// Skips the test unless Wine and the Windows test plug-ins are there.
#define KW_REQUIRE_WINE64()                                                                                            \
    do {                                                                                                               \
        if (HelperCommandFor(HelperKind::Windows64).program.empty())                                                   \
            GTEST_SKIP() << "skipped: Wine or the Windows helper is not installed";                                    \
        if (!std::filesystem::exists(WindowsFixture("picture.sph")))                                                   \
            GTEST_SKIP() << "skipped: no MinGW compiler built the Windows test plug-ins";                              \
    } while (false)

class WindowsPlugins : public SpiTest
{
protected:
    // The returned path is what CreateSPI takes. copy_file throws when the target exists, so a
    // test can add a given name only once.
    std::string Add(const std::string& fixture, const std::string& name)
    {
        const std::string path = m_dir.File("plugins/" + name);
        std::filesystem::create_directories(m_dir.File("plugins"));
        std::filesystem::copy_file(WindowsFixture(fixture), path);
        return path;
    }
    // Writing the same name again replaces the picture, which the loops over several records rely
    // on.
    std::string Write(const std::string& name, const ByteVector& bytes)
    {
        return m_dir.Write("pictures/" + name, bytes);
    }
    // Automatic search is switched off before Search, so the count covers this test's own plug-ins
    // and none installed on the machine.
    std::unique_ptr<TSPIs> Collection(const std::string& pattern = "*.spi") const
    {
        auto collection = std::make_unique<TSPIs>();
        collection->SetAutoSearch(false);
        collection->Search(m_dir.File("plugins/") + pattern);
        return collection;
    }

    TempDir m_dir;
    const ScopedEnvironment m_cache{"XDG_CACHE_HOME", m_dir.File("cache")};
    // The program's own limit: a helper's start under Wine takes seconds on a busy machine, and a prefix that is
    // there already gets no allowance on top of the limit.
    const ScopedEnvironment m_limit{"KALEIDOWEAVER_PLUGIN_TIMEOUT", "30"};
};

TEST_F(WindowsPlugins, A64BitPluginReadsPicturesAsANativeOneDoes)
{
    KW_REQUIRE_WINE64();
    const std::unique_ptr<TSPI> native = CreateSPI(FixturePath("picture"));
    const std::unique_ptr<TSPI> windows = CreateSPI(Add("picture.sph", "picture.sph"));
    ASSERT_NE(windows, nullptr) << "Wine is installed, so the helper must start and load the plug-in";
    ASSERT_NE(dynamic_cast<TInSPI*>(windows.get()), nullptr);
    EXPECT_EQ(windows->PluginTitle(), native->PluginTitle());
    EXPECT_EQ(windows->Extensions(), native->Extensions());
    EXPECT_EQ(windows->Descriptions(), native->Descriptions());

    const auto collection = Collection("*.sph");
    ASSERT_EQ(collection->Count(), 1);
    for (const FixtureRecord& record :
         {FixtureRecord{}, FixtureRecord{.bits = 8, .width = 300, .height = -40, .colours = 200},
          FixtureRecord{.bits = 32, .width = 9, .compression = 3}, FixtureRecord{.bits = 4, .width = 1001},
          // Blocks of megabytes, which the helper keeps for the plug-in's next picture: twice, so the second
          // decode reuses the first one's.
          FixtureRecord{.bits = 24, .width = 20000, .height = 100},
          FixtureRecord{.bits = 24, .width = 19000, .height = 90}}) {
        TSPIGraphic graphic;
        graphic.LoadFromFile(Write("a.fx", RecordBytes(record)));
        TABitmap pixels;
        graphic.CopyTo(pixels);
        EXPECT_TRUE(SamePixels(pixels, Pixels(ExpectedPicture(record)))) << record.bits << " bits";
    }
    // A picture tagged with a colour profile in a V5 header arrives with it, from a file and from memory.
    const ByteVector p3 = DisplayP3Profile();
    for (const FixtureRecord& record :
         {FixtureRecord{.header = 2}, FixtureRecord{.bits = 8, .width = 5, .colours = 7, .header = 2}}) {
        const ByteVector bytes = RecordWithProfile(record, p3);
        TABitmap fromFile, fromMemory;
        std::string error;
        ASSERT_TRUE(LoadPictureFile(Write("tagged.fx", bytes), fromFile, &error)) << error;
        EXPECT_EQ(fromFile.Profile(), ColourProfile(p3));
        EXPECT_TRUE(SamePixels(fromFile, Pixels(ExpectedPicture(record))));
        TMemoryStream stream;
        stream.Bytes().assign(bytes.begin(), bytes.end());
        ASSERT_TRUE(LoadPictureBytes(stream, &kSPIBitmapClass, fromMemory, &error)) << error;
        EXPECT_EQ(fromMemory.Profile(), ColourProfile(p3));
    }
    // The same picture from memory (a stream), and at the MacBinary offset in a file.
    const ByteVector bytes = RecordBytes({.width = 6}, 128);
    TSPIGraphic shifted;
    shifted.LoadFromFile(Write("shifted.fx", bytes));
    EXPECT_EQ(shifted.Width(), 6);
}

TEST_F(WindowsPlugins, TheKindsAndMissingExportsAreThoseOfANativePlugin)
{
    KW_REQUIRE_WINE64();
    // typeid compares the dynamic class behind the TSPI pointer, so a DLL must be sorted into the
    // same kind as its native twin, not merely load.
    for (const char* fixture : {"nopreview", "other", "archive", "title256"}) {
        const std::unique_ptr<TSPI> expected = CreateSPI(FixturePath(fixture));
        const std::unique_ptr<TSPI> windows =
            CreateSPI(Add(std::string(fixture) + ".sph", std::string(fixture) + ".sph"));
        // Must come before typeid, which throws std::bad_typeid when it is given a dereferenced
        // null pointer.
        ASSERT_NE(windows, nullptr) << fixture;
        EXPECT_EQ(typeid(*windows), typeid(*expected)) << fixture;
        EXPECT_EQ(windows->PluginTitle(), expected->PluginTitle()) << fixture;
    }
    // A plug-in without a required export raises an exception. A null result is a different
    // outcome, used for a plug-in that is passed over.
    EXPECT_THROW(CreateSPI(Add("nogetpicture.sph", "nogetpicture.sph")), ESPIInvalidAPI);
    EXPECT_THROW(CreateSPI(Add("nopluginfo.sph", "nopluginfo.sph")), ESPIInvalidAPI);
}

TEST_F(WindowsPlugins, TheSearchTakesSphBesideSpiAndTheCacheSparesWine)
{
    KW_REQUIRE_WINE64();
    // The names put the DLL between two native plug-ins. Finding b.sph at index 1 therefore shows
    // that both suffixes are merged into one order by name, not listed one after the other.
    Add("picture.sph", "b.sph");
    m_dir.AddFixture("picture", "plugins/a.spi");
    m_dir.AddFixture("jpgentry", "plugins/c.spi");
    {
        // The inner scope destroys the collection and its plug-ins before the DLL is opened again.
        // The search has filled the cache by then, and the cache folder belongs to this test, so
        // nothing from an earlier run can answer instead.
        const auto collection = Collection();
        ASSERT_EQ(collection->Count(), 3);
        EXPECT_EQ(std::filesystem::path(collection->Items(1)->FileName()).filename(), "b.sph");
    }
    // Started again: the DLL's texts come from the cache, and no helper runs until a picture needs it.
    const auto library = HelperLibrary::Open(m_dir.File("plugins/b.sph"), HelperKind::Windows64);
    ASSERT_NE(library, nullptr);
    EXPECT_FALSE(library->HelperRunning());
}

TEST_F(WindowsPlugins, ThePluginInTheSusieFolderOfTheRegistryIsFound)
{
    KW_REQUIRE_WINE64();
    // Both sides are made canonical because the prefix may reach the folder through symbolic
    // links, and the plain strings could then differ.
    const std::filesystem::path folder = std::filesystem::canonical(KW_TEST_SUSIE_FOLDER);
    ASSERT_EQ(std::filesystem::canonical(SusiePluginDirectory()), folder) << "the tests' prefix names the folder";
    TSPIs collection;
    collection.SetAutoSearch(true);
    // With the Susie folder as the only search option, the count of 1 cannot come from the
    // program's own folder. The options are set before Loaded(), after which the plug-in is
    // expected to be in the collection.
    collection.SetSearchOptions({TSPISearchOption::spsSusieDir});
    collection.Loaded();
    ASSERT_EQ(collection.Count(), 1);
    EXPECT_EQ(collection.Items(0)->FileName(), (folder / "picture.sph").native());
    TSPIGraphic graphic;
    graphic.LoadFromFile(Write("a.fx", RecordBytes({.width = 12})));
    EXPECT_EQ(graphic.Width(), 12);
}

TEST_F(WindowsPlugins, ProgressAndAbortCrossTheProcesses)
{
    KW_REQUIRE_WINE64();
    const auto plugin = CreateSPI(Add("zerodenominator.sph", "zerodenominator.sph"));
    auto* reader = dynamic_cast<TInSPI*>(plugin.get());
    ASSERT_NE(reader, nullptr);
    // Static because a lambda converted to a plain function pointer cannot capture. It outlives
    // the test, so it is cleared before use in case the test is repeated in one process.
    static std::vector<std::pair<int, int>> s_reports;
    s_reports.clear();
    // The context carries the number of reports after which to stop. With 100, the six reports all
    // return 0 and decoding finishes; with 2, the second report returns 1 and decoding ends as
    // aborted.
    const kw_spi_progress_callback progress = [](int numerator, int denominator, std::intptr_t context) {
        s_reports.emplace_back(numerator, denominator);
        return static_cast<int>(s_reports.size() >= static_cast<std::size_t>(context));
    };
    const std::string file = Write("a.fx", RecordBytes({}));
    kw_spi_handle info = nullptr, bits = nullptr;
    EXPECT_EQ(reader->GetPicture(file.c_str(), 0, KW_SPI_SOURCE_FILE, &info, &bits, progress, 100), KW_SPI_SUCCESS);
    // The blocks must be real ones of this process, although the plug-in filled its own in
    // another. The caller owns them and frees both.
    ASSERT_TRUE(kw_spi_is_block(info) && kw_spi_is_block(bits));
    kw_spi_free(info);
    kw_spi_free(bits);
    EXPECT_EQ(s_reports.size(), 6u);
    // The zero denominator has to arrive as the plug-in sent it, so a callback must not divide by
    // it unchecked.
    EXPECT_EQ(s_reports.front(), std::make_pair(5, 0));
    // Without this the six old reports would already exceed the limit of 2, and the first new
    // report would stop the decoding with seven in the list.
    s_reports.clear();
    EXPECT_EQ(reader->GetPicture(file.c_str(), 0, KW_SPI_SOURCE_FILE, &info, &bits, progress, 2), KW_SPI_ABORTED);
    EXPECT_EQ(s_reports.size(), 2u);
}

TEST_F(WindowsPlugins, BadBlocksAndTextHandlesAreHandledAsForANativePlugin)
{
    KW_REQUIRE_WINE64();
    Add("textvalue.sph", "textvalue.sph");
    const auto collection = Collection("*.sph");
    // Loading a good record first shows that the plug-in works, so the exceptions below come from
    // the fault numbers.
    TSPIGraphic good;
    good.LoadFromFile(Write("a.fx", RecordBytes({})));
    EXPECT_EQ(good.Width(), 3) << "the record's text block is freed by the helper";
    // The number travels in the record's fault byte and selects what the plug-in does wrong. The
    // failure must surface as EInvalidGraphic, as for other undecodable pictures.
    for (const int fault : {1, 2, 7, 8, 9}) {
        TSPIGraphic graphic;
        EXPECT_THROW(graphic.LoadFromFile(Write("bad.fx", RecordBytes({.fault = fault}))), EInvalidGraphic)
            << "fault " << fault;
    }
}

TEST_F(WindowsPlugins, WideExportsTakeNamesTheCodePageCannotHold)
{
    KW_REQUIRE_WINE64();
    Add("wide.sph", "wide.sph");
    const auto collection = Collection("*.sph");
    TSPIGraphic graphic;
    // The name mixes scripts on purpose: the Western code page has no 写真 and the Japanese one has
    // no ü.
    graphic.LoadFromFile(Write("写真 ü.fx", RecordBytes({.width = 5})));
    EXPECT_EQ(graphic.Width(), 5) << "the plain exports of this plug-in fail for files: the wide ones ran";
}

struct WindowsMisbehaviour
{
    const char* fixture;
    const char* reason;
    const char* limit; // the time limit of the case (seconds), for a plug-in that never answers; else the class's
};

// GoogleTest finds this overload by argument-dependent lookup. Without it a failure would show the
// struct's raw bytes.
void PrintTo(const WindowsMisbehaviour& c, std::ostream* out)
{
    *out << c.fixture;
}

// Takes only the parameter interface, because TestWithParam would bring in a second testing::Test
// base beside the one from WindowsPlugins.
class MisbehavingWindowsPlugin : public WindowsPlugins, public testing::WithParamInterface<WindowsMisbehaviour>
{
};

TEST_P(MisbehavingWindowsPlugin, IsAFailedAttemptAndTheNextPluginDecodes)
{
    KW_REQUIRE_WINE64();
    // The native plug-in is marked and in a folder of the program's own (see SpiTestEnvironment.cpp): it runs in
    // process, where no time limit reaches it.
    EXPECT_TRUE(RunsInProcess(m_dir.AddFixture("picture", "plugins/0-picture.spi")));
    Add(GetParam().fixture, "1-misbehaving.sph");
    const auto collection = Collection();
    ASSERT_EQ(collection->Count(), 2);
    // The case's short limit once Wine has started and the texts are in: it reaches the picture calls alone.
    if (GetParam().limit)
        m_limit.Set(GetParam().limit);
    testing::internal::CaptureStderr();
    TSPIGraphic graphic;
    graphic.LoadFromFile(Write("a.fx", RecordBytes({.width = 4})));
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(graphic.Width(), 4);
    EXPECT_NE(errors.find(GetParam().reason), std::string::npos) << errors;
}

INSTANTIATE_TEST_SUITE_P(Plugins, MisbehavingWindowsPlugin,
                         testing::Values(WindowsMisbehaviour{"crash.sph", "the plug-in crashed (exception c0000005)",
                                                             nullptr},
                                         WindowsMisbehaviour{"hang.sph", "no answer within the time limit", "0.5"},
                                         WindowsMisbehaviour{"messagebox.sph", "message box", nullptr}),
                         [](const testing::TestParamInfo<WindowsMisbehaviour>& param) {
                             std::string name = param.param.fixture;
                             return name.substr(0, name.find('.'));
                         });

// What a Windows plug-in writes to its standard output and error reaches the program's standard error through Wine,
// marked with the plug-in's file name; the plug-in reads the picture.
TEST_F(WindowsPlugins, APluginsOutputReachesStandardErrorMarkedWithItsName)
{
    KW_REQUIRE_WINE64();
    Add("print.sph", "chatty.sph");
    const auto collection = Collection("*.sph");
    testing::internal::CaptureStderr();
    TSPIGraphic graphic;
    EXPECT_NO_THROW(graphic.LoadFromFile(Write("a.fx", RecordBytes({.width = 4}))));
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(graphic.Width(), 4);
    for (const char* line :
         {"[chatty.sph] Fixture plug-in in GetPicture", "[chatty.sph] Fixture plug-in in GetPicture (standard error)"})
        EXPECT_NE(errors.find(line), std::string::npos) << line << " in:\n" << errors;
    EXPECT_EQ(errors.find("kaleidoweaver: "), std::string::npos) << "no failed attempt:\n" << errors;
}

// Whether this system runs 32-bit programs, decided once by trying Wine's 32-bit loader.
bool Runs32BitPrograms()
{
    // A static local is initialised once, so later calls do not start the loader again. The test
    // for an empty program comes first, which keeps RunProgram from being given an empty command.
    static const bool runs = [] {
        const HelperCommand command = HelperCommandFor(HelperKind::Windows32);
        return !command.program.empty() && RunProgram({command.program, "--version"}).exitStatus == 0;
    }();
    return runs;
}

TEST_F(WindowsPlugins, A32BitPluginReadsPicturesUnderItsPlainAndDecoratedNames)
{
    if (!std::filesystem::exists(WindowsFixture("picture32.spi")))
        GTEST_SKIP() << "skipped: no MinGW compiler built the 32-bit test plug-ins";
    if (!Runs32BitPrograms())
        GTEST_SKIP() << "skipped: this system runs no 32-bit programs";
    for (const char* fixture : {"picture32.spi", "picture32plain.spi"}) {
        // Native fixtures end in .spi as well, so the name cannot tell the kinds apart.
        EXPECT_EQ(PluginBinaryKindOf(WindowsFixture(fixture)), PluginBinaryKind::Windows32);
        const std::unique_ptr<TSPI> plugin = CreateSPI(Add(fixture, fixture));
        ASSERT_NE(plugin, nullptr) << fixture;
        EXPECT_EQ(plugin->PluginTitle(), "Fixture plug-in");
    }
    const auto collection = Collection();
    TSPIGraphic graphic;
    graphic.LoadFromFile(Write("a.fx", RecordBytes({.width = 8})));
    EXPECT_EQ(graphic.Width(), 8);
}

TEST(WindowsPluginFiles, A32BitPluginWhereNo32BitProgramRunsIsPassedOver)
{
    if (!std::filesystem::exists(WindowsFixture("picture32.spi")))
        GTEST_SKIP() << "skipped: no MinGW compiler built the 32-bit test plug-ins";
    // The opposite condition to the test above: where the fixture was built, one of the two runs
    // and the other skips.
    if (Runs32BitPrograms())
        GTEST_SKIP() << "this system runs 32-bit programs: the plug-in is used, not passed over";
    TempDir dir;
    const ScopedEnvironment cache("XDG_CACHE_HOME", dir.File("cache"));
    // Null rather than an exception: a usable plug-in that this system cannot run is no error, and
    // a search can go on to the next one.
    EXPECT_EQ(CreateSPI(WindowsFixture("picture32.spi")), nullptr);
}

// The helper works in the plug-in's folder, and a Windows plug-in finds libraries only there and in the system's
// folders: a library placed in the folder that the program works in (a pictures folder, say) is not loaded by a
// plug-in that asks for it by its bare name.
TEST_F(WindowsPlugins, ALibraryInTheWorkingFolderIsNotLoaded)
{
    KW_REQUIRE_WINE64();
    if (!std::filesystem::exists(WindowsFixture("loadplanted.sph")))
        GTEST_SKIP() << "skipped: no MinGW compiler built the Windows test plug-ins";
    Add("loadplanted.sph", "careful.sph");
    const std::string picture = Write("a.fx", RecordBytes({.width = 3}));
    std::filesystem::copy_file(WindowsFixture("picture.sph"), m_dir.File("pictures/kwplanted.dll"));
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(m_dir.File("pictures"));
    const auto collection = Collection("*.sph");
    TSPIGraphic graphic;
    const bool loaded = [&] {
        try {
            graphic.LoadFromFile("a.fx");
            return true;
        } catch (const EInvalidGraphic&) {
            return false;
        }
    }();
    std::filesystem::current_path(before);
    EXPECT_TRUE(loaded) << "the plug-in found the library planted in the working folder";
    EXPECT_EQ(loaded ? graphic.Width() : 0, 3);
}

// A picture whose name Windows would take for a device (CON, NUL, COM1, with any extension), or whose name holds
// characters that Windows names cannot (< > ? | ...), reaches the plug-in as data in memory, as a name outside the
// code page does.
TEST_F(WindowsPlugins, APictureNamedLikeADeviceReachesThePluginInMemory)
{
    KW_REQUIRE_WINE64();
    Add("picture.sph", "picture.sph");
    const auto collection = Collection("*.sph");
    for (const char* name : {"CON.fx", "nul.fx", "Com1.fx", "aux", "a<b>.fx", "what?.fx", "pipe|.fx"}) {
        TSPIGraphic graphic;
        EXPECT_NO_THROW(graphic.LoadFromFile(Write(name, RecordBytes({.width = 5})))) << name;
        EXPECT_EQ(graphic.Width(), 5) << name;
    }
}

// A plug-in whose loading never ends (its DllMain hangs) costs one time limit, in a prefix that is there already
// (no allowance for a first start of Wine): the next attempt in the run is not made.
TEST_F(WindowsPlugins, APluginThatHangsWhileLoadingIsGivenUpOnceInARun)
{
    KW_REQUIRE_WINE64();
    if (!std::filesystem::exists(WindowsFixture("hangloading.sph")))
        GTEST_SKIP() << "skipped: no MinGW compiler built the Windows test plug-ins";
    m_limit.Set("1");
    const std::string path = std::filesystem::canonical(Add("hangloading.sph", "stuck.sph")).native();
    for (const char* said : {": the plug-in did not load within the time limit",
                             ": not used: it did not load within the time limit earlier in this run"}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(CreateSPI(path), nullptr);
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_NE(errors.find(path + said), std::string::npos) << errors;
    }
}

// The processes whose command line (as Wine gives it, the Windows one) holds `marker`.
std::vector<pid_t> ProcessesNamed(const std::string& marker)
{
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(entry.path() / "cmdline");
        const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (line.find(marker) != std::string::npos)
            found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

// What a Windows plug-in starts ends with its helper.
TEST_F(WindowsPlugins, WhatAPluginStartsEndsWithItsHelper)
{
    KW_REQUIRE_WINE64();
    if (!std::filesystem::exists(WindowsFixture("spawnchild.sph")))
        GTEST_SKIP() << "skipped: no MinGW compiler built the Windows test plug-ins";
    Add("spawnchild.sph", "spawn.sph");
    {
        const auto collection = Collection("*.sph");
        TSPIGraphic graphic;
        graphic.LoadFromFile(Write("a.fx", RecordBytes({.width = 4})));
        EXPECT_EQ(graphic.Width(), 4);
        EXPECT_FALSE(ProcessesNamed("KwWaitForEver").empty()) << "the plug-in's child runs";
    }
    for (const pid_t pid : ProcessesNamed("KwWaitForEver"))
        EXPECT_TRUE(Ends(pid)) << "process " << pid << " outlived the plug-in's helper";
}

} // namespace
} // namespace kw::test
