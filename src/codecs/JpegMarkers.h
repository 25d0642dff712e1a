// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// The marker structure of a baseline JPEG file, read without libjpeg: where its header ends, where the
// frame header gives the height, and where the entropy-coded data of its one scan lies, split at its
// restart markers. The parallel encoder joins files of bands with it, and the parallel decoder cuts a
// file with restart markers into bands.

namespace kw::jpeg {

inline constexpr std::uint8_t kMarkerSof0 = 0xC0;
inline constexpr std::uint8_t kMarkerRst0 = 0xD0;
inline constexpr std::uint8_t kMarkerEoi = 0xD9;
inline constexpr std::uint8_t kMarkerSos = 0xDA;
inline constexpr std::uint8_t kMarkerDri = 0xDD;

struct FileLayout
{
    std::size_t heightAt = 0;   // the two bytes of the frame's height (big-endian)
    std::size_t scanHeader = 0; // the SOS marker
    std::size_t data = 0;       // the first byte of entropy-coded data, after the scan header
    // The entropy-coded data ends before `dataEnd`: at the marker that follows the scan (EOI in a
    // whole file), or at the end of the bytes when none does.
    std::size_t dataEnd = 0;
    // The restart markers inside the scan, in order (each one's FF byte).
    std::vector<std::size_t> restarts;
};

// Reads the layout of a file that starts with SOI and has a sequential Huffman frame (SOF0 or SOF1)
// before its first scan: nullopt for anything else (another frame type, a marker segment that runs past
// the end). With `restarts` false the scan is taken to run up to the file's last two bytes, which must
// be EOI, and no restart marker is looked for (a file known to have none).
std::optional<FileLayout> ReadLayout(const std::uint8_t* data, std::size_t size, bool restarts);

// Appends a marker, FF and `code`.
void AppendMarker(std::vector<std::uint8_t>& out, std::uint8_t code);

// Appends the header of `file` up to the end of its scan header, with the frame's height replaced by
// `height` and, when `restartInterval` is not 0, a DRI segment inserted before the scan header, where
// libjpeg writes it (for a file that has none).
void AppendHeader(std::vector<std::uint8_t>& out, const std::uint8_t* file, const FileLayout& layout, unsigned height,
                  unsigned restartInterval);

} // namespace kw::jpeg
