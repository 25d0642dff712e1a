/* SPDX-License-Identifier: GPL-3.0-or-later */
/* The plug-in helper: loads one picture-reader plug-in and serves its exports to the program over two FIFOs (see
   HelperProtocol.h). One source for both builds: natively it hosts a native plug-in, built with MinGW it hosts a
   Windows plug-in under Wine. The platform's part (channel, library, paths, blocks) sits under _WIN32 below; the
   protocol above and after it is the same for both.

   Usage: kaleidoweaver-plugin-helper REQUESTS REPLIES. Exit status: 0 at the end of the requests, 1 when the
   channel fails or cannot be opened, 2 on a malformed message, 3 (Windows) when the plug-in crashed. Nothing is
   ever written to standard output: the program takes a byte there for a misbehaving plug-in. */
#ifndef _WIN32
#define _GNU_SOURCE /* process_vm_readv */
#endif

#include "HelperProtocol.h"

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include "WindowsSpi.h"

#include <shellapi.h>
#include <stdio.h>
#else
#include <kaleidoweaver/spi.h>

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/uio.h>
#include <unistd.h>
#endif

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

static const char* const g_export_names[EXPORT_COUNT] = {"GetPluginInfo",  "IsSupported", "GetPictureInfo",
                                                         "GetPicture",     "GetPreview",  "ConfigurationDlg",
                                                         "GetArchiveInfo", "GetFileInfo", "GetFile"};

static helper_function g_exports[EXPORT_COUNT];
/* IsSupportedW, GetPictureInfoW, GetPictureW and GetPreviewW, at the index of their plain form. */
static helper_function g_wide_exports[EXPORT_COUNT];
static uint8_t g_nonce[16];
static int g_loaded;
/* Set when the plug-in tried to show a message box or dialog during the current call. */
static volatile uint32_t g_call_flags;
/* Set when the channel failed inside a progress callback; the helper ends once the plug-in returns. */
static int g_channel_broken;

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
};

static _Noreturn void helper_exit(int status);
static int channel_read(void* buffer, uint64_t size);
static int channel_write(const void* buffer, uint64_t size);

/* ---- Messages ------------------------------------------------------------------------------------------------- */

/* Sends one message; ends the helper when the channel fails. */
static void send_message(uint32_t type, const void* payload, uint64_t size, const void* tail, uint64_t tail_size)
{
    kwh_header header;
    header.type = type;
    header.reserved = 0;
    header.size = size + tail_size;
    if (!channel_write(&header, sizeof header) || !channel_write(payload, size) ||
        (tail_size > 0 && !channel_write(tail, tail_size))) {
        helper_exit(HELPER_CHANNEL_FAILED);
    }
}

/* Reads `size` payload bytes; ends the helper when the channel fails. */
static void receive(void* buffer, uint64_t size)
{
    if (!channel_read(buffer, size)) {
        helper_exit(HELPER_CHANNEL_FAILED);
    }
}

/* Reads and drops `size` payload bytes. */
static void drain(uint64_t size)
{
    static uint8_t scratch[65536];
    while (size > 0) {
        uint64_t part = size < sizeof scratch ? size : sizeof scratch;
        receive(scratch, part);
        size -= part;
    }
}

/* Reads a message that must be of `type` with a payload of exactly `size` bytes; anything else ends the helper. */
static void receive_exact(uint32_t type, void* payload, uint64_t size)
{
    kwh_header header;
    receive(&header, sizeof header);
    if (header.type != type || header.size != size) {
        helper_exit(HELPER_MALFORMED);
    }
    receive(payload, size);
}

/* A zero-ended copy of the next `size` payload bytes (size is within the name limit). */
static char* receive_name(uint64_t size)
{
    char* name = (char*)malloc((size_t)size + 1);
    if (name == NULL) {
        helper_exit(HELPER_CHANNEL_FAILED);
    }
    receive(name, size);
    name[size] = 0;
    return name;
}

/* ---- The platform --------------------------------------------------------------------------------------------- */

#ifdef _WIN32

typedef WCHAR*(CDECL* dos_name_function)(const char* unix_name);

static HANDLE g_requests = INVALID_HANDLE_VALUE;
static HANDLE g_replies = INVALID_HANDLE_VALUE;

static _Noreturn void helper_exit(int status)
{
    /* No plug-in code (detach handlers, exit hooks) runs on the way out. */
    TerminateProcess(GetCurrentProcess(), (UINT)status);
    ExitProcess((UINT)status);
}

static LONG WINAPI end_on_crash(EXCEPTION_POINTERS* exception)
{
    (void)exception;
    TerminateProcess(GetCurrentProcess(), 3);
    return EXCEPTION_EXECUTE_HANDLER;
}

static int channel_read(void* buffer, uint64_t size)
{
    uint8_t* at = (uint8_t*)buffer;
    while (size > 0) {
        DWORD part = size < (1u << 20) ? (DWORD)size : (1u << 20);
        DWORD done = 0;
        if (!ReadFile(g_requests, at, part, &done, NULL) || done == 0) {
            return 0;
        }
        at += done;
        size -= done;
    }
    return 1;
}

static int channel_write(const void* buffer, uint64_t size)
{
    const uint8_t* at = (const uint8_t*)buffer;
    while (size > 0) {
        DWORD part = size < (1u << 20) ? (DWORD)size : (1u << 20);
        DWORD done = 0;
        if (!WriteFile(g_replies, at, part, &done, NULL) || done == 0) {
            return 0;
        }
        at += done;
        size -= done;
    }
    return 1;
}

static void free_heap(void* memory)
{
    if (memory != NULL) {
        HeapFree(GetProcessHeap(), 0, memory);
    }
}

