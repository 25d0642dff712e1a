// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <csetjmp>
#include <cstdio>
#include <string>

#include <jpeglib.h>
// jpeglib.h must come first
#include <jerror.h>

// What the JPEG decoder and encoder share of libjpeg: its fatal errors turned into a return, and the
// number of threads they use.

namespace kw::jpeg {

// libjpeg reports a fatal error by calling error_exit, which must not return: it records the
// message and jumps back to the setjmp of the function that made the libjpeg call. Every function
// calling libjpeg sets its own and keeps only trivially destructible locals, since longjmp skips
// destructors.
struct ErrorManager
{
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool damaged; // a warning said the data is corrupt or ends early
};

// Sets up `manager`: errors end the call through its jump, warnings are counted (num_warnings), those
// about the data set `damaged`, and otherwise dropped (a file that ends early is such a warning; libjpeg
// then fills the rows it could not decode).
void InitErrors(ErrorManager& manager);

// The message of the error that ended a call.
std::string MessageOf(const ErrorManager& errors);

// The threads the encoder's bands and the decoder's segments may keep busy: the engine's count for the
// calling thread (WorkerCount, util/Parallel.h; a batch worker, which keeps one core busy, has 1).
int CodecThreads();

} // namespace kw::jpeg
