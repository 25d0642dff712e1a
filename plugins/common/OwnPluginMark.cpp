// SPDX-License-Identifier: GPL-3.0-or-later
// Every plug-in built with the program carries the program's mark (see OwnPluginMark.h).
#include "OwnPluginMark.h"

KW_OWN_PLUGIN_MARK_NOTE
