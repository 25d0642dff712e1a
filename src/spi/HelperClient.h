// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "HelperCommand.h"
#include "HelperOutput.h"
#include "HelperWait.h"

#include <kaleidoweaver/spi.h>

#include <HelperProtocol.h>

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The program's end of the conversation with one plug-in helper process (the helper program, native or a Windows
// program under Wine, is the other end: plugins/helper), which has loaded one plug-in library and serves its exports
// over two FIFOs (see HelperProtocol.h). A call that the helper does not answer as it should (it ended, let the
// plug-in try a message box, sent something malformed, or stayed silent past the time limit) is a failed call: its
// reason goes to standard error and the helper is ended; the library starts a new one at its next call. What the
// plug-in writes to its standard output and error goes to the program's standard error (see HelperOutput.h), by the
// time the call returns. Only the host's own sources include this header (the protocol is private to them); the
// rest of the program knows helpers through HelperCommand.h, HelperWait.h and HelperLibrary.h.

namespace kw {

// Seconds a helper may stay silent during a call before it is ended: KALEIDOWEAVER_PLUGIN_TIMEOUT when it
// holds a positive number, else 30. Reports of progress that advance give the plug-in another limit from
// then, up to ten limits in one call.
std::chrono::milliseconds HelperTimeLimit();

// What a picture call answers: the plug-in's result and the blocks, already the program's own.
struct HelperPicture
{
    int result = KW_SPI_INTERNAL_ERROR;
    kw_spi_handle info = nullptr;
    kw_spi_handle bits = nullptr;
};

// How a helper's start went.
struct HelperStart
{
    enum Outcome
    {
        NotStarted, // no helper program for the kind, or it could not be started
        Started,
        Refused,  // the helper started but could not load the library
        TimedOut, // the helper did not answer within the time limit (a library that hangs while it loads)
        Ended,    // the helper ended, or answered wrongly, before the library was loaded
    };
    Outcome outcome = NotStarted;
    std::string reason; // for TimedOut and Ended, as FailureReason gives it
};

class HelperClient
{
public:
    // Starts the helper for the library at `path` and has it load the library: null when the helper
    // cannot start or the library does not load (the reason, if any, to standard error); `outcome`, when
    // given, tells which.
    static std::unique_ptr<HelperClient> Start(const std::string& path, HelperKind kind,
                                               HelperStart* outcome = nullptr);

    HelperClient(const HelperClient&) = delete;
    HelperClient& operator=(const HelperClient&) = delete;
    // Ends the helper: the request FIFO closed, a short wait for it to go, then it is killed.
    ~HelperClient();

    bool Alive() const { return m_pid > 0; }
    // Why the last failed call failed, as one line without the program's name ("the plug-in crashed (signal
    // 11)"); empty while none failed.
    const std::string& FailureReason() const { return m_reason; }
    const kwh_loaded& Loaded() const { return m_loaded; }

    // The calls. Each answers false when the call failed (the helper is then ended), or when the helper is
    // in a call already on this thread (a progress handler that reads another picture through the same
    // plug-in); calls from other threads wait for their turn. A picture call that the wait hook stopped
    // answers true with KW_SPI_ABORTED (the helper ended).
    bool PluginInfo(int index, int bufferLength, kwh_result& result, std::array<char, KWH_INFO_TEXT_SIZE>& text);
    bool IsSupported(const std::string& fileName, const void* head, int& result);
    bool PictureInfo(const char* source, std::intptr_t length, unsigned flag, kwh_result& result,
                     kwh_picture_info& info);
    bool Picture(bool preview, const char* source, std::intptr_t length, unsigned flag,
                 kw_spi_progress_callback progress, std::intptr_t context, HelperPicture& picture);

private:
    HelperClient(std::string name, pid_t pid, bool wine, int requests, int replies, int output, int errors);
    // The start's allowance for Wine on top of the time limit.
    static std::chrono::milliseconds WineStartAllowance();

    // Failing the call: the reason to standard error, the helper ended.
    bool Fail(const std::string& reason);
    void End();

    bool Send(std::uint32_t type, const std::vector<std::pair<const void*, std::size_t>>& parts);
    bool SendSource(std::uint32_t type, const char* source, std::intptr_t length, unsigned flag);
    // One reply's header, then its payload into `payload` (at most `limit` bytes).
    bool Receive(kwh_header& header, std::vector<std::uint8_t>& payload, std::size_t limit);
    bool ReceiveExactly(std::uint32_t type, void* record, std::size_t size);
    bool ReadAll(void* buffer, std::size_t size);
    // After the helper closed its end of the channel: waits for it to end and fails the call with what it said.
    bool AwaitEnd();
    // Failing the call for the time limit.
    bool TimeOut();
    bool WriteAll(const void* buffer, std::size_t size);
    // Waits until `fd` is ready for `events`, watching the helper and passing its output on meanwhile. False (the
    // call failed) when the helper ended or stayed silent past the deadline.
    bool Wait(int fd, short events);
    // The end of a call for the plug-in's outputs: what they hold passed on, what was left out said.
    void EndCallOutput();

    // One call at a time: a progress handler that reads another picture through the same plug-in finds
    // it busy, and its call fails.
    class CallScope
    {
    public:
        explicit CallScope(HelperClient& helper);
        ~CallScope();
        CallScope(const CallScope&) = delete;
        CallScope& operator=(const CallScope&) = delete;
        // False when this thread is in a call of the helper already.
        bool Entered() const { return m_entered; }

    private:
        HelperClient& m_helper;
        std::unique_lock<std::recursive_mutex> m_lock;
        bool m_entered = false;
    };

    // After a picture call ended early: true with the result "aborted" when the wait hook stopped it.
    bool StoppedByUser(HelperPicture& picture) const;
    bool AnswerProgress(const kwh_progress& report, kw_spi_progress_callback progress, std::intptr_t context);
    bool FetchBlocks(const kwh_picture_done& done, HelperPicture& picture);
    // Asks for the parts of the blocks (KWH_FETCH) and copies them into `info` and `bits` when `take`; false when
    // the channel failed. `copied` tells whether the bytes are in.
    bool TakeBlocks(bool take, const kwh_block& infoPart, kw_spi_handle info, const kwh_block& bitsPart,
                    kw_spi_handle bits, bool& copied);
    bool CopyFromHelper(const kwh_block& block, void* target);

    std::string m_name; // the library's path, for messages
    pid_t m_pid = -1;
    pid_t m_group = -1;   // the helper's process group, ended with it
    int m_groupSlot = -1; // where a stop finds the group
    bool m_wine = false;
    int m_requests = -1;
    int m_replies = -1;
    int m_lifeline = -1;   // Wine: never written; its end tells the helper that the program has gone
    HelperOutput m_output; // the helper's standard output and standard error, both passed on to the program's
    HelperOutput m_errors; // standard error
    kwh_loaded m_loaded{};
    bool m_readsMemory = false; // the helper's memory can be read directly (process_vm_readv)
    std::recursive_mutex m_mutex;
    bool m_inCall = false;
    bool m_stopped = false; // the wait hook asked to stop: the helper was ended on the user's wish
    std::chrono::steady_clock::duration m_limit{};
    std::chrono::steady_clock::time_point m_deadline;
    std::chrono::steady_clock::time_point m_ceiling; // the latest deadline that progress can reach in this call
    double m_progressHigh = -1;                      // the furthest progress reported in this call
    std::string m_reason;                            // the first failure's reason
    bool m_loading = false;                          // the library is being loaded
    bool m_timedOut = false;                         // the helper was ended for the time limit
};

} // namespace kw
