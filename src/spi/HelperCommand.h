// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

// Which helper program runs a plug-in that the program does not load itself, and how it is started. The
// conversation with a started helper is HelperClient's; this header is what the rest of the program needs to
// know of helpers without it.

namespace kw {

enum class HelperKind
{
    Native,
    Windows64,
    Windows32,
};

// How a helper is started: the program and its arguments before the two FIFO names, and whether it runs
// under Wine. Empty `program` when this system has no way to run it.
struct HelperCommand
{
    std::string program;
    std::vector<std::string> arguments;
    bool wine = false;
};

// The command for a kind: the helper program found beside the program or in <prefix>/lib/kaleidoweaver,
// and for Windows kinds the Wine loader that runs it.
HelperCommand HelperCommandFor(HelperKind kind);

// The folder in which the private folders of the FIFOs of helpers under Wine are made: one where no other user
// can rename them (the user's runtime folder, or a sticky folder such as /tmp; else a folder of the user's own
// under the cache). Empty when there is none.
std::string HelperChannelBase();

} // namespace kw
