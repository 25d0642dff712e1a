// SPDX-License-Identifier: GPL-3.0-or-later
// A copy of the real kaleidoweaver-cli in a folder of its own, with the plug-in helper and plug-ins beside it:
// plug-ins it did not ship run in the helper, where a crash or a hang is only a failed attempt of that plug-in
// and what the plug-in prints goes to standard error; Windows plug-ins run in the helper under Wine, beside the program
// or in the Susie folder of the Wine registry.
#include "files/PictureFiles.h"
#include "spi/HelperCommand.h"
#include "support/BmpBuilder.h"
#include "support/PluginCrash.h"
#include "support/RunProgram.h"
#include "support/TestPictures.h"

#include "../spi/SpiTestSupport.h"

#include <gtest/gtest.h>

#include <HelperProtocol.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kw {
namespace {

namespace fs = std::filesystem;

using test::FixtureRecord;
using test::RunOptions;
using test::RunProgram;
using test::RunResult;

const FixtureRecord kRecord{.width = 7, .height = 5};

std::string SpiFixture(const std::string& name)
{
    return std::string(KW_SPI_FIXTURE_DIR) + "/" + name;
}

class CliPluginHelper : public test::TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        m_program = CopyOfProgram(KW_CLI_PATH);
        Beside(KW_PLUGIN_HELPER_PATH);
    }

    // Copies `source` into the program's folder, under `name` (default: its own name).
    std::string Beside(const std::string& source, std::string name = {}) const
    {
        if (name.empty())
            name = fs::path(source).filename().string();
        const fs::path copy = m_dir / "bin" / name;
        fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
        return copy.string();
    }

    std::string WriteRecord(const std::string& name) const
    {
        test::WriteFile(Path(name), test::RecordBytes(kRecord));
        return Path(name);
    }

    // Converts in.fx into out.bmp. Every run keeps its plug-in cache and its home in the test's folder (no
    // ~/.wine of the machine is read); without `wine` the tests' Wine prefix is out of sight too, so that
    // its Susie folder adds no plug-in.
    RunResult Convert(std::vector<std::string> environment, bool wine = false) const
    {
        environment.push_back("XDG_CACHE_HOME=" + Path("cache"));
        environment.push_back("HOME=" + m_dir.string());
        std::vector<std::string> unset{"KALEIDOWEAVER_PLUGINS_OUT_OF_PROCESS", "KALEIDOWEAVER_PLUGIN_TIMEOUT"};
        if (!wine)
            unset.push_back("WINEPREFIX");
        return RunProgram({m_program, WriteRecord("in.fx"), Path("out.bmp")},
                          RunOptions{.setEnvironment = environment, .unsetEnvironment = unset});
    }

    // The run wrote out.bmp: what the same program makes of the record's picture given to it as a BMP file.
    void ExpectConverted(const RunResult& run) const
    {
        ASSERT_TRUE(run.Exited()) << run.Describe();
        EXPECT_EQ(run.exitStatus, 0) << run.Describe();
        TABitmap out, expected;
        std::string error;
        ASSERT_TRUE(LoadPictureFile(Path("out.bmp"), out, &error)) << error << "\n" << run.Describe();
        ASSERT_TRUE(SaveBmpFile(Path("record.bmp"), test::Pixels(test::ExpectedPicture(kRecord)), &error)) << error;
        const RunResult reference = RunProgram({m_program, Path("record.bmp"), Path("expected.bmp")});
        ASSERT_EQ(reference.exitStatus, 0) << reference.Describe();
        ASSERT_TRUE(LoadPictureFile(Path("expected.bmp"), expected, &error)) << error;
        EXPECT_EQ(out.Width(), expected.Width());
        EXPECT_EQ(out.Height(), kRecord.height);
        EXPECT_TRUE(test::SamePixels(out, expected));
    }

    std::string m_program;
};

