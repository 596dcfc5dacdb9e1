#pragma once
#include <QByteArray>

// The debugger output channel.
namespace DebugSink {
// Writes one line (a line feed is added when missing).
void output(const QByteArray& line);
// True when Qt's message functions already write to the same channel, so a
// line that went through them must not be written here a second time.
bool sharesQtMessageChannel();
} // namespace DebugSink
