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
// to nothing here and exists so that declarations read the same on every platform.
//
// Usable from C99 on and from C++11 on. Nothing here may throw: a C++ plug-in must catch every exception before an
// export returns, and a host's progress callback must not let one escape into the plug-in either.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "spi_memory.h"

#ifdef __cplusplus
extern "C" {
#define KW_SPI_STATIC_ASSERT(condition, message) static_assert(condition, message)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define KW_SPI_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#else
/* C99 has no static assertion: an array type of negative size stops the build instead. */
#define KW_SPI_STATIC_ASSERT_NAME(line) kw_spi_static_assert_##line
#define KW_SPI_STATIC_ASSERT_LINE(line) KW_SPI_STATIC_ASSERT_NAME(line)
#define KW_SPI_STATIC_ASSERT(condition, message) typedef char KW_SPI_STATIC_ASSERT_LINE(__LINE__)[(condition) ? 1 : -1]
#endif

#define KW_SPI_CALL
#if defined(__GNUC__) || defined(__clang__)
/* Plug-ins build with -fvisibility=hidden; the exports alone are made visible through their declarations here. */
#define KW_SPI_EXPORT __attribute__((visibility("default")))
#else
#define KW_SPI_EXPORT
#endif

/* ---- Names and fixed sizes ------------------------------------------------------------------------------------ */

#define KW_SPI_API_PICTURE "00IN"
#define KW_SPI_API_ARCHIVE "00AM"
#define KW_SPI_API_OTHER "00XN"

/* Bytes of the data's head handed to IsSupported (fewer real bytes are padded with zeros by the host). */
#define KW_SPI_HEAD_SIZE 2048
/* Buffer a host gives GetPluginInfo: 256 bytes, of which it announces 255 so that a zero always fits. */
#define KW_SPI_INFO_BUFFER_SIZE 256
#define KW_SPI_INFO_BUFFER_LENGTH 255

/* ---- Results -------------------------------------------------------------------------------------------------- */

/* Result of GetPictureInfo, GetPicture, GetPreview and the archive exports. */
enum kw_spi_result
{
    KW_SPI_NOT_IMPLEMENTED = -1, /* the export exists but does nothing */
    KW_SPI_SUCCESS = 0,
    KW_SPI_ABORTED = 1,          /* the progress callback asked to stop */
    KW_SPI_UNKNOWN_FORMAT = 2,   /* the data is not in a format this plug-in reads */
    KW_SPI_BROKEN_DATA = 3,      /* the format is known but the data is corrupt or cut off */
    KW_SPI_OUT_OF_MEMORY = 4,    /* a block or working memory could not be allocated */
    KW_SPI_FILE_READ_ERROR = 5,  /* the file could not be opened or read */
    KW_SPI_INVALID_ARGUMENT = 6, /* a null pointer, an unknown flag or a negative length */
    KW_SPI_INTERNAL_ERROR = 7    /* anything else */
};

/* ---- Sources -------------------------------------------------------------------------------------------------- */

/* The `flag` argument says what `source` and `length` are; no other values are used.
   KW_SPI_SOURCE_FILE:   `source` is a zero-ended file name and `length` the byte offset in that file at which the
                         picture data begins (the plug-in opens the file and starts reading there).
   KW_SPI_SOURCE_MEMORY: `source` points at the picture data in memory and `length` is its size in bytes.
   `length` is pointer-sized and signed, so memory sources larger than 2 GB can be described. */
#define KW_SPI_SOURCE_FILE 0u
#define KW_SPI_SOURCE_MEMORY 1u

/* ---- Records -------------------------------------------------------------------------------------------------- */

#pragma pack(push, 1)

/* Filled by GetPictureInfo. Packed, exactly 26 bytes; a host should reserve a few bytes more.
   `text` (byte 22) is a 32-bit handle of a text block about the picture, freed by the host. A kw_spi_handle is
   pointer-sized and cannot live in 32 bits on this 64-bit platform, so plug-ins set `text` to 0; a host must not
   free a non-zero value there that it cannot verify as a block. */
typedef struct kw_spi_picture_info
{
    int32_t left; /* position of the picture on its canvas, normally 0 */
    int32_t top;
    int32_t width;      /* in pixels */
    int32_t height;     /* in pixels */
    uint16_t x_density; /* dots per inch, 0 when the picture does not say */
    uint16_t y_density;
    int16_t colour_depth; /* bits per pixel as the picture stores them (e.g. 1, 8, 24, 32, 48) */
    uint32_t text;        /* see above: always 0 from this platform's plug-ins */
} kw_spi_picture_info;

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

/* The device-independent bitmap header at the start of the info block that GetPicture returns: the standard
   40-byte BMP information header. Little-endian, as everything on this platform. */
typedef struct kw_spi_bitmap_info_header
{
    uint32_t size;              /* 40 */
    int32_t width;              /* pixels per row, > 0 */
    int32_t height;             /* rows, not 0: > 0 the rows are stored bottom-up (first row in memory = bottom row),
                                   < 0 top-down (first row in memory = top row; -height rows) */
    uint16_t planes;            /* 1 */
    uint16_t bit_count;         /* bits per pixel: 1, 4, 8 (colour table follows), 16 (red in bits 14-10, green 9-5,
                                   blue 4-0), 24 (B, G, R bytes) or 32 (B, G, R bytes and an unused one); at 16 and
                                   32 bits compression 3 places the channels elsewhere */
    uint32_t compression;       /* 0: uncompressed; 3: bit fields, for bit counts 16 and 32 only: three 32-bit masks
                                   (red, green, blue) follow the header, so the info block holds at least 52 bytes;
                                   each mask is one run of ones within the bit count, no two overlapping */
    uint32_t image_size;        /* bytes of the pixel rows; 0 when they do not fit in 32 bits */
    int32_t x_pixels_per_metre; /* 0 when unknown */
    int32_t y_pixels_per_metre;
    uint32_t colours_used;      /* entries in the colour table; 0 means 2^bit_count for bit counts up to 8 */
    uint32_t colours_important; /* 0 */
} kw_spi_bitmap_info_header;

/* One colour-table entry, in the order blue, green, red, 0. */
typedef struct kw_spi_colour_entry
{
    uint8_t blue;
    uint8_t green;
    uint8_t red;
    uint8_t reserved;
} kw_spi_colour_entry;

#pragma pack(pop)

KW_SPI_STATIC_ASSERT(sizeof(kw_spi_picture_info) == 26, "the picture-info record is 26 bytes");
KW_SPI_STATIC_ASSERT(offsetof(kw_spi_picture_info, text) == 22, "the text handle sits at byte 22");
KW_SPI_STATIC_ASSERT(sizeof(kw_spi_bitmap_info_header) == 40, "the bitmap information header is 40 bytes");
KW_SPI_STATIC_ASSERT(sizeof(kw_spi_colour_entry) == 4, "a colour-table entry is 4 bytes");

/* Bytes of one pixel row in the bits block: rows are padded to a multiple of 4 bytes. Computed in 64 bits so that
   a host can check a header's claims against the block sizes without overflow; -1 for impossible values. */
static inline int64_t kw_spi_row_stride(int32_t width, uint16_t bit_count)
{
    if (width <= 0 || bit_count == 0 || bit_count > 32) {
        return -1;
    }
    return ((KW_SPI_STATIC_CAST(int64_t, width) * bit_count + 31) / 32) * 4;
}

/* ---- The decoded picture ------------------------------------------------------------------------------------- */

/* GetPicture (and GetPreview) hand back two blocks made with kw_spi_alloc, both owned by the caller afterwards:
   - the info block: a kw_spi_bitmap_info_header, its three masks with compression 3, then its colour table
     (colours_used entries, or 2^bit_count when colours_used is 0, for bit counts up to 8; none above 8 bits
     unless colours_used says so);
   - the bits block: the pixel rows, |height| rows of kw_spi_row_stride(width, bit_count) bytes, bottom-up
     (or top-down for a negative height).
   A host checks both blocks with kw_spi_size against what the header declares before it reads the pixels.
   Transparency is not part of the bitmap: a plug-in composites it over white.
   On failure both handles are set to 0 and nothing is left allocated. */

/* Progress callback handed to GetPicture: `numerator` of `denominator` done (0 <= numerator <= denominator;
   a careless plug-in may pass a denominator of 0, which a host must survive). `context` is handed back unchanged.
   Return 0 to go on, non-zero to make the plug-in stop; it then frees everything and returns KW_SPI_ABORTED. */
typedef int(KW_SPI_CALL* kw_spi_progress_callback)(int numerator, int denominator, intptr_t context);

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

#ifdef __cplusplus
}
#endif
