// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Scratch files for fuzz targets whose code under test reads a file by name: one private folder per
// process (under $TMPDIR, else /dev/shm, else /tmp), made on first use and removed at exit, so that
// parallel runs never share a file.

namespace kw::fuzz {

// Writes `data` to the file `name` (a plain file name, no folders) in the process's scratch folder
// and answers its full path. Aborts when the file cannot be written: that is a fault of the machine,
// not a finding.
std::string WriteScratchFile(const std::string& name, const std::uint8_t* data, std::size_t size);

} // namespace kw::fuzz
