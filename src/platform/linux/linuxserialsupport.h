#pragma once
// Pure helpers of the Linux serial port: the error code of an errno value
// and the read time-outs of the serial logic.
#include <QElapsedTimer>
#include <QtGlobal>

namespace LinuxSerialSupport {

// The error code (SerialDevice::ErrorCode) of an errno value.
int errorCodeFor(int err);

// How long a read may still wait for more bytes: -1 for ever, 0 not at all.
// `total` and `interval` are -1 when not set; the interval counts only once
// a byte has arrived.
qint64 readWait(qint64 total, qint64 interval, const QElapsedTimer& clock, const QElapsedTimer& sinceByte, int got);

} // namespace LinuxSerialSupport
