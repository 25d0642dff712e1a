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
// The constants and records of Kaleidoweaver's picture-reader plug-in interface: the one definition that the interface
// header (spi.h) and every other party to the interface share (the program's plug-in helper and Windows plug-ins built
// with the MinGW cross compilers included). Everything here is the same in every build but two things, which follow
// the platform's conventions: the calling convention of the exports (KW_SPI_CALL: the standard call of 32-bit
// Windows, the platform's C convention everywhere else) and the text handle of the picture-info record (a 32-bit value
// on this platform, a local-memory handle in a Windows build, where the record is then 30 bytes on 64-bit Windows).
// Blocks, their handles and the exports' function types are the platform's: spi_memory.h and spi.h here.
//
// Usable from C99 on and from C++11 on; nothing to link.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define KW_SPI_STATIC_ASSERT(condition, message) static_assert(condition, message)
/* Casts that are warning-free in C++ and plain casts in C. */
#define KW_SPI_REINTERPRET_CAST(type, value) reinterpret_cast<type>(value)
#define KW_SPI_STATIC_CAST(type, value) static_cast<type>(value)
#else
#if defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define KW_SPI_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#else
/* C99 has no static assertion: an array type of negative size stops the build instead. */
#define KW_SPI_STATIC_ASSERT_NAME(line) kw_spi_static_assert_##line
#define KW_SPI_STATIC_ASSERT_LINE(line) KW_SPI_STATIC_ASSERT_NAME(line)
#define KW_SPI_STATIC_ASSERT(condition, message) typedef char KW_SPI_STATIC_ASSERT_LINE(__LINE__)[(condition) ? 1 : -1]
#endif
#define KW_SPI_REINTERPRET_CAST(type, value) ((type)(value))
#define KW_SPI_STATIC_CAST(type, value) ((type)(value))
#endif

/* ---- Calling convention and exports --------------------------------------------------------------------------- */

#if defined(_WIN32)
/* Windows plug-ins: 32-bit DLLs use the standard call convention, 64-bit ones the platform's only one. */
#if defined(_WIN64)
#define KW_SPI_CALL
#else
#define KW_SPI_CALL __stdcall
#endif
#define KW_SPI_EXPORT __declspec(dllexport)
#else
/* This platform's standard C convention (on x86-64 Linux the System V ABI): KW_SPI_CALL expands to nothing here and
   exists so that declarations read the same on every platform. */
#define KW_SPI_CALL
#if defined(__GNUC__) || defined(__clang__)
/* Plug-ins build with -fvisibility=hidden; the exports alone are made visible through their declarations. */
#define KW_SPI_EXPORT __attribute__((visibility("default")))
#else
#define KW_SPI_EXPORT
#endif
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

/* Filled by GetPictureInfo. Packed; a host should reserve a few bytes more.
   `text` (byte 22) is a handle of a text block about the picture, freed by the host. On this platform it is 32 bits:
   a kw_spi_handle is pointer-sized and cannot live there, so plug-ins set `text` to 0 and a host must not free a
   non-zero value there that it cannot verify as a block (the record is exactly 26 bytes). In a Windows build it is a
   local-memory handle (HLOCAL) that the caller frees, and the record is 26 bytes on 32-bit Windows, 30 on 64-bit. */
typedef struct kw_spi_picture_info
{
    int32_t left; /* position of the picture on its canvas, normally 0 */
    int32_t top;
    int32_t width;      /* in pixels */
    int32_t height;     /* in pixels */
    uint16_t x_density; /* dots per inch, 0 when the picture does not say */
    uint16_t y_density;
    int16_t colour_depth; /* bits per pixel as the picture stores them (e.g. 1, 8, 24, 32, 48) */
#if defined(_WIN32)
    void* text; /* an HLOCAL, or 0 */
#else
    uint32_t text; /* see above: always 0 from this platform's plug-ins */
#endif
} kw_spi_picture_info;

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

/* The 124-byte bitmap header that hands a picture over with its ICC colour profile: the standard BITMAPV5HEADER.
   Its first 40 bytes are the kw_spi_bitmap_info_header above (`info.size` 124); the info block then holds this
   header, the colour table and the profile, in that order, and the block's size covers all three. The 108-byte
   BITMAPV4HEADER is the same record without its last four fields (and so without a profile). */
