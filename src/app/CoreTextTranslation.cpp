// SPDX-License-Identifier: GPL-3.0-or-later
#include "CoreTextTranslation.h"

#include "util/CoreTexts.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QStringList>

namespace kw {

namespace {

// Qt hands the source text back when no installed catalogue has it; TranslateLine relies on that
// to tell whether a line was known.
QString Translated(const char* source)
{
    return QCoreApplication::translate(CoreTexts::kContext, source);
}

// `pattern` with "%1".."%9" replaced by the captured parts, in one pass.
QString Filled(const QString& pattern, const QRegularExpressionMatch& parts)
{
    // Captured parts are appended without being scanned again, so a file name that contains "%2"
    // comes through intact.
    QString text;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const char16_t next = i + 1 < pattern.size() ? pattern[i + 1].unicode() : u'\0';
        // A number beyond the captured groups is no placeholder here: with two groups, "%3" is
        // copied as it stands.
        if (pattern[i] == u'%' && next >= u'1' && next <= u'9' && next - u'0' <= parts.lastCapturedIndex()) {
            text += parts.captured(next - u'0');
            ++i;
        } else {
            text += pattern[i];
        }
    }
    return text;
}

// The expression that a text filled in from `pattern` matches, capturing each placeholder's part.
QRegularExpression PatternExpression(const QString& pattern)
{
    // Groups count by position, not by the digit, so a source pattern has to number its
    // placeholders from 1, left to right; its translation may reorder them. "a%1b%2" becomes
    // "a(.*)b(.*)".
    static const QRegularExpression placeholder(QStringLiteral("%([1-9])"));
    QString expression;
    qsizetype done = 0;
    for (const QRegularExpressionMatch& m : placeholder.globalMatch(pattern)) {
        expression += QRegularExpression::escape(pattern.mid(done, m.capturedStart() - done));
        expression += QStringLiteral("(.*)");
        done = m.capturedEnd();
    }
    expression += QRegularExpression::escape(pattern.mid(done));
    // Anchored, so a pattern must cover the whole line and not just a piece of it. The dot option
    // lets a part contain a lone line feed.
    return QRegularExpression(QRegularExpression::anchoredPattern(expression),
                              QRegularExpression::DotMatchesEverythingOption);
}

QString TranslateLine(const QString& line)
{
    const QByteArray source = line.toUtf8();
    const QString whole = Translated(source.constData());
    if (whole != line)
        return whole;
    // The first matching pattern wins, so the order of kPatterns matters where two overlap.
    // Captures are greedy: "%1: %2" splits "a: b: c" into "a: b" and "c".
    for (const char* pattern : CoreTexts::kPatterns) {
        const QString text = QString::fromUtf8(pattern);
        const QRegularExpressionMatch parts = PatternExpression(text).match(line);
        if (parts.hasMatch())
            return Filled(Translated(pattern), parts);
    }
    return line;
}

} // namespace

QString TranslateCoreText(const std::string& text)
{
    const QString crlf = QStringLiteral("\r\n");
    // Splitting keeps empty pieces, so blank lines and a final line break survive the join.
    QStringList lines = QString::fromStdString(text).split(crlf);
    for (QString& line : lines)
        line = TranslateLine(line);
    return lines.join(crlf);
}

QString TranslateOpenFilter(const std::string& filter)
{
    QStringList parts = QString::fromStdString(filter).split('|');
    // Even entries are descriptions; the odd ones hold the patterns and must stay untouched.
    for (qsizetype i = 0; i < parts.size(); i += 2) {
        QString& description = parts[i];
        // For "Bitmap (*.bmp)" only "Bitmap" is looked up, and " (*.bmp)" is put back with its
        // leading space. Without such an ending the whole description is translated.
        const qsizetype open = description.lastIndexOf(QStringLiteral(" ("));
        const bool patterned = open > 0 && description.endsWith(')');
        const QString name = patterned ? description.left(open) : description;
        description = TranslateLine(name) + (patterned ? description.mid(open) : QString());
    }
    return parts.join('|');
}

} // namespace kw
