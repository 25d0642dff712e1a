// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace kw::plugin {

// The picture data an export was handed: a file read from a byte offset, or a block of memory.
class Source
{
public:
    Source() = default;
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    ~Source();

    // Opens the source described by an export's (source, length, flag) arguments. Returns a kw_spi_result.
    int open(const char* source, std::intptr_t length, unsigned int flag);

    // Reads up to `count` bytes from the current position; fewer at the end of the data or on a read error.
    std::size_t read(void* out, std::size_t count);
    bool readFailed() const { return readFailed_; }

    // The bytes from the offset to the end of the data: the memory's length, or the file's size when it was opened
    // less the offset (0 when the offset lies past the end).
    std::uint64_t length() const { return length_; }
    // Reads up to `count` bytes at `position` (counted from the offset) without moving the current position, so a
    // reader can take the pieces it needs in any order without the data being loaded whole; fewer at the end of the
    // data (for a file: its end when it was opened) or on a read error (readFailed() then tells). Several threads may
    // call it at once.
    std::size_t readAt(std::uint64_t position, void* out, std::size_t count);

    // Makes the whole data (from the offset on) available as one span: memory sources as they are, files read whole.
    // Returns a kw_spi_result.
    int loadAll();
    bool isMemory() const { return data_ != nullptr; }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    std::FILE* file_ = nullptr;
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t position_ = 0;
    std::uint64_t start_ = 0; // the file's offset
    std::uint64_t length_ = 0;
    std::vector<std::uint8_t> owned_;
    std::atomic<bool> readFailed_ = false;
    int descriptor_ = -1; // of file_
};

} // namespace kw::plugin
