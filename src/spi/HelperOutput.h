// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// One output pipe of a plug-in helper (the plug-in's standard output or its standard error), passed on to the
// program's standard error: each line marked with the plug-in's file name ("[name] text"), at most
// kHelperOutputShare bytes of it per call. What comes past that is still read, so that the plug-in never waits on a
// full pipe, and dropped; the end of the call then says in one line how many bytes were left out. While a call runs
// only whole lines are passed on, so that the lines of plug-ins that work at the same time do not mix, and only
// while the program's standard error takes them without waiting (a slow reader of it never holds the call past its
// time limit): the rest waits, within the share, for the end of the call. Under Wine, Wine's own lines (its
// "fixme:" and "err:" reports, its loader's "wine: ...") are marked as Wine's, not as the plug-in's.

namespace kw {

inline constexpr std::size_t kHelperOutputShare = 64 * 1024;

class HelperOutput
{
public:
    // `fd`: the pipe's reading end, non-blocking, owned from now on. `library`: the plug-in's path, for the
    // messages. `stream`: which of its outputs the pipe carries ("standard output").
    HelperOutput(int fd, std::string library, const char* stream, bool wine = false);
    ~HelperOutput();
    HelperOutput(const HelperOutput&) = delete;
    HelperOutput& operator=(const HelperOutput&) = delete;

    // The descriptor to watch for input; -1 once the pipe has ended or is closed.
    int Fd() const { return m_fd; }
    // Reads what the pipe holds, at most `most` bytes, and passes it on or drops it.
    void Pump(std::size_t most);
    // The end of a call: what the pipe still holds is read (a bounded amount, so that a plug-in's thread that
    // writes on cannot hold the call), an unfinished line is ended, and what was left out is said. The next call
    // has its whole share again.
    void EndCall();
    void Close();

private:
    void Take(const char* bytes, std::size_t count);
    // Writes the pending lines, marked: the whole ones, or with `all` the unfinished one too (and then waiting for
    // standard error as long as it takes).
    void PassOn(bool all);
    // The marker of one line: the plug-in's, or Wine's for a line of Wine's own.
    const std::string& MarkerOf(std::string_view line) const;

    int m_fd;
    std::string m_library;
    std::string m_marker;
    const char* m_stream;
    bool m_wine;
    std::string m_pending;       // taken, not passed on yet: an unfinished line
    std::size_t m_taken = 0;     // bytes taken in this call, within the share
    std::uint64_t m_leftOut = 0; // bytes of this call past the share
};

} // namespace kw
