// Debugger output on Windows: OutputDebugStringW, a channel of its own (Qt's
// message functions of a GUI program write there too only when no console
// is attached; they are never counted as the same channel).
#include "platform/debugsink.h"

#include <QString>

#include <windows.h>

namespace DebugSink {

void output(const QByteArray& line)
{
    QString text = QString::fromUtf8(line);
    if (!text.endsWith(QLatin1Char('\n')))
        text += QLatin1Char('\n');
    OutputDebugStringW(reinterpret_cast<const wchar_t*>(text.utf16()));
}

bool sharesQtMessageChannel()
{
    return false;
}

} // namespace DebugSink
