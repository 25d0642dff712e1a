// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Special files that tests make in their own temporary folders, never touching the machine's own.

#include <string>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace kw::test {

enum class Special
{
    Fifo,
    CharDevice,  // the null device's numbers: what is written into it goes nowhere
    BlockDevice, // never opened by a test
    Socket,
};

inline const char* SpecialName(Special kind)
{
    switch (kind) {
    case Special::Fifo:
        return "Fifo";
    case Special::CharDevice:
        return "CharDevice";
    case Special::BlockDevice:
        return "BlockDevice";
    default:
        return "Socket";
    }
}

// Makes a special file of that kind at `path`; false when the system does not let this process (a
// device needs root and a system that allows device nodes there).
inline bool MakeSpecial(const std::string& path, Special kind)
{
    switch (kind) {
    case Special::Fifo:
        return ::mkfifo(path.c_str(), 0600) == 0;
    case Special::CharDevice:
        return ::geteuid() == 0 && ::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    case Special::BlockDevice:
        return ::geteuid() == 0 && ::mknod(path.c_str(), S_IFBLK | 0600, makedev(7, 0)) == 0;
    default:
        return ::mknod(path.c_str(), S_IFSOCK | 0600, 0) == 0;
    }
}

// The kind of file at `path` (links followed): the S_IFMT bits, 0 when nothing is there.
inline mode_t KindAt(const std::string& path)
{
    struct stat st
    {
    };
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

inline mode_t ModeOf(Special kind)
{
    switch (kind) {
    case Special::Fifo:
        return S_IFIFO;
    case Special::CharDevice:
        return S_IFCHR;
    case Special::BlockDevice:
        return S_IFBLK;
    default:
        return S_IFSOCK;
    }
}

} // namespace kw::test
