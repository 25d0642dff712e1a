// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "imaging/ABitmap.h"

#include <QColor>

class QPalette;

// The colours the controls name, and how a TColor becomes a Qt colour. System colours (negative
// TColor values) are read from a Qt palette through one table.

namespace kw {

// The system colour with index `index`: 0xFF0000nn.
constexpr TColor SystemColor(int index)
{
    return static_cast<TColor>(0xFF000000u | static_cast<unsigned>(index & 0xFF));
}

inline constexpr TColor clWindow = SystemColor(5);
inline constexpr TColor clWindowText = SystemColor(8);
inline constexpr TColor clHighlight = SystemColor(13);
inline constexpr TColor clBtnFace = SystemColor(15);
inline constexpr TColor clBtnShadow = SystemColor(16);
inline constexpr TColor clBtnText = SystemColor(18);
inline constexpr TColor clBtnHighlight = SystemColor(20);
inline constexpr TColor cl3DDkShadow = SystemColor(21);
inline constexpr TColor cl3DLight = SystemColor(22);

inline constexpr TColor clBlue = 0xFF0000;

// The palette colour that stands for system colour `index` (the low byte of a negative TColor).
// Always taken from the Active group, so that a disabled control paints like an enabled one.
// The 3-D colours map as follows (Qt's own bevels use the same roles in the same places):
//   button face      (15) -> Button        button shadow    (16) -> Dark
//   button highlight (20) -> Light         3-D dark shadow  (21) -> Shadow
//   3-D light        (22) -> Midlight
// Indices with no counterpart in the platform's table (above 24) give black.
QColor PaletteSystemColor(const QPalette& palette, int index);

// The colour as Qt sees it: a system colour is looked up in `palette`; otherwise the red, green and
// blue bytes are taken (the top byte of a non-negative value is ignored).
QColor ToQColor(TColor color, const QPalette& palette);

// As above, with the application's palette.
QColor ToQColor(TColor color);

// The plain TColor (red in the low byte) of a Qt colour; never a system colour.
TColor FromQColor(const QColor& color);

// The plain colour a system colour stands for now, read from the application's palette; a plain
// colour is returned as it is. The window hands only such colours to the engine.
TColor ResolveSystemColor(TColor color);

} // namespace kw
