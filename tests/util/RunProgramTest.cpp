// SPDX-License-Identifier: GPL-3.0-or-later
// The tests' program runner, with this test program as the child: started with KW_RUN_PROGRAM_CHILD
// in its environment, it plays the part named there before any test runs, and exits.
#include "support/RunProgram.h"
#include "support/ScopedEnvironment.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace kw {
namespace {

constexpr std::size_t kMiB = 1 << 20;

void WriteAll(int fd, const std::string& bytes)
{
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            ::_exit(99);
        done += static_cast<std::size_t>(n);
    }
}

[[noreturn]] void PlayChild(const std::string& part, const std::vector<std::string>& given)
{
    if (part == "chatty") {
        // A whole MiB on standard error before anything on standard output: a runner that read
        // standard output to its end first would wait forever on a child blocked on a full pipe.
        WriteAll(2, std::string(kMiB, 'e'));
        WriteAll(1, std::string(kMiB, 'o'));
        ::_exit(0);
    }
    if (part == "echo") {
        std::string input;
        char buffer[4096];
        for (ssize_t n; (n = ::read(0, buffer, sizeof buffer)) > 0;)
            input.append(buffer, static_cast<std::size_t>(n));
        WriteAll(1, input);
        ::_exit(3);
    }
    if (part == "arguments") {
        // The command line as the system keeps it: each argument ends with a zero byte.
        std::ifstream file("/proc/self/cmdline", std::ios::binary);
        std::string line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::string arguments = line.substr(line.find('\0') + 1);
        std::replace(arguments.begin(), arguments.end(), '\0', '\n');
        WriteAll(1, arguments);
        ::_exit(0);
    }
    if (part == "environment") {
        for (const char* name : {"KW_RUN_PROGRAM_ADDED", "KW_RUN_PROGRAM_REPLACED", "KW_RUN_PROGRAM_REMOVED"}) {
            const char* value = std::getenv(name);
            WriteAll(1, std::string(name) + "=" + (value ? value : "(none)") + "\n");
        }
        ::_exit(0);
    }
    if (part == "deaf") {
        ::close(0); // takes none of its input
        ::_exit(0);
    }
    if (part == "writer") {
        // Tells by its status how a write to standard output went: 0, or the reason's number.
        std::signal(SIGPIPE, SIG_IGN);
        ::_exit(::write(1, "x", 1) == 1 ? 0 : errno);
    }
    if (part == "where") {
        char folder[4096];
        WriteAll(2, ::getcwd(folder, sizeof folder) ? folder : "(unknown)");
        ::_exit(0);
    }
    if (part == "file-writer") {
        // Tells by its status how writing 4096 bytes to the file named first went: 0, or the reason's number
        // (a write that reaches the limit is cut short there; the next one fails).
        const int fd = given.empty() ? -1 : ::open(given[0].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const std::string bytes(4096, 'w');
        std::size_t done = 0;
        for (ssize_t n = 0; fd >= 0 && done < bytes.size(); done += static_cast<std::size_t>(n))
            if ((n = ::write(fd, bytes.data() + done, bytes.size() - done)) <= 0)
                ::_exit(errno);
        ::_exit(fd >= 0 ? 0 : errno);
    }
    if (part == "waiter") {
        for (;;)
            ::pause();
    }
    if (part == "killed") {
        std::signal(SIGTERM, SIG_DFL);
        ::raise(SIGTERM);
    }
    ::_exit(98);
}

// The child's arguments after its name, from the command line as the system keeps it (each argument
// ends with a zero byte).
std::vector<std::string> ChildArguments()
{
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    for (std::size_t start = line.find('\0') + 1; start < line.size();) {
        const std::size_t end = line.find('\0', start);
        arguments.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

// The part this program plays when it is the child: decided before main() and the tests.
[[maybe_unused]] const bool kIsChild = [] {
    if (const char* part = std::getenv("KW_RUN_PROGRAM_CHILD"))
        PlayChild(part, ChildArguments());
    return false;
}();

// This program started as the child playing `part`, with `arguments` after its name.
test::RunResult RunChild(const std::string& part, std::vector<std::string> arguments = {},
                         test::RunOptions options = {})
{
    arguments.insert(arguments.begin(), std::filesystem::read_symlink("/proc/self/exe").string());
    options.setEnvironment.push_back("KW_RUN_PROGRAM_CHILD=" + part);
    return test::RunProgram(arguments, options);
}

test::RunningProgram StartChild(const std::string& part)
{
    return test::StartProgram({std::filesystem::read_symlink("/proc/self/exe").string()},
                              {.setEnvironment = {"KW_RUN_PROGRAM_CHILD=" + part}});
}

TEST(RunProgram, ReadsBothOutputsWhateverOrderTheyComeIn)
{
    const test::RunResult run = RunChild("chatty");
    ASSERT_TRUE(run.Exited()) << run.Describe();
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, std::string(kMiB, 'o'));
    EXPECT_EQ(run.err, std::string(kMiB, 'e'));
}

TEST(RunProgram, FeedsTheInputAndGivesTheExitStatus)
{
    std::string input;
    for (int i = 0; i < 300000; ++i) // more than a pipe holds, with every byte value
        input.push_back(static_cast<char>(i * 7));
    const test::RunResult run = RunChild("echo", {}, {.input = input});
    EXPECT_EQ(run.exitStatus, 3) << run.Describe();
    EXPECT_EQ(run.out, input);
    // Without input the program reads its end at once.
    EXPECT_EQ(RunChild("echo").out, "");
}

TEST(RunProgram, AChildThatTakesNoInputEndsTheFeedingQuietly)
{
    const test::RunResult run = RunChild("deaf", {}, {.input = std::string(4 * kMiB, 'x')});
    EXPECT_EQ(run.exitStatus, 0) << run.Describe();
}

// The arguments arrive as they are: no shell splits, quotes or expands them.
TEST(RunProgram, PassesArgumentsUnchanged)
{
    const std::vector<std::string> arguments{"two words", "it's \"quoted\"", "$HOME", "*", "", "caf\xe9"};
    const test::RunResult run = RunChild("arguments", arguments);
    ASSERT_EQ(run.exitStatus, 0) << run.Describe();
    std::string expected;
    for (const std::string& argument : arguments)
        expected += argument + "\n";
    EXPECT_EQ(run.out, expected);
}

TEST(RunProgram, ChangesOnlyTheChildsEnvironment)
{
    const test::ScopedEnvironment replaced("KW_RUN_PROGRAM_REPLACED", "old");
    const test::ScopedEnvironment removed("KW_RUN_PROGRAM_REMOVED", "here");
    const test::RunResult run = RunChild("environment", {},
                                         {.setEnvironment = {"KW_RUN_PROGRAM_ADDED=a=b", "KW_RUN_PROGRAM_REPLACED=new"},
                                          .unsetEnvironment = {"KW_RUN_PROGRAM_REMOVED"}});
    EXPECT_EQ(run.out, "KW_RUN_PROGRAM_ADDED=a=b\nKW_RUN_PROGRAM_REPLACED=new\nKW_RUN_PROGRAM_REMOVED=(none)\n");
    EXPECT_EQ(std::getenv("KW_RUN_PROGRAM_ADDED"), nullptr);
    EXPECT_STREQ(std::getenv("KW_RUN_PROGRAM_REPLACED"), "old");
    EXPECT_STREQ(std::getenv("KW_RUN_PROGRAM_REMOVED"), "here");
}

// Standard output as the child finds it: read, a pipe nobody reads from the start, or not open at all.
TEST(RunProgram, GivesTheStandardOutputAsked)
{
    struct Case
    {
        test::RunOptions options;
        int status; // what the child's write met
    };
    for (const Case& c : {Case{{}, 0}, Case{{.closedOutput = true}, EPIPE}, Case{{.noOutput = true}, EBADF}}) {
        const test::RunResult run = RunChild("writer", {}, c.options);
        EXPECT_EQ(run.exitStatus, c.status) << run.Describe();
        EXPECT_EQ(run.out, c.status == 0 ? "x" : "");
    }
}

TEST(RunProgram, StartsTheChildInTheFolderAsked)
{
    const std::filesystem::path folder = std::filesystem::canonical(std::filesystem::temp_directory_path());
    EXPECT_EQ(RunChild("where", {}, {.workingDirectory = folder.string()}).err, folder.string());
    EXPECT_EQ(RunChild("where").err, std::filesystem::current_path().string());
}

// A write past the limit asked fails with the system's reason instead of ending the child with SIGXFSZ.
TEST(RunProgram, HoldsTheChildToTheFileSizeAsked)
{
    const test::TempFolder folder("kw-run-program");
    EXPECT_EQ(RunChild("file-writer", {folder.File("small")}, {.fileSizeLimit = 1000}).exitStatus, EFBIG);
    EXPECT_EQ(RunChild("file-writer", {folder.File("whole")}).exitStatus, 0);
    EXPECT_EQ(std::filesystem::file_size(folder.File("whole")), 4096u);
}

// A started program runs until the test acts on it; one the test leaves running is killed and reaped.
TEST(StartProgram, LetsTheTestSignalTheChildWhileItRuns)
{
    test::RunningProgram waiting = StartChild("waiter");
    ASSERT_GT(waiting.Pid(), 0);
    EXPECT_FALSE(waiting.Ended());
    ASSERT_EQ(::kill(waiting.Pid(), SIGTERM), 0);
    const test::RunResult stopped = waiting.Finish();
    EXPECT_EQ(stopped.signal, SIGTERM) << stopped.Describe();
    EXPECT_TRUE(waiting.Ended());

    pid_t left = -1;
    {
        test::RunningProgram forgotten = StartChild("waiter");
        left = forgotten.Pid();
        ASSERT_GT(left, 0);
    }
    EXPECT_EQ(::kill(left, 0), -1) << "the child is gone";
    EXPECT_EQ(errno, ESRCH);
}

TEST(RunProgram, TellsASignalAndAProgramThatCouldNotStart)
{
    const test::RunResult killed = RunChild("killed");
    EXPECT_FALSE(killed.Exited());
    EXPECT_EQ(killed.signal, SIGTERM);
    EXPECT_EQ(killed.exitStatus, -1);

    const std::string missing =
        (std::filesystem::temp_directory_path() / ("kw-run-program-" + std::to_string(::getpid())) / "missing")
            .string();
    const test::RunResult notStarted = test::RunProgram({missing});
    EXPECT_EQ(notStarted.startFailure, test::StartFailure::Exec);
    EXPECT_EQ(notStarted.startErrno, ENOENT);
    EXPECT_FALSE(notStarted.Exited());
    EXPECT_NE(notStarted.Describe().find("could not start the program"), std::string::npos);
}

} // namespace
} // namespace kw
