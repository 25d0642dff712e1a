// SPDX-License-Identifier: GPL-3.0-or-later
#include "JpegLibrary.h"

#include "util/Parallel.h"

namespace kw::jpeg {

namespace {

[[noreturn]] void OnError(j_common_ptr cinfo)
{
    auto* manager = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, manager->message);
    std::longjmp(manager->jump, 1);
}

void OnMessage(j_common_ptr cinfo, int level)
{
    // Warnings are not printed and do not fail the call: only an error does. They are counted, as
    // libjpeg's own handler counts them.
    if (level < 0)
        ++cinfo->err->num_warnings;
}

} // namespace

void InitErrors(ErrorManager& manager)
{
    jpeg_std_error(&manager.pub);
    manager.pub.error_exit = &OnError;
    manager.pub.emit_message = &OnMessage;
    manager.message[0] = '\0';
}

std::string MessageOf(const ErrorManager& errors)
{
    return errors.message[0] ? std::string(errors.message) : std::string("JPEG error");
}

int CodecThreads()
{
    return WorkerCount();
}

} // namespace kw::jpeg
