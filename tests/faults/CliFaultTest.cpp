// SPDX-License-Identifier: GPL-3.0-or-later
// The real kaleidoweaver-cli writing onto a failing disk: the shim preloaded into it fails the
// writer's system calls as KW_FAULT says. Every failure must end with status 1, the system's reason
// in the message, the old output byte for byte as it was and no temporary file left behind.
#include "FaultShim.h"
#include "files/PictureFiles.h"
#include "support/BmpBuilder.h"
#include "support/RunCli.h"
#include "support/TestPictures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kw {
namespace {

namespace fs = std::filesystem;

class CliFaults : public test::TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        TABitmap picture(24, 16);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 24; ++x)
                picture.SetPixel(x, y, static_cast<std::uint32_t>((x * 10) << 16 | (y * 15) << 8 | 0x40));
        m_input = Path("in.bmp");
        test::WriteFile(m_input, test::BmpOf(picture));
    }

    // Runs the program with `fault` preloaded (none when empty), optionally as another user.
    static test::RunResult Run(const std::vector<std::string>& arguments, const std::string& fault,
                               const std::string& target = {}, std::optional<test::RunAs> user = std::nullopt,
                               const std::string& program = KW_CLI_PATH)
    {
        test::RunOptions options{.user = user};
        test::PreloadFaultShim(options, fault, target);
        return test::RunCli(program, arguments, options);
    }

    std::string m_input;
};

// How a case prepares the output and what it expects.
enum class Expect
{
    Failure,      // status 1 with the reason, old output unchanged
    SavedInPlace, // the directory takes no new file, the old file is writable: written over in place
};

struct FaultCase
{
    const char* name;
    const char* fault;  // KW_FAULT; "" for a real fault prepared in the file system
    const char* reason; // the system's text the message ends with
    Expect expect = Expect::Failure;
    bool targetIsDirectory = false;
};

const FaultCase kFaults[] = {
    {"DiskFullAtOpen", "open-temp:ENOSPC", "No space left on device"},
    {"DiskFullMidway", "write-after:100:ENOSPC", "No space left on device"},
    {"WriteFailsAfter100Bytes", "write-after:100:EIO", "Input/output error"},
    {"WriteFailsAtOnce", "write-after:0:EIO", "Input/output error"},
    {"NoWritePermission", "open-temp:EACCES,open-target:EACCES", "Permission denied"},
    {"ReadOnlyFileSystem", "open-temp:EROFS", "Read-only file system"},
    {"RenameFails", "rename:EXDEV", "Invalid cross-device link"},
    {"SyncFails", "fdatasync:EIO", "Input/output error"},
    {"TargetIsADirectory", "", "Is a directory", Expect::Failure, true},
    {"DirectoryTakesNoNewFile", "open-temp:EACCES", "", Expect::SavedInPlace},
};

void PrintTo(const FaultCase& c, std::ostream* out)
{
    *out << c.name;
}

const char* const kExtensions[] = {"jpg", "png", "bmp"};

class CliFault : public CliFaults, public testing::WithParamInterface<std::tuple<FaultCase, const char*>>
{
};

TEST_P(CliFault, KeepsTheOldFileAndNamesTheReason)
{
    const FaultCase& c = std::get<0>(GetParam());
    const std::string output = Path(std::string("out.") + std::get<1>(GetParam()));
    // The old output: an earlier result; the new run asks for a different one.
    if (c.targetIsDirectory) {
        fs::create_directory(output);
        test::WriteFile(output + "/inside", {'k', 'e', 'e', 'p'});
    } else {
        ASSERT_EQ(Run({m_input, output}, "").exitStatus, 0);
    }
    const auto old = c.targetIsDirectory ? test::ReadFile(output + "/inside") : test::ReadFile(output);
    const std::vector<std::string> arguments{"--angle", "30", "--turn", "right", m_input, output};

    const test::RunResult run = Run(arguments, c.fault, output);

    EXPECT_TRUE(Temporaries().empty()) << Temporaries().front();
    if (c.expect == Expect::SavedInPlace) {
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        const auto written = test::ReadFile(output);
        EXPECT_NE(written, old);
        // The same result written the normal way: the in-place file holds exactly those bytes.
        const std::string reference = Path(std::string("reference.") + std::get<1>(GetParam()));
        ASSERT_EQ(Run({"--angle", "30", "--turn", "right", m_input, reference}, "").exitStatus, 0);
        EXPECT_EQ(written, test::ReadFile(reference));
        return;
    }
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find("kaleidoweaver-cli: " + output + ": cannot write: " + c.reason), std::string::npos)
        << run.err;
    if (c.targetIsDirectory) {
        EXPECT_TRUE(fs::is_directory(output));
        EXPECT_EQ(test::ReadFile(output + "/inside"), old);
    } else {
        EXPECT_EQ(test::ReadFile(output), old) << "the old file is byte for byte as it was";
    }
}

INSTANTIATE_TEST_SUITE_P(CliFaults, CliFault,
                         testing::Combine(testing::ValuesIn(kFaults), testing::ValuesIn(kExtensions)),
                         [](const testing::TestParamInfo<std::tuple<FaultCase, const char*>>& p) {
                             return std::string(std::get<0>(p.param).name) + "_" + std::get<1>(p.param);
                         });

