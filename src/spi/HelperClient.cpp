// SPDX-License-Identifier: GPL-3.0-or-later
#include "HelperClient.h"

#include "util/ScopeExit.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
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
constexpr std::size_t kReplyLimit = 4096;
// Bytes of each of the plug-in's outputs read in one round of the wait.
constexpr std::size_t kOutputPerRound = 64 * 1024;

thread_local std::function<bool()> t_waitHook;

// The helper's environment: the program's, without a display (a plug-in's window could only wait for a
// user who never sees it), and for Wine quiet unless the user asked otherwise, without the prompts to
// install Wine's .NET and HTML engines when the prefix is new.
std::vector<std::string> HelperEnvironment(bool wine)
{
    std::vector<std::string> environment;
    bool hasDebug = false, hasOverrides = false;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view item(*entry);
        if (item.starts_with("DISPLAY=") || item.starts_with("WAYLAND_DISPLAY="))
            continue;
        hasDebug = hasDebug || item.starts_with("WINEDEBUG=");
        hasOverrides = hasOverrides || item.starts_with("WINEDLLOVERRIDES=");
        environment.emplace_back(item);
    }
    if (wine && !hasDebug)
        environment.emplace_back("WINEDEBUG=-all");
    if (wine && !hasOverrides)
        environment.emplace_back("WINEDLLOVERRIDES=mscoree,mshtml=;winemenubuilder.exe=d");
    return environment;
}

// A private folder for the FIFOs: in the user's runtime folder, else the temporary one.
std::string MakeChannelFolder()
{
    std::string base;
    for (const char* variable : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
        const char* value = std::getenv(variable);
        if (base.empty() && value && *value && access(value, W_OK | X_OK) == 0)
            base = value;
    }
    if (base.empty())
        base = "/tmp";
    std::string pattern = base + "/kaleidoweaver-helper-XXXXXX";
    return mkdtemp(pattern.data()) ? pattern : std::string();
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

// The channel's files and the helper's output pipes, closed unless handed over.
struct Channel
{
    std::string folder;
    int requests = -1, replies = -1, output[2] = {-1, -1}, errors[2] = {-1, -1};

    ~Channel()
    {
        for (int fd : {requests, replies, output[0], output[1], errors[0], errors[1]})
            if (fd >= 0)
                close(fd);
        Remove();
    }

    std::string Requests() const { return folder + "/requests"; }
    std::string Replies() const { return folder + "/replies"; }

    bool Open()
    {
        folder = MakeChannelFolder();
        if (folder.empty() || mkfifo(Requests().c_str(), 0600) != 0 || mkfifo(Replies().c_str(), 0600) != 0)
            return false;
        // Both ends held here (read and write), so neither of the helper's opens waits.
        requests = open(Requests().c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
        replies = open(Replies().c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
        if (requests < 0 || replies < 0 || pipe2(output, O_CLOEXEC) != 0 || pipe2(errors, O_CLOEXEC) != 0)
            return false;
        SetNonBlocking(output[0]);
        SetNonBlocking(errors[0]);
        // Room for a chatty plug-in between two reads.
        fcntl(output[1], F_SETPIPE_SZ, 1 << 20);
        fcntl(errors[1], F_SETPIPE_SZ, 1 << 20);
        return true;
    }

    void Remove()
    {
        if (folder.empty())
            return;
        unlink(Requests().c_str());
        unlink(Replies().c_str());
        rmdir(folder.c_str());
        folder.clear();
    }
};

pid_t Spawn(const HelperCommand& command, const Channel& channel)
{
    std::vector<std::string> arguments{command.program};
    arguments.insert(arguments.end(), command.arguments.begin(), command.arguments.end());
    arguments.push_back(channel.Requests());
    arguments.push_back(channel.Replies());
    std::vector<std::string> environment = HelperEnvironment(command.wine);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const ScopeExit destroy([&] { posix_spawn_file_actions_destroy(&actions); });
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, channel.output[1], 1);
    posix_spawn_file_actions_adddup2(&actions, channel.errors[1], 2);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, command.program.c_str(), &actions, nullptr, Pointers(arguments).data(),
                                   Pointers(environment).data());
    return failed ? -1 : pid;
}

std::string Describe(int status)
{
    if (WIFSIGNALED(status))
        return "the plug-in's helper ended by signal " + std::to_string(WTERMSIG(status));
    return "the plug-in's helper ended (status " + std::to_string(WEXITSTATUS(status)) + ")";
}

} // namespace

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

