// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/MainUnit.h"
#include "support/ScopedSeam.h"

namespace kw::test {

// The folder the window takes for the program's own (settings file, plug-ins); "" is the real one.
using ScopedProgramDirectory = ScopedSeam<QString, &SetProgramDirectory>;

} // namespace kw::test
