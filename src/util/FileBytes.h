// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "LargeMemory.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

// Reading files by their byte names. Every read opens without blocking and checks that the name is a
// regular file first, so that a FIFO, a device or a directory named like a picture is refused at
// once instead of hanging the program in open() or read().

namespace kw {

// Reads at most `maxBytes` bytes from the start of the regular file at `path` (the name's bytes as
// given, any encoding) into `out`. Answers false with the system's own reason ("No such file or
// directory", "Permission denied", "Not a regular file", ...); `out` is then empty.
bool ReadFileBytes(const std::string& path, std::vector<std::uint8_t>& out, std::string* error,
                   std::size_t maxBytes = std::numeric_limits<std::size_t>::max());

// The same for a whole file, into memory fit for large files (see LargeMemory.h).
using LargeBytes = std::vector<std::uint8_t, LargeAllocator<std::uint8_t>>;
bool ReadFileBytes(const std::string& path, LargeBytes& out, std::string* error);

// Reads everything the open descriptor `fd` gives until its end (standard input, a pipe) into `out`,
// at most `maxBytes` bytes. Answers false with the system's reason when a read fails, or with "more
// than N bytes" (and `overLimit` set) when the data goes on past `maxBytes`; `out` is then empty.
// Data of unknown size (a pipe) is read into blocks of its own, which go back to the system one by one as
// they are copied into `out` at the end: never two copies of the data at once (into LargeBytes, which
// is not cleared before it is written, the peak is the data and one block).
bool ReadDescriptorBytes(int fd, std::vector<std::uint8_t>& out, std::string* error,
                         std::uint64_t maxBytes = std::numeric_limits<std::uint64_t>::max(), bool* overLimit = nullptr);
// What reading data of unknown size takes besides the data: the block being filled and, at the end, the one being
// copied.
inline constexpr std::uint64_t kDescriptorReadOverhead = std::uint64_t{16} << 20;
bool ReadDescriptorBytes(int fd, LargeBytes& out, std::string* error,
                         std::uint64_t maxBytes = std::numeric_limits<std::uint64_t>::max(), bool* overLimit = nullptr);

// Whether `path` names an existing regular file (symbolic links followed).
bool IsRegularFile(const std::string& path);

} // namespace kw
