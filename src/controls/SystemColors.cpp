// SPDX-License-Identifier: GPL-3.0-or-later
#include "SystemColors.h"

#include <QApplication>
#include <QPalette>

#include <iterator>

namespace kw {

namespace {

struct PaletteEntry
{
    QPalette::ColorGroup group;
    QPalette::ColorRole role;
};

// Indexed like the platform's system colour table; each entry is the nearest Qt palette colour.
constexpr PaletteEntry kSystemColorRoles[] = {
    {QPalette::Active, QPalette::Button},          // 0 scroll bar
    {QPalette::Active, QPalette::Dark},            // 1 desktop background
    {QPalette::Active, QPalette::Highlight},       // 2 active caption
    {QPalette::Inactive, QPalette::Highlight},     // 3 inactive caption
    {QPalette::Active, QPalette::Window},          // 4 menu
    {QPalette::Active, QPalette::Base},            // 5 window
    {QPalette::Active, QPalette::Shadow},          // 6 window frame
    {QPalette::Active, QPalette::WindowText},      // 7 menu text
    {QPalette::Active, QPalette::Text},            // 8 window text
    {QPalette::Active, QPalette::HighlightedText}, // 9 caption text
    {QPalette::Active, QPalette::Window},          // 10 active border
    {QPalette::Inactive, QPalette::Window},        // 11 inactive border
    {QPalette::Active, QPalette::Mid},             // 12 application workspace
    {QPalette::Active, QPalette::Highlight},       // 13 highlight
    {QPalette::Active, QPalette::HighlightedText}, // 14 highlight text
    {QPalette::Active, QPalette::Button},          // 15 button face
    {QPalette::Active, QPalette::Dark},            // 16 button shadow
    {QPalette::Disabled, QPalette::Text},          // 17 grey text
    {QPalette::Active, QPalette::ButtonText},      // 18 button text
    {QPalette::Inactive, QPalette::WindowText},    // 19 inactive caption text
    {QPalette::Active, QPalette::Light},           // 20 button highlight
    {QPalette::Active, QPalette::Shadow},          // 21 3-D dark shadow
    {QPalette::Active, QPalette::Midlight},        // 22 3-D light
    {QPalette::Active, QPalette::ToolTipText},     // 23 info text
    {QPalette::Active, QPalette::ToolTipBase},     // 24 info background
};

} // namespace

QColor PaletteSystemColor(const QPalette& palette, int index)
{
    if (index < 0 || index >= static_cast<int>(std::size(kSystemColorRoles)))
        return QColor(0, 0, 0);
    const PaletteEntry& entry = kSystemColorRoles[index];
    QColor color = palette.color(entry.group, entry.role);
    // The TColor world has no transparency.
    color.setAlpha(255);
    return color;
}

QColor ToQColor(TColor color, const QPalette& palette)
{
    if (color < 0)
        return PaletteSystemColor(palette, color & 0xFF);
    return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

QColor ToQColor(TColor color)
{
    return ToQColor(color, QApplication::palette());
}

TColor FromQColor(const QColor& color)
{
    const QColor rgb = color.toRgb();
    return static_cast<TColor>(rgb.red() | rgb.green() << 8 | rgb.blue() << 16);
}

TColor ResolveSystemColor(TColor color)
{
    return color < 0 ? FromQColor(ToQColor(color)) : color;
}

} // namespace kw
