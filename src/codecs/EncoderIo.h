// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// What the picture encoders read and write through: rows of 32-bit pixels asked for a strip at a
// time, and the encoded bytes handed on as they are made (to a file or a stream).

namespace kw {

// Fills output rows [y0, y1) into `rows` (row y0 first), `stride` pixels apart.
using RowProducer = std::function<void(int y0, int y1, std::uint32_t* rows, std::ptrdiff_t stride)>;
// Takes compressed bytes; answers false (with a message) when they cannot be written.
using ByteConsumer = std::function<bool(const std::uint8_t* data, std::size_t size, std::string* error)>;

} // namespace kw
