// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

// The hook by which a window stays alive while a plug-in works in its helper process (see HelperClient).

namespace kw {

// Called on this thread every tenth of a second while a helper works on a call made from it, so that a
// window can keep handling its events; answering true stops the call (a picture call then answers
// "aborted", another call fails). Answers the hook set before; none by default.
std::function<bool()> SetHelperWaitHook(std::function<bool()> hook);

} // namespace kw
