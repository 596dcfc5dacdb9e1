// The line settings of a serial port as the kernel's termios2 holds them.
#include "platform/linux/termioslines.h"

namespace TermiosLines {

using S = SerialDevice;

// The control-block view of a termios2.
SerialDevice::LineSettings decode(const struct termios2& tio)
{
    SerialDevice::LineSettings out;
    out.native = QByteArray(reinterpret_cast<const char*>(&tio), sizeof tio);
    out.baudRate = tio.c_ospeed;
    switch (tio.c_cflag & CSIZE) {
    case CS5: out.byteSize = 5; break;
    case CS6: out.byteSize = 6; break;
    case CS7: out.byteSize = 7; break;
    default: out.byteSize = 8; break;
    }
    if (!(tio.c_cflag & PARENB))
        out.parity = S::PARITY_NONE;
    else if (tio.c_cflag & CMSPAR)
        out.parity = (tio.c_cflag & PARODD) ? S::PARITY_MARK : S::PARITY_SPACE;
    else
        out.parity = (tio.c_cflag & PARODD) ? S::PARITY_ODD : S::PARITY_EVEN;
    out.stopBits = (tio.c_cflag & CSTOPB) ? S::TWO_STOP_BITS : S::ONE_STOP_BIT;
    // Binary: no line editing, translation or echo, the receiver on and
    // the modem lines not governing reads.
    out.binary = !(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) && !(tio.c_oflag & OPOST) &&
                 !(tio.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IXON | IXOFF)) && (tio.c_cflag & CREAD) &&
                 (tio.c_cflag & CLOCAL);
    out.outxCtsFlow = (tio.c_cflag & CRTSCTS) != 0;
    out.outxDsrFlow = false; // the tty layer has no DSR output flow control
    return out;
}

bool encode(const SerialDevice::LineSettings& s, struct termios2* tio)
{
    // Only what differs from `native` is changed, so that a block read
    // earlier writes the driver's settings back exactly.
    const SerialDevice::LineSettings cur = decode(*tio);
    if (s.baudRate != 0 && s.baudRate != cur.baudRate) {
        tio->c_cflag &= ~tcflag_t(CBAUD | (CBAUD << IBSHIFT)); // input speed follows output speed
        tio->c_cflag |= BOTHER;
        tio->c_ispeed = tio->c_ospeed = s.baudRate;
    }
    if (s.byteSize != cur.byteSize) {
        tio->c_cflag &= ~tcflag_t(CSIZE);
        switch (s.byteSize) {
        case 5: tio->c_cflag |= CS5; break;
        case 6: tio->c_cflag |= CS6; break;
        case 7: tio->c_cflag |= CS7; break;
        case 8: tio->c_cflag |= CS8; break;
        default: return false;
        }
    }
    if (s.parity != cur.parity) {
        tio->c_cflag &= ~tcflag_t(PARENB | PARODD | CMSPAR);
        switch (s.parity) {
        case S::PARITY_NONE: break;
        case S::PARITY_ODD: tio->c_cflag |= PARENB | PARODD; break;
        case S::PARITY_EVEN: tio->c_cflag |= PARENB; break;
        case S::PARITY_MARK: tio->c_cflag |= PARENB | PARODD | CMSPAR; break;
        case S::PARITY_SPACE: tio->c_cflag |= PARENB | CMSPAR; break;
        default: return false;
        }
    }
    if (s.stopBits != cur.stopBits) {
        if (s.stopBits == S::TWO_STOP_BITS)
            tio->c_cflag |= CSTOPB;
        else
            tio->c_cflag &= ~tcflag_t(CSTOPB);
    }
    if (s.outxCtsFlow != cur.outxCtsFlow) {
        if (s.outxCtsFlow)
            tio->c_cflag |= CRTSCTS;
        else
            tio->c_cflag &= ~tcflag_t(CRTSCTS);
    }
    if (s.binary && !cur.binary) {
        // What a serial port handle always is on the system the logic
        // was designed for: bytes pass unchanged, reads are governed by
        // the time-outs only.
        tio->c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
        tio->c_oflag &= ~tcflag_t(OPOST);
        tio->c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        tio->c_cflag |= CREAD | CLOCAL;
        tio->c_cc[VMIN] = 0;
        tio->c_cc[VTIME] = 0;
    }
    return true;
}

} // namespace TermiosLines
