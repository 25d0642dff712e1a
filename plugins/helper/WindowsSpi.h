/* SPDX-License-Identifier: GPL-3.0-or-later */
/* The picture-reader plug-in interface as Windows plug-ins have it, for the builds made with the MinGW cross
   compilers: the plug-in helper's Windows side and the project's own Windows plug-ins (the tests' and the
   benchmarks'). The constants, the records and the calling convention are the interface's own (spi_types.h, whose
   Windows branch gives 32-bit DLLs, `*.spi`, the standard call and 64-bit ones, `*.sph`, the picture-info record with
   an 8-byte text handle). What is Windows' alone is here: blocks are local-memory handles (LocalAlloc, locked with
   LocalLock, freed with LocalFree by whoever receives them), the exports' types over them, the wide exports of
   64-bit plug-ins, and the decorated names of 32-bit ones. The program itself never includes this header. */
#pragma once

#include <windows.h>

#include <kaleidoweaver/spi_types.h>

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A block: a local-memory handle. */
typedef HLOCAL kw_spi_handle;

static inline kw_spi_handle kw_spi_alloc(size_t size)
{
    return LocalAlloc(LMEM_MOVEABLE, size);
}

static inline void* kw_spi_lock(kw_spi_handle h)
{
    return LocalLock(h);
}

static inline void kw_spi_unlock(kw_spi_handle h)
{
    LocalUnlock(h);
}

static inline void kw_spi_free(kw_spi_handle h)
{
    LocalFree(h);
}

typedef int(KW_SPI_CALL* kww_get_plugin_info_fn)(int index, char* buffer, int buffer_length);
/* `head` is a pointer to the 2 KiB head (its high word is never 0, which tells it from a file handle). */
typedef int(KW_SPI_CALL* kww_is_supported_fn)(const char* file_name, void* head);
typedef int(KW_SPI_CALL* kww_is_supported_w_fn)(const wchar_t* file_name, void* head);
typedef int(KW_SPI_CALL* kww_get_picture_info_fn)(const char* source, INT_PTR length, unsigned int flag,
                                                  kw_spi_picture_info* info);
typedef int(KW_SPI_CALL* kww_get_picture_info_w_fn)(const wchar_t* source, INT_PTR length, unsigned int flag,
                                                    kw_spi_picture_info* info);
typedef int(KW_SPI_CALL* kww_get_picture_fn)(const char* source, INT_PTR length, unsigned int flag, kw_spi_handle* info,
                                             kw_spi_handle* bits, kw_spi_progress_callback progress, INT_PTR context);
typedef int(KW_SPI_CALL* kww_get_picture_w_fn)(const wchar_t* source, INT_PTR length, unsigned int flag,
                                               kw_spi_handle* info, kw_spi_handle* bits,
                                               kw_spi_progress_callback progress, INT_PTR context);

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
