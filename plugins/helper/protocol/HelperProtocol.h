/* SPDX-License-Identifier: GPL-3.0-or-later */
/* The conversation between the program and its plug-in helper: a small program that loads one plug-in library
   (a Windows DLL under Wine, or a native library the program did not ship) and serves its exports, so that a
   plug-in that crashes, hangs or prints runs in a process of its own.

   Transport: two channels named on the helper's command line (`helper REQUESTS REPLIES [LIFELINE]`, local paths).
   The program writes requests into the first and reads replies from the second. A native helper gets two pipes
   that it inherits ("/dev/fd/3", "/dev/fd/4"), which have no names another user could reach; a helper under Wine
   gets FIFOs in a private folder that no other user can rename (see HelperClient.cpp), and a third FIFO, the
   lifeline, that the program never writes: its end tells the helper that the program has gone, even while the
   plug-in works. Either way the helper ends its process group (the plug-in's own children too) once the program
   has gone. The helper obeys only its own program: the first request (KWH_LOAD) carries the key that the program
   put into the helper's environment (KWH_KEY_VARIABLE, 32 hexadecimal digits). The helper's standard output and
   error stay the plug-in's (the program passes both on to its own standard error, marked with the plug-in's
   name). Pixel blocks do not travel through the FIFO when the program
   can read the helper's memory directly (process_vm_readv): the helper names each block's address and size and
   keeps it until the program has copied it (see KWH_FETCH).

   Every message is a kwh_header followed by `size` bytes of payload. Integers are little-endian, records packed,
   the same on every build of the helper (32-bit and 64-bit, Windows and native). Usable from C99 and C++.

   Private to the two ends: the helper (plugins/helper) and the program's HelperClient (src/spi), which reach it
   through the CMake target kw_helper_protocol; nothing that merely uses the plug-in host sees it. */
#pragma once

#include <kaleidoweaver/spi_types.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)

typedef struct kwh_header
{
    uint32_t type; /* a kwh_message_type */
    uint32_t reserved;
    uint64_t size; /* payload bytes after the header */
} kwh_header;

enum kwh_message_type
{
    /* program -> helper */
    KWH_LOAD = 1,            /* kwh_load, then the library's local path (no zero). Answer: KWH_LOADED. */
    KWH_PLUGIN_INFO = 2,     /* kwh_plugin_info. Answer: KWH_RESULT + KWH_INFO_TEXT_SIZE bytes of the buffer. */
    KWH_IS_SUPPORTED = 3,    /* kwh_is_supported, the name, then KWH_HEAD_SIZE bytes of head. Answer: KWH_RESULT. */
    KWH_PICTURE_INFO = 4,    /* kwh_source and its bytes. Answer: KWH_RESULT + kwh_picture_info. */
    KWH_PICTURE = 5,         /* kwh_source and its bytes. Answers: KWH_PROGRESS..., then KWH_PICTURE_DONE. */
    KWH_PREVIEW = 6,         /* the same for GetPreview */
    KWH_PROGRESS_ANSWER = 7, /* kwh_progress_answer: the program's answer to one KWH_PROGRESS */
    KWH_FETCH = 8,           /* kwh_fetch, after every KWH_PICTURE_DONE */

    /* helper -> program */
    KWH_LOADED = 101,       /* kwh_loaded */
    KWH_RESULT = 102,       /* kwh_result, then the answer's own bytes */
    KWH_PROGRESS = 103,     /* kwh_progress: the plug-in reported; the helper waits for KWH_PROGRESS_ANSWER */
    KWH_PICTURE_DONE = 104, /* kwh_picture_done */
    KWH_CRASHED = 105,      /* kwh_crashed, at any time: the plug-in crashed and the helper ends now */
};

/* The environment variable that holds the program's key (the bytes of kwh_load.nonce in hexadecimal). */
#define KWH_KEY_VARIABLE "KALEIDOWEAVER_HELPER_KEY"

/* Bytes of a data head for IsSupported, and of the information-text buffer sent back: the interface's own sizes. */
#define KWH_HEAD_SIZE KW_SPI_HEAD_SIZE
#define KWH_INFO_TEXT_SIZE KW_SPI_INFO_BUFFER_SIZE
/* Longest payload either side accepts for a name (a path) */
#define KWH_NAME_LIMIT 65536

/* Exports, as bits of kwh_loaded.exports (plain names) and .wide_exports (the "W" variants of 64-bit Windows
   plug-ins: IsSupportedW, GetPictureInfoW, GetPictureW, GetPreviewW). */
