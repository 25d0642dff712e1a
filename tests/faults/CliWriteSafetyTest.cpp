// SPDX-License-Identifier: GPL-3.0-or-later
// The real kaleidoweaver-cli against outputs that a plain replacement would harm: a disk without room
// for an in-place write, special files, files the user may not write, links planted in shared
// folders, and a run stopped by a signal in the middle of a write.
#include "support/BmpBuilder.h"
#include "support/SpecialFiles.h"
#include "support/TestPictures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include <grp.h>
#include <pwd.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kw {
namespace {

namespace fs = std::filesystem;

struct Outcome
{
    int status; // the exit status, -1 when the program ended by a signal
    std::string err;
};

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

    // Starts the program with the fault shim preloaded when `fault` is given; `inChild` runs in the
    // child before the program starts (limits, signal dispositions). Answers the child's id and the
    // read end of its standard error.
    std::pair<pid_t, int> Start(const std::vector<std::string>& arguments, const std::string& fault = {},
                                const std::vector<std::string>& extraEnvironment = {},
                                const std::function<void()>& inChild = nullptr) const
    {
        std::vector<std::string> environment;
        for (char** entry = environ; *entry; ++entry)
            if (std::strncmp(*entry, "LD_PRELOAD=", 11) != 0 && std::strncmp(*entry, "KW_FAULT", 8) != 0)
                environment.emplace_back(*entry);
        if (!fault.empty()) {
            const std::string runtime = KW_ASAN_RUNTIME;
            environment.push_back("LD_PRELOAD=" + (runtime.empty() ? "" : runtime + ":") + KW_FAULT_SHIM);
            environment.push_back("KW_FAULT=" + fault);
            if (KW_SANITIZED && runtime.empty())
                environment.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
        }
        environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
        std::vector<char*> envp;
        for (std::string& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::vector<std::string> args{m_program};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& argument : args)
            argv.push_back(argument.data());
        argv.push_back(nullptr);

        int errPipe[2];
        EXPECT_EQ(::pipe2(errPipe, O_CLOEXEC), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(errPipe[1], 2);
            if (inChild)
                inChild();
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(126);
        }
        ::close(errPipe[1]);
        return {pid, errPipe[0]};
    }

    // Waits for a started program and collects what it wrote to standard error.
    static Outcome Finish(std::pair<pid_t, int> started)
    {
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = ::read(started.second, buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(n));
        ::close(started.second);
        int status = 0;
        ::waitpid(started.first, &status, 0);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
    }

    Outcome Run(const std::vector<std::string>& arguments, const std::string& fault = {},
                const std::vector<std::string>& extraEnvironment = {},
                const std::function<void()>& inChild = nullptr) const
    {
        return Finish(Start(arguments, fault, extraEnvironment, inChild));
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
    ASSERT_EQ(Run({m_small, output}).status, 0);
    const auto old = test::ReadFile(output);
    const rlim_t limit = old.size() + 64;

    const Outcome run = Run({m_large, output}, "open-temp:EACCES", {}, [limit] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit small{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &small);
    });

    EXPECT_EQ(run.status, 1) << run.err;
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
    const Outcome piped = Run({m_small, Path("out.png")});
    std::string received;
    char buffer[4096];
    for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;)
        received.append(buffer, static_cast<std::size_t>(n));
    ::close(reader);
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(received.substr(0, 8), "\x89PNG\r\n\x1A\n");
    EXPECT_EQ(test::KindAt(Path("pipe")), S_IFIFO);

    if (!test::MakeSpecial(Path("disk"), test::Special::BlockDevice))
        GTEST_SKIP() << "a block device node needs root";
    fs::create_symlink("disk", Path("out.bmp"));
    const Outcome refused = Run({m_small, Path("out.bmp")});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find(Path("out.bmp") + ": cannot write: Is a block device"), std::string::npos)
        << refused.err;
    EXPECT_EQ(test::KindAt(Path("disk")), S_IFBLK);
    EXPECT_TRUE(Temporaries().empty());
}

// The child's status when it cannot take another user's identity (a container without the right).
constexpr int kCannotBecomeUser = 125;

// Files the user may not write, in a folder everybody may write: a read-only file of the user's and
// a file of another user's are refused with the system's reason, not replaced (and so not taken over).
// Root passes every permission check, so as root the program runs as the unprivileged "nobody".
TEST_F(CliWriteSafety, FilesTheUserMayNotWriteAreRefused)
{
    std::function<void()> becomeUser;
    if (::geteuid() == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody)
            GTEST_SKIP() << "running as root and there is no unprivileged user to run as";
        const uid_t uid = nobody->pw_uid;
        const gid_t gid = nobody->pw_gid;
        m_program = CopyOfProgram(KW_CLI_PATH);
        becomeUser = [uid, gid] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
                ::_exit(kCannotBecomeUser);
        };
    }
    const fs::path shared = m_dir / "shared";
    fs::create_directory(shared);
    ::chmod(m_dir.c_str(), 0755);
    ::chmod(shared.c_str(), 0777);
    ::chmod(m_small.c_str(), 0644);
    const std::string readOnly = (shared / "read-only.bmp").string();
    ASSERT_EQ(Run({m_small, readOnly}, {}, {}, becomeUser).status, 0);
    ::chmod(readOnly.c_str(), 0444);
    std::vector<std::string> outputs{readOnly};
    if (::geteuid() == 0) {
        // Root's own file, which "nobody" may read but not write.
        const std::string others = (shared / "others.bmp").string();
        ASSERT_EQ(Run({m_small, others}).status, 0);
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
        const Outcome run = Run({m_large, output}, {}, {}, becomeUser);
        if (run.status == kCannotBecomeUser)
            GTEST_SKIP() << "the system does not let root take another user's identity here";
        if (run.status == 126)
            GTEST_SKIP() << "the unprivileged user cannot reach the temporary folder " << m_dir;
        EXPECT_EQ(run.status, 1);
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
    const auto started =
        Start({"--format", "bmp", "--output-dir", Path("out"), m_small, m_large},
              c.named ? "stall-after:200,no-unnamed:EOPNOTSUPP" : "stall-after:200", {"KW_FAULT_STALLED=" + stalled});
    // Waits for the write to stall (a minute at most: the program ending first is a failure too).
    for (int waited = 0; !fs::exists(stalled) && waited < 6000; ++waited) {
        int status = 0;
        if (::waitpid(started.first, &status, WNOHANG) == started.first) {
            ::close(started.second);
            FAIL() << "the program ended before it stalled";
        }
        ::usleep(10000);
    }
    ASSERT_TRUE(fs::exists(stalled));
    if (c.named) {
        EXPECT_FALSE(Temporaries().empty()) << "a named temporary file is there while the write waits";
    }
    ::kill(started.first, c.signal);
    const Outcome run = Finish(started);
    EXPECT_EQ(run.status, 128 + c.signal) << run.err;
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