/* A UTF-8 text as a wide one on the process heap, or 0. */
static WCHAR* utf8_to_wide(const char* text)
{
    int count = MultiByteToWideChar(CP_UTF8, 0, text, -1, NULL, 0);
    WCHAR* wide = count > 0 ? (WCHAR*)HeapAlloc(GetProcessHeap(), 0, (SIZE_T)count * sizeof(WCHAR)) : NULL;
    if (wide != NULL && MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, count) != count) {
        free_heap(wide);
        wide = NULL;
    }
    return wide;
}

/* A wide text as UTF-8 on the process heap, or 0. */
static char* wide_to_utf8(const WCHAR* text)
{
    int count = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
    char* bytes = count > 0 ? (char*)HeapAlloc(GetProcessHeap(), 0, (SIZE_T)count) : NULL;
    if (bytes != NULL && WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, count, NULL, NULL) != count) {
        free_heap(bytes);
        bytes = NULL;
    }
    return bytes;
}

/* The Windows (DOS) form of a local path, on the process heap; 0 when it has none. Outside Wine the path is taken
   for a Windows path already. */
static WCHAR* dos_path(const char* local)
{
    static dos_name_function convert;
    static int looked;
    if (!looked) {
        HMODULE kernel = GetModuleHandleA("kernel32.dll");
        looked = 1;
        if (kernel != NULL) {
            convert = (dos_name_function)(helper_function)GetProcAddress(kernel, "wine_get_dos_file_name");
        }
    }
    return convert != NULL ? convert(local) : utf8_to_wide(local);
}

/* The wide text in the ANSI code page, on the process heap, when every character converts exactly; else 0. */
static char* exact_ansi(const WCHAR* text)
{
    UINT page = GetACP();
    DWORD flags = page == CP_UTF8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL substituted = FALSE;
    BOOL* check = page == CP_UTF8 ? NULL : &substituted;
    int count = WideCharToMultiByte(page, flags, text, -1, NULL, 0, NULL, check);
    char* bytes = count > 0 && !substituted ? (char*)HeapAlloc(GetProcessHeap(), 0, (SIZE_T)count) : NULL;
    if (bytes != NULL &&
        (WideCharToMultiByte(page, flags, text, -1, bytes, count, NULL, check) != count || substituted)) {
        free_heap(bytes);
        bytes = NULL;
    }
    return bytes;
}

static HANDLE open_channel_end(const char* local, DWORD access)
{
    WCHAR* name = dos_path(local);
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (name != NULL) {
        handle = CreateFileW(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
        free_heap(name);
    }
    return handle;
}

/* Opens the two FIFOs named on the command line; 0 when that fails. */
static int open_channel(void)
{
    int count = 0;
    WCHAR** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == NULL || count != 3) {
        return 0;
    }
    char* requests = wide_to_utf8(arguments[1]);
    char* replies = wide_to_utf8(arguments[2]);
    if (requests != NULL && replies != NULL) {
        g_requests = open_channel_end(requests, GENERIC_READ);
        g_replies = open_channel_end(replies, GENERIC_WRITE);
    }
    free_heap(requests);
    free_heap(replies);
    LocalFree(arguments);
    return g_requests != INVALID_HANDLE_VALUE && g_replies != INVALID_HANDLE_VALUE;
}

static void prepare_process(void)
{
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(end_on_crash);
}

/* Large blocks of the plug-in, kept for reuse. Wine gives every large heap block fresh pages of its own and
   unmaps them when the block is freed, so that each picture's pixels would cost a page fault every 4 KiB on
   every decode; the plug-in's large allocations (C library and local memory) are served from here instead and
   stay mapped between calls. A block is a pointer (like a fixed local-memory block); the table tells ours from
   the heap's. */
#define KEPT_FROM ((SIZE_T)1 << 20)
#define KEPT_SLOTS 16
#define KEPT_IDLE_LIMIT ((SIZE_T)1 << 30) /* bytes kept while unused */

typedef struct kept_block
{
    void* base;
    SIZE_T capacity;
    SIZE_T size;
    int used;
} kept_block;

static kept_block g_kept[KEPT_SLOTS];
static SRWLOCK g_kept_lock = SRWLOCK_INIT;

static kept_block* kept_find(const void* memory)
{
    for (int n = 0; memory != NULL && n < KEPT_SLOTS; ++n) {
        if (g_kept[n].base == memory && g_kept[n].used) {
            return &g_kept[n];
        }
    }
    return NULL;
}

/* Unused blocks beyond the idle limit go back to the system, largest first. */
static void kept_trim(void)
{
    for (;;) {
        SIZE_T idle = 0;
        kept_block* largest = NULL;
        for (int n = 0; n < KEPT_SLOTS; ++n) {
            if (g_kept[n].base != NULL && !g_kept[n].used) {
                idle += g_kept[n].capacity;
                largest = largest == NULL || g_kept[n].capacity > largest->capacity ? &g_kept[n] : largest;
            }
        }
        if (idle <= KEPT_IDLE_LIMIT || largest == NULL) {
            return;
        }
        VirtualFree(largest->base, 0, MEM_RELEASE);
        memset(largest, 0, sizeof *largest);
    }
}

/* An unused kept block that fits `size` without wasting more than half of it, or a new one; NULL when the table
   is full or the memory is not there (the caller then takes the heap's). */
