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
    // libjpeg's own handler counts them. The warnings about the data itself mark the picture as
    // damaged; the others (an unknown JFIF revision, a bad colour profile marker) leave the pixels whole.
    if (level >= 0)
        return;
    ++cinfo->err->num_warnings;
    switch (cinfo->err->msg_code) {
    case JWRN_ARITH_BAD_CODE:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_EXTRANEOUS_DATA:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_JPEG_EOF:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
        reinterpret_cast<ErrorManager*>(cinfo->err)->damaged = true;
        break;
    default:
        break;
    }
}

} // namespace

void InitErrors(ErrorManager& manager)
{
    jpeg_std_error(&manager.pub);
    manager.pub.error_exit = &OnError;
    manager.pub.emit_message = &OnMessage;
    manager.message[0] = '\0';
    manager.damaged = false;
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
