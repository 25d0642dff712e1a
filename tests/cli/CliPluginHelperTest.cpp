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

#include <filesystem>
#include <string>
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
    EXPECT_NE(run.err.find(Path("in.fx") + ": cannot read: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("kaleidoweaver-cli: " + bad + ": "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(GetParam().reason), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(Path("out.bmp")));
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

} // namespace
} // namespace kw
