// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "support/RunProgram.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kw::test {

// Runs the program under test, `program`, with `arguments` as RunProgram runs them. A program that
// crashes fails the test, and so does one that could not be started, unless it was to run as another
// user: whether the system lets it is for the test to ask (RunResult::startFailure).
inline RunResult RunCli(const std::string& program, const std::vector<std::string>& arguments,
                        const RunOptions& options = {})
{
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const RunResult run = RunProgram(argv, options);
    if (run.startFailure == StartFailure::None || !options.user) {
        EXPECT_TRUE(run.Exited()) << "the program crashed or did not start: " << run.Describe();
    }
    return run;
}

} // namespace kw::test
