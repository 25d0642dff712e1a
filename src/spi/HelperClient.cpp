// SPDX-License-Identifier: GPL-3.0-or-later
#include "HelperClient.h"

#include "DibLayout.h"
#include "PrivateFolders.h"
#include "util/FileBytes.h"
#include "util/MemoryBudget.h"
#include "util/ProgramName.h"
#include "util/ScopeExit.h"
#include "util/StopSignals.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kw {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kSlice = std::chrono::milliseconds(100);
// Wine may create the user's prefix on its first start, which takes far longer than any call.
constexpr auto kWineStartAllowance = std::chrono::seconds(90);
// A plug-in whose progress advances may take this many time limits in one call, at most.
constexpr int kProgressCeiling = 10;
constexpr std::size_t kReplyLimit = 4096;
// Bytes of each of the plug-in's outputs read in one round of the wait.
constexpr std::size_t kOutputPerRound = 64 * 1024;

thread_local std::function<bool()> t_waitHook;

// The helper's environment: the program's, without a display (a plug-in's window could only wait for a
// user who never sees it), with the key that the helper's first request must carry, and for Wine quiet
// unless the user asked otherwise, without the prompts to install Wine's .NET and HTML engines when the
// prefix is new.
std::vector<std::string> HelperEnvironment(bool wine, const std::string& key)
{
    std::vector<std::string> environment;
    bool hasDebug = false, hasOverrides = false;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view item(*entry);
        if (item.starts_with("DISPLAY=") || item.starts_with("WAYLAND_DISPLAY=") ||
            item.starts_with(KWH_KEY_VARIABLE "="))
            continue;
        hasDebug = hasDebug || item.starts_with("WINEDEBUG=");
        hasOverrides = hasOverrides || item.starts_with("WINEDLLOVERRIDES=");
        environment.emplace_back(item);
    }
    environment.push_back(KWH_KEY_VARIABLE "=" + key);
    if (wine && !hasDebug)
        environment.emplace_back("WINEDEBUG=-all");
    if (wine && !hasOverrides)
        environment.emplace_back("WINEDLLOVERRIDES=mscoree,mshtml=;winemenubuilder.exe=d");
    return environment;
}

std::string Hex(const std::uint8_t* bytes, std::size_t count)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += {digits[bytes[i] >> 4], digits[bytes[i] & 15]};
    return text;
}

// ---- What a stop (Ctrl+C, SIGTERM, SIGHUP) ends: the helpers' process groups and the channels' folders ----

constexpr int kGroupSlots = 256;
constexpr int kFolderSlots = 32;
constexpr const char* kFifoNames[] = {"requests", "replies", "lifeline"};

constinit std::atomic<pid_t> g_groups[kGroupSlots]{};
// Starts under way: a helper whose process exists but whose group is not yet recorded. A stop waits for them.
constinit std::atomic<int> g_spawning{0};

struct FolderSlot
{
    std::atomic<int> state{0}; // 0 free, 1 being filled, 2 named
    char path[PATH_MAX]{};
};
constinit FolderSlot g_folders[kFolderSlots]; // zero pages when loaded, touched only when used

void EndHelpersAtStop()
{
    // A start on another thread records its helper's group right after the process exists (the starting thread
    // holds the stop signals off meanwhile, so this never runs on it): wait for that, a second at the most.
    for (int waited = 0; g_spawning.load() > 0 && waited < 1000; ++waited) {
        const timespec millisecond{0, 1000000};
        ::nanosleep(&millisecond, nullptr);
    }
    for (std::atomic<pid_t>& group : g_groups)
        if (const pid_t id = group.load(); id > 0)
            ::kill(-id, SIGKILL);
    for (FolderSlot& slot : g_folders) {
        if (slot.state.load() != 2)
            continue;
        char path[PATH_MAX + 16];
        const std::size_t length = std::strlen(slot.path);
        std::memcpy(path, slot.path, length);
        for (const char* name : kFifoNames) {
            path[length] = '/';
            std::memcpy(path + length + 1, name, std::strlen(name) + 1);
            ::unlink(path);
        }
        ::rmdir(slot.path);
    }
}

int RecordGroup(pid_t group)
{
    AddStopCleanup(&EndHelpersAtStop);
    for (int i = 0; i < kGroupSlots; ++i) {
        pid_t expected = 0;
        if (g_groups[i].compare_exchange_strong(expected, group))
            return i;
    }
    return -1; // not ended by a stop, only by its lifeline
}

