/* SPDX-License-Identifier: GPL-3.0-or-later */
/* Inside the plug-in helper: what its request loop (Requests.c, the protocol, the same on every platform) and the
   side of the platform it is built for (PosixSide.c natively, WindowsSide.c with MinGW) give each other. Each
   build of the helper compiles Requests.c and one side. */
#pragma once

#include "HelperProtocol.h"

#include <stddef.h>
#include <stdint.h>

/* The exports, by index; the plain names and, on Windows, the wide ones of the first kind. */
enum helper_export
{
    EXPORT_GET_PLUGIN_INFO,
    EXPORT_IS_SUPPORTED,
    EXPORT_GET_PICTURE_INFO,
    EXPORT_GET_PICTURE,
    EXPORT_GET_PREVIEW,
    EXPORT_CONFIGURATION_DLG,
    EXPORT_GET_ARCHIVE_INFO,
    EXPORT_GET_FILE_INFO,
    EXPORT_GET_FILE,
    EXPORT_COUNT
};

typedef void (*helper_function)(void);

/* The exports' plain names, by index. */
extern const char* const g_export_names[EXPORT_COUNT];
/* The loaded library's exports, found by the platform's side; 0 where the library has none. */
extern helper_function g_exports[EXPORT_COUNT];
/* IsSupportedW, GetPictureInfoW, GetPictureW and GetPreviewW, at the index of their plain form (Windows only). */
extern helper_function g_wide_exports[EXPORT_COUNT];
/* Set when the plug-in tried to show a message box or dialog during the current call (cleared before each). */
extern volatile uint32_t g_call_flags;

/* A picture source as the program sent it. */
typedef struct request_source
{
    uint32_t flag;
    int64_t length;
    char* bytes; /* zero-ended; a file's local path or the data */
    size_t count;
} request_source;

enum helper_status
{
    HELPER_END = 0,
    HELPER_CHANNEL_FAILED = 1,
    HELPER_MALFORMED = 2,
    HELPER_CRASHED = 3,
    HELPER_STRANGER = 4, /* a load request without the program's key */
};

/* ---- The platform's side -------------------------------------------------------------------------------------- */

/* Ends the helper at once with the status: no plug-in code (exit hooks, detach handlers, destructors) runs. */
_Noreturn void helper_exit(int status);
/* Makes the process ready before anything else: signals, crash handling, the allocator. */
void prepare_process(void);
/* Opens the channels named on the command line (`helper REQUESTS REPLIES [LIFELINE]`); 0 when that fails. */
int open_channel(int count, char** arguments);
/* Starts watching the program: once it has gone (its end of the channel closed), the helper ends at once, with the
   processes the plug-in started, whatever the plug-in is doing. */
void watch_program(void);
/* Reads or writes `size` bytes of the channel whole; 0 when it failed or ended. */
int channel_read(void* buffer, uint64_t size);
int channel_write(const void* buffer, uint64_t size);

/* Loads the plug-in at the local path and fills g_exports (and g_wide_exports); 0 when it cannot be loaded. */
int load_library(const char* path);
/* The exports' calls, with the program's requests as they came; their results are the interface's. */
int call_is_supported(const char* name, uint8_t* head);
int call_get_plugin_info(int index, char* buffer, int length);
int call_picture_info(const request_source* request, kwh_picture_info* info);
int call_picture(const request_source* request, enum helper_export which, void** info, void** bits);

/* A block handle as the plug-in returned it: checked without trusting it, locked when it is a block. */
void examine_block(void* handle, kwh_block* block);
/* Frees a block that examine_block found valid. */
void release_block(void* handle);

/* ---- The request loop ----------------------------------------------------------------------------------------- */

/* The progress callback handed to the plug-in: asks the program, and answers non-zero when the plug-in is to stop. */
int KW_SPI_CALL report_progress(int numerator, int denominator, intptr_t context);
