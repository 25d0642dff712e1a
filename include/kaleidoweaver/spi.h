// SPDX-License-Identifier: MIT
//
// Copyright (c) 2026 The Kaleidoweaver authors
//
// Permission is hereby granted, free of charge, to any person obtaining a copy of this software and associated
// documentation files (the "Software"), to deal in the Software without restriction, including without limitation the
// rights to use, copy, modify, merge, publish, distribute, sublicense, and/or sell copies of the Software, and to
// permit persons to whom the Software is furnished to do so, subject to the following conditions:
//
// The above copyright notice and this permission notice shall be included in all copies or substantial portions of
// the Software.
//
// THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED, INCLUDING BUT NOT LIMITED TO THE
// WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE AUTHORS OR
// COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR
// OTHERWISE, ARISING FROM, OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE SOFTWARE.
//
// This header is under the MIT licence (unlike the rest of Kaleidoweaver, which is GPL-3.0-or-later), so that a
// plug-in built against it may be under any licence.
//
// Interface of Kaleidoweaver's picture-reader plug-ins (`*.spi` shared libraries) on this platform.
//
// A plug-in is a shared library that exports some of the functions below under their exact, unmangled names. A host
// opens it with dlopen, binds the exports by name with dlsym and calls them through the function-pointer types
// declared here. Texts are zero-ended byte strings; file names are passed as the bytes the file system uses.
//
// Kinds of plug-in, told apart by the text of information index 0 (the API version, compared exactly):
//   "00IN"  picture reader: needs GetPluginInfo, IsSupported, GetPictureInfo and GetPicture; GetPreview is optional.
//   "00AM"  archive reader: needs GetPluginInfo, IsSupported, GetArchiveInfo, GetFileInfo and GetFile.
//   "00XN"  other: needs only GetPluginInfo.
//
// Calling convention: the platform's standard C convention (on x86-64 Linux the System V ABI); KW_SPI_CALL expands
// to nothing here and exists so that declarations read the same on every platform. The constants and records that
// every party to the interface shares are in spi_types.h, which this header includes.
//
// Usable from C99 on and from C++11 on. Nothing here may throw: a C++ plug-in must catch every exception before an
// export returns, and a host's progress callback must not let one escape into the plug-in either.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "spi_memory.h"
#include "spi_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Records -------------------------------------------------------------------------------------------------- */

/* The results, sources, sizes, the picture-info record and the bitmap header: see spi_types.h. */

#pragma pack(push, 1)

/* One entry of an archive's list (archive readers only; hosts bind but never call these exports). */
typedef struct kw_spi_archive_entry
{
    char method[8];          /* compression method, zero-padded */
    int64_t position;        /* where the entry's data begins in the archive */
    int64_t compressed_size; /* bytes in the archive */
    int64_t original_size;   /* bytes once extracted */
    int64_t timestamp;       /* seconds since 1970-01-01 UTC */
    char path[200];          /* folder inside the archive, zero-ended */
    char file_name[200];     /* zero-ended */
    uint32_t crc;
} kw_spi_archive_entry;

#pragma pack(pop)

/* ---- The decoded picture ------------------------------------------------------------------------------------- */

