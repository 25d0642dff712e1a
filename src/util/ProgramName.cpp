// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProgramName.h"

#include <atomic>

namespace kw {

namespace {

// Holds the pointer alone, not a copy; atomic, so threads may read it during a set.
std::atomic<const char*> g_name{"kaleidoweaver"};

} // namespace

const char* ProgramName()
{
    return g_name.load();
}

void SetProgramName(const char* name)
{
    g_name.store(name);
}

} // namespace kw
