#pragma once
// Outside text (names from a drive, a device or a file system) shown as
// text: never as markup, never reordered by bidirectional controls, never
// spread over lines, and a list of many names kept short.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace PlainText {

// `text` with line breaks, other control characters and the bidirectional
// controls written out as "[U+XXXX]", so that what is shown is what is there.
QString visible(const QString& text);

// `text` as visible() shows it, except for tabs and line feeds, which stay:
// for a line of the log, whose own texts use them. An escape sequence or a
// bidirectional override inside a name never reaches a terminal raw.
QString controlsShown(const QString& text);

// The first `shown` names (made visible), joined by `separator`, and
// " and 1,234 more" for the rest.
QString cappedList(const QStringList& names, int shown = 10, const QString& separator = QStringLiteral(", "));

// `bytes` (UTF-8 or another ASCII-compatible encoding) with "&", "<", ">",
// '"' and "'" written as HTML entities.
QByteArray htmlEscaped(const QByteArray& bytes);

} // namespace PlainText