// Foreign plug-ins that misbehave in their picture exports.
struct MisbehaviourCase
{
    const char* fixture;
    const char* reason; // in the message on standard error
    std::vector<std::string> environment;
};

void PrintTo(const MisbehaviourCase& c, std::ostream* out)
{
    *out << c.fixture;
}

const MisbehaviourCase kMisbehaviours[] = {
    {"crash", test::kPluginCrashReason, {}},
    // The limit reaches the foreign plug-in alone: the program's own, beside it, runs in process.
    {"hang", "no answer within the time limit", {"KALEIDOWEAVER_PLUGIN_TIMEOUT=0.5"}},
};

class CliMisbehavingPlugin : public CliPluginHelper, public testing::WithParamInterface<MisbehaviourCase>
{
protected:
    std::string AddBadPlugin() const
    {
        return Beside(SpiFixture(std::string(GetParam().fixture) + ".spi"), "1-bad.spi");
    }
};

// The foreign plug-in names the extension last, so it is tried first; its failure is reported and the
// program's own plug-in, in process, reads the picture.
TEST_P(CliMisbehavingPlugin, IsAFailedAttemptAndTheNextPluginConverts)
{
    const std::string bad = AddBadPlugin();
    Beside(SpiFixture("picture.spi"), "0-picture.spi");
    const RunResult run = Convert(GetParam().environment);
    ExpectConverted(run);
    EXPECT_NE(run.err.find("kaleidoweaver-cli: " + bad + ": "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(GetParam().reason), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("kaleidoweaver: "), std::string::npos) << "one program name in the messages:\n" << run.err;
}

// Alone, it fails the input as any unreadable picture does: the run neither crashes nor hangs.
TEST_P(CliMisbehavingPlugin, AloneFailsTheInputAndTheRunEndsNormally)
{
    const std::string bad = AddBadPlugin();
    const RunResult run = Convert(GetParam().environment);
    ASSERT_TRUE(run.Exited()) << run.Describe();
    EXPECT_EQ(run.exitStatus, 1) << run.Describe();
    // The reason of the failed attempt is the input's reason too.
    EXPECT_NE(
        run.err.find(Path("in.fx") + ": cannot read: Susie Plugins could not decode: 1-bad.spi: " + GetParam().reason),
        std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("kaleidoweaver-cli: " + bad + ": "), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(Path("out.bmp")));
}

// The same for a picture read from standard input: the plug-in's failure is said as such.
TEST_P(CliMisbehavingPlugin, AloneOnStandardInputItsFailureIsTheReason)
{
    AddBadPlugin();
    const std::vector<std::uint8_t> record = test::RecordBytes(kRecord);
    std::vector<std::string> environment = GetParam().environment;
    environment.push_back("XDG_CACHE_HOME=" + Path("cache"));
    environment.push_back("HOME=" + m_dir.string());
    const RunResult run = RunProgram({m_program, "-", Path("out.bmp")},
                                     RunOptions{.setEnvironment = environment,
                                                .unsetEnvironment = {"KALEIDOWEAVER_PLUGINS_OUT_OF_PROCESS",
                                                                     "KALEIDOWEAVER_PLUGIN_TIMEOUT", "WINEPREFIX"},
                                                .input = std::string(record.begin(), record.end())});
    EXPECT_EQ(run.exitStatus, 1) << run.Describe();
    EXPECT_NE(run.err.find("standard input: cannot read: Susie Plugins could not decode: 1-bad.spi: " +
                           std::string(GetParam().reason)),
              std::string::npos)
        << run.err;
}

INSTANTIATE_TEST_SUITE_P(Plugins, CliMisbehavingPlugin, testing::ValuesIn(kMisbehaviours),
                         [](const testing::TestParamInfo<MisbehaviourCase>& param) {
                             return std::string(param.param.fixture);
                         });

// A foreign plug-in that prints converts: its lines go to standard error marked with its name, none to standard
// output (where a picture may go).
TEST_F(CliPluginHelper, APluginThatPrintsConvertsAndItsLinesGoToStandardError)
{
    Beside(SpiFixture("print.spi"), "chatty.spi");
    const RunResult run = Convert({});
    ExpectConverted(run);
    EXPECT_NE(run.err.find("[chatty.spi] Fixture plug-in in GetPicture\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
}

// Asked to run every plug-in out of process, the program reads through the native helper what its own
// plug-in would have read in process.
TEST_F(CliPluginHelper, EveryPluginOutOfProcessStillConverts)
{
    Beside(SpiFixture("picture.spi"));
    ExpectConverted(Convert({"KALEIDOWEAVER_PLUGINS_OUT_OF_PROCESS=1"}));
    EXPECT_TRUE(fs::exists(Path("cache/kaleidoweaver/plugins"))) << "the helper's plug-in texts are cached";
}

// Windows plug-ins under Wine, in the tests' own prefix (WINEPREFIX), whose registry names a Susie folder
// holding picture.sph. That folder is searched before the program's, so with a picture.sph beside the program
// too the run shows that the search takes both and the conversion works, not which copy decoded.
struct WindowsCase
{
    const char* name;
    bool besideProgram; // picture.sph beside the program; else only the Susie folder's
};

void PrintTo(const WindowsCase& c, std::ostream* out)
{
    *out << c.name;
}

class CliWindowsPlugin : public CliPluginHelper, public testing::WithParamInterface<WindowsCase>
{
};

TEST_P(CliWindowsPlugin, ConvertsAndConvertsAgainFromTheCache)
{
    if (HelperCommandFor(HelperKind::Windows64).program.empty() || !fs::exists(KW_WINDOWS_HELPER_PATH))
        GTEST_SKIP() << "skipped: Wine or the Windows helper is not installed";
    if (!fs::exists(SpiFixture("windows/picture.sph")))
        GTEST_SKIP() << "skipped: no MinGW compiler built the Windows test plug-ins";
    ASSERT_TRUE(fs::exists(std::string(KW_TEST_SUSIE_FOLDER) + "/picture.sph"))
        << "Wine is installed, so the tests' prefix names a Susie folder with the plug-in";
    Beside(KW_WINDOWS_HELPER_PATH);
    if (GetParam().besideProgram)
        Beside(SpiFixture("windows/picture.sph"));

    ExpectConverted(Convert({}, true));
    ASSERT_TRUE(fs::exists(Path("cache/kaleidoweaver/plugins"))) << "the plug-in's texts are cached";
    // Again, with the texts from the cache.
    fs::remove(Path("out.bmp"));
    ExpectConverted(Convert({}, true));
}

INSTANTIATE_TEST_SUITE_P(Plugins, CliWindowsPlugin,
                         testing::Values(WindowsCase{"BesideTheProgram", true}, WindowsCase{"InTheSusieFolder", false}),
                         [](const testing::TestParamInfo<WindowsCase>& param) {
                             return std::string(param.param.name);
                         });

// A PE file of the given machine, enough for the program to take it for a Windows plug-in of that kind.
std::vector<std::uint8_t> PortableExecutable(std::uint16_t machine)
{
    std::vector<std::uint8_t> bytes(0x100, 0);
    bytes[0] = 'M', bytes[1] = 'Z', bytes[0x3C] = 0x80, bytes[0x80] = 'P', bytes[0x81] = 'E';
    bytes[0x84] = static_cast<std::uint8_t>(machine & 0xFF);
    bytes[0x85] = static_cast<std::uint8_t>(machine >> 8);
    return bytes;
}

// Waits (a few seconds at most) until `file` holds at least `count` numbers; answers them.
std::vector<pid_t> AwaitProcesses(const std::string& file, std::size_t count)
{
    for (int i = 0; i < 3000; ++i) {
        if (std::vector<pid_t> pids = test::RecordedProcesses(file); pids.size() >= count)
            return pids;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return test::RecordedProcesses(file);
}

// A stop of the program while a foreign plug-in works (it hangs, after starting a child of its own) leaves
// nothing behind: SIGTERM and SIGHUP end the helper's process group before the program ends; after SIGKILL the
// helper finds the program gone (its channel hangs up) and ends its group itself.
struct StopCase
{
    const char* name;
    int signal;
};

void PrintTo(const StopCase& c, std::ostream* out)
{
    *out << c.name;
}

class CliStop : public CliPluginHelper, public testing::WithParamInterface<StopCase>
{
};

TEST_P(CliStop, EndsTheHelperAndWhatThePluginStarted)
{
    Beside(SpiFixture("spawnchildhang.spi"), "hang.spi");
    const std::string pids = Path("pids");
    auto program =
        test::StartProgram({m_program, WriteRecord("in.fx"), Path("out.bmp")},
                           RunOptions{.setEnvironment = {"KW_FIXTURE_PIDS=" + pids, "KALEIDOWEAVER_PLUGIN_TIMEOUT=300",
                                                         "XDG_CACHE_HOME=" + Path("cache"), "HOME=" + m_dir.string()}});
    const std::vector<pid_t> started = AwaitProcesses(pids, 2);
    ASSERT_EQ(started.size(), 2u) << "the plug-in's helper and its child, from GetPictureInfo";
    ASSERT_EQ(::kill(program.Pid(), GetParam().signal), 0);
    const RunResult run = program.Finish();
    if (GetParam().signal == SIGKILL)
        EXPECT_EQ(run.signal, SIGKILL);
    else
        EXPECT_EQ(run.exitStatus, 128 + GetParam().signal) << run.Describe();
    for (const pid_t pid : started)
        EXPECT_TRUE(test::Ends(pid)) << "process " << pid << " outlived the program";
}

INSTANTIATE_TEST_SUITE_P(Plugins, CliStop,
                         testing::Values(StopCase{"Terminated", SIGTERM}, StopCase{"HungUp", SIGHUP},
                                         StopCase{"Killed", SIGKILL}),
                         [](const testing::TestParamInfo<StopCase>& param) { return std::string(param.param.name); });

// Stand-ins for Wine: scripts of the test's own, named by KALEIDOWEAVER_WINE. Every start appends a line to
// `log`; the Windows helper program that the program looks for beside itself is there (a dummy when MinGW did
// not build one), and so is a Windows plug-in of the machine's kind.
class CliWineStandIn : public CliPluginHelper
{
protected:
    std::string StandIn(const std::string& body, const std::string& helper, std::uint16_t machine,
                        const std::string& plugin)
    {
        const std::string script = Path("wine-stand-in");
        const std::string text = "#!/bin/sh\necho \"$@\" >> " + Path("log") + "\n" + body;
        test::WriteFile(script, std::vector<std::uint8_t>(text.begin(), text.end()));
        ::chmod(script.c_str(), 0755);
        if (!fs::exists(m_dir / "bin" / helper))
            test::WriteFile((m_dir / "bin" / helper).string(), {'M', 'Z'});
        test::WriteFile((m_dir / "bin" / plugin).string(), PortableExecutable(machine));
        return script;
    }

    std::vector<std::string> Environment(const std::string& script) const
    {
        fs::create_directories(m_dir / "tmp");
        return {"KALEIDOWEAVER_WINE=" + script, "TMPDIR=" + Path("tmp"), "WINEPREFIX=" + Path("prefix"),
                "XDG_CACHE_HOME=" + Path("cache"), "HOME=" + m_dir.string()};
    }

    std::size_t Starts() const
    {
        std::ifstream log(Path("log"));
        std::size_t lines = 0;
        for (std::string line; std::getline(log, line);)
            ++lines;
        return lines;
    }
};

// Stopped while Wine still starts (here a wrapper that never execs and never ends), the program removes the
// channel's folder and ends the wrapper with what it started.
TEST_F(CliWineStandIn, AStopDuringAWineStartLeavesNothingBehind)
{
    const std::string script = StandIn("sleep 600 &\necho $! > " + Path("pids") + "\nwait\n",
                                       "kaleidoweaver-plugin-helper-x86_64.exe", 0x8664, "slow.sph");
    auto program =
        test::StartProgram({m_program, WriteRecord("in.fx"), Path("out.bmp")},
                           RunOptions{.setEnvironment = Environment(script), .unsetEnvironment = {"XDG_RUNTIME_DIR"}});
    const std::vector<pid_t> started = AwaitProcesses(Path("pids"), 1);
    ASSERT_EQ(started.size(), 1u) << "the stand-in started";
    ASSERT_EQ(::kill(program.Pid(), SIGTERM), 0);
    const RunResult run = program.Finish();
    EXPECT_EQ(run.exitStatus, 128 + SIGTERM) << run.Describe();
    EXPECT_TRUE(fs::is_empty(m_dir / "tmp")) << "the channel's folder is left";
    EXPECT_TRUE(test::Ends(started.front())) << "the wrapper's child outlived the program";
}

// Where Wine runs no 32-bit program (Debian's wine without its 32-bit part), 32-bit plug-ins are passed over
// silently, and that is found out once, not at every run.
TEST_F(CliWineStandIn, ThirtyTwoBitPluginsArePassedOverWhereWineCannotRunThem)
{
    const std::string script =
        StandIn("case \"$1\" in *i686.exe) echo 'wine: could not load kernel32.dll, status c0000135' >&2; exit 53;; "
                "esac\nexit 1\n",
                "kaleidoweaver-plugin-helper-i686.exe", 0x014C, "old.spi");
    Beside(SpiFixture("picture.spi"));
    for (int run = 0; run < 2; ++run) {
        const RunResult result = RunProgram({m_program, WriteRecord("in.fx"), Path("out.bmp")},
                                            RunOptions{.setEnvironment = Environment(script)});
        ExpectConverted(result);
        EXPECT_EQ(result.err, "") << "passed over silently";
    }
    EXPECT_EQ(Starts(), 1u) << "asked once whether 32-bit programs run, then taken from the cache";
}

// A plug-in that could not be loaded is remembered for the Wine prefix it was tried in, and says why it is not
// used: another prefix (where the libraries it needs may be) asks again. The stand-in runs the native helper on
// the FIFOs, which cannot load a Windows file: a library that does not load.
TEST_F(CliWineStandIn, ACachedFailedLoadIsKeyedOnTheWinePrefix)
{
    const std::string script = StandIn(std::string("exec ") + KW_PLUGIN_HELPER_PATH + " \"$2\" \"$3\"\n",
                                       "kaleidoweaver-plugin-helper-x86_64.exe", 0x8664, "unloadable.sph");
    const std::string plugin = (m_dir / "bin" / "unloadable.sph").string();
    const struct
    {
        const char* prefix;
        const char* said;
        std::size_t starts;
    } runs[] = {
        {"prefix", ": not used: it cannot be loaded", 1},
        {"prefix", ": not used: it could not be loaded when last tried", 1},
        {"another-prefix", ": not used: it cannot be loaded", 2},
    };
    for (const auto& run : runs) {
        std::vector<std::string> environment = Environment(script);
        std::erase_if(environment, [](const std::string& entry) { return entry.starts_with("WINEPREFIX="); });
        environment.push_back("WINEPREFIX=" + Path(run.prefix));
        const RunResult result =
            RunProgram({m_program, WriteRecord("in.fx"), Path("out.bmp")}, RunOptions{.setEnvironment = environment});
        EXPECT_NE(result.err.find(plugin + run.said), std::string::npos) << result.err;
        EXPECT_EQ(Starts(), run.starts) << run.prefix;
    }
}

// A Wine that cannot run the helper at all (here a stand-in that ends as Debian's wine does without a part it
// needs) is said to be Wine's failure, not a plug-in's status.
TEST_F(CliWineStandIn, ABrokenWineIsSaidAsSuch)
{
    const std::string script = StandIn("echo 'wine: could not load kernel32.dll, status c0000135' >&2\nexit 53\n",
                                       "kaleidoweaver-plugin-helper-x86_64.exe", 0x8664, "broken.sph");
    const RunResult run = RunProgram({m_program, WriteRecord("in.fx"), Path("out.bmp")},
                                     RunOptions{.setEnvironment = Environment(script)});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find("Wine could not run the plug-in's helper (status 53)"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("[wine] wine: could not load kernel32.dll"), std::string::npos) << run.err;
}

// A Windows plug-in that nothing here can run is named in a message, not silently missing from the formats.
TEST_F(CliWineStandIn, AWindowsPluginWithoutWineIsNamed)
{
    StandIn("exit 1\n", "kaleidoweaver-plugin-helper-x86_64.exe", 0x8664, "lonely.sph");
    std::vector<std::string> environment = Environment(Path("no-such-wine"));
    const RunResult run =
        RunProgram({m_program, WriteRecord("in.fx"), Path("out.bmp")}, RunOptions{.setEnvironment = environment});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find((m_dir / "bin" / "lonely.sph").string() +
                           ": not used: Wine or the program's Windows helper is not installed"),
              std::string::npos)
        << run.err;
}

// The helper obeys only the program that started it: the first request must carry the key in its environment,
// so that FIFOs handed to it by somebody else, preloaded with a request to load their library, get nothing done.
TEST(PluginHelper, ObeysOnlyTheProgramThatStartedIt)
{
    test::TempDir dir;
    const std::string requests = dir.File("requests"), replies = dir.File("replies");
    for (const bool ownKey : {false, true}) {
        SCOPED_TRACE(ownKey ? "the program's key" : "another key");
        fs::remove(requests);
        fs::remove(replies);
        ASSERT_EQ(::mkfifo(requests.c_str(), 0600), 0);
        ASSERT_EQ(::mkfifo(replies.c_str(), 0600), 0);
        const int toHelper = ::open(requests.c_str(), O_RDWR | O_CLOEXEC);
        const int fromHelper = ::open(replies.c_str(), O_RDWR | O_CLOEXEC);
        kwh_load load{};
        for (std::size_t i = 0; i < sizeof load.nonce; ++i)
            load.nonce[i] = static_cast<std::uint8_t>(ownKey ? 0x11 * i : 0x22);
        const std::string path = SpiFixture("picture.spi");
        const kwh_header header{KWH_LOAD, 0, sizeof load + path.size()};
        std::string message(reinterpret_cast<const char*>(&header), sizeof header);
        message.append(reinterpret_cast<const char*>(&load), sizeof load).append(path);
        ASSERT_EQ(::write(toHelper, message.data(), message.size()), static_cast<ssize_t>(message.size()));
        auto helper = test::StartProgram(
            {KW_PLUGIN_HELPER_PATH, requests, replies},
            RunOptions{.setEnvironment = {std::string(KWH_KEY_VARIABLE) + "=00112233445566778899aabbccddeeff"}});
        if (ownKey) {
            kwh_header reply{};
            ASSERT_EQ(::read(fromHelper, &reply, sizeof reply), static_cast<ssize_t>(sizeof reply));
            EXPECT_EQ(reply.type, static_cast<std::uint32_t>(KWH_LOADED));
            ::close(toHelper); // the end of the requests: the helper leaves
            EXPECT_EQ(helper.Finish().exitStatus, 0);
        } else {
            EXPECT_EQ(helper.Finish().exitStatus, 4) << "refused, without loading anything";
            ::close(toHelper);
        }
        ::close(fromHelper);
    }
}

} // namespace
} // namespace kw
