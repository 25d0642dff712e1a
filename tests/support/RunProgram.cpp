// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/RunProgram.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <utility>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs a program as a child process and gathers its exit status and everything it writes.
// StartProgram prepares argv, environment and four pipes, forks, and lets StartChild turn the
// child into the program; Finish then feeds the input, drains both outputs, reads the report pipe
// and reaps the child. The state between these two steps lives in RunningProgram::State, where
// `pid` and `reaped` decide whether there is still a child to wait for. End of file on a pipe
// carries meaning here, so each side has to drop the ends it doesn't use.
extern char** environ;

namespace kw::test {

namespace {

// What the child tells through its report pipe when it stops before its program runs; the pipe
// closes without a word when the program starts.
struct StartReport
{
    int stage; // a StartFailure
    int error;
};

// Owns one descriptor, with -1 meaning none. It can be neither copied nor moved, so a descriptor
// is closed by exactly one owner.
class Fd
{
public:
    Fd() = default;
    explicit Fd(int fd)
        : m_fd(fd)
    {
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { Close(); }
    int Get() const { return m_fd; }
    bool Open() const { return m_fd >= 0; }
    void Close() { Reset(-1); }
    // Closes the held descriptor before taking the new one, so `fd` must not be the one already
    // held.
    void Reset(int fd)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

struct Pipe
{
    Fd read, write;
    bool Make()
    {
        int fds[2];
        // Close-on-exec keeps the pipe ends out of the started program. The program keeps only the
        // copies dup2 makes, because dup2 clears the flag on them; the report pipe relies on this
        // to close at a successful exec.
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return false;
        read.Reset(fds[0]);
        write.Reset(fds[1]);
        return true;
    }
};

// Cuts at the first '=', so "A=b=c" gives "A"; an entry without '=' is returned whole.
std::string NameOf(const std::string& entry)
{
    return entry.substr(0, entry.find('='));
}

// Names about to be set are dropped from the inherited entries too, so that an old value cannot
// stand before the new one. A name both unset and set ends up set.
std::vector<std::string> ChildEnvironment(const RunOptions& options)
{
    std::vector<std::string> removed = options.unsetEnvironment;
    for (const std::string& entry : options.setEnvironment)
        removed.push_back(NameOf(entry));
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry)
        if (std::find(removed.begin(), removed.end(), NameOf(*entry)) == removed.end())
            environment.emplace_back(*entry);
    environment.insert(environment.end(), options.setEnvironment.begin(), options.setEnvironment.end());
    return environment;
}

// The pointers borrow from `strings`, which must outlive them and stay unchanged. The closing null
// is the end mark execve expects.
std::vector<char*> Pointers(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& text : strings)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Between fork and exec: only calls that are safe in the child of a process with threads.
[[noreturn]] void StartChild(const Pipe& in, const Pipe& out, const Pipe& err, const Pipe& report, const sigset_t& mask,
                             const RunOptions& options, char* const* argv, char* const* envp)
{
    ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    // The program meets the default disposition of SIGPIPE, whatever the test runner set for itself.
    ::signal(SIGPIPE, SIG_DFL);
    if (options.noInput)
        ::close(0);
    else
        ::dup2(in.read.Get(), 0);
    if (options.noOutput)
        ::close(1);
    else
        ::dup2(out.write.Get(), 1);
    if (options.noErrors)
        ::close(2);
    else
        ::dup2(err.write.Get(), 2);
    auto fail = [&](StartFailure stage) {
        // errno is saved first, since the write below may change it. _exit then leaves without
        // running the exit handlers or flushing the stdio buffers inherited from the test process.
        const StartReport message{static_cast<int>(stage), errno};
        [[maybe_unused]] const ssize_t written = ::write(report.write.Get(), &message, sizeof message);
        ::_exit(127);
    };
    if (!options.workingDirectory.empty() && ::chdir(options.workingDirectory.c_str()) != 0)
        fail(StartFailure::Exec);
    if (!options.memoryGroup.empty()) {
        // "0": the process that writes it joins the group.
        const int procs = ::open(options.memoryGroup.c_str(), O_WRONLY | O_CLOEXEC);
        if (procs < 0 || ::write(procs, "0", 1) != 1)
            fail(StartFailure::Exec);
        ::close(procs);
    }
    if (options.fileSizeLimit) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{*options.fileSizeLimit, *options.fileSizeLimit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The order matters: once setuid has given up root, the groups could no longer be changed. The
    // folder, memory group and limit above are handled earlier, still under the test's own
    // identity.
    if (options.user &&
        (::setgroups(0, nullptr) != 0 || ::setgid(options.user->gid) != 0 || ::setuid(options.user->uid) != 0))
        fail(StartFailure::BecomeUser);
    ::execve(argv[0], argv, envp);
    // execve returns only when it fails, so reaching this line means the program did not start.
    fail(StartFailure::Exec);
    ::_exit(127); // not reached
}

// Takes what a ready output pipe holds; its end, or an error other than an interruption, closes it.
void TakeOutput(Fd& reader, std::string& into)
{
    char buffer[65536];
    // Reads once per call, at most 64 KiB. The descriptor is blocking, so this is called only
    // after poll has reported it ready; the rest waits for the next round.
    const ssize_t n = ::read(reader.Get(), buffer, sizeof buffer);
    if (n > 0)
        into.append(buffer, static_cast<std::size_t>(n));
    else if (n == 0 || errno != EINTR)
        reader.Close();
}

// Writes what the input pipe takes of the rest of the input (from `fed` on); closes the pipe once all of
// it is written.
void FeedInput(Fd& writer, const std::string& input, std::size_t& fed)
{
    // May write only part: if the pipe takes 65536 of 100000 bytes, `fed` becomes 65536 and the
    // next call offers the remaining 34464. The caller must hold SIGPIPE back.
    const ssize_t n = ::write(writer.Get(), input.data() + fed, input.size() - fed);
    if (n > 0)
        fed += static_cast<std::size_t>(n);
    // A program that stops reading early (EPIPE) just gets no more of it.
    if ((n < 0 && errno != EAGAIN && errno != EINTR) || fed == input.size())
        writer.Close();
}

// Feeds the input and gathers both outputs until the child has closed them.
void Exchange(Pipe& in, Pipe& out, Pipe& err, const std::string& input, RunResult& result)
{
    std::size_t fed = 0;
    // Empty input closes the pipe at once, so the program sees end of file. Otherwise the
    // descriptor must not block: a large write could wait for a program that is itself waiting for
    // its full output pipe to be read.
    if (input.empty())
        in.write.Close();
    else
        ::fcntl(in.write.Get(), F_SETFL, ::fcntl(in.write.Get(), F_GETFL) | O_NONBLOCK);
    while (out.read.Open() || err.read.Open() || in.write.Open()) {
        // A closed Fd gives -1, which poll skips with no events, so finished pipes can stay in the
        // array.
        pollfd fds[3] = {{out.read.Get(), POLLIN, 0}, {err.read.Get(), POLLIN, 0}, {in.write.Get(), POLLOUT, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        std::pair<Fd*, std::string*> readers[] = {{&out.read, &result.out}, {&err.read, &result.err}};
        for (int i = 0; i < 2; ++i) {
            // POLLHUP can come without POLLIN once the writer is gone and the pipe is empty. The
            // read then returns 0 and closes the pipe; without that the loop would spin.
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR))
                TakeOutput(*readers[i].first, *readers[i].second);
        }
        if (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))
            FeedInput(in.write, input, fed);
    }
}

} // namespace

std::string RunResult::Describe() const
{
    std::string text;
    switch (startFailure) {
    case StartFailure::BecomeUser:
        text = "could not take the other user's identity: " + std::string(std::strerror(startErrno));
        break;
    case StartFailure::Exec:
        text = "could not start the program: " + std::string(std::strerror(startErrno));
        break;
    case StartFailure::None:
        if (signal != 0)
            text = "ended by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
        else
            text = "exit status " + std::to_string(exitStatus);
        break;
    }
    return text + "; standard error: " + err;
}

// Held through a pointer because the Fd members cannot move, while RunningProgram can.
struct RunningProgram::State
{
    pid_t pid = -1;
    Pipe in, out, err, report;
    std::string input;
    RunResult result;
    bool reaped = false; // the child's status is in `status`
    bool finished = false;
    int status = 0;
};

RunningProgram::RunningProgram(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}
RunningProgram::RunningProgram(RunningProgram&&) noexcept = default;
RunningProgram& RunningProgram::operator=(RunningProgram&&) noexcept = default;

RunningProgram::~RunningProgram()
{
    // A moved-from object has no state, and a reaped child's id may already belong to another
    // process, so neither is signalled. Waiting after the kill leaves no zombie.
    if (m_state && m_state->pid > 0 && !m_state->reaped) {
        ::kill(m_state->pid, SIGKILL);
        while (::waitpid(m_state->pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

pid_t RunningProgram::Pid() const
{
    return m_state->pid;
}

bool RunningProgram::Ended()
{
    State& s = *m_state;
    // WNOHANG returns 0 while the child still runs. A status collected here is kept in the state,
    // because the kernel hands it out once; Finish then skips its own wait.
    if (s.pid > 0 && !s.reaped && ::waitpid(s.pid, &s.status, WNOHANG) == s.pid)
        s.reaped = true;
    return s.pid <= 0 || s.reaped;
}

RunResult RunningProgram::Finish()
{
    State& s = *m_state;
    // Without a child the result already holds the start failure; a repeated call returns the
    // outcome gathered the first time.
    if (s.pid <= 0 || s.finished)
        return s.result;
    s.finished = true;
    // A program that closes its input early must not end the test with SIGPIPE: the signal is held
    // back on this thread while the input is written, and taken off again if it came.
    sigset_t pipeSignal, previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    Exchange(s.in, s.out, s.err, s.input, s.result);

    StartReport message{};
    ssize_t got;
    // Returns 0 bytes when exec succeeded, as that closed the last write end, or a whole
    // StartReport when the child stopped earlier.
    while ((got = ::read(s.report.read.Get(), &message, sizeof message)) < 0 && errno == EINTR) {
    }
    while (!s.reaped && ::waitpid(s.pid, &s.status, 0) < 0 && errno == EINTR) {
    }
    s.reaped = true;

    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE the caller had already blocked is left pending for the caller. Otherwise it is
    // consumed with a zero timeout before the old mask returns, as unblocking would deliver it.
    if (sigismember(&pending, SIGPIPE) && !sigismember(&previous, SIGPIPE)) {
        const timespec now{0, 0};
        ::sigtimedwait(&pipeSignal, nullptr, &now);
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);

    RunResult& result = s.result;
    // A report takes precedence over the wait status: the child's 127 comes from StartChild, not
    // from the program.
    if (got == static_cast<ssize_t>(sizeof message)) {
        result.startFailure = static_cast<StartFailure>(message.stage);
        result.startErrno = message.error;
        return result;
    }
    result.startFailure = StartFailure::None;
    result.startErrno = 0;
    if (WIFEXITED(s.status))
        result.exitStatus = WEXITSTATUS(s.status);
    else if (WIFSIGNALED(s.status))
        result.signal = WTERMSIG(s.status);
    return result;
}

RunningProgram StartProgram(const std::vector<std::string>& arguments, const RunOptions& options)
{
    auto state = std::make_unique<RunningProgram::State>();
    RunResult& result = state->result;
    // Preset as a failure, so every early return below carries one; Finish resets it once the
    // program is known to have started.
    result.startFailure = StartFailure::Exec;
    result.startErrno = EINVAL;
    if (arguments.empty())
        return RunningProgram(std::move(state));
    // Everything that allocates is prepared before the fork, since in the child of a threaded
    // process another thread's heap lock could stay held forever.
    std::vector<std::string> argvStrings = arguments;
    std::vector<std::string> environment = ChildEnvironment(options);
    const std::vector<char*> argv = Pointers(argvStrings);
    const std::vector<char*> envp = Pointers(environment);

    RunningProgram::State& s = *state;
    if (!s.in.Make() || !s.out.Make() || !s.err.Make() || !s.report.Make()) {
        result.startErrno = errno;
        return RunningProgram(std::move(state));
    }
    // Closed before the child is made: once it runs its program, the pipe has no reader at all.
    if (options.closedOutput)
        s.out.read.Close();
    sigset_t mask;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);

    s.pid = ::fork();
    if (s.pid == 0)
        StartChild(s.in, s.out, s.err, s.report, mask, options, argv.data(), envp.data());
    if (s.pid < 0) {
        result.startErrno = errno;
        return RunningProgram(std::move(state));
    }
    // The parent drops the child's ends. If it kept the write ends, the outputs and the report
    // pipe would never reach end of file and Finish would hang.
    s.in.read.Close();
    s.out.write.Close();
    s.err.write.Close();
    s.report.write.Close();
    if (options.closedErrors)
        s.err.read.Close();
    // Copied because the input is written only in Finish, when `options` may be gone.
    s.input = options.input;
    return RunningProgram(std::move(state));
}

RunResult RunProgram(const std::vector<std::string>& arguments, const RunOptions& options)
{
    return StartProgram(arguments, options).Finish();
}

std::string FindInPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "";
    // With "/a::/b" the loop tries "/a", then "." for the empty entry, then "/b". `<=` lets a
    // trailing ':' count as an empty entry too, and makes an unset or empty PATH search the
    // current folder once.
    for (std::size_t start = 0; start <= folders.size();) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        const std::string folder = end == start ? "." : folders.substr(start, end - start);
        const std::filesystem::path candidate = std::filesystem::path(folder) / name;
        std::error_code error;
        // The error_code form makes an unreadable or missing candidate count as not found instead
        // of throwing. Folders need the file check because they often pass X_OK.
        if (std::filesystem::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
        start = end + 1;
    }
    return {};
}

} // namespace kw::test
