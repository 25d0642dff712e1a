// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "imaging/Symmetry.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace kw {

enum class OutputFormat
{
    FromExtension,
    Jpeg,
    Bmp,
};

// The axis as given: pixels, or percent of the picture's width or height; unset means the middle
// that loading a picture sets.
struct AxisChoice
{
    enum class Kind
    {
        Middle,
        Pixels,
        Percent,
    } kind = Kind::Middle;
    double value = 0;

    // The axis for a picture whose size along the mirror direction is `size`, kept inside the axis
    // slider's range 1 .. size - 1 (at least 1).
    int Resolve(int size) const;
};

struct CliOptions
{
    CompositionSettings settings; // axis resolved per picture
    AxisChoice axis;
    int quality = 75;
    OutputFormat format = OutputFormat::FromExtension;
    QString outputDir;  // batch mode when not empty
    QStringList inputs; // one or more
    QString output;     // single mode
};

struct CliParseResult
{
    std::optional<CliOptions> options;
    QString error;     // usage error (exit 2)
    bool done = false; // --help or --version was shown
};

CliParseResult ParseCliOptions(const QStringList& arguments);

} // namespace kw
