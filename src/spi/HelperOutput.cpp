// SPDX-License-Identifier: GPL-3.0-or-later
#include "HelperOutput.h"

#include "util/ProgramName.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string_view>

#include <poll.h>
#include <unistd.h>

namespace kw {

namespace {

// Read at once from the pipe.
constexpr std::size_t kChunk = 64 * 1024;
// Read at most at the end of a call: more than the pipe holds (1 MiB, see HelperClient.cpp).
constexpr std::size_t kEndOfCallLimit = 2 << 20;
// Written at once while a call runs: what a pipe with room takes without waiting.
constexpr std::size_t kQuietPiece = 4096;

} // namespace

HelperOutput::HelperOutput(int fd, std::string library, const char* stream, bool wine)
    : m_fd(fd)
    , m_library(std::move(library))
    , m_stream(stream)
    , m_wine(wine)
{
    m_marker.append("[").append(std::filesystem::path(m_library).filename().string()).append("] ");
}

HelperOutput::~HelperOutput()
{
    Close();
}

void HelperOutput::Close()
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
}

void HelperOutput::Pump(std::size_t most)
{
    char buffer[kChunk];
    std::size_t read = 0;
    while (m_fd >= 0 && read < most) {
        const ssize_t n = ::read(m_fd, buffer, std::min(sizeof buffer, most - read));
        if (n > 0) {
            Take(buffer, static_cast<std::size_t>(n));
            read += static_cast<std::size_t>(n);
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            Close(); // the helper and everything it started are gone
        } else if (errno == EAGAIN) {
            return;
        }
    }
}

void HelperOutput::Take(const char* bytes, std::size_t count)
{
    const std::size_t kept = std::min(count, kHelperOutputShare - m_taken);
    m_pending.append(bytes, kept);
    m_taken += kept;
    m_leftOut += count - kept;
    PassOn(false);
}

const std::string& HelperOutput::MarkerOf(std::string_view line) const
{
    static const std::string wine = "[wine] ";
    if (!m_wine)
        return m_marker;
    // "0024:fixme:ntdll:...", "err:module:...", "wine: could not load ..."
    const std::size_t colon = line.find(':');
    const bool thread = colon == 4 && line.substr(0, 4).find_first_not_of("0123456789abcdef") == std::string_view::npos;
    const std::string_view rest = thread ? line.substr(5) : line;
    for (const std::string_view kind : {"fixme:", "err:", "warn:", "trace:", "wine: "})
        if (rest.starts_with(kind))
            return wine;
    return m_marker;
}

void HelperOutput::PassOn(bool all)
{
    // While the call runs, only as much as standard error takes without waiting.
    pollfd errors{STDERR_FILENO, POLLOUT, 0};
    if (!all && (poll(&errors, 1, 0) != 1 || !(errors.revents & POLLOUT)))
        return;
    const std::string_view pending(m_pending);
    const std::size_t last = pending.rfind('\n');
    std::size_t end = all ? pending.size() : (last == std::string_view::npos ? 0 : last + 1);
    // A piece that a pipe takes at once when it says it has room (PIPE_BUF), unless the call has ended.
    if (!all && end > kQuietPiece) {
        const std::size_t cut = pending.substr(0, kQuietPiece).rfind('\n');
        end = cut == std::string_view::npos ? std::min(end, pending.find('\n') + 1) : cut + 1;
    }
    std::string marked;
    for (std::string_view rest = pending.substr(0, end); !rest.empty();) {
        const std::size_t line = std::min(rest.find('\n'), rest.size());
        marked.append(MarkerOf(rest.substr(0, line))).append(rest.substr(0, line)).push_back('\n');
        rest.remove_prefix(std::min(line + 1, rest.size()));
    }
    if (!marked.empty())
        std::fwrite(marked.data(), 1, marked.size(), stderr);
    m_pending.erase(0, end);
}

void HelperOutput::EndCall()
{
    Pump(kEndOfCallLimit);
    PassOn(true);
    if (m_leftOut > 0)
        std::fprintf(stderr,
                     "%s: %s: %llu bytes of the plug-in's %s left out (at most %zu KiB are passed on "
                     "per call)\n",
                     ProgramName(), m_library.c_str(), static_cast<unsigned long long>(m_leftOut), m_stream,
                     kHelperOutputShare / 1024);
    m_taken = 0;
    m_leftOut = 0;
}

} // namespace kw
