// SPDX-License-Identifier: GPL-3.0-or-later
// Plug-ins that run in a helper process: which ones do, that they are indistinguishable from those in
// process, the cache of their texts, that a plug-in that crashes or hangs only fails its call, and that what a
// plug-in prints reaches the program's standard error.
#include "SpiTestSupport.h"

#include "codecs/JpegSamples.h"
#include "support/PluginCrash.h"

#include "platform/Graphics.h"
#include "spi/HelperCommand.h"
#include "spi/HelperLibrary.h"
#include "spi/HelperWait.h"
#include "spi/PluginFiles.h"
#include "spi/SPIBmp.h"
#include "support/ScopedEnvironment.h"
#include "support/ScopedSeams.h"

#include <kw/Version.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <utime.h>

namespace kw::test {
namespace {

std::string ShippedPlugin(const std::string& name)
{
    return std::string(KW_PLUGIN_DIR) + "/" + name + ".spi";
}

// A PE file of the given machine: the DOS header's pointer to the "PE" signature and the machine after it.
ByteVector PortableExecutable(std::uint16_t machine)
{
    ByteVector bytes(0x100, 0);
    bytes[0] = 'M';
    bytes[1] = 'Z';
    bytes[0x3C] = 0x80;
    bytes[0x80] = 'P';
    bytes[0x81] = 'E';
    bytes[0x84] = static_cast<std::uint8_t>(machine & 0xFF);
    bytes[0x85] = static_cast<std::uint8_t>(machine >> 8);
    return bytes;
}

TEST(PluginFiles, TheKindComesFromTheHeaderNotTheName)
{
    TempDir dir;
    const struct
    {
        std::string path;
        PluginBinaryKind kind;
    } cases[] = {
        {FixturePath("picture"), PluginBinaryKind::Native},
        {dir.Write("x64.spi", PortableExecutable(0x8664)), PluginBinaryKind::Windows64},
        {dir.Write("x86.sph", PortableExecutable(0x014C)), PluginBinaryKind::Windows32},
        {dir.Write("arm.spi", PortableExecutable(0x01C0)), PluginBinaryKind::WindowsOther},
        {dir.Write("text.spi", {'n', 'o', 't', ' ', 'E', 'L', 'F'}), PluginBinaryKind::Unknown},
        {dir.File("missing.spi"), PluginBinaryKind::Unknown},
        {dir.Path(), PluginBinaryKind::Unknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PluginBinaryKindOf(c.path), c.kind) << c.path;
}

TEST(PluginFiles, TheMarkIsReadFromTheFile)
{
    TempDir dir;
    std::ifstream in(ShippedPlugin("ifpng"), std::ios::binary);
    ByteVector whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(HasOwnPluginMark(ShippedPlugin("ifpng")));
    EXPECT_TRUE(HasOwnPluginMark(FixturePath("picture")));
    EXPECT_FALSE(HasOwnPluginMark(FixturePath("crash"))) << "built without the mark";
    EXPECT_FALSE(HasOwnPluginMark(dir.Write("head.spi", ByteVector(whole.begin(), whole.begin() + 64))));
    EXPECT_FALSE(HasOwnPluginMark(dir.Write("windows.spi", PortableExecutable(0x8664))));
    EXPECT_EQ(OwnPluginMark(), std::string("Kaleidoweaver ") + KW_VERSION);
}

TEST(PluginFiles, OnlyMarkedPluginsInTheProgramsFoldersRunInProcess)
{
    TempDir dir;
    const ScopedOwnFolders own({});
    const std::string copy = dir.File("ifpng.spi");
    std::filesystem::copy_file(ShippedPlugin("ifpng"), copy);
    EXPECT_TRUE(RunsInProcess(ShippedPlugin("ifpng"))) << "the program's own, beside the program";
    EXPECT_FALSE(RunsInProcess(copy)) << "marked, but elsewhere";
    EXPECT_FALSE(RunsInProcess(FixturePath("crash")));
    {
        const ScopedOwnFolders added({dir.Path()});
        EXPECT_TRUE(RunsInProcess(copy));
    }
    const ScopedEnvironment forced("KALEIDOWEAVER_PLUGINS_OUT_OF_PROCESS", "1");
    EXPECT_FALSE(RunsInProcess(ShippedPlugin("ifpng")));
    forced.Set("0");
    EXPECT_TRUE(RunsInProcess(ShippedPlugin("ifpng")));
}

// A test of plug-ins out of process: its own cache folder, plug-ins copied into a folder of their own
// that is not the program's.
class OutOfProcess : public SpiTest
{
protected:
    std::string Add(const std::string& fixture, const std::string& name)
    {
        return m_dir.AddFixture(fixture, "plugins/" + name);
    }
    std::string Write(const std::string& name, const ByteVector& bytes)
    {
        return m_dir.Write("pictures/" + name, bytes);
    }
    std::unique_ptr<TSPIs> Collection() const { return CollectionOf(m_dir.File("plugins")); }

    TempDir m_dir;
    const ScopedOwnFolders m_own{{}};
    const ScopedEnvironment m_cache{"XDG_CACHE_HOME", m_dir.File("cache")};
};

TEST_F(OutOfProcess, APluginInAHelperIsThePluginInProcess)
{
    const std::string path = Add("picture", "picture.spi");
    std::unique_ptr<TSPI> inProcess = CreateSPI(FixturePath("picture"));
    std::unique_ptr<TSPI> helped = CreateSPI(path);
    ASSERT_NE(helped, nullptr);
    ASSERT_NE(dynamic_cast<TInSPI*>(helped.get()), nullptr);
    EXPECT_EQ(helped->FileName(), std::filesystem::canonical(path).native());
    EXPECT_EQ(helped->APIVersion(), inProcess->APIVersion());
    EXPECT_EQ(helped->PluginTitle(), inProcess->PluginTitle());
    EXPECT_EQ(helped->Extensions(), inProcess->Extensions());
    EXPECT_EQ(helped->Descriptions(), inProcess->Descriptions());

    const auto collection = Collection();
    for (const FixtureRecord& record :
         {FixtureRecord{}, FixtureRecord{.bits = 8, .width = 300, .height = -40, .colours = 200},
          FixtureRecord{.bits = 16, .width = 5, .compression = 3}, FixtureRecord{.bits = 1, .width = 33}}) {
        TSPIGraphic graphic;
        graphic.LoadFromFile(Write("a.fx", RecordBytes(record)));
        TABitmap pixels;
        graphic.CopyTo(pixels);
        EXPECT_TRUE(SamePixels(pixels, Pixels(ExpectedPicture(record)))) << record.bits << " bits";
    }
}

TEST_F(OutOfProcess, TheHelperAnswersForTheKindsAndTheirMissingExports)
{
    for (const char* fixture : {"nopreview", "other", "archive", "title256", "index2only"}) {
        const std::unique_ptr<TSPI> expected = CreateSPI(FixturePath(fixture));
        const std::unique_ptr<TSPI> helped = CreateSPI(Add(fixture, std::string(fixture) + ".spi"));
        ASSERT_NE(helped, nullptr) << fixture;
        EXPECT_EQ(typeid(*helped), typeid(*expected)) << fixture;
        EXPECT_EQ(helped->PluginTitle(), expected->PluginTitle()) << fixture;
        EXPECT_EQ(helped->Extensions(), expected->Extensions()) << fixture;
    }
    EXPECT_THROW(CreateSPI(Add("nogetpicture", "nogetpicture.spi")), ESPIInvalidAPI);
    EXPECT_THROW(CreateSPI(Add("nopluginfo", "nopluginfo.spi")), ESPIInvalidAPI);
}

TEST_F(OutOfProcess, MemoryAndOffsetSourcesAndTheProgressReachThePlugin)
{
    const auto collection = Collection();
    Add("zerodenominator", "zerodenominator.spi");
    const auto reader = std::unique_ptr<TSPI>(CreateSPI(m_dir.File("plugins/zerodenominator.spi")));
    auto* plugin = dynamic_cast<TInSPI*>(reader.get());
    ASSERT_NE(plugin, nullptr);
    const ByteVector bytes = RecordBytes({.width = 7}, 100);
    const std::string file = Write("a.fx", bytes);
    std::vector<std::pair<int, int>> reports;
    static std::vector<std::pair<int, int>>* s_reports = nullptr;
    s_reports = &reports;
    const kw_spi_progress_callback progress = [](int numerator, int denominator, std::intptr_t context) {
        s_reports->emplace_back(numerator, denominator);
        return context == 42 ? 0 : 1;
    };
    kw_spi_handle info = nullptr, bits = nullptr;
    ASSERT_EQ(plugin->GetPicture(file.c_str(), 100, KW_SPI_SOURCE_FILE, &info, &bits, progress, 42), KW_SPI_SUCCESS);
    EXPECT_TRUE(kw_spi_is_block(info) && kw_spi_is_block(bits));
    EXPECT_EQ(reinterpret_cast<const kw_spi_bitmap_info_header*>(kw_spi_lock(info))->width, 7);
    kw_spi_free(info);
    kw_spi_free(bits);
    EXPECT_EQ(reports.front(), std::make_pair(5, 0)) << "the zero denominator as the plug-in sent it";
    EXPECT_EQ(reports.size(), 6u);

    kw_spi_picture_info record{};
    const auto* data = reinterpret_cast<const char*>(bytes.data() + 100);
    EXPECT_EQ(plugin->GetPictureInfo(data, 16, KW_SPI_SOURCE_MEMORY, &record), KW_SPI_SUCCESS);
    EXPECT_EQ(record.width, 7);
    reports.clear();
    EXPECT_EQ(plugin->GetPicture(data, 16, KW_SPI_SOURCE_MEMORY, &info, &bits, progress, 7), KW_SPI_ABORTED);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(reports.size(), 1u) << "the answer to stop reached the plug-in";
}

TEST_F(OutOfProcess, TheTextsComeFromTheCacheUntilTheFileChanges)
{
    const std::string path = Add("picture", "picture.spi");
    {
        const auto first = HelperLibrary::Open(path, HelperKind::Native);
        ASSERT_NE(first, nullptr);
        EXPECT_TRUE(first->HelperRunning()) << "nothing cached yet: the helper was asked";
    }
    ASSERT_TRUE(std::filesystem::is_directory(HelperCacheFolder()));
    EXPECT_EQ(HelperCacheFolder(), m_dir.File("cache") + "/kaleidoweaver/plugins");
    const auto cached = HelperLibrary::Open(path, HelperKind::Native);
    ASSERT_NE(cached, nullptr);
    EXPECT_FALSE(cached->HelperRunning()) << "a start from the cache starts no helper";
    char text[KW_SPI_INFO_BUFFER_SIZE] = {};
    EXPECT_EQ(cached->GetPluginInfo(1, text, KW_SPI_INFO_BUFFER_LENGTH), 15);
    EXPECT_STREQ(text, "Fixture plug-in");
    EXPECT_FALSE(cached->HelperRunning());
    char head[KW_SPI_HEAD_SIZE] = "FXPIC";
    EXPECT_EQ(cached->IsSupported("", head), 1);
    EXPECT_TRUE(cached->HelperRunning()) << "started by the first call that needs the plug-in";

    // Another modification time is another file: the helper is asked again.
    const struct utimbuf older
    {
        1000000000, 1000000000
    };
    ASSERT_EQ(utime(path.c_str(), &older), 0);
    EXPECT_TRUE(HelperLibrary::Open(path, HelperKind::Native)->HelperRunning());
    // A damaged cache is only a miss.
    for (const auto& entry : std::filesystem::directory_iterator(HelperCacheFolder()))
        std::filesystem::resize_file(entry.path(), 40);
    const auto reread = HelperLibrary::Open(path, HelperKind::Native);
    ASSERT_NE(reread, nullptr);
    EXPECT_TRUE(reread->HelperRunning());
}

struct MisbehaviourCase
{
    const char* fixture;
    const char* reason; // in the message on standard error
    const char* limit;  // the time limit of the case (seconds), for a plug-in that never answers; else none
};

void PrintTo(const MisbehaviourCase& c, std::ostream* out)
{
    *out << c.fixture;
}

class Misbehaving : public OutOfProcess, public testing::WithParamInterface<MisbehaviourCase>
{
protected:
    // The plug-ins' folder is one of the program's own: the good plug-in, marked, runs in process, where no time
    // limit reaches it; the misbehaving one, unmarked, still runs in a helper.
    const ScopedOwnFolders m_ownPlugins{{m_dir.File("plugins")}};
    const ScopedEnvironment m_limit{"KALEIDOWEAVER_PLUGIN_TIMEOUT", std::nullopt};
};

// The misbehaving plug-in is tried first (the later one naming the extension) and fails each time; the
// next candidate decodes; the helper starts again at each use.
TEST_P(Misbehaving, IsAFailedAttemptAndTheNextPluginDecodes)
{
    EXPECT_TRUE(RunsInProcess(Add("picture", "0-picture.spi")));
    Add(GetParam().fixture, "1-misbehaving.spi");
    const auto collection = Collection();
    ASSERT_EQ(collection->Count(), 2);
    // The case's short limit once the plug-ins' texts are in: it reaches the misbehaving plug-in's picture calls.
    if (GetParam().limit)
        m_limit.Set(GetParam().limit);
    for (int round = 0; round < 2; ++round) {
        testing::internal::CaptureStderr();
        TSPIGraphic graphic;
        graphic.LoadFromFile(Write("a.fx", RecordBytes({.width = 4})));
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(graphic.Width(), 4);
        EXPECT_NE(errors.find("1-misbehaving.spi"), std::string::npos) << errors;
        EXPECT_NE(errors.find(GetParam().reason), std::string::npos) << errors;
    }
}

INSTANTIATE_TEST_SUITE_P(Plugins, Misbehaving,
                         testing::Values(MisbehaviourCase{"crash", test::kPluginCrashReason, nullptr},
                                         MisbehaviourCase{"hang", "no answer within the time limit", "0.5"},
                                         // Its output is passed on as it comes, never keeping the limit waiting.
                                         MisbehaviourCase{"printforever", "no answer within the time limit", "0.5"},
                                         // Progress that does not advance does not put the limit off.
                                         MisbehaviourCase{"progressrepeat", "no answer within the time limit", "0.3"},
                                         // Progress that advances without end puts it off ten limits at most.
                                         MisbehaviourCase{"progressforever", "no answer within the time limit", "0.1"}),
                         [](const testing::TestParamInfo<MisbehaviourCase>& param) {
                             return std::string(param.param.fixture);
                         });

// A plug-in that writes to its standard output and error works as any other: both reach the program's standard
// error by the time the call returns, each line marked with the plug-in's file name, and never the program's
// standard output (which may carry a picture); no attempt fails.
TEST_F(OutOfProcess, APluginsOutputReachesStandardErrorMarkedWithItsName)
{
    Add("print", "chatty.spi");
    const auto collection = Collection();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    TSPIGraphic graphic;
    EXPECT_NO_THROW(graphic.LoadFromFile(Write("a.fx", RecordBytes({.width = 4}))));
    const std::string errors = testing::internal::GetCapturedStderr();
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(graphic.Width(), 4);
    for (const char* line :
         {"[chatty.spi] Fixture plug-in in GetPictureInfo\n", "[chatty.spi] Fixture plug-in in GetPicture\n",
          "[chatty.spi] Fixture plug-in in GetPicture (standard error)\n"})
        EXPECT_NE(errors.find(line), std::string::npos) << line << " in:\n" << errors;
    EXPECT_EQ(errors.find("kaleidoweaver: "), std::string::npos) << "no failed attempt:\n" << errors;
    EXPECT_EQ(output, "");
}

// Past 64 KiB in one call, a plug-in's output is still read (so that the plug-in never waits on a full pipe) but
// left out, and one line says how much. The plug-in's GetPicture writes 2 MB, more than the pipe holds.
TEST_F(OutOfProcess, OutputPastTheCapOfACallIsLeftOutAndOneLineSaysHowMuch)
{
    constexpr std::size_t kCap = 64 * 1024;
    const std::string path = Add("printlines", "chatty.spi");
    const auto collection = Collection();
    testing::internal::CaptureStderr();
    TSPIGraphic graphic;
    EXPECT_NO_THROW(graphic.LoadFromFile(Write("a.fx", RecordBytes({.width = 4}))));
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(graphic.Width(), 4);

    const std::size_t written = std::string("Fixture plug-in in GetPicture\n").size() + 21000 * 100;
    const std::string said = "kaleidoweaver: " + std::filesystem::canonical(path).native() + ": " +
                             std::to_string(written - kCap) + " bytes of the plug-in's standard output left out";
    EXPECT_NE(errors.find(said), std::string::npos) << said;
    // What was passed on of GetPicture's standard output: its own line, then the numbered lines up to the cap.
    std::size_t passed = 0;
    std::istringstream lines(errors);
    for (std::string line; std::getline(lines, line);) {
        const std::string marker = "[chatty.spi] ";
        const std::string text = line.starts_with(marker) ? line.substr(marker.size()) : "";
        if (text == "Fixture plug-in in GetPicture" ||
            (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos))
            passed += text.size() + 1;
    }
    EXPECT_GE(passed, kCap - 100);
    EXPECT_LE(passed, kCap + 1) << "at most the cap, the last line ended by the program";
}

using ScopedWaitHook = ScopedSeam<std::function<bool()>, &SetHelperWaitHook>;

TEST_F(OutOfProcess, TheWaitHookRunsWhileTheHelperWorksAndMayStopIt)
{
    Add("hangdecoding", "hang.spi");
    const auto collection = Collection();
    int waits = 0;
    const ScopedWaitHook hook([&] { return ++waits >= 3; });
    TSPIGraphic graphic;
    testing::internal::CaptureStderr();
    EXPECT_THROW(graphic.LoadFromFile(Write("a.fx", RecordBytes({}))), EInvalidGraphic);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors.find("time limit"), std::string::npos) << "stopped before the limit: " << errors;
    EXPECT_GE(waits, 3);
}

// What a plug-in starts ends with its helper, however the helper ends: here when the program has no more use for
// it, after calls that went well.
TEST_F(OutOfProcess, WhatAPluginStartsEndsWithItsHelper)
{
    const std::string pids = m_dir.File("pids");
    const ScopedEnvironment list("KW_FIXTURE_PIDS", pids);
    Add("spawnchild", "spawn.spi");
    {
        const auto collection = Collection();
        TSPIGraphic graphic;
        graphic.LoadFromFile(Write("a.fx", RecordBytes({.width = 4})));
        EXPECT_EQ(graphic.Width(), 4);
    }
    const std::vector<pid_t> started = RecordedProcesses(pids);
    ASSERT_GE(started.size(), 4u) << "a helper and a child for GetPictureInfo and for GetPicture";
    for (const pid_t pid : started)
        EXPECT_TRUE(Ends(pid)) << "process " << pid << " outlived the plug-in's helper";
}

// A library that does not load within the time limit (its loading hangs) is not tried again for the rest of the
// run, and says so; it is not remembered on disk, so that a later run tries again.
TEST_F(OutOfProcess, ALoadThatTimesOutIsNotTriedAgainInTheRun)
{
    const ScopedEnvironment limit("KALEIDOWEAVER_PLUGIN_TIMEOUT", "0.2");
    const std::string path = std::filesystem::canonical(Add("hangloading", "hangloading.spi")).native();
    testing::internal::CaptureStderr();
    EXPECT_EQ(HelperLibrary::Open(path, HelperKind::Native), nullptr);
    const std::string first = testing::internal::GetCapturedStderr();
    EXPECT_NE(first.find(path + ": the plug-in did not load within the time limit"), std::string::npos) << first;
    testing::internal::CaptureStderr();
    EXPECT_EQ(HelperLibrary::Open(path, HelperKind::Native), nullptr);
    const std::string second = testing::internal::GetCapturedStderr();
    EXPECT_NE(second.find(path + ": not used: it did not load within the time limit earlier in this run"),
              std::string::npos)
        << second;
    EXPECT_EQ(second.find("did not load within the time limit\n"), std::string::npos) << "no helper started again";
    EXPECT_TRUE(!std::filesystem::exists(HelperCacheFolder()) || std::filesystem::is_empty(HelperCacheFolder()));
}

// A library that could not be loaded (a library it needs is missing) is remembered as such, and the message says
// why it is not used; once its folder changes (the missing library added there) it is asked again and works.
TEST_F(OutOfProcess, ALibraryThatCouldNotBeLoadedIsAskedAgainOnceItsFolderChanges)
{
    const ScopedEnvironment libraries("LD_LIBRARY_PATH", m_dir.File("plugins"));
    const std::string path = std::filesystem::canonical(Add("needsdependency", "needs.spi")).native();
    const auto open = [&] {
        testing::internal::CaptureStderr();
        const bool opened = HelperLibrary::Open(path, HelperKind::Native) != nullptr;
        return std::make_pair(opened, testing::internal::GetCapturedStderr());
    };
    const auto [first, firstSaid] = open();
    EXPECT_FALSE(first);
    EXPECT_NE(firstSaid.find(path + ": not used: it cannot be loaded"), std::string::npos) << firstSaid;
    const auto [again, againSaid] = open();
    EXPECT_FALSE(again);
    EXPECT_NE(againSaid.find(path + ": not used: it could not be loaded when last tried"), std::string::npos)
        << againSaid;
    std::filesystem::copy_file(std::string(KW_SPI_FIXTURE_DIR) + "/dependency/libkwdependency.so",
                               m_dir.File("plugins/libkwdependency.so"));
    const auto [now, nowSaid] = open();
    EXPECT_TRUE(now) << nowSaid;
    EXPECT_EQ(nowSaid, "");
}

// The cache is kept only in a folder that nobody but the user can change: one that another user made (here in a
// shared folder that everybody may write) is not used, and nothing is written into it; an entry that another user
// could have written is not trusted. (Another user's part is played, as root, by an unused user id.)
TEST_F(OutOfProcess, TheCacheIsKeptOnlyWhereNoOtherUserCanChangeIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "folders and files of another user's can only be made by root";
    constexpr uid_t kOther = 64999;
    const std::string shared = m_dir.File("shared");
    std::filesystem::create_directories(shared + "/kaleidoweaver/plugins");
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    for (const std::string& folder : {shared + "/kaleidoweaver", shared + "/kaleidoweaver/plugins"}) {
        ASSERT_EQ(::chown(folder.c_str(), kOther, kOther), 0);
        ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    }
    const std::string path = Add("picture", "picture.spi");
    {
        const ScopedEnvironment cache("XDG_CACHE_HOME", shared);
        testing::internal::CaptureStderr();
        const auto library = HelperLibrary::Open(path, HelperKind::Native);
        const std::string said = testing::internal::GetCapturedStderr();
        ASSERT_NE(library, nullptr) << "the plug-in works without the cache";
        EXPECT_NE(said.find("the plug-in cache is not used"), std::string::npos) << said;
        EXPECT_TRUE(std::filesystem::is_empty(shared + "/kaleidoweaver/plugins")) << "nothing written there";
    }
    // In the user's own cache: an entry is written; made another user's, it is not read.
    ASSERT_NE(HelperLibrary::Open(path, HelperKind::Native), nullptr);
    ASSERT_FALSE(HelperLibrary::Open(path, HelperKind::Native)->HelperRunning()) << "read from the cache";
    for (const auto& entry : std::filesystem::directory_iterator(HelperCacheFolder()))
        ASSERT_EQ(::chown(entry.path().c_str(), kOther, kOther), 0);
    EXPECT_TRUE(HelperLibrary::Open(path, HelperKind::Native)->HelperRunning()) << "another user's entry is not read";
}

// The folder for the channels of helpers under Wine: one where no other user can rename them.
struct ChannelBaseCase
{
    const char* name;
    mode_t runtimeMode; // 0: XDG_RUNTIME_DIR unset
    mode_t temporaryMode;
    bool runtimeChosen, temporaryChosen;
};

void PrintTo(const ChannelBaseCase& c, std::ostream* out)
{
    *out << c.name;
}

class ChannelBase : public testing::TestWithParam<ChannelBaseCase>
{
};

TEST_P(ChannelBase, IsWhereNoOtherUserCanRenameTheChannel)
{
    const ChannelBaseCase& c = GetParam();
    TempDir dir;
    const std::string runtime = dir.File("runtime"), temporary = dir.File("temporary");
    std::filesystem::create_directories(runtime);
    std::filesystem::create_directories(temporary);
    ::chmod(runtime.c_str(), c.runtimeMode ? c.runtimeMode : 0700);
    ::chmod(temporary.c_str(), c.temporaryMode);
    const ScopedEnvironment runtimeVariable("XDG_RUNTIME_DIR",
                                            c.runtimeMode ? std::optional<std::string>(runtime) : std::nullopt);
    const ScopedEnvironment temporaryVariable("TMPDIR", temporary);
    const ScopedEnvironment cache("XDG_CACHE_HOME", dir.File("cache"));
    const std::string base = HelperChannelBase();
    EXPECT_EQ(base == runtime, c.runtimeChosen) << base;
    EXPECT_EQ(base == temporary, c.temporaryChosen) << base;
    EXPECT_FALSE(base.empty());
    struct stat status;
    ASSERT_EQ(::stat(base.c_str(), &status), 0);
    EXPECT_TRUE((status.st_mode & S_ISVTX) || (status.st_mode & 022) == 0) << base;
}

INSTANTIATE_TEST_SUITE_P(Plugins, ChannelBase,
                         testing::Values(ChannelBaseCase{"TheRuntimeFolder", 0700, 0777, true, false},
                                         ChannelBaseCase{"NotARuntimeFolderOthersMayWrite", 0777, 01777, false, true},
                                         ChannelBaseCase{"AStickyTemporaryFolder", 0, 01777, false, true},
                                         ChannelBaseCase{"NotATemporaryFolderWithoutTheStickyBit", 0, 0777, false,
                                                         false}),
                         [](const testing::TestParamInfo<ChannelBaseCase>& p) { return std::string(p.param.name); });

// A plug-in that closes its standard output and error works as any other: the program neither waits on them nor
// fails the call.
TEST_F(OutOfProcess, APluginThatClosesItsOutputsWorks)
{
    Add("closeoutputs", "quiet.spi");
    const auto collection = Collection();
    for (int round = 0; round < 2; ++round) {
        TSPIGraphic graphic;
        graphic.LoadFromFile(Write("a.fx", RecordBytes({.width = 5})));
        EXPECT_EQ(graphic.Width(), 5);
    }
}

// A helper's blocks are checked before the program makes room for them: a picture larger than the size its plug-in
// declared is refused, and so is one that the memory budget cannot hold, with the sizes, also when the plug-in
// declared no size; of a block larger than its header needs, only what the header needs is copied.
TEST_F(OutOfProcess, AHelpersBlocksAreCheckedBeforeTheyAreCopied)
{
    const std::string path = Add("picture", "picture.spi");
    const auto collection = Collection();
    const auto refusal = [&](const std::string& name, const FixtureRecord& record) {
        TSPIGraphic graphic;
        try {
            graphic.LoadFromFile(Write(name, RecordBytes(record)));
        } catch (const ESPIPictureTooLarge& e) {
            return std::string(e.what());
        }
        return std::string("not refused");
    };
    const std::string larger = refusal("larger.fx", {.width = 16, .fault = 15});
    EXPECT_NE(larger.find("the plug-in returned a 2000 x 2000 picture after declaring 16 x 2"), std::string::npos)
        << larger;
    {
        WriteFakeMemoryRoot(std::filesystem::path(m_dir.File("root")), std::uint64_t{1} << 20);
        const ScopedMemoryInfoRoot root(m_dir.File("root"));
        const std::string said = refusal("wide.fx", {.width = 2000, .height = 100});
        EXPECT_NE(said.find("(2000 x 100 pixels); only 1.0 MiB of memory is available"), std::string::npos) << said;
    }
    const std::unique_ptr<TSPI> reader = CreateSPI(path);
    auto* plugin = dynamic_cast<TInSPI*>(reader.get());
    ASSERT_NE(plugin, nullptr);
    const std::string file = Write("padded.fx", RecordBytes({.width = 3, .fault = 16}));
    kw_spi_handle info = nullptr, bits = nullptr;
    ASSERT_EQ(plugin->GetPicture(file.c_str(), 0, KW_SPI_SOURCE_FILE, &info, &bits, nullptr, 0), KW_SPI_SUCCESS);
    EXPECT_EQ(kw_spi_size(info), 40u);
    EXPECT_EQ(kw_spi_size(bits), 12u * 2) << "two rows of 3 pixels, not the whole block";
    kw_spi_free(info);
    kw_spi_free(bits);
}

// A plug-in that runs out of memory for a picture of a size it declared: the message gives the sizes and the memory
// available, as the budget's own refusal does, not only that no plug-in could decode it.
TEST_F(OutOfProcess, APluginOutOfMemoryIsRefusedWithTheSizes)
{
    Add("picture", "picture.spi");
    const auto collection = Collection();
    TSPIGraphic graphic;
    try {
        graphic.LoadFromFile(Write("short.fx", RecordBytes({.width = 16, .fault = 30 + KW_SPI_OUT_OF_MEMORY})));
        ADD_FAILURE() << "loaded";
    } catch (const ESPIPictureTooLarge& e) {
        EXPECT_NE(std::string(e.what()).find("(16 x 2 pixels); only "), std::string::npos) << e.what();
    }
}

} // namespace
} // namespace kw::test