typedef struct kw_spi_bitmap_v5_header
{
    kw_spi_bitmap_info_header info; /* info.size = KW_SPI_BITMAP_V5_HEADER_SIZE */
    uint32_t red_mask;              /* the bit-field masks, used only with compression 3 (else 0) */
    uint32_t green_mask;
    uint32_t blue_mask;
    uint32_t alpha_mask;        /* 0: pictures have no alpha */
    uint32_t colour_space_type; /* KW_SPI_PROFILE_EMBEDDED when a profile follows; any other value means sRGB */
    int32_t end_points[9];      /* 0 */
    uint32_t gamma_red;         /* 0 */
    uint32_t gamma_green;       /* 0 */
    uint32_t gamma_blue;        /* 0 */
    uint32_t intent;            /* KW_SPI_INTENT_IMAGES */
    uint32_t profile_data;      /* bytes from the start of this header to the profile, which follows the colour table */
    uint32_t profile_size;      /* bytes of the profile, at most KW_SPI_MAX_PROFILE_SIZE */
    uint32_t reserved;          /* 0 */
} kw_spi_bitmap_v5_header;

#pragma pack(pop)

#define KW_SPI_BITMAP_INFO_HEADER_SIZE 40u
#define KW_SPI_BITMAP_V4_HEADER_SIZE 108u
#define KW_SPI_BITMAP_V5_HEADER_SIZE 124u

/* colour_space_type: four-character codes stored as little-endian 32-bit values. */
#define KW_SPI_PROFILE_EMBEDDED 0x4D424544u     /* 'MBED': the profile lies in the info block */
#define KW_SPI_PROFILE_LINKED 0x4C494E4Bu       /* 'LINK': a file named in the block; hosts ignore it (sRGB) */
#define KW_SPI_COLOUR_SPACE_SRGB 0x73524742u    /* 'sRGB' */
#define KW_SPI_COLOUR_SPACE_WINDOWS 0x57696E20u /* 'Win ': the system's colour space, sRGB here */
#define KW_SPI_COLOUR_SPACE_CALIBRATED 0u       /* end points and gammas: not read, sRGB */
/* intent: LCS_GM_IMAGES, the rendering intent of pictures. */
#define KW_SPI_INTENT_IMAGES 4u
/* The largest profile a host takes: one that is larger is ignored (the picture is then sRGB). */
#define KW_SPI_MAX_PROFILE_SIZE (4u * 1024u * 1024u)

#if defined(_WIN64)
KW_SPI_STATIC_ASSERT(sizeof(kw_spi_picture_info) == 30, "the 64-bit Windows picture-info record is 30 bytes");
#else
KW_SPI_STATIC_ASSERT(sizeof(kw_spi_picture_info) == 26, "the picture-info record is 26 bytes");
#endif
KW_SPI_STATIC_ASSERT(offsetof(kw_spi_picture_info, text) == 22, "the text handle sits at byte 22");
KW_SPI_STATIC_ASSERT(sizeof(kw_spi_bitmap_info_header) == 40, "the bitmap information header is 40 bytes");
KW_SPI_STATIC_ASSERT(sizeof(kw_spi_colour_entry) == 4, "a colour-table entry is 4 bytes");
KW_SPI_STATIC_ASSERT(sizeof(kw_spi_bitmap_v5_header) == KW_SPI_BITMAP_V5_HEADER_SIZE,
                     "the V5 bitmap header is 124 bytes");
KW_SPI_STATIC_ASSERT(offsetof(kw_spi_bitmap_v5_header, colour_space_type) == 56, "the colour space sits at byte 56");
KW_SPI_STATIC_ASSERT(offsetof(kw_spi_bitmap_v5_header, intent) == KW_SPI_BITMAP_V4_HEADER_SIZE,
                     "the V5 header's own fields follow the 108 bytes of the V4 header");
KW_SPI_STATIC_ASSERT(offsetof(kw_spi_bitmap_v5_header, profile_data) == 112, "the profile's offset sits at byte 112");

/* Bytes of one pixel row in the bits block: rows are padded to a multiple of 4 bytes. Computed in 64 bits so that
   a host can check a header's claims against the block sizes without overflow; -1 for impossible values. */
static inline int64_t kw_spi_row_stride(int32_t width, uint16_t bit_count)
{
    if (width <= 0 || bit_count == 0 || bit_count > 32) {
        return -1;
    }
    return ((KW_SPI_STATIC_CAST(int64_t, width) * bit_count + 31) / 32) * 4;
}

/* Progress callback handed to GetPicture: `numerator` of `denominator` done (0 <= numerator <= denominator;
   a careless plug-in may pass a denominator of 0, which a host must survive). `context` is handed back unchanged.
   Return 0 to go on, non-zero to make the plug-in stop; it then frees everything and returns KW_SPI_ABORTED. */
typedef int(KW_SPI_CALL* kw_spi_progress_callback)(int numerator, int denominator, intptr_t context);

#ifdef __cplusplus
}
#endif
