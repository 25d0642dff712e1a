// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The name that begins the program's messages on standard error ("kaleidoweaver-cli: ..."), one for
// each program, so that the core's own messages (a plug-in's failed attempt, what its helper printed)
// carry the same name as those of the program that runs it.

namespace kw {

// "kaleidoweaver" unless the program set another.
const char* ProgramName();
// Sets the name; `name` must outlive the program (a literal). Call it first in main().
void SetProgramName(const char* name);

} // namespace kw
