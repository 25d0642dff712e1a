// SPDX-License-Identifier: GPL-3.0-or-later
// What a helper's plug-in writes, as it reaches the program's standard error: marked with the plug-in's name, or
// with Wine's for Wine's own lines, and never holding a call while standard error takes nothing more.
#include "spi/HelperOutput.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace kw {
namespace {

// The program's standard error pointed at a pipe of the test's for as long as it lives; what reached it is read
// by Drain.
class CapturedErrors
{
public:
    CapturedErrors()
    {
        EXPECT_EQ(::pipe2(m_pipe, O_CLOEXEC), 0);
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        ::dup2(m_pipe[1], STDERR_FILENO);
    }
    ~CapturedErrors()
    {
        Restore();
        ::close(m_pipe[0]);
        ::close(m_pipe[1]);
    }
    // Fills the pipe, so that the next write to standard error would wait for a reader.
    void Fill()
    {
        ::fcntl(m_pipe[1], F_SETFL, O_NONBLOCK);
        const std::string block(4096, '.');
        while (::write(m_pipe[1], block.data(), block.size()) > 0) {
        }
        ::fcntl(m_pipe[1], F_SETFL, 0);
    }
    // Reads what is in the pipe, now and until `until` says to stop, on a thread of its own.
    void StartDraining(const std::atomic<bool>& until)
    {
        ::fcntl(m_pipe[0], F_SETFL, O_NONBLOCK);
        m_drainer = std::thread([this, &until] {
            char buffer[65536];
            for (bool last = false; !last;) {
                last = until.load();
                for (ssize_t n; (n = ::read(m_pipe[0], buffer, sizeof buffer)) > 0;)
                    m_text.append(buffer, static_cast<std::size_t>(n));
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    std::string Finish()
    {
        if (m_drainer.joinable())
            m_drainer.join();
        return m_text;
    }
    void Restore()
    {
        if (m_saved >= 0) {
            ::dup2(m_saved, STDERR_FILENO);
            ::close(m_saved);
            m_saved = -1;
        }
    }

private:
    int m_pipe[2] = {-1, -1};
    int m_saved = -1;
    std::thread m_drainer;
    std::string m_text;
};

// A pipe standing for the helper's output, its reading end handed to a HelperOutput.
struct PluginPipe
{
    int ends[2] = {-1, -1};
    PluginPipe() { EXPECT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0); }
    ~PluginPipe() { ::close(ends[1]); }
    void Write(const std::string& text) { EXPECT_EQ(::write(ends[1], text.data(), text.size()), ssize_t(text.size())); }
};

TEST(HelperOutput, WinesOwnLinesAreMarkedAsWines)
{
    PluginPipe plugin;
    std::string text;
    {
        CapturedErrors errors;
        std::atomic<bool> done{false};
        errors.StartDraining(done);
        HelperOutput output(plugin.ends[0], "/plugins/old.sph", "standard error", true);
        plugin.Write("0024:fixme:ntdll:NtQuerySystemInformation info_class 0x99\nerr:module:import_dll missing\n"
                     "wine: could not load kernel32.dll\nthe plug-in's own line\n");
        output.EndCall();
        done = true;
        text = errors.Finish();
    }
    EXPECT_NE(text.find("[wine] 0024:fixme:ntdll:NtQuerySystemInformation info_class 0x99\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("[wine] err:module:import_dll missing\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[wine] wine: could not load kernel32.dll\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[old.sph] the plug-in's own line\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("[old.sph] 0024:fixme"), std::string::npos) << text;
}

// While a call runs, the plug-in's lines go on only as standard error takes them without waiting: one that takes
// nothing more (a reader that has stopped reading) does not hold the call, and its lines follow at the call's end.
TEST(HelperOutput, AStandardErrorThatTakesNothingDoesNotHoldTheCall)
{
    PluginPipe plugin;
    std::string text;
    bool heldTheCall = false;
    {
        CapturedErrors errors;
        errors.Fill();
        HelperOutput output(plugin.ends[0], "/plugins/chatty.spi", "standard output");
        plugin.Write("line one\nline two\n");
        std::atomic<bool> pumped{false};
        std::thread call([&] {
            output.Pump(65536);
            pumped = true;
        });
        for (int i = 0; i < 1000 && !pumped; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        heldTheCall = !pumped;
        std::atomic<bool> done{false};
        errors.StartDraining(done); // frees a call that waits, so that the test ends either way
        call.join();
        output.EndCall();
        done = true;
        text = errors.Finish();
    }
    EXPECT_FALSE(heldTheCall) << "the call waited for standard error";
    EXPECT_NE(text.find("[chatty.spi] line one\n[chatty.spi] line two\n"), std::string::npos);
}

} // namespace
} // namespace kw
