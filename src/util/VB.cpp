// SPDX-License-Identifier: GPL-3.0-or-later
#include "VB.h"

#include <limits>

namespace kw {

VBValue Val(std::string_view text)
{
    // Trim bytes 0..32 at the start, then at the end. In UTF-8 these bytes are always whole
    // characters, so a full-width space (a multi-byte character) stays.
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 32)
        text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32)
        text.remove_suffix(1);

    bool minus = false;
    std::string digits;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 0 && c == '-') {
            minus = true;
            continue;
        }
        if (c >= '0' && c <= '9') {
            digits.push_back(c);
            continue;
        }
        // Any other character ends the scan; a non-ASCII byte is the start of a multi-byte character.
        break;
    }
    if (digits.empty())
        return VBValue::Integer();
    return VBValue::Text(minus ? "-" + digits : digits);
}

namespace {

// The magnitude of a digit string, saturating just above any 64-bit value.
unsigned long long Magnitude(std::string_view digits, bool& saturated)
{
    constexpr unsigned long long limit = std::numeric_limits<unsigned long long>::max() / 10 - 9;
    unsigned long long value = 0;
    saturated = false;
    for (const char c : digits) {
        if (value > limit) {
            saturated = true;
            return value;
        }
        value = value * 10 + static_cast<unsigned long long>(c - '0');
    }
    return value;
}

} // namespace

namespace {

// The sign and the magnitude of a numeric text.
struct Signed
{
    bool minus;
    unsigned long long magnitude;
    bool saturated;
};

Signed Parse(const std::string& text)
{
    Signed s{!text.empty() && text.front() == '-', 0, false};
    s.magnitude = Magnitude(std::string_view(text).substr(s.minus ? 1 : 0), s.saturated);
    return s;
}

} // namespace

std::int32_t VBValue::ToInt32() const
{
    if (!m_isText)
        return 0;
    const Signed s = Parse(m_text);
    const unsigned long long max = s.minus ? 2147483648ULL : 2147483647ULL;
    if (s.saturated || s.magnitude > max)
        throw EVariantOverflow();
    return s.minus ? static_cast<std::int32_t>(-static_cast<long long>(s.magnitude))
                   : static_cast<std::int32_t>(s.magnitude);
}

std::int64_t VBValue::ToTruncated() const
{
    if (!m_isText)
        return 0;
    const Signed s = Parse(m_text);
    constexpr auto max = static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max());
    if (s.saturated || s.magnitude > max)
        return s.minus ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    return s.minus ? -static_cast<std::int64_t>(s.magnitude) : static_cast<std::int64_t>(s.magnitude);
}

} // namespace kw
