/* SPDX-License-Identifier: GPL-3.0-or-later */
/* The plug-in helper's side for this platform (HelperSide.h): the channel over the pipes it inherits, the watch on
   the program, the plug-in library opened with dlopen, and the interface's own blocks (spi_memory.h), checked
   without being trusted. */
#define _GNU_SOURCE /* process_vm_readv */

#include "HelperSide.h"

#include <kaleidoweaver/spi.h>

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

static int g_requests = -1;
static int g_replies = -1;

_Noreturn void helper_exit(int status)
{
    /* No plug-in code (exit hooks, destructors) runs on the way out. */
    _exit(status);
}

/* Moves `size` bytes between `at` and `fd` in parts of at most 1 MiB, through interruptions: 1 when all moved, 0 when
   the other end closed or failed first. */
static int channel_move(int fd, uint8_t* at, uint64_t size, int writing)
{
    while (size > 0) {
        size_t part = size < (1u << 20) ? (size_t)size : (1u << 20);
        ssize_t done = writing ? write(fd, at, part) : read(fd, at, part);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            return 0;
        }
        at += done;
        size -= (uint64_t)done;
    }
    return 1;
}

int channel_read(void* buffer, uint64_t size)
{
    return channel_move(g_requests, (uint8_t*)buffer, size, 0);
}

int channel_write(const void* buffer, uint64_t size)
{
    /* write() only reads the bytes: the cast drops const for the shared loop alone. */
    return channel_move(g_replies, (uint8_t*)(uintptr_t)buffer, size, 1);
}

/* Opens one end of the channel: an inherited descriptor named as "/dev/fd/N" (a socket, which cannot be opened by
   that name) is taken over, out of the plug-in's reach: moved, close-on-exec, so that nothing the plug-in starts
   inherits the channel. */
static int open_end(const char* path, int flags)
{
    int inherited = -1;
    char rest = 0;
    if (sscanf(path, "/dev/fd/%d%c", &inherited, &rest) == 1 && inherited > 2) {
        int fd = fcntl(inherited, F_DUPFD_CLOEXEC, 3);
        close(inherited);
        return fd;
    }
    return open(path, flags | O_CLOEXEC);
}

int open_channel(int count, char** arguments)
{
    if (count != 3) {
        return 0;
    }
    g_requests = open_end(arguments[1], O_RDONLY);
    g_replies = open_end(arguments[2], O_WRONLY);
    return g_requests >= 0 && g_replies >= 0;
}

/* Waits until the program's end of the requests has closed (the channel hangs up, whatever it holds), then ends the
   helper's process group: the helper and everything the plug-in started. A helper that leads no group of its own
   (started by hand) ends alone. */
static void* watch(void* unused)
{
    (void)unused;
    struct pollfd hangup = {g_requests, 0, 0};
    while (poll(&hangup, 1, -1) < 0 && errno == EINTR) {
    }
    if (getpgrp() == getpid()) {
        kill(0, SIGKILL);
    }
    _exit(HELPER_END);
}

void watch_program(void)
{
    pthread_t thread;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attributes, 64 * 1024);
    pthread_create(&thread, &attributes, watch, NULL);
    pthread_attr_destroy(&attributes);
}

/* Whether `size` bytes at `address` can be read, found out without touching them: the kernel copies them and
   answers EFAULT where nothing is mapped. Where the copy between processes is not allowed, a pipe tells the same. */
static int readable(const void* address, size_t size)
{
    uint8_t copy[16];
    struct iovec local = {copy, size < sizeof copy ? size : sizeof copy};
    struct iovec remote = {(void*)(uintptr_t)address, local.iov_len};
    ssize_t done = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    if (done >= 0 || errno == EFAULT) {
        return done == (ssize_t)local.iov_len;
    }
    int ends[2];
    if (pipe(ends) != 0) {
        return 0;
    }
    done = write(ends[1], address, local.iov_len);
    close(ends[0]);
    close(ends[1]);
    return done == (ssize_t)local.iov_len;
}

void examine_block(void* handle, kwh_block* block)
{
    memset(block, 0, sizeof *block);
    kw_spi_handle h = (kw_spi_handle)handle;
    if (h == NULL || !readable(h, sizeof(kw_spi_block_header)) || !kw_spi_is_block(h)) {
        return;
    }
    block->address = (uint64_t)(uintptr_t)kw_spi_lock(h);
    block->size = kw_spi_size(h);
    block->valid = 1;
}

void release_block(void* handle)
{
    kw_spi_unlock((kw_spi_handle)handle);
    kw_spi_free((kw_spi_handle)handle);
}

int load_library(const char* path)
{
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        return 0;
    }
    for (int n = 0; n < EXPORT_COUNT; ++n) {
        void* symbol = dlsym(library, g_export_names[n]);
        memcpy(&g_exports[n], &symbol, sizeof symbol);
    }
    return 1;
}

/* A program that went away makes writes fail (and the helper end) instead of killing it with a signal. Large
   blocks come from the heap and stay there when freed, so that the next picture of a run reuses pages already
   touched instead of faulting in fresh ones, as in the program itself. */
void prepare_process(void)
{
    signal(SIGPIPE, SIG_IGN);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

int call_is_supported(const char* name, uint8_t* head)
{
    if (g_exports[EXPORT_IS_SUPPORTED] == NULL) {
        return 0;
    }
    return ((kw_spi_is_supported_fn)g_exports[EXPORT_IS_SUPPORTED])(name, head);
}

int call_get_plugin_info(int index, char* buffer, int length)
{
    return ((kw_spi_get_plugin_info_fn)g_exports[EXPORT_GET_PLUGIN_INFO])(index, buffer, length);
}

/* Calls GetPictureInfo and copies the record; 64 zeroed bytes stand for it, more than any plug-in writes. Its text
   handle cannot be a block on this platform and is left alone. */
int call_picture_info(const request_source* request, kwh_picture_info* info)
{
    union {
        kw_spi_picture_info record;
        uint8_t bytes[64];
    } room;
    memset(&room, 0, sizeof room);
    int result = ((kw_spi_get_picture_info_fn)g_exports[EXPORT_GET_PICTURE_INFO])(
        request->bytes, (intptr_t)request->length, request->flag, &room.record);
    memcpy(info, &room.record, sizeof *info - sizeof info->reserved);
    info->reserved = 0;
    return result;
}

int call_picture(const request_source* request, enum helper_export which, void** info, void** bits)
{
    kw_spi_handle info_handle = NULL;
    kw_spi_handle bits_handle = NULL;
    int result = ((kw_spi_get_picture_fn)g_exports[which])(request->bytes, (intptr_t)request->length, request->flag,
                                                           &info_handle, &bits_handle, report_progress, 0);
    *info = info_handle;
    *bits = bits_handle;
    return result;
}
