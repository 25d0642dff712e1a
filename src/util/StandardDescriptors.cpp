// SPDX-License-Identifier: GPL-3.0-or-later
#include "StandardDescriptors.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace kw {

namespace {

bool IsClosed(int fd)
{
    return ::fcntl(fd, F_GETFD) < 0 && errno == EBADF;
}

// Opens /dev/null on the lowest free descriptor, which is `fd` when every one below it is open.
void OpenNullOn(int fd)
{
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
        ::dup2(opened, fd);
        ::close(opened);
    }
}

} // namespace

ClosedStandardDescriptors OpenClosedStandardDescriptors()
{
    const ClosedStandardDescriptors closed{IsClosed(0), IsClosed(1), IsClosed(2)};
    // In order, so that each open lands on the descriptor it is for.
    if (closed.input)
        OpenNullOn(0);
    if (closed.output)
        OpenNullOn(1);
    if (closed.errors)
        OpenNullOn(2);
    return closed;
}

} // namespace kw
