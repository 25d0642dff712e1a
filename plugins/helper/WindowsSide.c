/* SPDX-License-Identifier: GPL-3.0-or-later */
/* The plug-in helper's side for Windows plug-ins under Wine (HelperSide.h), built with MinGW: the channel over the
   FIFOs opened by their Windows names, names and paths between the program's bytes and Windows' wide characters,
   the pool of large blocks kept for the plug-in's next picture, the patching of the plug-in's imports (its large
   allocations go to the pool, its message boxes and dialogs are refused), and the library's exports under their
   plain, decorated and wide names. */
#include "HelperSide.h"
#include "WindowsSpi.h"

#include <shellapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef WCHAR*(CDECL* dos_name_function)(const char* unix_name);

static HANDLE g_requests = INVALID_HANDLE_VALUE;
static HANDLE g_replies = INVALID_HANDLE_VALUE;
static HANDLE g_lifeline = INVALID_HANDLE_VALUE;
/* The job of the helper and of every process the plug-in starts: they end with the helper. */
static HANDLE g_job;

_Noreturn void helper_exit(int status)
{
    /* No plug-in code (detach handlers, exit hooks) runs on the way out; the plug-in's own processes go too. */
    if (g_job != NULL) {
        TerminateJobObject(g_job, (UINT)status);
    }
    TerminateProcess(GetCurrentProcess(), (UINT)status);
    ExitProcess((UINT)status);
}

/* A crash of the plug-in: the program is told the exception's code, then the helper ends. */
static LONG WINAPI end_on_crash(EXCEPTION_POINTERS* exception)
{
    kwh_header header = {KWH_CRASHED, 0, sizeof(kwh_crashed)};
    kwh_crashed crashed = {exception != NULL && exception->ExceptionRecord != NULL
                               ? (uint32_t)exception->ExceptionRecord->ExceptionCode
                               : 0};
    channel_write(&header, sizeof header);
    channel_write(&crashed, sizeof crashed);
    helper_exit(HELPER_CRASHED);
}

int channel_read(void* buffer, uint64_t size)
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

int channel_write(const void* buffer, uint64_t size)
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

/* Opens the three FIFOs named on the command line (requests, replies, lifeline); 0 when that fails. */
int open_channel(int count, char** arguments)
{
    /* The names as Windows hands them over in wide characters, not the ANSI arguments of main(). */
    (void)count;
    (void)arguments;
    int wide_count = 0;
    WCHAR** wide = CommandLineToArgvW(GetCommandLineW(), &wide_count);
    if (wide == NULL || wide_count != 4) {
        return 0;
    }
    HANDLE* ends[3] = {&g_requests, &g_replies, &g_lifeline};
    const DWORD access[3] = {GENERIC_READ, GENERIC_WRITE, GENERIC_READ};
    for (int n = 0; n < 3; ++n) {
        char* local = wide_to_utf8(wide[n + 1]);
        *ends[n] = local != NULL ? open_channel_end(local, access[n]) : INVALID_HANDLE_VALUE;
        free_heap(local);
    }
    LocalFree(wide);
    return g_requests != INVALID_HANDLE_VALUE && g_replies != INVALID_HANDLE_VALUE &&
           g_lifeline != INVALID_HANDLE_VALUE;
}

/* Reads the lifeline, which the program never writes, until its end: the program has gone. */
static DWORD WINAPI watch(void* unused)
{
    (void)unused;
    char byte;
    DWORD done = 0;
    while (ReadFile(g_lifeline, &byte, 1, &done, NULL) && done != 0) {
    }
    helper_exit(HELPER_END);
}

void watch_program(void)
{
    HANDLE thread = CreateThread(NULL, 64 * 1024, watch, NULL, STACK_SIZE_PARAM_IS_A_RESERVATION, NULL);
    if (thread != NULL) {
        CloseHandle(thread);
    }
}

/* The helper in a job that kills what it holds when its last handle closes, so that the processes the plug-in
   starts end with the helper however it ends. */
