// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// A picture's colour description: the bytes of an ICC profile, or none, which means sRGB.

namespace kw {

// Shared and immutable: copies share the bytes (a copy costs a reference count), so every picture made
// from another one carries its profile for nothing. Two profiles are equal when their bytes are; what
// the bytes describe is codecs/ColourManagement.h's concern, not this one's.
class ColourProfile
{
public:
    // None: the picture is sRGB.
    ColourProfile() = default;
    // The profile of these bytes; no bytes give none.
    explicit ColourProfile(std::vector<std::uint8_t> bytes);
    ColourProfile(const std::uint8_t* data, std::size_t size);

    bool Empty() const { return !m_bytes; }
    // The profile's bytes; null and 0 for none.
    const std::uint8_t* Data() const { return m_bytes ? m_bytes->data() : nullptr; }
    std::size_t Size() const { return m_bytes ? m_bytes->size() : 0; }
    std::span<const std::uint8_t> Bytes() const { return {Data(), Size()}; }

    friend bool operator==(const ColourProfile& a, const ColourProfile& b);

private:
    std::shared_ptr<const std::vector<std::uint8_t>> m_bytes; // never an empty vector
};

} // namespace kw