/* GetPicture (and GetPreview) hand back two blocks made with kw_spi_alloc, both owned by the caller afterwards:
   - the info block: a kw_spi_bitmap_info_header, its three masks with compression 3, then its colour table
     (colours_used entries, or 2^bit_count when colours_used is 0, for bit counts up to 8; none above 8 bits
     unless colours_used says so);
   - the bits block: the pixel rows, |height| rows of kw_spi_row_stride(width, bit_count) bytes, bottom-up
     (or top-down for a negative height).
   A host checks both blocks with kw_spi_size against what the header declares before it reads the pixels.
   Transparency is not part of the bitmap: a plug-in composites it over white.
   The host's own pixel layout is 32 bits a pixel (blue, green, red and a byte nothing reads; compression 0, or 3
   with the masks 0xFF0000, 0xFF00, 0xFF) with rows top-down (a negative height): a bits block in that layout
   becomes the host's picture as it is, without a copy, so that a picture is held once. Every other form is
   converted into it. The plug-ins shipped with the host hand colour pictures over so.
   On failure both handles are set to 0 and nothing is left allocated.

   Colour. A picture with the plain 40-byte header is sRGB. A plug-in whose picture carries an ICC colour profile
   hands it over as Windows bitmaps carry one, an addition of this platform to the interface as the bit-field masks
   are: it starts the info block with a kw_spi_bitmap_v5_header (spi_types.h) instead, whose first 40 bytes are the
   fields above as usual (info.size 124, the rows either way), with colour_space_type
   KW_SPI_PROFILE_EMBEDDED, intent KW_SPI_INTENT_IMAGES, the masks only with compression 3, end points, gammas and
   reserved 0; the colour table follows the 124 bytes, and the profile follows the colour table: profile_data is its
   offset from the start of the header, profile_size its length. The info block's size covers the header, the table
   and the profile. The pixels are returned as decoded, in the profile's colours, not converted: the host keeps the
   profile with the picture, writes it into the results that can hold one, and converts where it must.
   The host takes headers of 40, 52 and 56 (masks), 108 (BITMAPV4HEADER) and 124 bytes. It ignores a profile, and
   takes the picture as sRGB, when the profile is larger than KW_SPI_MAX_PROFILE_SIZE (4 MiB), does not lie inside
   the info block after the colour table, or is no usable RGB or grey ICC profile; also for every other
   colour_space_type (KW_SPI_COLOUR_SPACE_SRGB, KW_SPI_COLOUR_SPACE_WINDOWS, KW_SPI_COLOUR_SPACE_CALIBRATED, and
   KW_SPI_PROFILE_LINKED, whose file the host never opens). A profile that is sRGB need not be sent. */

/* The progress callback handed to GetPicture, kw_spi_progress_callback: see spi_types.h. */

/* ---- Exports -------------------------------------------------------------------------------------------------- */

/* Information text number `index`, copied into `buffer` (at most `buffer_length` bytes including the closing zero,
   cut short when longer). Returns the number of bytes written without the zero, or 0 when there is no such index.
   index 0: the API version ("00IN", ...); 1: a title naming the plug-in;
   2k and 2k+1 (k >= 1): a filter entry (file patterns joined by ";", e.g. "*.png") and its description. */
typedef int(KW_SPI_CALL* kw_spi_get_plugin_info_fn)(int index, char* buffer, int buffer_length);

/* Non-zero when the plug-in reads this data. `file_name` may be empty; `head` points at KW_SPI_HEAD_SIZE bytes of
   the data's start. Decided from the data, not from the name. */
typedef int(KW_SPI_CALL* kw_spi_is_supported_fn)(const char* file_name, const void* head);

/* Fills `info` for the picture in the source (see "Sources"). */
typedef int(KW_SPI_CALL* kw_spi_get_picture_info_fn)(const char* source, intptr_t length, unsigned int flag,
                                                     kw_spi_picture_info* info);

/* Decodes the picture in the source into two new blocks (see "The decoded picture"). Returns KW_SPI_SUCCESS with
   both handles set, or an error with both set to 0. `progress` may be null. GetPreview has the same form and may
   give a smaller picture; it is optional. */
typedef int(KW_SPI_CALL* kw_spi_get_picture_fn)(const char* source, intptr_t length, unsigned int flag,
                                                kw_spi_handle* info, kw_spi_handle* bits,
                                                kw_spi_progress_callback progress, intptr_t context);
typedef kw_spi_get_picture_fn kw_spi_get_preview_fn;

/* Shows the plug-in's settings or about dialog over `parent_window` (a native window id, 0 for none);
   `function` 0 asks for the about box, 1 for the settings. */
typedef int(KW_SPI_CALL* kw_spi_configuration_dlg_fn)(intptr_t parent_window, int function);

/* Archive readers: the list of entries as one block of kw_spi_archive_entry records ended by one whose method[0]
   is 0; one entry's record; one entry's data, extracted to a file (flag bit 8 clear: `destination` is a folder
   name) or into a new block (bit 8 set: `destination` is a kw_spi_handle*). */
typedef int(KW_SPI_CALL* kw_spi_get_archive_info_fn)(const char* source, intptr_t length, unsigned int flag,
                                                     kw_spi_handle* entries);
