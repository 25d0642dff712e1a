// SPDX-License-Identifier: GPL-3.0-or-later
#include "ColourProfile.h"

#include <algorithm>
#include <utility>

namespace kw {

// Stores a profile's bytes behind a shared pointer and compares profiles by content; empty input
// leaves the pointer null, which is what Empty tests.
ColourProfile::ColourProfile(std::vector<std::uint8_t> bytes)
{
    if (!bytes.empty())
        m_bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

ColourProfile::ColourProfile(const std::uint8_t* data, std::size_t size)
    : ColourProfile(data && size ? std::vector<std::uint8_t>(data, data + size) : std::vector<std::uint8_t>())
{
}

bool operator==(const ColourProfile& a, const ColourProfile& b)
{
    // Copies share one pointer, as do two empty profiles, so these cases skip the byte comparison.
    if (a.m_bytes == b.m_bytes)
        return true;
    const std::span<const std::uint8_t> x = a.Bytes(), y = b.Bytes();
    return std::equal(x.begin(), x.end(), y.begin(), y.end());
}

} // namespace kw
