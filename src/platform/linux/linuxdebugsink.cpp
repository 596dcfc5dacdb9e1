// Debugger output on Linux is standard error, the channel where Qt's message
// functions write too.
#include "platform/debugsink.h"

#include <cstdio>

namespace DebugSink {

void output(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    if (!line.endsWith('\n'))
        std::fputc('\n', stderr);
    std::fflush(stderr);
}

bool sharesQtMessageChannel()
{
    return true;
}

} // namespace DebugSink