int RecordFolder(const std::string& folder)
{
    AddStopCleanup(&EndHelpersAtStop);
    for (int i = 0; folder.size() < PATH_MAX && i < kFolderSlots; ++i) {
        int expected = 0;
        if (g_folders[i].state.compare_exchange_strong(expected, 1)) {
            std::memcpy(g_folders[i].path, folder.c_str(), folder.size() + 1);
            g_folders[i].state.store(2);
            return i;
        }
    }
    return -1;
}

// ---- The channel ----------------------------------------------------------------------------------------------

// A private folder for the FIFOs of a helper under Wine, in the base that HelperChannelBase names.
std::string MakeChannelFolder()
{
    const std::string base = HelperChannelBase();
    if (base.empty())
        return {};
    std::string pattern = base + "/kaleidoweaver-helper-XXXXXX";
    return mkdtemp(pattern.data()) ? pattern : std::string();
}

// A descriptor moved above the standard ones and those handed to a native helper (3 and 4), close-on-exec.
int Above(int fd)
{
    if (fd < 0 || fd >= 10)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    ::close(fd);
    return moved;
}

bool MakePipe(int ends[2], bool socket = false)
{
    // A native helper's channel is a pair of sockets rather than pipes: a write to one whose helper has gone
    // fails (MSG_NOSIGNAL) instead of raising SIGPIPE in a program that does not ignore it.
    if (socket ? ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0 : ::pipe2(ends, O_CLOEXEC) != 0)
        return false;
    ends[0] = Above(ends[0]);
    ends[1] = Above(ends[1]);
    return ends[0] >= 0 && ends[1] >= 0;
}

std::vector<char*> Pointers(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& text : strings)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

void SetNonBlocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

void CloseAll(std::initializer_list<int*> fds)
{
    for (int* fd : fds)
        if (*fd >= 0)
            ::close(std::exchange(*fd, -1));
}

// The channel's ends and the helper's output pipes, closed unless handed over. A native helper gets sockets (fds 3
// and 4 of its own); a helper under Wine, which reads no inherited descriptor but its standard ones, FIFOs in a
// private folder, and the lifeline FIFO.
struct Channel
{
    bool wine = false;
    std::string folder;
    int folderSlot = -1;
    int requests = -1, replies = -1, lifeline = -1; // the program's ends
    int helperRequests = -1, helperReplies = -1;    // a native helper's ends
    int output[2] = {-1, -1}, errors[2] = {-1, -1};

    ~Channel()
    {
        CloseAll({&requests, &replies, &lifeline, &helperRequests, &helperReplies, &output[0], &output[1], &errors[0],
                  &errors[1]});
        Remove();
    }

    std::string Fifo(int which) const { return folder + "/" + kFifoNames[which]; }

    // What follows the helper program on its command line.
    std::vector<std::string> Arguments() const
    {
        if (!wine)
            return {"/dev/fd/3", "/dev/fd/4"};
        return {Fifo(0), Fifo(1), Fifo(2)};
    }

    bool Open(bool underWine)
    {
        wine = underWine;
        if (!(wine ? OpenFifos() : OpenPipes()) || !MakePipe(output) || !MakePipe(errors))
            return false;
        SetNonBlocking(output[0]);
        SetNonBlocking(errors[0]);
        // Room for a chatty plug-in between two reads.
        fcntl(output[1], F_SETPIPE_SZ, 1 << 20);
        fcntl(errors[1], F_SETPIPE_SZ, 1 << 20);
        return true;
    }

    bool OpenPipes()
    {
        int toHelper[2], fromHelper[2];
        if (!MakePipe(toHelper, true))
            return false;
        requests = toHelper[1], helperRequests = toHelper[0];
        if (!MakePipe(fromHelper, true))
            return false;
        replies = fromHelper[0], helperReplies = fromHelper[1];
        SetNonBlocking(requests);
        SetNonBlocking(replies);
        return true;
    }

    bool OpenFifos()
    {
        folder = MakeChannelFolder();
        if (folder.empty())
            return false;
        folderSlot = RecordFolder(folder);
        int* ends[] = {&requests, &replies, &lifeline};
        for (int i = 0; i < 3; ++i) {
            if (mkfifo(Fifo(i).c_str(), 0600) != 0)
                return false;
            // Both ends held here (read and write), so that none of the helper's opens waits. The lifeline is
            // never written: its end, when the program goes, tells the helper so.
            *ends[i] = Above(open(Fifo(i).c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK));
            if (*ends[i] < 0)
                return false;
        }
        return true;
    }

