// SPDX-License-Identifier: GPL-3.0-or-later
// A preloaded library that makes the file writer's system calls fail, for tests that run the real
// command-line program. KW_FAULT says which call fails and how:
//   open-temp:ERRNO             creating the temporary file fails (named or unnamed)
//   no-unnamed:ERRNO            creating an unnamed temporary file (O_TMPFILE) fails, as on a file
//                               system without them (EOPNOTSUPP): the writer names its temporaries
//   stall-after:BYTES           writes succeed for BYTES bytes in all, then wait for ever (for a
//                               signal); the file named by KW_FAULT_STALLED is made when one waits
//   write-after:BYTES:ERRNO     writes succeed for BYTES bytes in all, then fail (a short write first)
//   fdatasync:ERRNO             syncing the file fails
//   rename:ERRNO                renaming the finished file over the target fails
//   open-target:ERRNO           opening the target itself for writing fails
//   threads:ERRNO               no thread can be created (pthread_create answers ERRNO, e.g. EAGAIN)
// Several items may be given, separated by commas. ERRNO is a name (ENOSPC, EACCES, EROFS, EXDEV,
// EIO, EISDIR, EPERM, EDQUOT, EOPNOTSUPP). Only the writer's own files are touched: temporary files
// (unnamed ones, and those whose name starts with ".kaleidoweaver-") and the file named by
// KW_FAULT_TARGET, so that reading the input and writing to the terminal work as always.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

enum Kind
{
    kNone,
    kOpenTemp,
    kWriteAfter,
    kFdatasync,
    kRename,
    kOpenTarget,
    kThreads,
    kNoUnnamed,
    kStallAfter,
    kKinds,
};

static int g_errno[kKinds];    // 0: that call is not failed
static long g_budget = 0;      // bytes still allowed before writes fail
static long g_stallBudget = 0; // bytes still allowed before writes wait
static const char* g_target = NULL;
static const char* g_stalled = NULL;

// Descriptors of the writer's files (the temporary file or the target opened in place).
#define KW_MAX_FDS 4096
static unsigned char g_watched[KW_MAX_FDS];

static int ErrnoNamed(const char* name)
{
    static const struct
    {
        const char* name;
        int value;
    } names[] = {{"ENOSPC", ENOSPC}, {"EACCES", EACCES},        {"EROFS", EROFS}, {"EXDEV", EXDEV},
                 {"EIO", EIO},       {"EISDIR", EISDIR},        {"EPERM", EPERM}, {"EDQUOT", EDQUOT},
                 {"EAGAIN", EAGAIN}, {"EOPNOTSUPP", EOPNOTSUPP}};
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i)
        if (strcmp(names[i].name, name) == 0)
            return names[i].value;
    return EIO;
}

// Reads one "kind:..." item of KW_FAULT.
static void ReadItem(const char* item, size_t length)
{
    static const struct
    {
        const char* name;
        enum Kind kind;
    } kinds[] = {{"open-temp", kOpenTemp},   {"write-after", kWriteAfter}, {"fdatasync", kFdatasync},
                 {"rename", kRename},        {"open-target", kOpenTarget}, {"threads", kThreads},
                 {"no-unnamed", kNoUnnamed}, {"stall-after", kStallAfter}};
    char text[64];
    if (length >= sizeof text)
        return;
    memcpy(text, item, length);
    text[length] = '\0';
    char* rest = strchr(text, ':');
    if (!rest)
        return;
    *rest++ = '\0';
    for (size_t i = 0; i < sizeof kinds / sizeof kinds[0]; ++i) {
        if (strcmp(kinds[i].name, text) != 0)
            continue;
        if (kinds[i].kind == kWriteAfter) {
            char* end = NULL;
            g_budget = strtol(rest, &end, 10);
            rest = *end == ':' ? end + 1 : end;
        }
        if (kinds[i].kind == kStallAfter) {
            g_stallBudget = strtol(rest, NULL, 10);
            g_errno[kStallAfter] = 1;
            continue;
        }
        g_errno[kinds[i].kind] = ErrnoNamed(rest);
    }
}

// KW_FAULT holds one or more items separated by commas ("open-temp:EACCES,open-target:EACCES").
__attribute__((constructor)) static void ReadFaults(void)
{
    const char* items = getenv("KW_FAULT");
    g_target = getenv("KW_FAULT_TARGET");
    g_stalled = getenv("KW_FAULT_STALLED");
    while (items && *items) {
        const char* comma = strchr(items, ',');
        const size_t length = comma ? (size_t)(comma - items) : strlen(items);
        ReadItem(items, length);
        items = comma ? comma + 1 : NULL;
    }
}

static int IsTemporary(const char* path)
{
    if (!path)
        return 0;
    const char* slash = strrchr(path, '/');
    const char* base = slash ? slash + 1 : path;
    return strncmp(base, ".kaleidoweaver-", 15) == 0;
}

