// SPDX-License-Identifier: GPL-3.0-or-later
// Val over any text, and both conversions of what it took.
#include "util/VB.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const kw::VBValue value = kw::Val(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::int64_t truncated = value.ToTruncated();
    try {
        // Every value a 32-bit integer holds converts exactly both ways.
        if (value.ToInt32() != truncated) {
            __builtin_trap();
        }
    } catch (const kw::EVariantOverflow&) {
        if (truncated >= INT32_MIN && truncated <= INT32_MAX) {
            __builtin_trap();
        }
    }
    return 0;
}
