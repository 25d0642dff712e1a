// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeclaredSize.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace kw::fuzz {
namespace {

// The manager has to stay the first member: libjpeg passes back only a pointer to it, which
// JumpOut casts to the whole struct to reach the jump buffer.
struct ErrorExit
{
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// Replaces libjpeg's default handler, which would end the process. It must not return, so it jumps
// back into DeclaredJpegPixels, where the count is still 0.
[[noreturn]] void JumpOut(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<ErrorExit*>(info->err)->jump, 1);
}

void Silent(j_common_ptr, int) {}

std::uint32_t Le32(const std::uint8_t* p)
{
    return p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

} // namespace

std::uint64_t DeclaredJpegPixels(const std::uint8_t* data, std::size_t size)
{
    jpeg_decompress_struct info{};
    ErrorExit error{};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = JumpOut;
    error.manager.emit_message = Silent;
    volatile std::uint64_t pixels = 0;
    if (setjmp(error.jump) == 0) {
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
        jpeg_read_header(&info, TRUE);
        pixels = std::uint64_t{info.image_width} * info.image_height;
    }
    // Reached after success and after a jump alike, so the decoder's memory is released on both
    // paths.
    jpeg_destroy_decompress(&info);
    return pixels;
}

std::uint64_t DeclaredDibPixels(const std::uint8_t* info, std::size_t size)
{
    if (size < 12) {
        return 0;
    }
    const std::uint32_t headerSize = Le32(info);
    if (headerSize == 12) { // OS/2: 16-bit sizes
        return std::uint64_t{info[4] | (std::uint32_t{info[5]} << 8)} * (info[6] | (std::uint32_t{info[7]} << 8));
    }
    // Sizes are read as signed, since a negative height marks a top-down bitmap. llabs works in 64
    // bits, so even -2147483648 has a valid absolute value.
    const auto width = static_cast<std::int32_t>(Le32(info + 4));
    const auto height = static_cast<std::int32_t>(Le32(info + 8));
    return static_cast<std::uint64_t>(std::llabs(width)) * static_cast<std::uint64_t>(std::llabs(height));
}

} // namespace kw::fuzz