    // After the spawn: the helper holds its ends, the program need not.
    void HandedOver() { CloseAll({&helperRequests, &helperReplies, &output[1], &errors[1]}); }

    void Remove()
    {
        if (folder.empty())
            return;
        for (int i = 0; i < 3; ++i)
            unlink(Fifo(i).c_str());
        rmdir(folder.c_str());
        if (folderSlot >= 0)
            g_folders[folderSlot].state.store(0);
        folder.clear();
        folderSlot = -1;
    }
};

pid_t Spawn(const HelperCommand& command, const Channel& channel, const std::string& key,
            const std::string& workingFolder)
{
    std::vector<std::string> arguments{command.program};
    arguments.insert(arguments.end(), command.arguments.begin(), command.arguments.end());
    for (const std::string& argument : channel.Arguments())
        arguments.push_back(argument);
    std::vector<std::string> environment = HelperEnvironment(command.wine, key);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    const ScopeExit destroy([&] {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    });
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, channel.output[1], 1);
    posix_spawn_file_actions_adddup2(&actions, channel.errors[1], 2);
    if (!channel.wine) {
        posix_spawn_file_actions_adddup2(&actions, channel.helperRequests, 3);
        posix_spawn_file_actions_adddup2(&actions, channel.helperReplies, 4);
    }
    // Not the caller's working folder: Windows looks for libraries there, and it may be a pictures folder.
    if (!workingFolder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
    // A process group of its own, ended whole (the plug-in's own processes too), and none of the signals that
    // the starting thread happens to block.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, command.program.c_str(), &actions, &attributes, Pointers(arguments).data(),
                                   Pointers(environment).data());
    return failed ? -1 : pid;
}
// What a helper's end says, as the user should read it.
std::string Describe(int status, bool wine)
{
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        const bool crash = signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE ||
                           signal == SIGABRT || signal == SIGSYS || signal == SIGTRAP;
        return crash ? "the plug-in crashed (signal " + std::to_string(signal) + ")"
                     : "the plug-in's helper was ended by signal " + std::to_string(signal);
    }
    const int code = WEXITSTATUS(status);
    switch (code) {
    case 1: // its channel failed (or, in a sanitizer's build, it crashed and the sanitizer reported it)
    case 2: // a malformed request
        return "the plug-in's helper ended (status " + std::to_string(code) + ")";
    case 3:
        return "the plug-in crashed";
    default:
        break;
    }
    // A status of the helper's own is one of those above; under Wine, any other is Wine's (a loader that
    // cannot start it, a part of Wine missing).
    if (wine)
        return "Wine could not run the plug-in's helper (status " + std::to_string(code) + ")";
    return "the plug-in ended its helper (status " + std::to_string(code) + ")";
}

// A file name as the helper needs it: absolute, since the helper works in another folder.
std::string Absolute(const std::string& name)
{
    if (name.empty() || name.front() == '/')
        return name;
    char folder[PATH_MAX];
    return ::getcwd(folder, sizeof folder) ? std::string(folder) + "/" + name : name;
}

// Whether a Windows program can open the file by the name Wine gives it: none of the characters that Windows names
// cannot hold in its last part (Wine would give them as private-use characters, which plug-ins cannot open).
bool WindowsCanName(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::string_view name = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
    return name.find_first_of("*?\"<>|\\:") == std::string_view::npos;
}

std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

} // namespace

std::string HelperChannelBase()
{
    for (const char* variable : {"XDG_RUNTIME_DIR", "TMPDIR"})
        if (const char* value = std::getenv(variable); value && KeepsEntries(value))
            return value;
    if (KeepsEntries("/tmp"))
        return "/tmp";
    const std::string base = CacheBase();
    return MakePrivateFolder(base, "kaleidoweaver/run") ? base + "/kaleidoweaver/run" : std::string();
}
std::function<bool()> SetHelperWaitHook(std::function<bool()> hook)
{
    return std::exchange(t_waitHook, std::move(hook));
}

std::chrono::milliseconds HelperTimeLimit()
{
    if (const char* value = std::getenv("KALEIDOWEAVER_PLUGIN_TIMEOUT")) {
        char* end = nullptr;
        const double seconds = std::strtod(value, &end);
        if (end != value && seconds > 0 && seconds < 86400)
            return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    }
    return std::chrono::seconds(30);
}