typedef int(KW_SPI_CALL* kw_spi_get_file_info_fn)(const char* source, intptr_t length, const char* file_name,
                                                  unsigned int flag, kw_spi_archive_entry* entry);
typedef int(KW_SPI_CALL* kw_spi_get_file_fn)(const char* source, intptr_t length, char* destination, unsigned int flag,
                                             kw_spi_progress_callback progress, intptr_t context);

/* Optional, an addition of this platform: the number of threads that the plug-in's libraries may use for the
   decodes that the calling thread asks for from now on (0: as the plug-in chooses). A host that decodes several
   pictures at once calls it on each of its threads with that thread's share of the cores, so that the pictures'
   threads together do not outnumber the cores; a plug-in without it chooses for itself. */
typedef void(KW_SPI_CALL* kw_spi_set_thread_count_fn)(int threads);

/* Optional, an addition of this platform: why the calling thread's last GetPictureInfo, GetPicture or GetPreview
   refused its picture, where a result code cannot say it ("TIFF: 2-bit CMYK is not supported"), copied into
   `buffer` as GetPluginInfo copies its texts. Returns the number of bytes written without the zero, or 0 when that
   call refused nothing or failed for another reason. A host asks right after the failed call, on the same thread,
   and shows the text with its own message. */
typedef int(KW_SPI_CALL* kw_spi_get_error_text_fn)(char* buffer, int buffer_length);

/* The exports themselves, for plug-ins that define them (a plug-in defines only those it offers). */
KW_SPI_EXPORT int KW_SPI_CALL GetPluginInfo(int index, char* buffer, int buffer_length);
KW_SPI_EXPORT int KW_SPI_CALL IsSupported(const char* file_name, const void* head);
KW_SPI_EXPORT int KW_SPI_CALL GetPictureInfo(const char* source, intptr_t length, unsigned int flag,
                                             kw_spi_picture_info* info);
KW_SPI_EXPORT int KW_SPI_CALL GetPicture(const char* source, intptr_t length, unsigned int flag, kw_spi_handle* info,
                                         kw_spi_handle* bits, kw_spi_progress_callback progress, intptr_t context);
KW_SPI_EXPORT int KW_SPI_CALL GetPreview(const char* source, intptr_t length, unsigned int flag, kw_spi_handle* info,
                                         kw_spi_handle* bits, kw_spi_progress_callback progress, intptr_t context);
KW_SPI_EXPORT int KW_SPI_CALL ConfigurationDlg(intptr_t parent_window, int function);
KW_SPI_EXPORT int KW_SPI_CALL GetArchiveInfo(const char* source, intptr_t length, unsigned int flag,
                                             kw_spi_handle* entries);
KW_SPI_EXPORT int KW_SPI_CALL GetFileInfo(const char* source, intptr_t length, const char* file_name, unsigned int flag,
                                          kw_spi_archive_entry* entry);
KW_SPI_EXPORT int KW_SPI_CALL GetFile(const char* source, intptr_t length, char* destination, unsigned int flag,
                                      kw_spi_progress_callback progress, intptr_t context);
KW_SPI_EXPORT void KW_SPI_CALL SetThreadCount(int threads);
KW_SPI_EXPORT int KW_SPI_CALL GetErrorText(char* buffer, int buffer_length);

/* Export names, for dlsym. */
#define KW_SPI_EXPORT_GET_PLUGIN_INFO "GetPluginInfo"
#define KW_SPI_EXPORT_IS_SUPPORTED "IsSupported"
#define KW_SPI_EXPORT_GET_PICTURE_INFO "GetPictureInfo"
#define KW_SPI_EXPORT_GET_PICTURE "GetPicture"
#define KW_SPI_EXPORT_GET_PREVIEW "GetPreview"
#define KW_SPI_EXPORT_CONFIGURATION_DLG "ConfigurationDlg"
#define KW_SPI_EXPORT_GET_ARCHIVE_INFO "GetArchiveInfo"
#define KW_SPI_EXPORT_GET_FILE_INFO "GetFileInfo"
#define KW_SPI_EXPORT_GET_FILE "GetFile"
#define KW_SPI_EXPORT_SET_THREAD_COUNT "SetThreadCount"
#define KW_SPI_EXPORT_GET_ERROR_TEXT "GetErrorText"

#ifdef __cplusplus
}
#endif