static void make_job(void)
{
    g_job = CreateJobObjectW(NULL, NULL);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
    memset(&limits, 0, sizeof limits);
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (g_job != NULL && (!SetInformationJobObject(g_job, JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
                          !AssignProcessToJobObject(g_job, GetCurrentProcess()))) {
        CloseHandle(g_job);
        g_job = NULL;
    }
}

void prepare_process(void)
{
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(end_on_crash);
    make_job();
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

#ifndef LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR
#define LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR 0x00000100
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#define LOAD_LIBRARY_SEARCH_USER_DIRS 0x00000400
#endif

typedef BOOL(WINAPI* set_default_dll_directories_function)(DWORD flags);
typedef void*(WINAPI* add_dll_directory_function)(const WCHAR* folder);

/* The libraries the plug-in loads come from its own folder and the system's, never from the working folder (where
   a picture's folder could hold a library of anybody's). */
static void restrict_library_search(const WCHAR* plugin)
{
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    SetDllDirectoryW(L"");
    set_default_dll_directories_function set_default =
        kernel != NULL
            ? (set_default_dll_directories_function)(helper_function)GetProcAddress(kernel, "SetDefaultDllDirectories")
            : NULL;
    add_dll_directory_function add =
        kernel != NULL ? (add_dll_directory_function)(helper_function)GetProcAddress(kernel, "AddDllDirectory") : NULL;
    WCHAR folder[MAX_PATH];
    lstrcpynW(folder, plugin, MAX_PATH);
    WCHAR* slash = wcsrchr(folder, L'\\');
    if (slash != NULL) {
        *slash = 0;
    }
    if (set_default != NULL && add != NULL && slash != NULL) {
        add(folder);
        set_default(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS);
    }
}

/* Loads the plug-in at the local path and finds its exports; 0 when it cannot be loaded. */
int load_library(const char* path)
{
    WCHAR* name = dos_path(path);
    HMODULE module = NULL;
    if (name != NULL) {
        restrict_library_search(name);
        module = LoadLibraryExW(name, NULL, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (module == NULL && GetLastError() == ERROR_INVALID_PARAMETER) {
            module = LoadLibraryExW(name, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
        }
    }
    free_heap(name);
    if (module == NULL) {
        return 0;
    }
    patch_imports(module);
    find_exports(module);
    return 1;
}

/* A block handle as the plug-in returned it: checked without trusting it, locked when it is a block. */
void examine_block(void* handle, kwh_block* block)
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

void release_block(void* handle)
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

/* The last part of a path. */
static const WCHAR* name_of(const WCHAR* path)
{
    const WCHAR* slash = wcsrchr(path, L'\\');
    return slash != NULL ? slash + 1 : path;
}

/* Whether Windows takes the file's name for a device: CON, PRN, AUX, NUL, COM1 to COM9 or LPT1 to LPT9, with any
   extension. */
static int device_name(const WCHAR* path)
{
    const WCHAR* name = name_of(path);
    static const WCHAR* const devices[] = {L"CON", L"PRN", L"AUX", L"NUL"};
    size_t stem = wcscspn(name, L". ");
    for (size_t n = 0; n < sizeof devices / sizeof devices[0]; ++n) {
        if (stem == 3 && _wcsnicmp(name, devices[n], 3) == 0) {
            return 1;
        }
    }
    return stem == 4 && (_wcsnicmp(name, L"COM", 3) == 0 || _wcsnicmp(name, L"LPT", 3) == 0) && name[3] >= L'1' &&
           name[3] <= L'9';
}

/* Whether a plug-in could not open a file of this name with the usual calls: a device's name, or characters that
   Windows names cannot hold (Wine gives those as private-use characters). */
static int unopenable_name(const WCHAR* path)
{
    for (const WCHAR* c = name_of(path); *c != 0; ++c) {
        if (wcschr(L"*?\"<>|:", *c) != NULL || (*c >= 0xF000 && *c <= 0xF0FF)) {
            return 1;
        }
    }
    return device_name(path);
}

/* A file opened for reading; a device's name (CON) with "\\?\" before it, so that it stays a file's name. */
static HANDLE open_literally(const WCHAR* name)
{
    if (!device_name(name)) {
        return CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    }
    size_t length = wcslen(name);
    WCHAR* literal = (WCHAR*)HeapAlloc(GetProcessHeap(), 0, (length + 5) * sizeof(WCHAR));
    if (literal == NULL) {
        return INVALID_HANDLE_VALUE;
    }
    lstrcpyW(literal, wcsncmp(name, L"\\\\?\\", 4) == 0 ? L"" : L"\\\\?\\");
    lstrcatW(literal, name);
    HANDLE file = CreateFileW(literal, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    free_heap(literal);
    return file;
}

/* Reads the file from `offset` to its end into memory; a result of the interface's. */
static int read_whole_file(const WCHAR* name, int64_t offset, call_source* call)
{
    HANDLE file = open_literally(name);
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
    if (unopenable_name(call->owned_wide)) {
        /* A name the plug-in would open as a device, or not at all: it gets the data instead. */
        return read_whole_file(call->owned_wide, request->length, call);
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

int call_is_supported(const char* name, uint8_t* head)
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

int call_get_plugin_info(int index, char* buffer, int length)
{
    return ((kww_get_plugin_info_fn)g_exports[EXPORT_GET_PLUGIN_INFO])(index, buffer, length);
}

/* Calls GetPictureInfo and copies the record; 64 zeroed bytes stand for it, more than any plug-in writes. */
int call_picture_info(const request_source* request, kwh_picture_info* info)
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

int call_picture(const request_source* request, enum helper_export which, void** info, void** bits)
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
