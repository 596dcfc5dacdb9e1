// The parts of the console that do not depend on the system.
#include "platform/console.h"

QByteArray ansiForTextAttribute(int attribute)
{
    // Windows bit order is blue 1, green 2, red 4; ANSI is red 1, green 2, blue 4.
    auto ansiColour = [](int nibble) { return ((nibble & 4) ? 1 : 0) | (nibble & 2) | ((nibble & 1) ? 4 : 0); };
    const int fg = attribute & 0x0F;
    const int bg = (attribute >> 4) & 0x0F;
    QByteArray seq = "\x1b[0;";
    seq += QByteArray::number(((fg & 8) ? 90 : 30) + ansiColour(fg));
    if (bg != 0)
        seq += ';' + QByteArray::number(((bg & 8) ? 100 : 40) + ansiColour(bg));
    seq += 'm';
    return seq;
}
