// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <string>

// The window's edge for the texts of the Qt-free core (util/CoreTexts.h): they come in as the core
// composed them and go out in the window's language.

namespace kw {

// A core text as the window shows it: each line (lines end in CR LF) is translated whole when it is
// one of the core's texts, or, when it fills one of the core's patterns, by the pattern's translation
// with the same parts filled in. Anything else (the system's reasons, a plug-in's words) stays as it
// is.
QString TranslateCoreText(const std::string& text);

// The open dialog's filter ("description|patterns|...") with each description translated; the
// " (patterns)" that follows a description is kept.
QString TranslateOpenFilter(const std::string& filter);

} // namespace kw
