// SPDX-License-Identifier: GPL-3.0-or-later
// The real kaleidoweaver-cli against outputs that a plain replacement would harm: a disk without room
// for an in-place write, special files, files the user may not write, links planted in shared
// folders, and a run stopped by a signal in the middle of a write.
#include "FaultShim.h"
#include "support/BmpBuilder.h"
#include "support/RunCli.h"
#include "support/SpecialFiles.h"
#include "support/TestPictures.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <pwd.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kw {
namespace {

namespace fs = std::filesystem;

class CliWriteSafety : public test::TempDirTest
{
protected:
    std::string m_program = KW_CLI_PATH;

    void SetUp() override
    {
        TempDirTest::SetUp();
        m_small = Path("small.bmp");
        m_large = Path("large.bmp");
        WriteInput(m_small, 24, 16);
        WriteInput(m_large, 64, 48);
    }

    static void WriteInput(const std::string& path, int width, int height)
    {
        test::BmpLayout layout;
        layout.width = width;
        layout.height = height;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                layout.pixels.push_back(static_cast<std::uint32_t>((x * 4) << 16 | (y * 5) << 8 | 0x40));
        test::WriteFile(path, test::BuildBmp(layout));
    }

    // The program's options with the fault shim preloaded when `fault` is given.
    static test::RunOptions WithFault(const std::string& fault, test::RunOptions options = {})
    {
        test::PreloadFaultShim(options, fault);
        return options;
    }

    test::RunResult Run(const std::vector<std::string>& arguments, const std::string& fault = {},
                        const test::RunOptions& options = {}) const
    {
        return test::RunCli(m_program, arguments, WithFault(fault, options));
    }

    std::string m_small; // a picture whose result is small
    std::string m_large; // one whose result is larger
};

// A folder that takes no new file holds the old output, and the disk has room for less than the new
// one (here a file size limit, which a real full disk behaves like): the write is refused before
// the old file is touched.
TEST_F(CliWriteSafety, AnInPlaceWriteWithoutRoomKeepsTheOldFile)
{
    const std::string output = Path("out.bmp");
    ASSERT_EQ(Run({m_small, output}).exitStatus, 0);
    const auto old = test::ReadFile(output);
    const std::uint64_t limit = old.size() + 64;

    const test::RunResult run = Run({m_large, output}, "open-temp:EACCES", {.fileSizeLimit = limit});

    EXPECT_EQ(run.exitStatus, 1) << run.err;
    EXPECT_NE(run.err.find(output + ": cannot write: File too large"), std::string::npos) << run.err;
    EXPECT_EQ(test::ReadFile(output), old) << "the old file is byte for byte as it was";
    EXPECT_TRUE(Temporaries().empty());
}

// An output named through a link to a FIFO is written into, as a pipe to another program; one
// through a link to a block device is refused. Neither is replaced.
TEST_F(CliWriteSafety, SpecialOutputsAreWrittenIntoOrRefused)
{
    ASSERT_TRUE(test::MakeSpecial(Path("pipe"), test::Special::Fifo));
    fs::create_symlink("pipe", Path("out.png"));
    // The reader is there first; the small result fits in the pipe's buffer.
    const int reader = ::open(Path("pipe").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const test::RunResult piped = Run({m_small, Path("out.png")});
    std::string received;
    char buffer[4096];
    for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;)
        received.append(buffer, static_cast<std::size_t>(n));
    ::close(reader);
    EXPECT_EQ(piped.exitStatus, 0) << piped.err;
    EXPECT_EQ(received.substr(0, 8), "\x89PNG\r\n\x1A\n");
    EXPECT_EQ(test::KindAt(Path("pipe")), S_IFIFO);

    if (!test::MakeSpecial(Path("disk"), test::Special::BlockDevice))
        GTEST_SKIP() << "a block device node needs root";
    fs::create_symlink("disk", Path("out.bmp"));
    const test::RunResult refused = Run({m_small, Path("out.bmp")});
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_NE(refused.err.find(Path("out.bmp") + ": cannot write: Is a block device"), std::string::npos)
        << refused.err;
    EXPECT_EQ(test::KindAt(Path("disk")), S_IFBLK);
    EXPECT_TRUE(Temporaries().empty());
}

// Files the user may not write, in a folder everybody may write: a read-only file of the user's and
// a file of another user's are refused with the system's reason, not replaced (and so not taken over).
// Root passes every permission check, so as root the program runs as the unprivileged "nobody".
TEST_F(CliWriteSafety, FilesTheUserMayNotWriteAreRefused)
{
    test::RunOptions asUser;
    if (::geteuid() == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody)
            GTEST_SKIP() << "running as root and there is no unprivileged user to run as";
        asUser.user = test::RunAs{nobody->pw_uid, nobody->pw_gid};
        m_program = CopyOfProgram(KW_CLI_PATH);
    }
    const fs::path shared = m_dir / "shared";
    fs::create_directory(shared);
    ::chmod(m_dir.c_str(), 0755);
    ::chmod(shared.c_str(), 0777);
    ::chmod(m_small.c_str(), 0644);
    const std::string readOnly = (shared / "read-only.bmp").string();
    ASSERT_EQ(Run({m_small, readOnly}, {}, asUser).exitStatus, 0);
    ::chmod(readOnly.c_str(), 0444);
    std::vector<std::string> outputs{readOnly};
    if (::geteuid() == 0) {
        // Root's own file, which "nobody" may read but not write.
        const std::string others = (shared / "others.bmp").string();
        ASSERT_EQ(Run({m_small, others}).exitStatus, 0);
        ::chmod(others.c_str(), 0644);
        outputs.push_back(others);
    }
    for (const std::string& output : outputs) {
        SCOPED_TRACE(output);
        struct stat st
        {
        };
        ASSERT_EQ(::stat(output.c_str(), &st), 0);
        const auto old = test::ReadFile(output);
        const test::RunResult run = Run({m_large, output}, {}, asUser);
        if (run.startFailure == test::StartFailure::BecomeUser)
            GTEST_SKIP() << "the system does not let root take another user's identity here";
        if (run.startFailure == test::StartFailure::Exec)
            GTEST_SKIP() << "the unprivileged user cannot reach the temporary folder " << m_dir;
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_NE(run.err.find(output + ": cannot write: Permission denied"), std::string::npos) << run.err;
        EXPECT_EQ(test::ReadFile(output), old);
        struct stat after
        {
        };
        ASSERT_EQ(::stat(output.c_str(), &after), 0);
        EXPECT_EQ(after.st_uid, st.st_uid) << "the file keeps its owner";
        EXPECT_EQ(after.st_ino, st.st_ino) << "the file is the same file";
    }
    EXPECT_TRUE(Temporaries().empty());
}