std::chrono::milliseconds HelperClient::WineStartAllowance()
{
    // Only while the prefix is still to be made: once it is there, a helper that takes longer than the limit
    // to load is a plug-in that hangs while loading.
    const char* prefix = std::getenv("WINEPREFIX");
    const char* home = std::getenv("HOME");
    const std::string folder = prefix && *prefix ? prefix : std::string(home ? home : "") + "/.wine";
    struct stat status;
    if (::stat((folder + "/system.reg").c_str(), &status) == 0)
        return std::chrono::milliseconds(0);
    return kWineStartAllowance;
}

std::unique_ptr<HelperClient> HelperClient::Start(const std::string& path, HelperKind kind, HelperStart* outcome)
{
    HelperStart ignored;
    HelperStart& start = outcome ? *outcome : ignored;
    start = HelperStart{};
    const HelperCommand command = HelperCommandFor(kind);
    Channel channel;
    if (command.program.empty() || !channel.Open(command.wine))
        return nullptr;
    kwh_load load{};
    std::random_device random;
    for (std::uint8_t& byte : load.nonce)
        byte = static_cast<std::uint8_t>(random());
    // From the helper's start until its group is recorded, a stop must neither run on this thread nor miss the
    // group: the stop signals wait on this thread, and a stop handled on another waits for the record.
    AddStopCleanup(&EndHelpersAtStop);
    sigset_t stops, previous;
    sigemptyset(&stops);
    for (const int signal : kStopSignals)
        sigaddset(&stops, signal);
    pthread_sigmask(SIG_BLOCK, &stops, &previous);
    g_spawning.fetch_add(1);
    std::unique_ptr<HelperClient> helper;
    {
        const ScopeExit recorded([&] {
            g_spawning.fetch_sub(1);
            pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        });
        const pid_t pid = Spawn(command, channel, Hex(load.nonce, sizeof load.nonce), FolderOf(Absolute(path)));
        if (pid < 0)
            return nullptr;
        channel.HandedOver();
        helper.reset(new HelperClient(path, pid, command.wine, std::exchange(channel.requests, -1),
                                      std::exchange(channel.replies, -1), std::exchange(channel.output[0], -1),
                                      std::exchange(channel.errors[0], -1)));
    }
    helper->m_lifeline = std::exchange(channel.lifeline, -1);

    helper->m_limit = HelperTimeLimit() + (command.wine ? WineStartAllowance() : Clock::duration());
    helper->m_deadline = Clock::now() + helper->m_limit;
    helper->m_loading = true;
    if (!helper->Send(KWH_LOAD, {{&load, sizeof load}, {path.data(), path.size()}}) ||
        !helper->ReceiveExactly(KWH_LOADED, &helper->m_loaded, sizeof helper->m_loaded)) {
        start.outcome = helper->m_timedOut ? HelperStart::TimedOut : HelperStart::Ended;
        start.reason = helper->m_reason;
        return nullptr;
    }
    helper->m_loading = false;
    channel.Remove();        // both sides hold the FIFOs open now
    helper->EndCallOutput(); // what the library wrote while it loaded
    if (helper->m_loaded.status != 0) {
        start.outcome = HelperStart::Refused;
        return nullptr;
    }
    start.outcome = HelperStart::Started;
    std::uint8_t seen[sizeof load.nonce] = {};
    const kwh_block nonce{helper->m_loaded.nonce_address, sizeof seen, 1, 0};
    helper->m_readsMemory = helper->CopyFromHelper(nonce, seen) && std::memcmp(seen, load.nonce, sizeof seen) == 0;
    return helper;
}

HelperClient::CallScope::CallScope(HelperClient& helper)
    : m_helper(helper)
    , m_lock(helper.m_mutex)
    , m_entered(!helper.m_inCall)
{
    if (!m_entered)
        return;
    helper.m_inCall = true;
    helper.m_stopped = false;
    helper.m_limit = HelperTimeLimit();
    helper.m_deadline = Clock::now() + helper.m_limit;
    helper.m_ceiling = Clock::now() + kProgressCeiling * helper.m_limit;
    helper.m_progressHigh = -1;
}

HelperClient::CallScope::~CallScope()
{
    if (!m_entered)
        return;
    m_helper.EndCallOutput(); // all the plug-in wrote before it answered is in the pipes by now
    m_helper.m_inCall = false;
}

