// SPDX-License-Identifier: GPL-3.0-or-later
#include "CliOptions.h"

#include <QColor>
#include <QCommandLineParser>
#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kw {

int AxisChoice::Resolve(int size) const
{
    const int max = std::max(size - 1, 1);
    double axis = 0;
    switch (kind) {
    case Kind::Middle:
        axis = (size - 1) / 2;
        break;
    case Kind::Pixels:
        axis = value;
        break;
    case Kind::Percent:
        axis = std::floor(static_cast<double>(size) * value / 100.0);
        break;
    }
    return static_cast<int>(std::clamp(axis, 1.0, static_cast<double>(max)));
}

namespace {

std::optional<TColor> ParseColor(const QString& text)
{
    const QColor color = QColor::fromString(text);
    if (!color.isValid())
        return std::nullopt;
    return static_cast<TColor>(color.red() | color.green() << 8 | color.blue() << 16);
}

} // namespace

CliParseResult ParseCliOptions(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription("Turns pictures into mirror-symmetric pictures.\n"
                                     "  kaleidoweaver-cli [options] INPUT OUTPUT\n"
                                     "  kaleidoweaver-cli [options] --output-dir DIR INPUT...");
    const QCommandLineOption help({"h", "help"}, "Show this help.");
    const QCommandLineOption version("version", "Show the version.");
    const QCommandLineOption direction("direction", "Mirror direction: left, right, top or bottom (default left).",
                                       "left|right|top|bottom", "left");
    const QCommandLineOption axis("axis",
                                  "Axis position in source pixels, or N% of the width/height "
                                  "(default: the middle, (size-1) div 2).",
                                  "N|N%");
    const QCommandLineOption angle("angle", "Rotation of the source in whole degrees (default 0).", "DEG", "0");
    const QCommandLineOption background("background",
                                        "Colour of the corners the rotation uncovers: #RRGGBB or a colour name "
                                        "(default: lime, pure green).",
                                        "COLOR", "#00ff00");
    const QCommandLineOption turn("turn", "Turn of the result: none, right, left or 180 (default none).",
                                  "none|right|left|180", "none");
    const QCommandLineOption quality("quality", "JPEG quality 1..100 (default 75).", "Q", "75");
    const QCommandLineOption format("format", "Output format: jpeg or bmp (default: from OUTPUT's extension).",
                                    "jpeg|bmp");
    const QCommandLineOption outputDir("output-dir", "Write DIR/<input stem>.<jpg|bmp> for every INPUT.", "DIR");
    parser.addOptions({help, version, direction, axis, angle, background, turn, quality, format, outputDir});
    parser.addPositionalArgument("INPUT", "Picture to read (JPEG or BMP).");
    parser.addPositionalArgument("OUTPUT", "Result file (.jpg/.jpeg or .bmp), unless --output-dir is given.");

    CliParseResult result;
    if (!parser.parse(arguments)) {
        result.error = parser.errorText();
        return result;
    }
    if (parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        result.done = true;
        return result;
    }
    if (parser.isSet(version)) {
        std::printf("kaleidoweaver-cli %s\n", qPrintable(QCoreApplication::applicationVersion()));
        result.done = true;
        return result;
    }

    CliOptions options;
    auto fail = [&](const QString& message) {
        result.error = message;
        return result;
    };

    const QString dir = parser.value(direction).toLower();
    if (dir == "left")
        options.settings.dir = SymDir::FromLeft;
    else if (dir == "right")
        options.settings.dir = SymDir::FromRight;
    else if (dir == "top")
        options.settings.dir = SymDir::FromTop;
    else if (dir == "bottom")
        options.settings.dir = SymDir::FromBottom;
    else
        return fail(QString("--direction: unknown direction '%1' (left, right, top or bottom)").arg(dir));

    if (parser.isSet(axis)) {
        QString text = parser.value(axis).trimmed();
        const bool percent = text.endsWith('%');
        if (percent)
            text.chop(1);
        bool ok = false;
        const double value = text.toDouble(&ok);
        if (!ok || !std::isfinite(value) || value < 0 || (!percent && value != std::floor(value)))
            return fail(QString("--axis: '%1' is not a pixel position or a percentage").arg(parser.value(axis)));
        options.axis.kind = percent ? AxisChoice::Kind::Percent : AxisChoice::Kind::Pixels;
        options.axis.value = value;
    }

    bool ok = false;
    options.settings.angle = parser.value(angle).trimmed().toInt(&ok);
    if (!ok)
        return fail(
            QString("--angle: '%1' is not a whole number of degrees in the 32-bit range").arg(parser.value(angle)));

    const auto color = ParseColor(parser.value(background).trimmed());
    if (!color)
        return fail(
            QString("--background: '%1' is not a colour (#RRGGBB or a colour name)").arg(parser.value(background)));
    options.settings.background = *color;

    const QString t = parser.value(turn).toLower();
    if (t == "none")
        options.settings.turn = ResultTurn::None;
    else if (t == "right")
        options.settings.turn = ResultTurn::Right90;
    else if (t == "left")
        options.settings.turn = ResultTurn::Left90;
    else if (t == "180")
        options.settings.turn = ResultTurn::Half;
    else
        return fail(QString("--turn: unknown turn '%1' (none, right, left or 180)").arg(t));

    options.quality = parser.value(quality).trimmed().toInt(&ok);
    if (!ok || options.quality < 1 || options.quality > 100)
        return fail(QString("--quality: '%1' is not a quality from 1 to 100").arg(parser.value(quality)));

    if (parser.isSet(format)) {
        const QString f = parser.value(format).toLower();
        if (f == "jpeg" || f == "jpg")
            options.format = OutputFormat::Jpeg;
        else if (f == "bmp")
            options.format = OutputFormat::Bmp;
        else
            return fail(QString("--format: unknown format '%1' (jpeg or bmp)").arg(f));
    }

    const QStringList positional = parser.positionalArguments();
    if (parser.isSet(outputDir)) {
        options.outputDir = parser.value(outputDir);
        if (options.outputDir.isEmpty())
            return fail("--output-dir: the directory name is empty");
        if (positional.isEmpty())
            return fail("no INPUT given");
        options.inputs = positional;
        if (options.format == OutputFormat::FromExtension)
            options.format = OutputFormat::Jpeg;
    } else {
        if (positional.size() != 2)
            return fail(positional.size() < 2
                            ? "expected INPUT and OUTPUT (or --output-dir DIR INPUT...)"
                            : "too many arguments: expected INPUT OUTPUT (or --output-dir DIR INPUT...)");
        options.inputs = {positional[0]};
        options.output = positional[1];
    }
    result.options = options;
    return result;
}

} // namespace kw
