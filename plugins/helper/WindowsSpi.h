/* SPDX-License-Identifier: GPL-3.0-or-later */
/* The picture-reader plug-in interface as Windows plug-ins have it: 32-bit DLLs (`*.spi`, the standard call
   convention, lengths and contexts 32 bits) and 64-bit ones (`*.sph`, lengths and contexts pointer-sized, the
   picture-info record packed with an 8-byte text handle). Blocks are local-memory handles (LocalAlloc, locked with
   LocalLock, freed with LocalFree by whoever receives them). For the plug-in helper and the tests' Windows
   plug-ins; the program itself never includes it. */
#pragma once

#include <windows.h>

#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef _WIN64
#define KWW_CALL
#else
#define KWW_CALL __stdcall
#endif

#pragma pack(push, 1)
typedef struct kww_picture_info
{
    int32_t left;
    int32_t top;
    int32_t width;
    int32_t height;
    uint16_t x_density;
    uint16_t y_density;
    int16_t colour_depth;
    HLOCAL text; /* a block of text about the picture, or 0; freed by the caller */
} kww_picture_info;
#pragma pack(pop)

#ifdef _WIN64
_Static_assert(sizeof(kww_picture_info) == 30, "the 64-bit picture-info record is 30 bytes");
#else
_Static_assert(sizeof(kww_picture_info) == 26, "the 32-bit picture-info record is 26 bytes");
#endif

typedef int(KWW_CALL* kww_progress_callback)(int numerator, int denominator, INT_PTR context);

typedef int(KWW_CALL* kww_get_plugin_info_fn)(int index, char* buffer, int buffer_length);
/* `head` is a pointer to the 2 KiB head (its high word is never 0, which tells it from a file handle). */
typedef int(KWW_CALL* kww_is_supported_fn)(const char* file_name, void* head);
typedef int(KWW_CALL* kww_is_supported_w_fn)(const wchar_t* file_name, void* head);
typedef int(KWW_CALL* kww_get_picture_info_fn)(const char* source, INT_PTR length, unsigned int flag,
                                               kww_picture_info* info);
typedef int(KWW_CALL* kww_get_picture_info_w_fn)(const wchar_t* source, INT_PTR length, unsigned int flag,
                                                 kww_picture_info* info);
typedef int(KWW_CALL* kww_get_picture_fn)(const char* source, INT_PTR length, unsigned int flag, HLOCAL* info,
                                          HLOCAL* bits, kww_progress_callback progress, INT_PTR context);
typedef int(KWW_CALL* kww_get_picture_w_fn)(const wchar_t* source, INT_PTR length, unsigned int flag, HLOCAL* info,
                                            HLOCAL* bits, kww_progress_callback progress, INT_PTR context);

/* Bytes of the arguments of each export on the 32-bit stack, for the decorated names ("Name@N", "_Name@N"). */
#define KWW_ARGS_GET_PLUGIN_INFO 12
#define KWW_ARGS_IS_SUPPORTED 8
#define KWW_ARGS_GET_PICTURE_INFO 16
#define KWW_ARGS_GET_PICTURE 28
#define KWW_ARGS_GET_PREVIEW 28
#define KWW_ARGS_CONFIGURATION_DLG 8
#define KWW_ARGS_GET_ARCHIVE_INFO 16
#define KWW_ARGS_GET_FILE_INFO 20
#define KWW_ARGS_GET_FILE 24

#ifdef __cplusplus
}
#endif