static void* kept_allocate(SIZE_T size)
{
    AcquireSRWLockExclusive(&g_kept_lock);
    kept_block* chosen = NULL;
    for (int n = 0; n < KEPT_SLOTS; ++n) {
        kept_block* block = &g_kept[n];
        if (block->base != NULL && !block->used && block->capacity >= size && block->capacity / 2 <= size &&
            (chosen == NULL || block->capacity < chosen->capacity)) {
            chosen = block;
        }
    }
    for (int n = 0; chosen == NULL && n < KEPT_SLOTS; ++n) {
        if (g_kept[n].base == NULL) {
            void* base = VirtualAlloc(NULL, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
            if (base != NULL) {
                g_kept[n].base = base;
                g_kept[n].capacity = size;
                chosen = &g_kept[n];
            }
            break;
        }
    }
    if (chosen != NULL) {
        chosen->used = 1;
        chosen->size = size;
    }
    ReleaseSRWLockExclusive(&g_kept_lock);
    return chosen != NULL ? chosen->base : NULL;
}

/* Size of a kept block in use, 0 when `memory` is none (then *owned is 0). */
static SIZE_T kept_size(const void* memory, int* owned)
{
    AcquireSRWLockShared(&g_kept_lock);
    const kept_block* block = kept_find(memory);
    const SIZE_T size = block != NULL ? block->size : 0;
    ReleaseSRWLockShared(&g_kept_lock);
    *owned = block != NULL;
    return size;
}

/* Gives a kept block back for reuse; 0 when `memory` is none. */
static int kept_release(void* memory)
{
    AcquireSRWLockExclusive(&g_kept_lock);
    kept_block* block = kept_find(memory);
    if (block != NULL) {
        block->used = 0;
        kept_trim();
    }
    ReleaseSRWLockExclusive(&g_kept_lock);
    return block != NULL;
}

/* The C library's and local memory's own functions, found once, for everything that is not a kept block. */
typedef struct heap_functions
{
    void*(__cdecl* malloc_)(size_t);
    void*(__cdecl* realloc_)(void*, size_t);
    void(__cdecl* free_)(void*);
    size_t(__cdecl* msize_)(void*);
} heap_functions;

static heap_functions g_crt;

static void find_crt(HMODULE crt)
{
    if (g_crt.malloc_ == NULL && crt != NULL) {
        g_crt.malloc_ = (void*(__cdecl*)(size_t))(helper_function)GetProcAddress(crt, "malloc");
        g_crt.realloc_ = (void*(__cdecl*)(void*, size_t))(helper_function)GetProcAddress(crt, "realloc");
        g_crt.free_ = (void(__cdecl*)(void*))(helper_function)GetProcAddress(crt, "free");
        g_crt.msize_ = (size_t(__cdecl*)(void*))(helper_function)GetProcAddress(crt, "_msize");
    }
}

static void* __cdecl kept_malloc(size_t size)
{
    void* memory = size >= KEPT_FROM ? kept_allocate(size) : NULL;
    return memory != NULL ? memory : g_crt.malloc_(size);
}

static void* __cdecl kept_calloc(size_t count, size_t size)
{
    if (size != 0 && count > (size_t)-1 / size) {
        return NULL;
    }
    void* memory = kept_malloc(count * size);
    if (memory != NULL) {
        memset(memory, 0, count * size);
    }
    return memory;
}

static void __cdecl kept_free(void* memory)
{
    if (!kept_release(memory)) {
        g_crt.free_(memory);
    }
}

static void* __cdecl kept_realloc(void* memory, size_t size)
{
    int owned = 0;
    const SIZE_T old = kept_size(memory, &owned);
    if (!owned && size < KEPT_FROM) {
        return g_crt.realloc_(memory, size);
    }
    void* moved = kept_malloc(size);
    if (moved != NULL && memory != NULL) {
        const SIZE_T kept = owned ? old : (g_crt.msize_ != NULL ? g_crt.msize_(memory) : 0);
        memcpy(moved, memory, kept < size ? kept : size);
        kept_free(memory);
    }
    return moved;
}

static HLOCAL WINAPI kept_LocalAlloc(UINT flags, SIZE_T size)
{
    void* memory = size >= KEPT_FROM ? kept_allocate(size) : NULL;
    if (memory != NULL && (flags & LMEM_ZEROINIT)) {
        memset(memory, 0, size);
    }
    return memory != NULL ? (HLOCAL)memory : LocalAlloc(flags, size);
}

static LPVOID WINAPI kept_LocalLock(HLOCAL handle)
{
    int owned = 0;
    kept_size(handle, &owned);
    return owned ? (LPVOID)handle : LocalLock(handle);
}

static BOOL WINAPI kept_LocalUnlock(HLOCAL handle)
{
    int owned = 0;
    kept_size(handle, &owned);
    return owned ? FALSE : LocalUnlock(handle);
}

static SIZE_T WINAPI kept_LocalSize(HLOCAL handle)
{
    int owned = 0;
    const SIZE_T size = kept_size(handle, &owned);
    return owned ? size : LocalSize(handle);
}

static HLOCAL WINAPI kept_LocalFree(HLOCAL handle)
{
    return kept_release(handle) ? NULL : LocalFree(handle);
}

static UINT WINAPI kept_LocalFlags(HLOCAL handle)
{
    int owned = 0;
    kept_size(handle, &owned);
    return owned ? 0 : LocalFlags(handle);
}

static HLOCAL WINAPI kept_LocalReAlloc(HLOCAL handle, SIZE_T size, UINT flags)
{
    int owned = 0;
    const SIZE_T old = kept_size(handle, &owned);
    if (!owned) {
        return LocalReAlloc(handle, size, flags);
    }
    if ((flags & LMEM_MODIFY) || size <= old) {
        return handle;
    }
    HLOCAL moved = kept_LocalAlloc(flags & LMEM_ZEROINIT, size);
    if (moved != NULL) {
        memcpy(kept_LocalLock(moved), handle, old);
        kept_release(handle);
    }
    return moved;
}

/* A replacement of the memory functions for an import by name, from the C library or from kernel32. */
static helper_function memory_replacement_for(const char* library, const char* name)
{
    static const struct
    {
        const char* name;
        helper_function replacement;
        int crt;
    } replacements[] = {
        {"malloc", (helper_function)kept_malloc, 1},
        {"calloc", (helper_function)kept_calloc, 1},
        {"realloc", (helper_function)kept_realloc, 1},
        {"free", (helper_function)kept_free, 1},
        {"LocalAlloc", (helper_function)kept_LocalAlloc, 0},
        {"LocalLock", (helper_function)kept_LocalLock, 0},
        {"LocalUnlock", (helper_function)kept_LocalUnlock, 0},
        {"LocalSize", (helper_function)kept_LocalSize, 0},
        {"LocalFree", (helper_function)kept_LocalFree, 0},
        {"LocalFlags", (helper_function)kept_LocalFlags, 0},
        {"LocalReAlloc", (helper_function)kept_LocalReAlloc, 0},
    };
    /* Only the system's C library: one whose blocks the helper can tell apart and hand back to it. */
    const int crt = strcmp(library, "msvcrt.dll") == 0;
    const int kernel = strcmp(library, "kernel32.dll") == 0;
    for (size_t n = 0; name != NULL && (crt || kernel) && n < sizeof replacements / sizeof replacements[0]; ++n) {
        if (replacements[n].crt == crt && strcmp(name, replacements[n].name) == 0) {
            if (crt) {
                find_crt(GetModuleHandleA(library));
            }
            return crt && g_crt.malloc_ == NULL ? NULL : replacements[n].replacement;
        }
    }
    return NULL;
}

/* Message boxes and dialogs of the plug-in: refused at once, noted in the call's flags. Each replacement has the
   exact form of the function it stands for, so that the standard call convention cleans the stack right. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define KW_REFUSE(name, result_type, failure, parameters)                                                              \
    static result_type WINAPI refuse_##name parameters                                                                 \
    {                                                                                                                  \
        g_call_flags |= KWH_FLAG_MESSAGE_BOX;                                                                          \
        return failure;                                                                                                \
    }

KW_REFUSE(MessageBoxA, int, 0, (HWND w, LPCSTR t, LPCSTR c, UINT s))
KW_REFUSE(MessageBoxW, int, 0, (HWND w, LPCWSTR t, LPCWSTR c, UINT s))
KW_REFUSE(MessageBoxExA, int, 0, (HWND w, LPCSTR t, LPCSTR c, UINT s, WORD l))
KW_REFUSE(MessageBoxExW, int, 0, (HWND w, LPCWSTR t, LPCWSTR c, UINT s, WORD l))
KW_REFUSE(MessageBoxIndirectA, int, 0, (const MSGBOXPARAMSA* p))
KW_REFUSE(MessageBoxIndirectW, int, 0, (const MSGBOXPARAMSW* p))
KW_REFUSE(DialogBoxParamA, INT_PTR, -1, (HINSTANCE i, LPCSTR t, HWND w, DLGPROC f, LPARAM l))
KW_REFUSE(DialogBoxParamW, INT_PTR, -1, (HINSTANCE i, LPCWSTR t, HWND w, DLGPROC f, LPARAM l))
KW_REFUSE(DialogBoxIndirectParamA, INT_PTR, -1, (HINSTANCE i, LPCDLGTEMPLATEA t, HWND w, DLGPROC f, LPARAM l))
KW_REFUSE(DialogBoxIndirectParamW, INT_PTR, -1, (HINSTANCE i, LPCDLGTEMPLATEW t, HWND w, DLGPROC f, LPARAM l))
KW_REFUSE(CreateDialogParamA, HWND, NULL, (HINSTANCE i, LPCSTR t, HWND w, DLGPROC f, LPARAM l))
KW_REFUSE(CreateDialogParamW, HWND, NULL, (HINSTANCE i, LPCWSTR t, HWND w, DLGPROC f, LPARAM l))
KW_REFUSE(CreateDialogIndirectParamA, HWND, NULL, (HINSTANCE i, LPCDLGTEMPLATEA t, HWND w, DLGPROC f, LPARAM l))
KW_REFUSE(CreateDialogIndirectParamW, HWND, NULL, (HINSTANCE i, LPCDLGTEMPLATEW t, HWND w, DLGPROC f, LPARAM l))
#pragma GCC diagnostic pop

typedef struct refusal
{
    const char* name;
    helper_function replacement;
} refusal;

/* A refusal's name and function, for an entry of the table. */
#define KW_REFUSAL(name) #name, (helper_function)refuse_##name
static const refusal g_refusals[] = {{KW_REFUSAL(MessageBoxA)},
                                     {KW_REFUSAL(MessageBoxW)},
                                     {KW_REFUSAL(MessageBoxExA)},
                                     {KW_REFUSAL(MessageBoxExW)},
                                     {KW_REFUSAL(MessageBoxIndirectA)},
                                     {KW_REFUSAL(MessageBoxIndirectW)},
                                     {KW_REFUSAL(DialogBoxParamA)},
                                     {KW_REFUSAL(DialogBoxParamW)},
                                     {KW_REFUSAL(DialogBoxIndirectParamA)},
                                     {KW_REFUSAL(DialogBoxIndirectParamW)},
                                     {KW_REFUSAL(CreateDialogParamA)},
                                     {KW_REFUSAL(CreateDialogParamW)},
                                     {KW_REFUSAL(CreateDialogIndirectParamA)},
                                     {KW_REFUSAL(CreateDialogIndirectParamW)}};
#define KW_REFUSAL_COUNT (sizeof g_refusals / sizeof g_refusals[0])

/* The replacement for an import of user32.dll: by its name, or by its address when the name is not at hand. */
static helper_function refusal_for(const char* name, ULONG_PTR address)
{
    HMODULE user = GetModuleHandleA("user32.dll");
    for (size_t n = 0; n < KW_REFUSAL_COUNT; ++n) {
        if (name != NULL && strcmp(name, g_refusals[n].name) == 0) {
            return g_refusals[n].replacement;
        }
        if (user != NULL && address != 0 && (ULONG_PTR)GetProcAddress(user, g_refusals[n].name) == address) {
            return g_refusals[n].replacement;
        }
    }
    return NULL;
}

static void patch_slot(ULONG_PTR* slot, helper_function replacement)
{
    DWORD old = 0;
    if (VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old)) {
        *slot = (ULONG_PTR)replacement;
        VirtualProtect(slot, sizeof *slot, old, &old);
    }
}

