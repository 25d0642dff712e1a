/* SPDX-License-Identifier: GPL-3.0-or-later */
/* The plug-in helper: loads one picture-reader plug-in and serves its exports to the program over two FIFOs (see
   HelperProtocol.h). This file is the request loop and the protocol, the same for every build; the platform's side
   (HelperSide.h) is PosixSide.c natively, where the helper hosts a native plug-in, and WindowsSide.c when built with
   MinGW, where it hosts a Windows plug-in under Wine.

   Usage: kaleidoweaver-plugin-helper REQUESTS REPLIES [LIFELINE]. Exit status: 0 at the end of the requests, 1 when
   the channel fails or cannot be opened, 2 on a malformed message, 3 (Windows) when the plug-in crashed, 4 when the
   first request lacks the program's key. The helper
   itself writes nothing to standard output or error: what is there is the plug-in's, and the program passes it on
   to its own standard error. */
#include "HelperSide.h"

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

const char* const g_export_names[EXPORT_COUNT] = {"GetPluginInfo",  "IsSupported", "GetPictureInfo",
                                                  "GetPicture",     "GetPreview",  "ConfigurationDlg",
                                                  "GetArchiveInfo", "GetFileInfo", "GetFile"};

helper_function g_exports[EXPORT_COUNT];
helper_function g_wide_exports[EXPORT_COUNT];
volatile uint32_t g_call_flags;

static uint8_t g_nonce[16];
static int g_loaded;
/* Set when the channel failed inside a progress callback; the helper ends once the plug-in returns. */
static int g_channel_broken;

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

/* ---- Requests ------------------------------------------------------------------------------------------------- */

/* Whether the plug-in can be called for a source with this export (plain or wide). */
static int has_export(enum helper_export which)
{
    return g_exports[which] != NULL || g_wide_exports[which] != NULL;
}

int KW_SPI_CALL report_progress(int numerator, int denominator, intptr_t context)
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

/* The value of one hexadecimal digit, or -1. */
static int hex_digit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

/* Whether the request carries the key that the program put into this helper's environment. */
static int key_matches(const uint8_t* nonce)
{
    const char* key = getenv(KWH_KEY_VARIABLE);
    if (key == NULL || strlen(key) != 2 * sizeof g_nonce) {
        return 0;
    }
    unsigned difference = 0;
    for (size_t n = 0; n < sizeof g_nonce; ++n) {
        int high = hex_digit(key[2 * n]);
        int low = hex_digit(key[2 * n + 1]);
        difference |= high < 0 || low < 0 ? 1u : (unsigned)(((high << 4) | low) ^ nonce[n]);
    }
    return difference == 0;
}

static void serve_load(uint64_t size)
{
    if (g_loaded || size < sizeof(kwh_load) || size - sizeof(kwh_load) > KWH_NAME_LIMIT) {
        helper_exit(HELPER_MALFORMED);
    }
    receive(g_nonce, sizeof g_nonce);
    if (!key_matches(g_nonce)) {
        helper_exit(HELPER_STRANGER);
    }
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
    if (has_export(EXPORT_GET_PLUGIN_INFO)) {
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
    const uint64_t wanted[2] = {fetch.info_bytes, fetch.bits_bytes};
    for (int n = 0; n < 2 && fetch.stream != 0; ++n) {
        uint64_t size = wanted[n] < blocks[n]->size ? wanted[n] : blocks[n]->size;
        if (blocks[n]->valid && !channel_write((const void*)(uintptr_t)blocks[n]->address, size)) {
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
    if (done.info.valid) {
        size_t head = done.info.size < sizeof done.info_head ? (size_t)done.info.size : sizeof done.info_head;
        memcpy(done.info_head, (const void*)(uintptr_t)done.info.address, head);
    }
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

int main(int count, char** arguments)
{
    prepare_process();
    if (!open_channel(count, arguments)) {
        return HELPER_CHANNEL_FAILED;
    }
    watch_program();
    serve_all();
    return HELPER_END;
}