// A run stopped in the middle of writing (Ctrl+C, SIGTERM, a closed terminal) leaves no temporary
// file, whether the file system gives the writer unnamed temporaries or it names them; the status
// tells the signal (128 + its number). The writes wait at their 200th byte until the signal comes.
struct StopCase
{
    const char* name;
    int signal;
    bool named;
};

void PrintTo(const StopCase& c, std::ostream* out)
{
    *out << c.name;
}

class CliStopped : public CliWriteSafety, public testing::WithParamInterface<StopCase>
{
};

TEST_P(CliStopped, LeavesNoTemporaryFile)
{
    const StopCase& c = GetParam();
    const std::string stalled = Path("stalled");
    test::RunningProgram started =
        test::StartProgram({m_program, "--format", "bmp", "--output-dir", Path("out"), m_small, m_large},
                           WithFault(c.named ? "stall-after:200,no-unnamed:EOPNOTSUPP" : "stall-after:200",
                                     {.setEnvironment = {"KW_FAULT_STALLED=" + stalled}}));
    // Waits for the write to stall (a minute at most: the program ending first is a failure too).
    for (int waited = 0; !fs::exists(stalled) && waited < 6000; ++waited) {
        if (started.Ended())
            FAIL() << "the program ended before it stalled";
        ::usleep(10000);
    }
    ASSERT_TRUE(fs::exists(stalled));
    if (c.named) {
        EXPECT_FALSE(Temporaries().empty()) << "a named temporary file is there while the write waits";
    }
    ::kill(started.Pid(), c.signal);
    const test::RunResult run = started.Finish();
    EXPECT_EQ(run.exitStatus, 128 + c.signal) << run.err;
    EXPECT_TRUE(Temporaries().empty()) << Temporaries().front();
}

INSTANTIATE_TEST_SUITE_P(CliWriteSafety, CliStopped,
                         testing::Values(StopCase{"InterruptedUnnamed", SIGINT, false},
                                         StopCase{"TerminatedUnnamed", SIGTERM, false},
                                         StopCase{"InterruptedNamed", SIGINT, true},
                                         StopCase{"TerminatedNamed", SIGTERM, true},
                                         StopCase{"HungUpNamed", SIGHUP, true}),
                         [](const testing::TestParamInfo<StopCase>& p) { return p.param.name; });

} // namespace
} // namespace kw