/* Sends the module's imports that show message boxes or dialogs to the refusals, and its large allocations to the
   kept blocks. `library` is the imported library's name in lower case. */
static void patch_imports_of(BYTE* base, const IMAGE_IMPORT_DESCRIPTOR* import, const char* library)
{
    const int user = strcmp(library, "user32.dll") == 0;
    ULONG_PTR* slots = (ULONG_PTR*)(base + import->FirstThunk);
    const ULONG_PTR* names =
        import->OriginalFirstThunk != 0 ? (const ULONG_PTR*)(base + import->OriginalFirstThunk) : NULL;
    for (size_t n = 0; slots[n] != 0; ++n) {
        const char* name = NULL;
        if (names != NULL && names[n] != 0 && !IMAGE_SNAP_BY_ORDINAL(names[n])) {
            name = (const char*)((const IMAGE_IMPORT_BY_NAME*)(base + names[n]))->Name;
        }
        helper_function replacement = user ? refusal_for(name, slots[n]) : memory_replacement_for(library, name);
        if (replacement != NULL) {
            patch_slot(&slots[n], replacement);
        }
    }
}

static void patch_imports(HMODULE module)
{
    BYTE* base = (BYTE*)module;
    const IMAGE_DOS_HEADER* dos = (const IMAGE_DOS_HEADER*)base;
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) {
        return;
    }
    const IMAGE_NT_HEADERS* nt = (const IMAGE_NT_HEADERS*)(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY* directory = &nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (nt->Signature != IMAGE_NT_SIGNATURE || directory->VirtualAddress == 0) {
        return;
    }
    const IMAGE_IMPORT_DESCRIPTOR* import = (const IMAGE_IMPORT_DESCRIPTOR*)(base + directory->VirtualAddress);
    for (; import->Name != 0; ++import) {
        char library[64];
        lstrcpynA(library, (const char*)(base + import->Name), sizeof library);
        CharLowerA(library);
        patch_imports_of(base, import, library);
    }
}