HelperClient::HelperClient(std::string name, pid_t pid, bool wine, int requests, int replies, int output, int errors)
    : m_name(std::move(name))
    , m_pid(pid)
    , m_group(pid)
    , m_groupSlot(RecordGroup(pid))
    , m_wine(wine)
    , m_requests(requests)
    , m_replies(replies)
    , m_output(output, m_name, "standard output", wine)
    , m_errors(errors, m_name, "standard error", wine)
{
}

HelperClient::~HelperClient()
{
    if (m_pid > 0) {
        close(std::exchange(m_requests, -1)); // the helper reads the end of its requests and leaves
        for (int i = 0; i < 20; ++i) {
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(i < 10 ? 5 : 50));
        }
    }
    End();
}

void HelperClient::End()
{
    // The whole group: what the plug-in started goes with its helper, also when the helper ended by itself.
    if (m_group > 0)
        kill(-m_group, SIGKILL);
    if (m_pid > 0) {
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    if (m_groupSlot >= 0)
        g_groups[m_groupSlot].store(0);
    m_group = m_groupSlot = -1;
    EndCallOutput(); // what it wrote before it ended
    for (int* fd : {&m_requests, &m_replies, &m_lifeline})
        if (*fd >= 0)
            close(std::exchange(*fd, -1));
    m_output.Close();
    m_errors.Close();
}

bool HelperClient::Fail(const std::string& reason)
{
    EndCallOutput(); // the plug-in's last words before the reason
    std::fprintf(stderr, "%s: %s: %s\n", ProgramName(), m_name.c_str(), reason.c_str());
    if (m_reason.empty())
        m_reason = reason;
    if (PictureExpectation* decode = PictureExpectation::Current(); decode && decode->failure.empty())
        decode->failure = std::filesystem::path(m_name).filename().string() + ": " + reason;
    End();
    return false;
}

void HelperClient::EndCallOutput()
{
    m_output.EndCall();
    m_errors.EndCall();
}

bool HelperClient::Wait(int fd, short events)
{
    Clock::time_point hooked = Clock::now();
    while (m_pid > 0) {
        pollfd watched[3] = {{fd, events, 0}, {m_output.Fd(), POLLIN, 0}, {m_errors.Fd(), POLLIN, 0}};
        const int ready = poll(watched, 3, static_cast<int>(kSlice.count()));
        // A bounded part of the plug-in's output per round, so that one that writes without end cannot keep the
        // checks below from their turn.
        if (watched[1].revents & (POLLIN | POLLHUP))
            m_output.Pump(kOutputPerRound);
        if (watched[2].revents & (POLLIN | POLLHUP))
            m_errors.Pump(kOutputPerRound);
        // The limit and the hook have their turn even while the channel is always ready (a plug-in that reports
        // progress without end).
        const Clock::time_point now = Clock::now();
        if (now > m_deadline)
            return TimeOut();
        if (t_waitHook && (ready == 0 || now - hooked >= kSlice)) {
            hooked = now;
            if (t_waitHook()) {
                m_stopped = true; // the user's wish, not the plug-in's failure: nothing to report
                End();
                return false;
            }
        }
        if (ready > 0 && (watched[0].revents & (events | POLLERR | POLLHUP)))
            return true;
        if (int status = 0; waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return Fail(Describe(status, m_wine));
        }
    }
    return false;
}

bool HelperClient::TimeOut()
{
    m_timedOut = true;
    return Fail(m_loading ? "the plug-in did not load within the time limit" : "no answer within the time limit");
}

bool HelperClient::AwaitEnd()
{
    while (m_pid > 0) {
        if (int status = 0; waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return Fail(Describe(status, m_wine));
        }
        if (Clock::now() > m_deadline)
            return TimeOut();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

bool HelperClient::ReadAll(void* buffer, std::size_t size)
{
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    while (size > 0) {
        const ssize_t n = read(m_replies, bytes, size);
        if (n > 0) {
            bytes += n;
            size -= static_cast<std::size_t>(n);
        } else if (n == 0) {
            return AwaitEnd(); // the helper closed its end: it is ending
        } else if (errno != EAGAIN && errno != EINTR) {
            return Fail(std::string("cannot read the helper's answer: ") + std::strerror(errno));
        } else if (!Wait(m_replies, POLLIN)) {
            return false;
        }
    }
    return true;
}

bool HelperClient::WriteAll(const void* buffer, std::size_t size)
{
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    while (size > 0) {
        ssize_t n = ::send(m_requests, bytes, size, MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK)
            n = ::write(m_requests, bytes, size);
        if (n > 0) {
            bytes += n;
            size -= static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return Fail(std::string("cannot write to the helper: ") + std::strerror(errno));
        } else if (!Wait(m_requests, POLLOUT)) {
            return false;
        }
    }
    return true;
}

bool HelperClient::Send(std::uint32_t type, const std::vector<std::pair<const void*, std::size_t>>& parts)
{
    if (m_pid <= 0)
        return false;
    kwh_header header{type, 0, 0};
    for (const auto& part : parts)
        header.size += part.second;
    if (!WriteAll(&header, sizeof header))
        return false;
    return std::all_of(parts.begin(), parts.end(), [&](const auto& part) { return WriteAll(part.first, part.second); });
}

bool HelperClient::Receive(kwh_header& header, std::vector<std::uint8_t>& payload, std::size_t limit)
{
    // Also when the replies come without a pause (progress reports), the limit holds.
    if (Clock::now() > m_deadline)
        return TimeOut();
    if (!ReadAll(&header, sizeof header))
        return false;
    if (header.type == KWH_CRASHED && header.size == sizeof(kwh_crashed)) {
        kwh_crashed crashed{};
        if (!ReadAll(&crashed, sizeof crashed))
            return false;
        char code[16];
        std::snprintf(code, sizeof code, "%08x", crashed.code);
        return Fail(std::string("the plug-in crashed (exception ") + code + ")");
    }
    if (header.size > limit)
        return Fail("the helper sent a malformed answer");
    payload.resize(header.size);
    return ReadAll(payload.data(), payload.size());
}

bool HelperClient::ReceiveExactly(std::uint32_t type, void* record, std::size_t size)
{
    kwh_header header{};
    std::vector<std::uint8_t> payload;
    if (!Receive(header, payload, kReplyLimit))
        return false;
    if (header.type != type || payload.size() != size)
        return Fail("the helper sent a malformed answer");
    std::memcpy(record, payload.data(), size);
    return true;
}

bool HelperClient::SendSource(std::uint32_t type, const char* source, std::intptr_t length, unsigned flag)
{
    const bool memory = flag == KW_SPI_SOURCE_MEMORY;
    if ((memory && length < 0) || !source)
        return false;
    const std::string name = memory ? std::string() : Absolute(source);
    // A file whose name a Windows plug-in could not open (characters Windows names cannot hold): its bytes from
    // the offset on, read here, as data in memory.
    if (!memory && m_wine && !WindowsCanName(name)) {
        std::vector<std::uint8_t> data;
        if (!ReadFileBytes(name, data, nullptr))
            data.clear();
        const std::size_t skip = std::min(data.size(), static_cast<std::size_t>(std::max<std::intptr_t>(length, 0)));
        const kwh_source header{KW_SPI_SOURCE_MEMORY, 0, static_cast<std::int64_t>(data.size() - skip),
                                data.size() - skip};
        return Send(type, {{&header, sizeof header}, {data.data() + skip, data.size() - skip}});
    }
    const char* bytes = memory ? source : name.c_str();
    const std::size_t count = memory ? static_cast<std::size_t>(length) : name.size();
    const kwh_source header{flag, 0, length, count};
    return Send(type, {{&header, sizeof header}, {bytes, count}});
}

bool HelperClient::PluginInfo(int index, int bufferLength, kwh_result& result,
                              std::array<char, KWH_INFO_TEXT_SIZE>& text)
{
    const CallScope call(*this);
    if (!call.Entered())
        return false;
    const kwh_plugin_info request{index, bufferLength};
    struct
    {
        kwh_result result;
        char text[KWH_INFO_TEXT_SIZE];
    } answer{};
    if (!Send(KWH_PLUGIN_INFO, {{&request, sizeof request}}) || !ReceiveExactly(KWH_RESULT, &answer, sizeof answer))
        return false;
    result = answer.result;
    std::memcpy(text.data(), answer.text, text.size());
    return true;
}

bool HelperClient::IsSupported(const std::string& relativeName, const void* head, int& result)
{
    const std::string fileName = Absolute(relativeName);
    const CallScope call(*this);
    if (!call.Entered())
        return false;
    const kwh_is_supported request{static_cast<std::uint32_t>(fileName.size())};
    kwh_result answer{};
    if (fileName.size() > KWH_NAME_LIMIT ||
        !Send(KWH_IS_SUPPORTED,
              {{&request, sizeof request}, {fileName.data(), fileName.size()}, {head, KWH_HEAD_SIZE}}) ||
        !ReceiveExactly(KWH_RESULT, &answer, sizeof answer))
        return false;
    if (answer.flags & KWH_FLAG_MESSAGE_BOX)
        return Fail("the plug-in tried to show a message box");
    result = answer.result;
    return true;
}

bool HelperClient::PictureInfo(const char* source, std::intptr_t length, unsigned flag, kwh_result& result,
                               kwh_picture_info& info)
{
    const CallScope call(*this);
    if (!call.Entered())
        return false;
    struct
    {
        kwh_result result;
        kwh_picture_info info;
    } answer{};
    if (!SendSource(KWH_PICTURE_INFO, source, length, flag) || !ReceiveExactly(KWH_RESULT, &answer, sizeof answer))
        return false;
    if (answer.result.flags & KWH_FLAG_MESSAGE_BOX)
        return Fail("the plug-in tried to show a message box");
    result = answer.result;
    info = answer.info;
    return true;
}

bool HelperClient::Picture(bool preview, const char* source, std::intptr_t length, unsigned flag,
                           kw_spi_progress_callback progress, std::intptr_t context, HelperPicture& picture)
{
    const CallScope call(*this);
    if (!call.Entered())
        return false;
    kwh_progress last{0, 0};
    if (!SendSource(preview ? KWH_PREVIEW : KWH_PICTURE, source, length, flag))
        return StoppedByUser(picture);
    for (;;) {
        kwh_header header{};
        std::vector<std::uint8_t> payload;
        if (!Receive(header, payload, kReplyLimit))
            return StoppedByUser(picture);
        if (header.type == KWH_PROGRESS && payload.size() == sizeof last) {
            std::memcpy(&last, payload.data(), sizeof last);
            if (!AnswerProgress(last, progress, context))
                return false;
        } else if (header.type == KWH_PICTURE_DONE && payload.size() == sizeof(kwh_picture_done)) {
            kwh_picture_done done{};
            std::memcpy(&done, payload.data(), sizeof done);
            return FetchBlocks(done, picture);
        } else {
            return Fail("the helper sent a malformed answer");
        }
    }
}

bool HelperClient::StoppedByUser(HelperPicture& picture) const
{
    if (m_stopped)
        picture.result = KW_SPI_ABORTED;
    return m_stopped;
}

bool HelperClient::AnswerProgress(const kwh_progress& report, kw_spi_progress_callback progress, std::intptr_t context)
{
    const Clock::time_point asked = Clock::now();
    const kwh_progress_answer answer{progress && progress(report.numerator, report.denominator, context) != 0};
    // The time spent in the program's handler is not the plug-in's.
    const Clock::duration handled = Clock::now() - asked;
    m_deadline += handled;
    m_ceiling += handled;
    // A report that advances gives the plug-in another time limit from now, up to the ceiling; one that repeats
    // itself gives nothing, so that a plug-in that keeps reporting without working is still timed out.
    const double done = report.denominator > 0 ? static_cast<double>(report.numerator) / report.denominator : -1;
    if (done > m_progressHigh) {
        m_progressHigh = done;
        m_deadline = std::max(m_deadline, std::min(Clock::now() + m_limit, m_ceiling));
    }
    return Send(KWH_PROGRESS_ANSWER, {{&answer, sizeof answer}});
}

bool HelperClient::CopyFromHelper(const kwh_block& block, void* target)
{
    auto* bytes = static_cast<std::uint8_t*>(target);
    std::uint64_t done = 0;
    while (done < block.size) {
        const iovec local{bytes + done, static_cast<std::size_t>(block.size - done)};
        const iovec remote{reinterpret_cast<void*>(static_cast<std::uintptr_t>(block.address + done)),
                           static_cast<std::size_t>(block.size - done)};
        const ssize_t n = process_vm_readv(m_pid, &local, 1, &remote, 1, 0);
        if (n <= 0)
            return false;
        done += static_cast<std::uint64_t>(n);
    }
    return true;
}

namespace {

// How much of a helper's blocks the program takes: what their header asks for, no more (a 1 x 1 picture in a block of
// gigabytes costs 4 bytes), once the header is checked against the size the plug-in declared and against the memory
// budget, before any room is made for them. False, with the reason left in the picture's expectation, when they
// are refused.
bool BlocksWanted(const kwh_picture_done& done, std::uint64_t& infoBytes, std::uint64_t& bitsBytes)
{
    DibNeeds needs;
    infoBytes = bitsBytes = 0;
    if (!done.info.valid || !done.bits.valid ||
        !DibBlockNeeds(done.info_head, std::min<std::uint64_t>(done.info.size, sizeof done.info_head), needs))
        return true; // nothing the checks of the blocks would accept: they refuse it, with no room made
    infoBytes = std::min(done.info.size, needs.infoBytes);
    bitsBytes = std::min(done.bits.size, needs.imageBytes);
    PictureExpectation* expected = PictureExpectation::Current();
    std::string refusal;
    const bool declared = expected && expected->width > 0 && expected->height > 0;
    if (declared && !((needs.width <= expected->width && needs.height <= expected->height) ||
                      (needs.width <= expected->height && needs.height <= expected->width)))
        refusal = "the plug-in returned a " + std::to_string(needs.width) + " x " + std::to_string(needs.height) +
                  " picture after declaring " + std::to_string(expected->width) + " x " +
                  std::to_string(expected->height);
    else
        PictureFits(needs.width, needs.height, infoBytes + bitsBytes + PixelBytes(needs.width, needs.height), &refusal);
    if (refusal.empty())
        return true;
    if (expected && expected->refusal.empty())
        expected->refusal = refusal;
    infoBytes = bitsBytes = 0;
    return false;
}

} // namespace

bool HelperClient::TakeBlocks(bool take, const kwh_block& infoPart, kw_spi_handle info, const kwh_block& bitsPart,
                              kw_spi_handle bits, bool& copied)
{
    copied = take && m_readsMemory && (!info || CopyFromHelper(infoPart, kw_spi_lock(info))) &&
             (!bits || CopyFromHelper(bitsPart, kw_spi_lock(bits)));
    const bool stream = take && !copied;
    const kwh_fetch fetch{stream, 0, infoPart.size, bitsPart.size};
    if (!Send(KWH_FETCH, {{&fetch, sizeof fetch}}))
        return false;
    if (stream)
        copied = (!info || ReadAll(kw_spi_lock(info), infoPart.size)) &&
                 (!bits || ReadAll(kw_spi_lock(bits), bitsPart.size));
    return true;
}

bool HelperClient::FetchBlocks(const kwh_picture_done& done, HelperPicture& picture)
{
    const bool refused = done.flags & KWH_FLAG_MESSAGE_BOX;
    std::uint64_t infoBytes = 0, bitsBytes = 0;
    const bool fits = done.result != KW_SPI_SUCCESS || refused || BlocksWanted(done, infoBytes, bitsBytes);
    const bool wanted = done.result == KW_SPI_SUCCESS && !refused && fits;
    // The program's own blocks for the valid ones, as large as their header needs; a handle that was no block stays
    // null, as the checks of the blocks treat a handle that is none.
    const kwh_block infoPart{done.info.address, infoBytes, wanted && done.info.valid, 0};
    const kwh_block bitsPart{done.bits.address, bitsBytes, wanted && done.bits.valid, 0};
    kw_spi_handle info = infoPart.valid ? kw_spi_alloc(infoBytes) : nullptr;
    kw_spi_handle bits = bitsPart.valid ? kw_spi_alloc(bitsBytes) : nullptr;
    auto freeBoth = [&] {
        kw_spi_free(info);
        kw_spi_free(bits);
        info = bits = nullptr;
    };
    const bool allocated = (!infoPart.valid || info) && (!bitsPart.valid || bits);
    bool copied = false;
    if (!TakeBlocks(wanted && allocated, infoPart, info, bitsPart, bits, copied)) {
        freeBoth();
        return false;
    }
    if (refused) {
        freeBoth();
        return Fail("the plug-in tried to show a message box");
    }
    if (!copied)
        freeBoth();
    picture.result = !fits     ? KW_SPI_OUT_OF_MEMORY
                     : !wanted ? done.result
                               : (allocated ? (copied ? KW_SPI_SUCCESS : KW_SPI_INTERNAL_ERROR) : KW_SPI_OUT_OF_MEMORY);
    picture.info = info;
    picture.bits = bits;
    return m_pid > 0;
}

} // namespace kw