// A fault that leaves no old file: nothing appears under the output's name.
TEST_F(CliFaults, ANewOutputIsNotCreatedWhenTheWriteFails)
{
    const std::string output = Path("new.png");
    const test::RunResult run = Run({m_input, output}, "write-after:50:ENOSPC", output);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(output));
    EXPECT_TRUE(Temporaries().empty());
}

// In a batch, a failed picture costs only itself: the others are written, the status is 1.
TEST_F(CliFaults, ABatchGoesOnPastAFailedWrite)
{
    fs::copy_file(m_input, Path("second.bmp"));
    fs::create_directory(Path("out"));
    fs::create_directory(Path("out/in.bmp")); // the first result's name is taken by a folder
    const test::RunResult run = Run({"--format", "bmp", "--output-dir", Path("out"), m_input, Path("second.bmp")}, "");
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find(Path("out/in.bmp") + ": cannot write: Is a directory"), std::string::npos) << run.err;
    EXPECT_TRUE(fs::is_regular_file(Path("out/second.bmp")));
    EXPECT_TRUE(Temporaries().empty());
}

// No thread can be created: the batch, the engine and the encoder work on the one thread there is,
// and every picture is still written.
TEST_F(CliFaults, ABatchWithoutThreadsWorksOnOneThread)
{
    TABitmap large(320, 240); // large enough for the engine to want its helper threads
    std::string error;
    ASSERT_TRUE(SaveBmpFile(Path("large.bmp"), large, &error)) << error;
    fs::copy_file(m_input, Path("second.bmp"));
    const test::RunResult run =
        Run({"--angle", "30", "--output-dir", Path("out"), m_input, Path("second.bmp"), Path("large.bmp")},
            "threads:EAGAIN");
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    for (const char* name : {"out/in.jpg", "out/second.jpg", "out/large.jpg"})
        EXPECT_TRUE(fs::is_regular_file(Path(name))) << name;
}

// The real thing, not a simulation: a directory the user may not write, with permissions enforced.
// Root passes every permission check, so as root the program runs as the unprivileged "nobody",
// from a copy in this test's own folder: the build folder may lie where that user cannot go (a
// checkout in root's home).
TEST_F(CliFaults, ADirectoryWithoutWritePermission)
{
    std::optional<test::RunAs> user;
    std::string program = KW_CLI_PATH;
    ::chmod(m_dir.c_str(), 0755);
    ::chmod(m_input.c_str(), 0644);
    if (::geteuid() == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody)
            GTEST_SKIP() << "running as root and there is no unprivileged user to run as";
        user = test::RunAs{nobody->pw_uid, nobody->pw_gid};
        program = CopyOfProgram(KW_CLI_PATH);
        const test::RunResult started = Run({"--version"}, "", "", user, program);
        if (started.startFailure == test::StartFailure::BecomeUser)
            GTEST_SKIP() << "the system does not let root take another user's identity here";
        if (started.startFailure == test::StartFailure::Exec)
            GTEST_SKIP() << "\"nobody\" cannot reach the temporary folder " << m_dir;
        ASSERT_EQ(started.exitStatus, 0) << started.err;
    }
    const fs::path locked = m_dir / "locked";
    fs::create_directory(locked);
    const std::string kept = (locked / "kept.jpg").string();     // read-only, in a read-only folder
    const std::string writable = (locked / "open.bmp").string(); // writable, in a read-only folder
    ASSERT_EQ(Run({m_input, kept}, "").exitStatus, 0);
    ASSERT_EQ(Run({m_input, writable}, "").exitStatus, 0);
    ::chmod(kept.c_str(), 0444);
    ::chmod(writable.c_str(), 0666);
    ::chmod(locked.c_str(), 0555);
    const auto old = test::ReadFile(kept);
    const auto oldWritable = test::ReadFile(writable);

    const test::RunResult refused = Run({"--angle", "30", m_input, kept}, "", "", user, program);
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_NE(refused.err.find(kept + ": cannot write: Permission denied"), std::string::npos) << refused.err;
    EXPECT_EQ(test::ReadFile(kept), old);

    const std::string fresh = (locked / "new.png").string();
    const test::RunResult noNew = Run({m_input, fresh}, "", "", user, program);
    EXPECT_EQ(noNew.exitStatus, 1);
    EXPECT_NE(noNew.err.find(fresh + ": cannot write: Permission denied"), std::string::npos) << noNew.err;
    EXPECT_FALSE(fs::exists(fresh));

    // A file the user may write is written in place although the folder takes no new file.
    const test::RunResult inPlace = Run({"--angle", "30", m_input, writable}, "", "", user, program);
    EXPECT_EQ(inPlace.exitStatus, 0) << inPlace.err;
    EXPECT_NE(test::ReadFile(writable), oldWritable);

    EXPECT_TRUE(Temporaries().empty());
    ::chmod(locked.c_str(), 0755);
}

} // namespace
} // namespace kw