/* An export by its plain name, or on 32-bit Windows by its decorated ones ("Name@N", "_Name@N"). */
static helper_function find_export(HMODULE module, const char* name, int argument_bytes)
{
    FARPROC found = GetProcAddress(module, name);
#ifndef _WIN64
    char decorated[64];
    if (found == NULL) {
        snprintf(decorated, sizeof decorated, "%s@%d", name, argument_bytes);
        found = GetProcAddress(module, decorated);
    }
    if (found == NULL) {
        snprintf(decorated, sizeof decorated, "_%s@%d", name, argument_bytes);
        found = GetProcAddress(module, decorated);
    }
#else
    (void)argument_bytes;
#endif
    return (helper_function)found;
}

static void find_exports(HMODULE module)
{
    static const int argument_bytes[EXPORT_COUNT] = {
        KWW_ARGS_GET_PLUGIN_INFO,  KWW_ARGS_IS_SUPPORTED,  KWW_ARGS_GET_PICTURE_INFO,
        KWW_ARGS_GET_PICTURE,      KWW_ARGS_GET_PREVIEW,   KWW_ARGS_CONFIGURATION_DLG,
        KWW_ARGS_GET_ARCHIVE_INFO, KWW_ARGS_GET_FILE_INFO, KWW_ARGS_GET_FILE};
    for (int n = 0; n < EXPORT_COUNT; ++n) {
        g_exports[n] = find_export(module, g_export_names[n], argument_bytes[n]);
    }
    for (int n = EXPORT_IS_SUPPORTED; n <= EXPORT_GET_PREVIEW; ++n) {
        char wide_name[32];
        snprintf(wide_name, sizeof wide_name, "%sW", g_export_names[n]);
        g_wide_exports[n] = find_export(module, wide_name, argument_bytes[n]);
    }
}

/* Loads the plug-in at the local path and finds its exports; 0 when it cannot be loaded. */
static int load_library(const char* path)
{
    WCHAR* name = dos_path(path);
    HMODULE module = name != NULL ? LoadLibraryExW(name, NULL, LOAD_WITH_ALTERED_SEARCH_PATH) : NULL;
    free_heap(name);
    if (module == NULL) {
        return 0;
    }
    patch_imports(module);
    find_exports(module);
    return 1;
}

/* A block handle as the plug-in returned it: checked without trusting it, locked when it is a block. */
static void examine_block(void* handle, kwh_block* block)
{
    memset(block, 0, sizeof *block);
    if (handle == NULL) {
        return;
    }
    SetLastError(0);
    SIZE_T size = kept_LocalSize((HLOCAL)handle);
    if (size == 0 && GetLastError() != 0) {
        return;
    }
    void* data = kept_LocalLock((HLOCAL)handle);
    if (data == NULL || IsBadReadPtr(data, size)) {
        return;
    }
    block->address = (uint64_t)(uintptr_t)data;
    block->size = size;
    block->valid = 1;
}

static void release_block(void* handle)
{
    kept_LocalUnlock((HLOCAL)handle);
    kept_LocalFree((HLOCAL)handle);
}

/* The text block of a picture-info record, freed when it is one. */
static void release_text(HLOCAL text)
{
    if (text != NULL && kept_LocalFlags(text) != LMEM_INVALID_HANDLE) {
        kept_LocalFree(text);
    }
}

/* How a source reaches the plug-in: through the wide export, the ANSI one, or as data read into memory. */
typedef struct call_source
{
    const WCHAR* wide; /* non-zero: call the W export with this name */
    const char* source;
    INT_PTR length;
    unsigned int flag;
    WCHAR* owned_wide;
    char* owned_ansi;
    void* owned_data;
} call_source;