std::unique_ptr<HelperClient> HelperClient::Start(const std::string& path, HelperKind kind, bool* refused)
{
    const HelperCommand command = HelperCommandFor(kind);
    Channel channel;
    if (command.program.empty() || !channel.Open())
        return nullptr;
    const pid_t pid = Spawn(command, channel);
    if (pid < 0)
        return nullptr;
    std::unique_ptr<HelperClient> helper(
        new HelperClient(path, pid, std::exchange(channel.requests, -1), std::exchange(channel.replies, -1),
                         std::exchange(channel.output[0], -1), std::exchange(channel.errors[0], -1)));
    close(std::exchange(channel.output[1], -1));
    close(std::exchange(channel.errors[1], -1));

    kwh_load load{};
    std::random_device random;
    for (std::uint8_t& byte : load.nonce)
        byte = static_cast<std::uint8_t>(random());
    helper->m_deadline = Clock::now() + HelperTimeLimit() + (command.wine ? kWineStartAllowance : Clock::duration());
    if (!helper->Send(KWH_LOAD, {{&load, sizeof load}, {path.data(), path.size()}}) ||
        !helper->ReceiveExactly(KWH_LOADED, &helper->m_loaded, sizeof helper->m_loaded))
        return nullptr;
    channel.Remove();        // both sides hold the FIFOs open now
    helper->EndCallOutput(); // what the library wrote while it loaded
    if (refused)
        *refused = helper->m_loaded.status != 0;
    if (helper->m_loaded.status != 0)
        return nullptr;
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
    helper.m_deadline = Clock::now() + HelperTimeLimit();
}

HelperClient::CallScope::~CallScope()
{
    if (!m_entered)
        return;
    m_helper.EndCallOutput(); // all the plug-in wrote before it answered is in the pipes by now
    m_helper.m_inCall = false;
}

HelperClient::HelperClient(std::string name, pid_t pid, int requests, int replies, int output, int errors)
    : m_name(std::move(name))
    , m_pid(pid)
    , m_requests(requests)
    , m_replies(replies)
    , m_output(output, m_name, "standard output")
    , m_errors(errors, m_name, "standard error")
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
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    EndCallOutput(); // what it wrote before it ended
    for (int* fd : {&m_requests, &m_replies})
        if (*fd >= 0)
            close(std::exchange(*fd, -1));
    m_output.Close();
    m_errors.Close();
}

bool HelperClient::Fail(const std::string& reason)
{
    EndCallOutput(); // the plug-in's last words before the reason
    std::fprintf(stderr, "kaleidoweaver: %s: %s\n", m_name.c_str(), reason.c_str());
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
        if (ready > 0 && (watched[0].revents & (events | POLLERR | POLLHUP)))
            return true;
        if (int status = 0; waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return Fail(Describe(status));
        }
        const Clock::time_point now = Clock::now();
        if (now > m_deadline)
            return Fail("no answer within the time limit");
        if (t_waitHook && (ready == 0 || now - hooked >= kSlice)) {
            hooked = now;
            if (t_waitHook()) {
                m_stopped = true; // the user's wish, not the plug-in's failure: nothing to report
                End();
                return false;
            }
        }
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
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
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
        const ssize_t n = write(m_requests, bytes, size);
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
    if (!ReadAll(&header, sizeof header))
        return false;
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
    const std::size_t bytes = memory ? static_cast<std::size_t>(length) : std::strlen(source);
    const kwh_source header{flag, 0, length, bytes};
    return Send(type, {{&header, sizeof header}, {source, bytes}});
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

bool HelperClient::IsSupported(const std::string& fileName, const void* head, int& result)
{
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
    const kwh_progress_answer answer{progress && progress(report.numerator, report.denominator, context) != 0};
    m_deadline = Clock::now() + HelperTimeLimit(); // the time spent in the program's handler is not the plug-in's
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

bool HelperClient::FetchBlocks(const kwh_picture_done& done, HelperPicture& picture)
{
    const bool refused = done.flags & KWH_FLAG_MESSAGE_BOX;
    const bool wanted = done.result == KW_SPI_SUCCESS && !refused;
    // The program's own blocks for the valid ones; a handle that was no block stays null, as the checks of
    // the blocks treat a handle that is none.
    kw_spi_handle info = wanted && done.info.valid ? kw_spi_alloc(done.info.size) : nullptr;
    kw_spi_handle bits = wanted && done.bits.valid ? kw_spi_alloc(done.bits.size) : nullptr;
    auto freeBoth = [&] {
        kw_spi_free(info);
        kw_spi_free(bits);
        info = bits = nullptr;
    };
    const bool allocated = (!done.info.valid || info) && (!done.bits.valid || bits);
    bool copied = wanted && allocated && m_readsMemory && (!info || CopyFromHelper(done.info, kw_spi_lock(info))) &&
                  (!bits || CopyFromHelper(done.bits, kw_spi_lock(bits)));
    const bool stream = wanted && allocated && !copied;
    const kwh_fetch fetch{stream, 0};
    if (!Send(KWH_FETCH, {{&fetch, sizeof fetch}})) {
        freeBoth();
        return false;
    }
    if (stream)
        copied = (!info || ReadAll(kw_spi_lock(info), done.info.size)) &&
                 (!bits || ReadAll(kw_spi_lock(bits), done.bits.size));
    if (refused) {
        freeBoth();
        return Fail("the plug-in tried to show a message box");
    }
    if (!copied)
        freeBoth();
    picture.result =
        !wanted ? done.result : (allocated ? (copied ? KW_SPI_SUCCESS : KW_SPI_INTERNAL_ERROR) : KW_SPI_OUT_OF_MEMORY);
    picture.info = info;
    picture.bits = bits;
    return m_pid > 0;
}

} // namespace kw
