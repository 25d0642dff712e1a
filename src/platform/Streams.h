// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "util/LargeMemory.h"
#include <cstddef>
#include <cstdint>

#include <vector>

// Byte streams for the picture classes: a position, a size, reads and writes. Pictures read from and
// write to them (a bitmap file in memory, a plug-in's source data).

namespace kw {

class TStream
{
public:
    virtual ~TStream();

    // Copies up to `count` bytes from the position on into `buffer`; returns how many were copied.
    virtual std::size_t Read(void* buffer, std::size_t count) = 0;
    // Writes `count` bytes at the position, growing the stream as needed; throws std::bad_alloc.
    virtual void Write(const void* buffer, std::size_t count) = 0;

    virtual std::uint64_t Size() const = 0;
    virtual std::uint64_t Position() const = 0;
    // A position past the end is allowed; reads there give nothing.
    virtual void SetPosition(std::uint64_t position) = 0;
};

// A stream over one growable block of memory.
class TMemoryStream : public TStream
{
public:
    std::size_t Read(void* buffer, std::size_t count) override;
    void Write(const void* buffer, std::size_t count) override;
    std::uint64_t Size() const override { return m_bytes.size(); }
    std::uint64_t Position() const override { return m_position; }
    void SetPosition(std::uint64_t position) override { m_position = position; }

    // The stream's bytes, in place: memory fit for large data, left uninitialised when it grows (a read
    // overwrites it), so that growing it touches no page before the data does.
    using Storage = std::vector<std::uint8_t, LargeAllocator<std::uint8_t>>;
    const std::uint8_t* Memory() const { return m_bytes.data(); }
    Storage& Bytes() { return m_bytes; }

private:
    Storage m_bytes;
    std::uint64_t m_position = 0;
};

} // namespace kw