static void release_source(call_source* call)
{
    free_heap(call->owned_wide);
    free_heap(call->owned_ansi);
    free(call->owned_data);
}

/* Reads the file from `offset` to its end into memory; a result of the interface's. */
static int read_whole_file(const WCHAR* name, int64_t offset, call_source* call)
{
    HANDLE file = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    LARGE_INTEGER size;
    LARGE_INTEGER start;
    start.QuadPart = offset;
    if (file == INVALID_HANDLE_VALUE || !GetFileSizeEx(file, &size) || offset < 0 || offset > size.QuadPart ||
        !SetFilePointerEx(file, start, NULL, FILE_BEGIN)) {
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
        }
        return KW_SPI_FILE_READ_ERROR;
    }
    uint64_t count = (uint64_t)(size.QuadPart - offset);
    call->owned_data = count < (uint64_t)INTPTR_MAX ? malloc((size_t)count + 1) : NULL;
    int result = call->owned_data != NULL ? KW_SPI_SUCCESS : KW_SPI_OUT_OF_MEMORY;
    for (uint64_t at = 0; result == KW_SPI_SUCCESS && at < count;) {
        DWORD part = count - at < (1u << 20) ? (DWORD)(count - at) : (1u << 20);
        DWORD done = 0;
        if (!ReadFile(file, (uint8_t*)call->owned_data + at, part, &done, NULL) || done == 0) {
            result = KW_SPI_FILE_READ_ERROR;
        }
        at += done;
    }
    CloseHandle(file);
    call->source = (const char*)call->owned_data;
    call->length = (INT_PTR)count;
    call->flag = KW_SPI_SOURCE_MEMORY;
    return result;
}

/* Prepares the call for a source; a result of the interface's when it cannot be made. */
static int prepare_source(const request_source* request, enum helper_export which, call_source* call)
{
    memset(call, 0, sizeof *call);
    call->source = request->bytes;
    call->length = (INT_PTR)request->length;
    call->flag = request->flag;
    if (request->flag == KW_SPI_SOURCE_MEMORY) {
        /* Data needs no name: the plain export takes it, or the wide one when it is the only one. */
        call->wide = g_exports[which] == NULL ? (const WCHAR*)request->bytes : NULL;
        return KW_SPI_SUCCESS;
    }
    call->owned_wide = dos_path(request->bytes);
    if (call->owned_wide == NULL) {
        return KW_SPI_FILE_READ_ERROR;
    }
    if (g_wide_exports[which] != NULL) {
        call->wide = call->owned_wide;
        return KW_SPI_SUCCESS;
    }
    call->owned_ansi = exact_ansi(call->owned_wide);
    if (call->owned_ansi != NULL) {
        call->source = call->owned_ansi;
        return KW_SPI_SUCCESS;
    }
    /* A name the code page cannot hold: the plug-in gets the data instead, never a look-alike name. */
    return read_whole_file(call->owned_wide, request->length, call);
}

static int KW_SPI_CALL report_progress(int numerator, int denominator, INT_PTR context);

static int call_is_supported(const char* name, uint8_t* head)
{
    WCHAR* wide = name[0] != 0 ? dos_path(name) : NULL;
    int result = 0;
    if (g_wide_exports[EXPORT_IS_SUPPORTED] != NULL) {
        static const WCHAR empty[1] = {0};
        result = ((kww_is_supported_w_fn)g_wide_exports[EXPORT_IS_SUPPORTED])(wide != NULL ? wide : empty, head);
    } else if (g_exports[EXPORT_IS_SUPPORTED] != NULL) {
        char* ansi = wide != NULL ? exact_ansi(wide) : NULL;
        result = ((kww_is_supported_fn)g_exports[EXPORT_IS_SUPPORTED])(ansi != NULL ? ansi : "", head);
        free_heap(ansi);
    }
    free_heap(wide);
    return result;
}

static int call_get_plugin_info(int index, char* buffer, int length)
{
    return ((kww_get_plugin_info_fn)g_exports[EXPORT_GET_PLUGIN_INFO])(index, buffer, length);
}

/* Calls GetPictureInfo and copies the record; 64 zeroed bytes stand for it, more than any plug-in writes. */
static int call_picture_info(const request_source* request, kwh_picture_info* info)
{
    call_source call;
    int result = prepare_source(request, EXPORT_GET_PICTURE_INFO, &call);
    union {
        kw_spi_picture_info record;
        uint8_t bytes[64];
    } room;
    memset(&room, 0, sizeof room);
    if (result == KW_SPI_SUCCESS) {
        result = call.wide != NULL
                     ? ((kww_get_picture_info_w_fn)g_wide_exports[EXPORT_GET_PICTURE_INFO])(call.wide, call.length,
                                                                                            call.flag, &room.record)
                     : ((kww_get_picture_info_fn)g_exports[EXPORT_GET_PICTURE_INFO])(call.source, call.length,
                                                                                     call.flag, &room.record);
    }
    release_source(&call);
    memcpy(info, &room.record, sizeof *info - sizeof info->reserved);
    info->reserved = 0;
    release_text(room.record.text);
    return result;
}

static int call_picture(const request_source* request, enum helper_export which, void** info, void** bits)
{
    call_source call;
    int result = prepare_source(request, which, &call);
    HLOCAL info_handle = NULL;
    HLOCAL bits_handle = NULL;
    if (result == KW_SPI_SUCCESS) {
        result = call.wide != NULL
                     ? ((kww_get_picture_w_fn)g_wide_exports[which])(call.wide, call.length, call.flag, &info_handle,
                                                                     &bits_handle, report_progress, 0)
                     : ((kww_get_picture_fn)g_exports[which])(call.source, call.length, call.flag, &info_handle,
                                                              &bits_handle, report_progress, 0);
    }
    release_source(&call);
    *info = info_handle;
    *bits = bits_handle;
    return result;
}

