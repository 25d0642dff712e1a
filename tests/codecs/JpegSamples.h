// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// JPEG files written with libjpeg directly, in the colour spaces and scan layouts the program must
// read, and a fake memory root for the memory checks.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace kw::test {

struct JpegSample
{
    int width = 16;
    int height = 16;
    // JCS_GRAYSCALE (1 sample a pixel), JCS_RGB (3), JCS_CMYK (4); the file's colour space is `stored`.
    J_COLOR_SPACE input = JCS_RGB;
    J_COLOR_SPACE stored = JCS_YCbCr;
    bool progressive = false;
    bool adobeMarker = true; // only written with CMYK and YCCK files
    int quality = 95;
    std::vector<std::uint8_t> icc; // an ICC profile for the APP2 markers, when not empty
    int lumaH = 0, lumaV = 0;      // the luma's sampling factors in a YCbCr file (0: libjpeg's, 2 x 2)
    int restartRows = 0;           // a restart marker after this many MCU rows (0: none)
};

// Compresses `samples` (width x height pixels, top row first, the input's components each) into a
// JPEG file held in memory.
inline std::vector<std::uint8_t> WriteJpeg(const JpegSample& s, const std::vector<std::uint8_t>& samples)
{
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(s.width);
    info.image_height = static_cast<JDIMENSION>(s.height);
    info.input_components = s.input == JCS_CMYK ? 4 : s.input == JCS_GRAYSCALE ? 1 : 3;
    info.in_color_space = s.input;
    jpeg_set_defaults(&info);
    jpeg_set_colorspace(&info, s.stored);
    if (s.stored == JCS_CMYK)
        info.write_Adobe_marker = s.adobeMarker ? TRUE : FALSE;
    jpeg_set_quality(&info, s.quality, TRUE);
    if (s.stored == JCS_YCbCr && s.lumaH > 0 && s.lumaV > 0) {
        info.comp_info[0].h_samp_factor = s.lumaH;
        info.comp_info[0].v_samp_factor = s.lumaV;
    }
    info.restart_in_rows = s.restartRows;
    if (s.progressive)
        jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    if (!s.icc.empty())
        jpeg_write_icc_profile(&info, s.icc.data(), static_cast<unsigned int>(s.icc.size()));
    const std::size_t rowBytes = static_cast<std::size_t>(s.width) * static_cast<std::size_t>(info.input_components);
    for (int y = 0; y < s.height; ++y) {
        JSAMPROW row[1] = {const_cast<JSAMPLE*>(samples.data() + static_cast<std::size_t>(y) * rowBytes)};
        jpeg_write_scanlines(&info, row, 1);
    }
    jpeg_finish_compress(&info);
    std::vector<std::uint8_t> bytes(buffer, buffer + size);
    std::free(buffer);
    jpeg_destroy_compress(&info);
    return bytes;
}

// An APP1 segment holding a minimal EXIF block: one IFD with the orientation tag.
inline std::vector<std::uint8_t> ExifSegment(int orientation, bool bigEndian)
{
    std::vector<std::uint8_t> tiff;
    auto u16 = [&](unsigned v) {
        tiff.push_back(static_cast<std::uint8_t>(bigEndian ? v >> 8 : v));
        tiff.push_back(static_cast<std::uint8_t>(bigEndian ? v : v >> 8));
    };
    auto u32 = [&](unsigned v) {
        if (bigEndian) {
            u16(v >> 16);
            u16(v & 0xFFFF);
        } else {
            u16(v & 0xFFFF);
            u16(v >> 16);
        }
    };
    tiff.push_back(bigEndian ? 'M' : 'I');
    tiff.push_back(bigEndian ? 'M' : 'I');
    u16(42);
    u32(8);      // the first IFD follows the header
    u16(1);      // one entry
    u16(0x0112); // orientation
    u16(3);      // SHORT
    u32(1);      // one value
    u16(static_cast<unsigned>(orientation));
    u16(0);
    u32(0); // no next IFD
    std::vector<std::uint8_t> segment(10 + tiff.size());
    const std::uint8_t head[10] = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    std::copy(head, head + 10, segment.begin());
    std::copy(tiff.begin(), tiff.end(), segment.begin() + 10);
    const std::size_t length = segment.size() - 2;
    segment[2] = static_cast<std::uint8_t>(length >> 8);
    segment[3] = static_cast<std::uint8_t>(length);
    return segment;
}

// A JPEG file with `segment` right after its start-of-image marker.
inline std::vector<std::uint8_t> WithSegment(const std::vector<std::uint8_t>& jpeg,
                                             const std::vector<std::uint8_t>& segment)
{
    std::vector<std::uint8_t> file(jpeg.size() + segment.size());
    std::copy(jpeg.begin(), jpeg.begin() + 2, file.begin());
    std::copy(segment.begin(), segment.end(), file.begin() + 2);
    std::copy(jpeg.begin() + 2, jpeg.end(), file.begin() + 2 + static_cast<std::ptrdiff_t>(segment.size()));
    return file;
}

// A smooth RGB picture with some detail.
inline std::vector<std::uint8_t> RgbSamples(int w, int h)
{
    std::vector<std::uint8_t> samples;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            samples.push_back(static_cast<std::uint8_t>(x * 255 / std::max(w - 1, 1)));
            samples.push_back(static_cast<std::uint8_t>(y * 255 / std::max(h - 1, 1)));
            samples.push_back(static_cast<std::uint8_t>((x ^ y) & 0x3F));
        }
    return samples;
}

// Rewrites the picture size in the frame header (SOF0, SOF1 or SOF2) of a JPEG file.
inline void PatchJpegSize(std::vector<std::uint8_t>& bytes, int width, int height)
{
    for (std::size_t i = 2; i + 9 < bytes.size(); ++i) {
        if (bytes[i] == 0xFF && (bytes[i + 1] == 0xC0 || bytes[i + 1] == 0xC1 || bytes[i + 1] == 0xC2)) {
            bytes[i + 5] = static_cast<std::uint8_t>(height >> 8);
            bytes[i + 6] = static_cast<std::uint8_t>(height);
            bytes[i + 7] = static_cast<std::uint8_t>(width >> 8);
            bytes[i + 8] = static_cast<std::uint8_t>(width);
            return;
        }
    }
}

// A directory that stands for "/" to the memory checks: proc/meminfo with the given MemAvailable,
// and no control group.
inline void WriteFakeMemoryRoot(const std::filesystem::path& root, std::uint64_t availableBytes)
{
    std::filesystem::create_directories(root / "proc");
    std::ofstream(root / "proc" / "meminfo") << "MemTotal:       99999999 kB\n"
                                             << "MemAvailable:   " << availableBytes / 1024 << " kB\n";
}

} // namespace kw::test
