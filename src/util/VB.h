// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

// Unit VB: tolerant reading of numbers from typed text.

namespace kw {

// The variant overflow error: a numeric text outside the 32-bit signed range.
class EVariantOverflow : public std::overflow_error
{
public:
    EVariantOverflow()
        : std::overflow_error("Overflow while converting variant of type (String) into type (Integer)")
    {
    }
};

// What Val yields: either the numeric text it took ("-" and ASCII digits, as typed) or the integer 0.
class VBValue
{
public:
    static VBValue Integer() { return VBValue(); }
    static VBValue Text(std::string text) { return VBValue(std::move(text)); }

    bool IsText() const { return m_isText; }
    const std::string& Text() const { return m_text; }

    // The integer value: the digits' decimal value, negated after a "-"; 0 for the integer kind.
    // Throws EVariantOverflow outside -2147483648..2147483647.
    std::int32_t ToInt32() const;
    // The text read as a real number and truncated toward zero (0 for the integer kind). Exact for
    // every value a 32-bit integer holds; larger ones saturate at the int64 range.
    std::int64_t ToTruncated() const;

private:
    VBValue() = default;
    explicit VBValue(std::string text)
        : m_isText(true)
        , m_text(std::move(text))
    {
    }
    bool m_isText = false;
    std::string m_text;
};

// Reads the number at the start of UTF-8 text: bytes <= 32 are trimmed at both ends, then a leading
// "-" and the ASCII digits after it are taken; any other character, every non-ASCII one included,
// ends the scan. Never fails.
VBValue Val(std::string_view text);

} // namespace kw
