#pragma once
// The line settings of a serial port as the kernel's termios2 holds them
// (only the kernel's termbits: <termios.h>'s struct termios differs from the
// kernel's and has no termios2).
#include "platform/serialdevice.h"

#include <asm/termbits.h>

namespace TermiosLines {
// The control-block view of a termios2.
SerialDevice::LineSettings decode(const struct termios2& tio);
// Changes in `tio` what `s` asks for differently from what `tio` holds, so
// that a block read earlier writes the driver's settings back exactly; false
// for a byte size or parity the driver does not have.
bool encode(const SerialDevice::LineSettings& s, struct termios2* tio);
} // namespace TermiosLines
