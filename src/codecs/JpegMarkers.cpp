// SPDX-License-Identifier: GPL-3.0-or-later
#include "JpegMarkers.h"

#include <cstring>

namespace kw::jpeg {

namespace {

unsigned BigEndian16(const std::uint8_t* p)
{
    return static_cast<unsigned>(p[0]) << 8 | p[1];
}

bool IsSequentialFrame(std::uint8_t marker)
{
    return marker == kMarkerSof0 || marker == kMarkerSof0 + 1;
}

// A frame marker this reader cannot take: every SOFn but the sequential Huffman ones (C4 is DHT, C8 is
// reserved, CC is DAC).
bool IsOtherFrame(std::uint8_t marker)
{
    return marker >= 0xC2 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// The header's marker segments up to the end of the scan header; false where they are not those of a
// sequential Huffman file.
bool ReadHeaderSegments(const std::uint8_t* data, std::size_t size, FileLayout& layout)
{
    bool frame = false;
    for (std::size_t pos = 2; pos + 4 <= size;) {
        if (data[pos] != 0xFF)
            return false;
        const std::uint8_t marker = data[pos + 1];
        if (marker == 0xFF) { // a fill byte before a marker
            ++pos;
            continue;
        }
        if (IsOtherFrame(marker) || (marker >= kMarkerRst0 && marker <= kMarkerEoi))
            return false;
        const std::size_t length = BigEndian16(data + pos + 2);
        if (length < 2 || pos + 2 + length > size)
            return false;
        if (IsSequentialFrame(marker)) {
            if (length < 8)
                return false;
            layout.heightAt = pos + 5;
            frame = true;
        } else if (marker == kMarkerSos) {
            layout.scanHeader = pos;
            layout.data = pos + 2 + length;
            return frame;
        }
        pos += 2 + length;
    }
    return false;
}

// Walks the entropy-coded data: a data FF byte is followed by a stuffed 00, a marker by its code (after
// any fill bytes).
void FindRestarts(const std::uint8_t* data, std::size_t size, FileLayout& layout)
{
    std::size_t pos = layout.data;
    while (true) {
        const void* ff = pos < size ? std::memchr(data + pos, 0xFF, size - pos) : nullptr;
        if (!ff || static_cast<const std::uint8_t*>(ff) + 1 >= data + size) {
            layout.dataEnd = size;
            return;
        }
        pos = static_cast<std::size_t>(static_cast<const std::uint8_t*>(ff) - data);
        const std::uint8_t next = data[pos + 1];
        if (next == 0x00) {
            pos += 2;
        } else if (next == 0xFF) {
            ++pos;
        } else if (next >= kMarkerRst0 && next < kMarkerRst0 + 8) {
            layout.restarts.push_back(pos);
            pos += 2;
        } else {
            layout.dataEnd = pos;
            return;
        }
    }
}

} // namespace

std::optional<FileLayout> ReadLayout(const std::uint8_t* data, std::size_t size, bool restarts)
{
    FileLayout layout;
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8 || !ReadHeaderSegments(data, size, layout))
        return std::nullopt;
    if (restarts) {
        FindRestarts(data, size, layout);
        return layout;
    }
    if (size < layout.data + 2 || data[size - 2] != 0xFF || data[size - 1] != kMarkerEoi)
        return std::nullopt;
    layout.dataEnd = size - 2;
    return layout;
}

void AppendMarker(std::vector<std::uint8_t>& out, std::uint8_t code)
{
    out.push_back(0xFF);
    out.push_back(code);
}

void AppendHeader(std::vector<std::uint8_t>& out, const std::uint8_t* file, const FileLayout& layout, unsigned height,
                  unsigned restartInterval)
{
    const std::size_t start = out.size();
    out.insert(out.end(), file, file + layout.scanHeader);
    out[start + layout.heightAt] = static_cast<std::uint8_t>(height >> 8);
    out[start + layout.heightAt + 1] = static_cast<std::uint8_t>(height);
    if (restartInterval != 0) {
        AppendMarker(out, kMarkerDri);
        const std::uint8_t segment[4] = {0, 4, static_cast<std::uint8_t>(restartInterval >> 8),
                                         static_cast<std::uint8_t>(restartInterval)};
        out.insert(out.end(), segment, segment + 4);
    }
    out.insert(out.end(), file + layout.scanHeader, file + layout.data);
}

} // namespace kw::jpeg
