// SPDX-License-Identifier: GPL-3.0-or-later
#include "Streams.h"

#include <algorithm>
#include <cstring>

namespace kw {

// Implements a memory stream whose reads and writes share one position; reads stop at the end and
// writes grow the block.
TStream::~TStream() = default;

std::size_t TMemoryStream::Read(void* buffer, std::size_t count)
{
    if (m_position >= m_bytes.size())
        return 0;
    const std::size_t n = std::min<std::uint64_t>(count, m_bytes.size() - m_position);
    std::memcpy(buffer, m_bytes.data() + m_position, n);
    m_position += n;
    return n;
}

void TMemoryStream::Write(const void* buffer, std::size_t count)
{
    if (count == 0)
        return;
    const std::uint64_t end = m_position + count;
    // Growing fills a gap before the position with zeros: 4 bytes held, position 6 and 2 written
    // give 8 bytes.
    if (end > m_bytes.size())
        m_bytes.resize(end);
    std::memcpy(m_bytes.data() + m_position, buffer, count);
    m_position = end;
}

} // namespace kw