static int IsTarget(const char* path)
{
    return path && g_target && strcmp(path, g_target) == 0;
}

static void Watch(int fd, int on)
{
    if (fd >= 0 && fd < KW_MAX_FDS)
        __atomic_store_n(&g_watched[fd], (unsigned char)on, __ATOMIC_SEQ_CST);
}

static int Watched(int fd)
{
    return fd >= 0 && fd < KW_MAX_FDS && __atomic_load_n(&g_watched[fd], __ATOMIC_SEQ_CST);
}

// The next definition of a call: the C library's, or a sanitizer's that leads to it. (POSIX allows the
// conversion of dlsym's answer that ISO C does not.)
#define REAL(name, type) (__extension__(type) dlsym(RTLD_NEXT, #name))

int mkostemp(char* pattern, int flags)
{
    if (g_errno[kOpenTemp] && IsTemporary(pattern)) {
        errno = g_errno[kOpenTemp];
        return -1;
    }
    const int fd = REAL(mkostemp, int (*)(char*, int))(pattern, flags);
    if (IsTemporary(pattern))
        Watch(fd, 1);
    return fd;
}

int mkostemp64(char* pattern, int flags)
{
    return mkostemp(pattern, flags);
}

static int OpenTarget(const char* path, int flags)
{
    if (g_errno[kOpenTarget] && IsTarget(path) && (flags & (O_WRONLY | O_RDWR))) {
        errno = g_errno[kOpenTarget];
        return 1;
    }
    return 0;
}

int open(const char* path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = (mode_t)va_arg(args, int);
        va_end(args);
    }
    const int unnamed = (flags & O_TMPFILE) == O_TMPFILE;
    if (unnamed && (g_errno[kOpenTemp] || g_errno[kNoUnnamed])) {
        errno = g_errno[kOpenTemp] ? g_errno[kOpenTemp] : g_errno[kNoUnnamed];
        return -1;
    }
    if (OpenTarget(path, flags))
        return -1;
    const int fd = REAL(open, int (*)(const char*, int, ...))(path, flags, mode);
    if (unnamed || (IsTarget(path) && (flags & (O_WRONLY | O_RDWR))))
        Watch(fd, 1);
    return fd;
}

int open64(const char* path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = (mode_t)va_arg(args, int);
        va_end(args);
    }
    return open(path, flags, mode);
}

int close(int fd)
{
    Watch(fd, 0);
    return REAL(close, int (*)(int))(fd);
}

// Takes up to `size` bytes from a budget shared by every thread that writes; 0 when it is spent.
static long Take(long* budget, size_t size)
{
    long left = __atomic_load_n(budget, __ATOMIC_SEQ_CST);
    long take;
    do {
        if (left <= 0)
            return 0;
        take = (long)size < left ? (long)size : left;
    } while (!__atomic_compare_exchange_n(budget, &left, left - take, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST));
    return take;
}

ssize_t write(int fd, const void* data, size_t size)
{
    if (g_errno[kStallAfter] && Watched(fd) && size > 0) {
        const long take = Take(&g_stallBudget, size);
        if (take == 0) {
            if (g_stalled) {
                const int marker = REAL(open, int (*)(const char*, int, ...))(g_stalled, O_WRONLY | O_CREAT, 0600);
                REAL(close, int (*)(int))(marker);
            }
            for (;;)
                pause();
        }
        return REAL(write, ssize_t(*)(int, const void*, size_t))(fd, data, (size_t)take);
    }
    if (g_errno[kWriteAfter] && Watched(fd)) {
        // The budget is shared by every thread that writes: take what is left atomically.
        long left = __atomic_load_n(&g_budget, __ATOMIC_SEQ_CST);
        long take;
        do {
            if (left <= 0) {
                errno = g_errno[kWriteAfter];
                return -1;
            }
            take = (long)size < left ? (long)size : left;
        } while (!__atomic_compare_exchange_n(&g_budget, &left, left - take, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST));
        return REAL(write, ssize_t(*)(int, const void*, size_t))(fd, data, (size_t)take);
    }
    return REAL(write, ssize_t(*)(int, const void*, size_t))(fd, data, size);
}

int fdatasync(int fd)
{
    if (g_errno[kFdatasync] && Watched(fd)) {
        errno = g_errno[kFdatasync];
        return -1;
    }
    return REAL(fdatasync, int (*)(int))(fd);
}

int rename(const char* from, const char* to)
{
    if (g_errno[kRename] && IsTemporary(from)) {
        errno = g_errno[kRename];
        return -1;
    }
    return REAL(rename, int (*)(const char*, const char*))(from, to);
}

// A system out of threads (a process limit, no memory for another stack).
int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* argument)
{
    if (g_errno[kThreads])
        return g_errno[kThreads];
    return REAL(pthread_create, int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*))(thread, attributes,
                                                                                                     start, argument);
}