/* Whether the plug-in can be called for a source with this export (plain or wide). */
static int has_export(enum helper_export which)
{
    return g_exports[which] != NULL || g_wide_exports[which] != NULL;
}

#else /* native */

static int g_requests = -1;
static int g_replies = -1;

static _Noreturn void helper_exit(int status)
{
    /* No plug-in code (exit hooks, destructors) runs on the way out. */
    _exit(status);
}

static int channel_read(void* buffer, uint64_t size)
{
    uint8_t* at = (uint8_t*)buffer;
    while (size > 0) {
        size_t part = size < (1u << 20) ? (size_t)size : (1u << 20);
        ssize_t done = read(g_requests, at, part);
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

static int channel_write(const void* buffer, uint64_t size)
{
    const uint8_t* at = (const uint8_t*)buffer;
    while (size > 0) {
        size_t part = size < (1u << 20) ? (size_t)size : (1u << 20);
        ssize_t done = write(g_replies, at, part);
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

static int open_channel(int count, char** arguments)
{
    if (count != 3) {
        return 0;
    }
    g_requests = open(arguments[1], O_RDONLY | O_CLOEXEC);
    g_replies = open(arguments[2], O_WRONLY | O_CLOEXEC);
    return g_requests >= 0 && g_replies >= 0;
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

static void examine_block(void* handle, kwh_block* block)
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

static void release_block(void* handle)
{
    kw_spi_unlock((kw_spi_handle)handle);
    kw_spi_free((kw_spi_handle)handle);
}

static int load_library(const char* path)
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
static void prepare_process(void)
{
    signal(SIGPIPE, SIG_IGN);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

static int report_progress(int numerator, int denominator, intptr_t context);

static int call_is_supported(const char* name, uint8_t* head)
{
    if (g_exports[EXPORT_IS_SUPPORTED] == NULL) {
        return 0;
    }
    return ((kw_spi_is_supported_fn)g_exports[EXPORT_IS_SUPPORTED])(name, head);
}

static int call_get_plugin_info(int index, char* buffer, int length)
{
    return ((kw_spi_get_plugin_info_fn)g_exports[EXPORT_GET_PLUGIN_INFO])(index, buffer, length);
}

/* Calls GetPictureInfo and copies the record; 64 zeroed bytes stand for it, more than any plug-in writes. Its text
   handle cannot be a block on this platform and is left alone. */
static int call_picture_info(const request_source* request, kwh_picture_info* info)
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

static int call_picture(const request_source* request, enum helper_export which, void** info, void** bits)
{
    kw_spi_handle info_handle = NULL;
    kw_spi_handle bits_handle = NULL;
    int result = ((kw_spi_get_picture_fn)g_exports[which])(request->bytes, (intptr_t)request->length, request->flag,
                                                           &info_handle, &bits_handle, report_progress, 0);
    *info = info_handle;
    *bits = bits_handle;
    return result;
}

static int has_export(enum helper_export which)
{
    return g_exports[which] != NULL;
}

#endif

/* ---- Requests ------------------------------------------------------------------------------------------------- */

#ifdef _WIN32
static int KW_SPI_CALL report_progress(int numerator, int denominator, INT_PTR context)
#else
static int report_progress(int numerator, int denominator, intptr_t context)
#endif
{
    (void)context;
    if (g_channel_broken) {
        return 1;
    }
    kwh_progress progress = {numerator, denominator};
    kwh_header header = {KWH_PROGRESS, 0, sizeof progress};
    kwh_progress_answer answer = {1};
    if (!channel_write(&header, sizeof header) || !channel_write(&progress, sizeof progress) ||
        !channel_read(&header, sizeof header) || header.type != KWH_PROGRESS_ANSWER || header.size != sizeof answer ||
        !channel_read(&answer, sizeof answer)) {
        g_channel_broken = 1;
        return 1;
    }
    return answer.stop != 0;
}

static void serve_load(uint64_t size)
{
    if (g_loaded || size < sizeof(kwh_load) || size - sizeof(kwh_load) > KWH_NAME_LIMIT) {
        helper_exit(HELPER_MALFORMED);
    }
    receive(g_nonce, sizeof g_nonce);
    char* path = receive_name(size - sizeof(kwh_load));
    g_loaded = 1;
    kwh_loaded loaded;
    memset(&loaded, 0, sizeof loaded);
    loaded.status = load_library(path) ? 0 : 1;
    for (int n = 0; n < EXPORT_COUNT; ++n) {
        loaded.exports |= g_exports[n] != NULL ? 1u << n : 0u;
        loaded.wide_exports |= g_wide_exports[n] != NULL ? 1u << n : 0u;
    }
    loaded.pointer_bits = (uint32_t)(sizeof(void*) * 8);
    loaded.nonce_address = (uint64_t)(uintptr_t)g_nonce;
    free(path);
    send_message(KWH_LOADED, &loaded, sizeof loaded, NULL, 0);
}

static void serve_plugin_info(uint64_t size)
{
    /* Far larger than announced, so that a plug-in writing past the length it is told harms nothing. */
    static char buffer[4096];
    kwh_plugin_info request;
    if (size != sizeof request) {
        helper_exit(HELPER_MALFORMED);
    }
    receive(&request, sizeof request);
    memset(buffer, 0, sizeof buffer);
    g_call_flags = 0;
    kwh_result result = {0, 0};
    if (g_exports[EXPORT_GET_PLUGIN_INFO] != NULL) {
        int length = request.buffer_length < (int)sizeof buffer / 2 ? request.buffer_length : (int)sizeof buffer / 2;
        result.result = call_get_plugin_info(request.index, buffer, length);
    }
    result.flags = g_call_flags;
    send_message(KWH_RESULT, &result, sizeof result, buffer, KWH_INFO_TEXT_SIZE);
}

static void serve_is_supported(uint64_t size)
{
    static uint8_t head[KWH_HEAD_SIZE];
    kwh_is_supported request;
    if (size < sizeof request) {
        helper_exit(HELPER_MALFORMED);
    }
    receive(&request, sizeof request);
    if (request.name_size > KWH_NAME_LIMIT || size != sizeof request + request.name_size + KWH_HEAD_SIZE) {
        helper_exit(HELPER_MALFORMED);
    }
    char* name = receive_name(request.name_size);
    receive(head, sizeof head);
    g_call_flags = 0;
    kwh_result result = {0, 0};
    result.result = call_is_supported(name, head);
    result.flags = g_call_flags;
    free(name);
    send_message(KWH_RESULT, &result, sizeof result, NULL, 0);
}

/* Reads a source request's payload. 0 when it is fine; else the interface's result for a source that could not be
   held (its bytes then drained). */
static int receive_source(uint64_t size, request_source* source)
{
    kwh_source request;
    if (size < sizeof request) {
        helper_exit(HELPER_MALFORMED);
    }
    receive(&request, sizeof request);
    int file = request.flag == KW_SPI_SOURCE_FILE;
    if ((!file && request.flag != KW_SPI_SOURCE_MEMORY) || request.bytes != size - sizeof request ||
        (file && request.bytes > KWH_NAME_LIMIT) || (!file && request.length != (int64_t)request.bytes)) {
        helper_exit(HELPER_MALFORMED);
    }
    memset(source, 0, sizeof *source);
    source->flag = request.flag;
    source->length = request.length;
    source->count = (size_t)request.bytes;
    if (file) {
        source->bytes = receive_name(request.bytes);
        return KW_SPI_SUCCESS;
    }
    source->bytes = request.bytes < (uint64_t)INTPTR_MAX ? (char*)malloc((size_t)request.bytes + 1) : NULL;
    if (source->bytes == NULL) {
        drain(request.bytes);
        return KW_SPI_OUT_OF_MEMORY;
    }
    receive(source->bytes, request.bytes);
    source->bytes[request.bytes] = 0;
    return KW_SPI_SUCCESS;
}

static void serve_picture_info(uint64_t size)
{
    request_source source;
    kwh_result result = {receive_source(size, &source), 0};
    kwh_picture_info info;
    memset(&info, 0, sizeof info);
    g_call_flags = 0;
    if (result.result == KW_SPI_SUCCESS) {
        result.result =
            has_export(EXPORT_GET_PICTURE_INFO) ? call_picture_info(&source, &info) : KW_SPI_NOT_IMPLEMENTED;
    }
    result.flags = g_call_flags;
    free(source.bytes);
    send_message(KWH_RESULT, &result, sizeof result, &info, sizeof info);
}

/* After KWH_PICTURE_DONE: the program's KWH_FETCH, the blocks' bytes when it asks for them, then the blocks freed. */
static void hand_over_blocks(const kwh_picture_done* done, void* info, void* bits)
{
    kwh_fetch fetch;
    receive_exact(KWH_FETCH, &fetch, sizeof fetch);
    const kwh_block* blocks[2] = {&done->info, &done->bits};
    void* handles[2] = {info, bits};
    for (int n = 0; n < 2 && fetch.stream != 0; ++n) {
        if (blocks[n]->valid && !channel_write((const void*)(uintptr_t)blocks[n]->address, blocks[n]->size)) {
            helper_exit(HELPER_CHANNEL_FAILED);
        }
    }
    for (int n = 0; n < 2; ++n) {
        if (blocks[n]->valid) {
            release_block(handles[n]);
        }
    }
}

static void serve_picture(uint64_t size, enum helper_export which)
{
    request_source source;
    kwh_picture_done done;
    memset(&done, 0, sizeof done);
    done.result = receive_source(size, &source);
    void* info = NULL;
    void* bits = NULL;
    g_call_flags = 0;
    if (done.result == KW_SPI_SUCCESS) {
        done.result = has_export(which) ? call_picture(&source, which, &info, &bits) : KW_SPI_NOT_IMPLEMENTED;
    }
    done.flags = g_call_flags;
    free(source.bytes);
    if (g_channel_broken) {
        helper_exit(HELPER_CHANNEL_FAILED);
    }
    examine_block(info, &done.info);
    examine_block(bits, &done.bits);
    send_message(KWH_PICTURE_DONE, &done, sizeof done, NULL, 0);
    hand_over_blocks(&done, info, bits);
}

/* Serves one request; the helper ends on anything it cannot serve. */
static void serve(const kwh_header* header)
{
    switch (header->type) {
    case KWH_LOAD:
        serve_load(header->size);
        break;
    case KWH_PLUGIN_INFO:
        serve_plugin_info(header->size);
        break;
    case KWH_IS_SUPPORTED:
        serve_is_supported(header->size);
        break;
    case KWH_PICTURE_INFO:
        serve_picture_info(header->size);
        break;
    case KWH_PICTURE:
        serve_picture(header->size, EXPORT_GET_PICTURE);
        break;
    case KWH_PREVIEW:
        serve_picture(header->size, EXPORT_GET_PREVIEW);
        break;
    default:
        helper_exit(HELPER_MALFORMED);
    }
}

/* Serves requests until the program closes its end. */
static void serve_all(void)
{
    for (;;) {
        kwh_header header;
        if (!channel_read(&header, sizeof header)) {
            helper_exit(HELPER_END);
        }
        serve(&header);
    }
}

#ifdef _WIN32
int main(void)
{
    prepare_process();
    if (!open_channel()) {
        return HELPER_CHANNEL_FAILED;
    }
    serve_all();
    return HELPER_END;
}
#else
int main(int count, char** arguments)
{
    prepare_process();
    if (!open_channel(count, arguments)) {
        return HELPER_CHANNEL_FAILED;
    }
    serve_all();
    return HELPER_END;
}
#endif
