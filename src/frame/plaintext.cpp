/*
 * Makes hidden characters readable and markup inert in text that comes from outside. One helper
 * judges each code point and another rebuilds the string with markers; the public functions choose
 * whether tabs and line feeds survive. The HTML function works on bytes alone, and no state is
 * kept between calls.
 */
#include "frame/plaintext.h"

#include <QLocale>

namespace PlainText {
namespace {
const char kCodePoint[] = "[U+%1]";
const char kMore[] = "%1 and %2 more";

bool needsShowing(char32_t c)
{
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f))
        return true; // line breaks, tabs and the other control characters
    switch (c) {
    case 0x061c: // arabic letter mark
    case 0x200e: // left-to-right mark
    case 0x200f: // right-to-left mark
    case 0x2028: // line separator
    case 0x2029: // paragraph separator
        return true;
    default: break;
    }
    return (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069); // embeddings, overrides, isolates
}

QString withCodePoints(const QString& text, bool keepLayout)
{
    QString out;
    out.reserve(text.size());
    const QVector<uint> codePoints = text.toUcs4();
    for (const uint c : codePoints) {
        // A right-to-left override becomes "[U+202E]". A carriage return is written out even with
        // keepLayout, which spares only tab and line feed.
        if (needsShowing(c) && !(keepLayout && (c == '\t' || c == '\n')))
            out += QString::fromLatin1(kCodePoint).arg(c, 4, 16, QLatin1Char('0')).toUpper();
        else
            out += QString::fromUcs4(&c, 1);
    }
    return out;
}
} // namespace

QString visible(const QString& text)
{
    return withCodePoints(text, false);
}

QString controlsShown(const QString& text)
{
    for (const QChar c : text) {
        // Most lines hold nothing to show: they are returned as they are.
        const ushort u = c.unicode();
        // Wider than needsShowing(): a tab or 0x2010 also triggers the rebuild, which leaves it
        // unchanged. The ranges must cover every code named there, or that character would pass
        // raw.
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f) || u == 0x061c || (u >= 0x200e && u <= 0x202e) ||
            (u >= 0x2066 && u <= 0x2069))
            return withCodePoints(text, true);
    }
    return text;
}

QString cappedList(const QStringList& names, int shown, const QString& separator)
{
    QStringList head;
    for (int i = 0; i < names.size() && i < shown; ++i)
        head.append(visible(names.at(i)));
    QString joined = head.join(separator);
    const int rest = names.size() - head.size();
    if (rest <= 0)
        return joined;
    // Both values go in with one arg() call, so a "%2" inside a name is not replaced. Twelve names
    // with `shown` at 10 end in " and 2 more".
    return QString::fromLatin1(kMore).arg(joined, QLocale(QLocale::English, QLocale::UnitedStates).toString(rest));
}

QByteArray htmlEscaped(const QByteArray& bytes)
{
    QByteArray out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

} // namespace PlainText
