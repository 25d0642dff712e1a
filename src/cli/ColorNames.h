// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "imaging/ABitmap.h"

#include <optional>
#include <string_view>

namespace kw {

// A colour as typed on the command line: "#RRGGBB" (six hexadecimal digits) or one of the CSS/SVG
// colour names in any letter case. Nothing for any other text.
std::optional<TColor> ParseColorText(std::string_view text);

} // namespace kw