enum kwh_export
{
    KWH_EXPORT_GET_PLUGIN_INFO = 1u << 0,
    KWH_EXPORT_IS_SUPPORTED = 1u << 1,
    KWH_EXPORT_GET_PICTURE_INFO = 1u << 2,
    KWH_EXPORT_GET_PICTURE = 1u << 3,
    KWH_EXPORT_GET_PREVIEW = 1u << 4,
    KWH_EXPORT_CONFIGURATION_DLG = 1u << 5,
    KWH_EXPORT_GET_ARCHIVE_INFO = 1u << 6,
    KWH_EXPORT_GET_FILE_INFO = 1u << 7,
    KWH_EXPORT_GET_FILE = 1u << 8,
};

/* Bits of kwh_result.flags and kwh_picture_done.flags: what the plug-in did during the call besides its result. */
enum kwh_call_flag
{
    KWH_FLAG_MESSAGE_BOX = 1u << 0, /* it tried to show a message box or dialog (refused at once) */
};

typedef struct kwh_load
{
    uint8_t nonce[16]; /* the program's key (KWH_KEY_VARIABLE): a load request without it is refused. Kept by the
                          helper at kwh_loaded.nonce_address, so the program can tell that it reads the helper's own
                          memory */
} kwh_load;

typedef struct kwh_loaded
{
    int32_t status; /* 0: loaded; 1: the library cannot be loaded */
    uint32_t exports;
    uint32_t wide_exports;
    uint32_t pointer_bits; /* 32 or 64: the helper's (and the plug-in's) address size */
    uint64_t nonce_address;
} kwh_loaded;

typedef struct kwh_plugin_info
{
    int32_t index;
    int32_t buffer_length; /* as the program announces it; the helper's buffer is larger and zeroed */
} kwh_plugin_info;

typedef struct kwh_is_supported
{
    uint32_t name_size; /* bytes of the local file name that follow (may be 0) */
} kwh_is_supported;

typedef struct kwh_source
{
    uint32_t flag; /* KW_SPI_SOURCE_FILE: the bytes are a local file name, `length` the offset;
                      KW_SPI_SOURCE_MEMORY: the bytes are the data, `length` their count */
    uint32_t reserved;
    int64_t length;
    uint64_t bytes; /* bytes that follow */
} kwh_source;

typedef struct kwh_result
{
    int32_t result;
    uint32_t flags; /* kwh_call_flag */
} kwh_result;

typedef struct kwh_picture_info
{
    int32_t left;
    int32_t top;
    int32_t width;
    int32_t height;
    uint16_t x_density;
    uint16_t y_density;
    int16_t colour_depth;
    uint16_t reserved; /* the record's text handle is freed by the helper and never sent */
} kwh_picture_info;

typedef struct kwh_progress
{
    int32_t numerator;
    int32_t denominator;
} kwh_progress;

typedef struct kwh_progress_answer
{
    int32_t stop; /* non-zero: the plug-in is told to stop */
} kwh_progress_answer;

/* A block the plug-in returned, as the helper found it: locked, its address in the helper and its size. A handle
   that is no block (not from the allocator, freed, unreadable) is sent as valid = 0 and never touched. */
typedef struct kwh_block
{
    uint64_t address;
    uint64_t size;
    uint32_t valid;
    uint32_t reserved;
} kwh_block;

/* Bytes of the start of the info block sent with KWH_PICTURE_DONE: the longest header (124 bytes) and more. */
#define KWH_INFO_HEAD_SIZE 128

typedef struct kwh_picture_done
{
    int32_t result;
    uint32_t flags; /* kwh_call_flag */
    kwh_block info;
    kwh_block bits;
    uint8_t info_head[KWH_INFO_HEAD_SIZE]; /* the info block's first bytes (zeros past its end), so that the program
                                              can check the header before it makes room for any block */
} kwh_picture_done;

typedef struct kwh_crashed
{
    uint32_t code; /* the exception's code (Windows: 0xC0000005 for an access violation) */
} kwh_crashed;

typedef struct kwh_fetch
{
    uint32_t stream; /* 0: the program copied what it wanted of the valid blocks itself; 1: the helper writes that
                        many bytes of them into the replies now, info block first. Either way the helper then frees
                        both blocks. */
    uint32_t reserved;
    uint64_t info_bytes; /* bytes of the info block the program takes: no more than its header asks for */
    uint64_t bits_bytes; /* bytes of the bits block the program takes */
} kwh_fetch;

#pragma pack(pop)

#ifdef __cplusplus
}
#endif
