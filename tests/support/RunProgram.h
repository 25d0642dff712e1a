// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace kw::test {

// Another user's identity for a child to take before it starts its program.
struct RunAs
{
    uid_t uid;
    gid_t gid;
};

struct RunOptions
{
    std::vector<std::string> setEnvironment;   // "NAME=value": added to the test's environment, or replacing
    std::vector<std::string> unsetEnvironment; // names taken out of it (before the additions)
    std::string input;                         // standard input; the program sees its end after these bytes
    std::optional<RunAs> user;                 // run as this user (the test must be root)
    bool closedErrors = false;                 // standard error a pipe nobody reads: every write fails
    bool closedOutput = false;                 // standard output a pipe nobody reads from the start
    bool noOutput = false;                     // no standard output at all (descriptor 1 closed)
    bool noInput = false;                      // no standard input at all (descriptor 0 closed)
    bool noErrors = false;                     // no standard error at all (descriptor 2 closed)
    std::string workingDirectory;              // the program's current folder; "" keeps the test's
    std::string memoryGroup;                   // a group's cgroup.procs (MemoryGroup): the program runs in it
    // The largest file the program may write (RLIMIT_FSIZE), with SIGXFSZ ignored so that a write past it
    // fails with EFBIG, as on a disk without room; none: the test's own limit.
    std::optional<std::uint64_t> fileSizeLimit;
};

// How far the child got before its program ran.
enum class StartFailure
{
    None,
    BecomeUser, // the system did not let the child take the other user's identity
    Exec,       // the program could not be started (startErrno says why)
};

struct RunResult
{
    int exitStatus = -1; // the program's exit status; -1 when it did not exit by itself
    int signal = 0;      // the signal that ended it, 0 when it exited
    std::string out;     // standard output
    std::string err;     // standard error
    StartFailure startFailure = StartFailure::None;
    int startErrno = 0;

    bool Exited() const { return startFailure == StartFailure::None && signal == 0; }
    // One line for a failed assertion: how the run ended and what it wrote to standard error.
    std::string Describe() const;
};

// A program started by StartProgram. Its standard input is fed and its standard output and error are
// read only while Finish waits for it; a program that is still running when the object goes is killed.
class RunningProgram
{
public:
    struct State;
    explicit RunningProgram(std::unique_ptr<State> state);
    RunningProgram(RunningProgram&&) noexcept;
    RunningProgram& operator=(RunningProgram&&) noexcept;
    ~RunningProgram();

    // The child's process id (-1 when it could not be made).
    pid_t Pid() const;
    // Whether the program has ended, without waiting for it (Finish still gives its outcome).
    bool Ended();
    // Feeds the input, gathers both outputs until the program closes them and waits for it to end.
    RunResult Finish();

private:
    std::unique_ptr<State> m_state;
};

// Starts argv[0] with the arguments argv[1...] as they are (no shell, no quoting), for a test that acts on
// it while it runs (a signal in the middle of its work).
RunningProgram StartProgram(const std::vector<std::string>& argv, const RunOptions& options = {});

// Runs argv[0] with the arguments argv[1...] as they are (no shell, no quoting), waits for it to end
// and returns its status with everything it wrote on standard output and standard error, both read
// at once so that a program filling one pipe while the test waits on the other cannot hang the run.
RunResult RunProgram(const std::vector<std::string>& argv, const RunOptions& options = {});

// The full path of an executable `name` found along PATH, or "" when there is none.
std::string FindInPath(const std::string& name);

} // namespace kw::test
