/*
 * Turns errno values into serial error codes and computes how long a read may still wait, from the
 * timers and byte count its caller passes in; it keeps no state.
 */
#include "platform/linux/linuxserialsupport.h"

#include "platform/serialdevice.h"

#include <cerrno>

namespace LinuxSerialSupport {

int errorCodeFor(int err)
{
    switch (err) {
    case 0: return SerialDevice::ERR_NONE;
    case ENOENT:
    case ENODEV:
    case ENXIO: return SerialDevice::ERR_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EBUSY:
    case EWOULDBLOCK: return SerialDevice::ERR_ACCESS_DENIED;
    case EBADF: return SerialDevice::ERR_INVALID_HANDLE;
    case EINVAL:
    case ENOTTY: return SerialDevice::ERR_INVALID_PARAMETER;
    case EIO: return SerialDevice::ERR_IO_DEVICE;
    case ECANCELED: return SerialDevice::ERR_OPERATION_ABORTED;
    default: return SerialDevice::ERR_GEN_FAILURE;
    }
}

qint64 readWait(qint64 total, qint64 interval, const QElapsedTimer& clock, const QElapsedTimer& sinceByte, int got)
{
    bool limited = false;
    qint64 wait = 0;
    if (total >= 0) {
        limited = true;
        wait = total - clock.elapsed();
    }
    // sinceByte counts only after a first byte. With total 100 and 30 ms elapsed, interval 20 and
    // 5 ms since the last byte, the wait is min(70, 15) = 15.
    if (interval >= 0 && got > 0) {
        const qint64 left = interval - sinceByte.elapsed();
        wait = limited ? qMin(wait, left) : left;
        limited = true;
    }
    // An overrun limit is raised to 0, because a negative result would mean waiting for ever.
    return limited ? qMax<qint64>(wait, 0) : -1;
}

} // namespace LinuxSerialSupport
