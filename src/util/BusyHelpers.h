// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

class QWidget;

// Unit VB, window half: letting waiting events run, and the busy cursor.

namespace kw {

// Cursor identifiers as the window passes them.
using TCursor = std::int8_t;
inline constexpr TCursor crDefault = 0;
inline constexpr TCursor crHourGlass = -11;

// Dispatches every event already waiting (paints, input, timers) and returns without waiting for more.
void DoEvents();

// Puts the cursor on the form and on each of its direct child widgets, in child order. Widgets nested
// deeper keep their cursor; no earlier cursor is saved, so crDefault later leaves every one of them
// with the default cursor.
void SetBusyCursor(QWidget* form, TCursor cursor);

} // namespace kw
