// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "spi/PluginListing.h"

#include <string>

namespace kw {

// What `kaleidoweaver-cli --list-plugins` prints: the folders searched, in order, then each plug-in with its kind,
// its binary and whether it runs in the program or in a helper process, or why it was passed over.
std::string PluginListText(const PluginList& list);

} // namespace kw
