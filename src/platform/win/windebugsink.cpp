// Debugger output on Windows: OutputDebugStringW. Qt's message functions
// write to the same channel when the process had no console when they were
// first used (a GUI-subsystem program, even after AllocConsole), else to
// standard error; the console of the process at its start decides it here.
#include "platform/debugsink.h"

#include <QString>

#include <windows.h>

namespace {
const bool g_consoleAtStart = GetConsoleWindow() != nullptr;
} // namespace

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
    return !g_consoleAtStart;
}

} // namespace DebugSink
