// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The three standard descriptors at a program's start. A program started with one of them closed
// ("2>&-") would hand that number to the next file it opens, and its messages (or its picture) would
// then be written into that file: the descriptors that are closed are opened on /dev/null before
// anything else, as the system's own tools do.

namespace kw {

struct ClosedStandardDescriptors
{
    bool input = false;
    bool output = false;
    bool errors = false;
};

// Opens every closed one of descriptors 0, 1 and 2 on /dev/null (0 for reading, 1 and 2 for writing)
// and answers which ones were closed, so that a program can still refuse to read a picture from a
// standard input, or write one to a standard output, that it was not given. Call it first in main().
ClosedStandardDescriptors OpenClosedStandardDescriptors();

} // namespace kw
