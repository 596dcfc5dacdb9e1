// A serial port on Windows: the COM device opened exclusively with
// CreateFileW, the line settings as a DCB (GetCommState/SetCommState), the
// read time-outs as COMMTIMEOUTS, synchronous ReadFile/WriteFile, PurgeComm
// and ClearCommError. Waiting for input polls the receive queue through
// ClearCommError (WaitCommEvent is not used: some implementations of the
// serial service fire its events constantly).
#include "platform/portenumerator.h"
#include "platform/serialdevice.h"
#include "platform/win/winerror.h"

#include <QElapsedTimer>
#include <QThread>
#include <atomic>

namespace {
// The ranges of the control block's fields, taken before the system's
// headers: they define PARITY_NONE and the like as other values.
constexpr int kParityFirst = SerialDevice::PARITY_NONE;
constexpr int kParityLast = SerialDevice::PARITY_SPACE;
constexpr int kStopBitsFirst = SerialDevice::ONE_STOP_BIT;
constexpr int kStopBitsLast = SerialDevice::TWO_STOP_BITS;
} // namespace

#include <windows.h>

namespace {

// A write with no write time-out set still ends after this long, so that a
// port whose peer stops reading cannot block its caller for ever.
constexpr DWORD kWriteSafetyLimitMs = 5000;
constexpr int kInputPollMs = 2;

int errorCodeFor(DWORD err)
{
    switch (err) {
    case ERROR_SUCCESS: return SerialDevice::ERR_NONE;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_COMMAND:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEV_NOT_EXIST: return SerialDevice::ERR_NOT_FOUND;
    // A cancelled call (interrupt(), or a driver left with abort-on-error
    // after a line error) is not a removed port.
    case ERROR_OPERATION_ABORTED: return SerialDevice::ERR_OPERATION_ABORTED;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return SerialDevice::ERR_ACCESS_DENIED;
    case ERROR_INVALID_HANDLE: return SerialDevice::ERR_INVALID_HANDLE;
    case ERROR_INVALID_PARAMETER: return SerialDevice::ERR_INVALID_PARAMETER;
    case ERROR_IO_DEVICE: return SerialDevice::ERR_IO_DEVICE;
    default: return SerialDevice::ERR_GEN_FAILURE;
    }
}

bool isNoWait(const SerialDevice::Timeouts& t)
{
    return t.readIntervalTimeout == SerialDevice::kNoWait && t.readTotalTimeoutMultiplier == 0 &&
           t.readTotalTimeoutConstant == 0;
}

class WinSerialDevice : public SerialDevice {
public:
    ~WinSerialDevice() override { close(); }

    bool open(const QString& portName) override
    {
        close();
        QString path = portName;
        if (portNumberFromName(portName) > 0 || portName.startsWith(QLatin1String("\\\\.\\"))) {
            path = PortEnumerator::create()->resolve(portName);
            if (path.isEmpty())
                return fail(ERROR_FILE_NOT_FOUND);
        }
        if (portNumberFromName(path) > 0)
            path = QStringLiteral("\\\\.\\") + path;
        const std::wstring native = path.toStdWString();
        HANDLE h = CreateFileW(native.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return fail(GetLastError());
        m_handle = h;
        m_interrupted.store(false);
        m_path = path;
        // A port starts with empty queues, as the driver gives it after an
        // open: nothing left by an earlier user is read as an answer.
        PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR);
        m_timeouts = Timeouts();
        applyTimeouts();
        return true;
    }

    void close() override
    {
        if (m_handle != INVALID_HANDLE_VALUE)
            CloseHandle(m_handle);
        m_handle = INVALID_HANDLE_VALUE;
        m_path.clear();
    }

    bool isOpen() const override { return m_handle != INVALID_HANDLE_VALUE; }
    QString devicePath() const override { return m_path; }

    bool getLineSettings(LineSettings* s) override
    {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!isOpen())
            return fail(ERROR_INVALID_HANDLE);
        if (!GetCommState(m_handle, &dcb))
            return fail(GetLastError());
        LineSettings out;
        out.baudRate = dcb.BaudRate;
        out.byteSize = dcb.ByteSize;
        out.parity = dcb.Parity;
        out.stopBits = dcb.StopBits;
        // Bytes pass unchanged only when nothing of the driver's own handling
        // is on: software flow control eats 0x11 and 0x13, null stripping
        // 0x00, an error character replaces bytes, abort-on-error fails
        // every call after one line error, DSR sensitivity drops bytes
        // while DSR is low.
        out.binary = dcb.fBinary && !dcb.fOutX && !dcb.fInX && !dcb.fNull && !dcb.fErrorChar && !dcb.fAbortOnError &&
                     !dcb.fDsrSensitivity;
        out.dtrEnable = dcb.fDtrControl == DTR_CONTROL_ENABLE;
        out.rtsEnable = dcb.fRtsControl == RTS_CONTROL_ENABLE;
        out.outxCtsFlow = dcb.fOutxCtsFlow != 0;
        out.outxDsrFlow = dcb.fOutxDsrFlow != 0;
        out.native = QByteArray(reinterpret_cast<const char*>(&dcb), int(sizeof dcb));
        *s = out;
        return true;
    }

    bool setLineSettings(const LineSettings& s) override
    {
        if (!isOpen())
            return fail(ERROR_INVALID_HANDLE);
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (s.native.size() == int(sizeof dcb))
            memcpy(&dcb, s.native.constData(), sizeof dcb);
        else if (!GetCommState(m_handle, &dcb))
            return fail(GetLastError());
        if (s.byteSize < 5 || s.byteSize > 8 || s.parity < kParityFirst || s.parity > kParityLast ||
            s.stopBits < kStopBitsFirst || s.stopBits > kStopBitsLast || s.baudRate == 0)
            return fail(ERROR_INVALID_PARAMETER);
        dcb.DCBlength = sizeof dcb;
        dcb.BaudRate = s.baudRate;
        dcb.ByteSize = BYTE(s.byteSize);
        dcb.Parity = BYTE(s.parity);
        dcb.StopBits = BYTE(s.stopBits);
        // The driver keeps what the last program left in it: for bytes that
        // pass unchanged every field of its own handling is cleared; a block
        // given back as it was read keeps its own.
        if (s.binary) {
            dcb.fBinary = 1;
            dcb.fOutX = 0;
            dcb.fInX = 0;
            dcb.fNull = 0;
            dcb.fErrorChar = 0;
            dcb.fAbortOnError = 0;
            dcb.fDsrSensitivity = 0;
        }
        dcb.fParity = s.parity != kParityFirst ? 1 : 0;
        dcb.fDtrControl = s.dtrEnable ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
        dcb.fRtsControl = s.rtsEnable ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
        dcb.fOutxCtsFlow = s.outxCtsFlow ? 1 : 0;
        dcb.fOutxDsrFlow = s.outxDsrFlow ? 1 : 0;
        // The rate reads back as the driver rounds it (a pseudo-terminal
        // behind the port may report another rate): it is not checked.
        if (SetCommState(m_handle, &dcb))
            return true;
        const DWORD err = GetLastError();
        return framingApplied(dcb) ? true : fail(err);
    }

    bool getTimeouts(Timeouts* t) override
    {
        if (!isOpen())
            return fail(ERROR_INVALID_HANDLE);
        *t = m_timeouts;
        return true;
    }

    bool setTimeouts(const Timeouts& t) override
    {
        if (!isOpen())
            return fail(ERROR_INVALID_HANDLE);
        if (t.readIntervalTimeout == kNoWait && t.readTotalTimeoutMultiplier == kNoWait &&
            t.readTotalTimeoutConstant == kNoWait)
            return fail(ERROR_INVALID_PARAMETER);
        const Timeouts before = m_timeouts;
        m_timeouts = t;
        if (applyTimeouts())
            return true;
        m_timeouts = before;
        return false;
    }

    bool read(char* buffer, int size, int* bytesRead) override
    {
        *bytesRead = 0;
        if (!isOpen())
            return fail(ERROR_INVALID_HANDLE);
        if (size <= 0)
            return true;
        if (m_interrupted.load())
            return failInterrupted();
        DWORD want = DWORD(size);
        if (isNoWait(m_timeouts)) {
            // What is waiting, and no more: read only the queued bytes.
            COMSTAT stat{};
            DWORD errors = 0;
            if (!ClearCommError(m_handle, &errors, &stat))
                return fail(GetLastError());
            m_pendingErrors |= errors;
            want = qMin(want, stat.cbInQue);
            if (want == 0)
                return true;
        }
        DWORD got = 0;
        if (!ReadFile(m_handle, buffer, want, &got, nullptr))
            return m_interrupted.load() ? failInterrupted() : fail(GetLastError());
        *bytesRead = int(got);
        return true;
    }

    bool write(const char* data, int size, int* bytesWritten) override
    {
        *bytesWritten = 0;
        if (!isOpen())
            return fail(ERROR_INVALID_HANDLE);
        if (size <= 0)
            return true;
        if (m_interrupted.load())
            return failInterrupted();
        DWORD put = 0;
        if (!WriteFile(m_handle, data, DWORD(size), &put, nullptr))
            return fail(GetLastError());
        *bytesWritten = int(put);
        return true;
    }

    bool purge() override
    {
        if (!isOpen())
            return fail(ERROR_INVALID_HANDLE);
        if (!PurgeComm(m_handle, PURGE_RXABORT | PURGE_TXABORT | PURGE_RXCLEAR | PURGE_TXCLEAR))
            return fail(GetLastError());
        return true;
    }

    bool clearError(Status* status) override
    {
        if (!isOpen())
            return fail(ERROR_INVALID_HANDLE);
        COMSTAT stat{};
        DWORD errors = 0;
        if (!ClearCommError(m_handle, &errors, &stat))
            return fail(GetLastError());
        const quint32 known = CE_RXOVER | CE_OVERRUN | CE_RXPARITY | CE_FRAME | CE_BREAK;
        status->errors = (errors | m_pendingErrors) & known;
        m_pendingErrors = 0;
        status->inQueue = stat.cbInQue;
        status->outQueue = stat.cbOutQue;
        return true;
    }

    bool waitForInput(int minBytes, int timeoutMs) override
    {
        if (!isOpen())
            return fail(ERROR_INVALID_HANDLE);
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            if (m_interrupted.load())
                return failInterrupted();
            COMSTAT stat{};
            DWORD errors = 0;
            if (!ClearCommError(m_handle, &errors, &stat))
                return fail(GetLastError());
            m_pendingErrors |= errors;
            if (stat.cbInQue >= DWORD(qMax(minBytes, 0)))
                return true;
            if (clock.elapsed() >= timeoutMs)
                return false;
            QThread::msleep(kInputPollMs);
        }
    }

    void interrupt() override
    {
        m_interrupted.store(true);
        // A read already waiting inside the driver ends now.
        const HANDLE h = m_handle;
        if (h != INVALID_HANDLE_VALUE)
            CancelIoEx(h, nullptr);
    }

    int lastError() const override { return m_lastError; }
    QString lastErrorText() const override { return m_lastErrorText; }

private:
    bool failInterrupted()
    {
        m_lastError = ERR_OPERATION_ABORTED;
        m_lastErrorText = WinError::text(ERROR_OPERATION_ABORTED);
        return false;
    }

    // A port without modem control lines (an emulated port on a
    // pseudo-terminal) refuses the flow-control part of the control block
    // after the rate and the framing were applied. The port is usable when
    // the framing reads back as it was set.
    bool framingApplied(const DCB& wanted)
    {
        DCB now{};
        now.DCBlength = sizeof now;
        return GetCommState(m_handle, &now) && now.ByteSize == wanted.ByteSize && now.Parity == wanted.Parity &&
               now.StopBits == wanted.StopBits && now.fBinary == wanted.fBinary;
    }

    // The time-outs as the driver takes them. "Return at once with what is
    // waiting" is done by read() itself from the queue count (the driver's
    // special cases for MAXDWORD differ between implementations); a write
    // without a limit gets the safety limit.
    bool applyTimeouts()
    {
        COMMTIMEOUTS ct{};
        if (isNoWait(m_timeouts)) {
            ct.ReadTotalTimeoutConstant = 1;
        } else {
            ct.ReadIntervalTimeout = m_timeouts.readIntervalTimeout;
            ct.ReadTotalTimeoutMultiplier = m_timeouts.readTotalTimeoutMultiplier;
            ct.ReadTotalTimeoutConstant = m_timeouts.readTotalTimeoutConstant;
        }
        ct.WriteTotalTimeoutMultiplier = m_timeouts.writeTotalTimeoutMultiplier;
        ct.WriteTotalTimeoutConstant = m_timeouts.writeTotalTimeoutConstant;
        if (ct.WriteTotalTimeoutMultiplier == 0 && ct.WriteTotalTimeoutConstant == 0)
            ct.WriteTotalTimeoutConstant = kWriteSafetyLimitMs;
        if (!SetCommTimeouts(m_handle, &ct))
            return fail(GetLastError());
        return true;
    }

    bool fail(DWORD err)
    {
        m_lastError = errorCodeFor(err);
        m_lastErrorText = WinError::text(err);
        return false;
    }

    HANDLE m_handle = INVALID_HANDLE_VALUE;
    std::atomic<bool> m_interrupted{false};
    QString m_path;
    Timeouts m_timeouts;
    quint32 m_pendingErrors = 0;
    int m_lastError = ERR_NONE;
    QString m_lastErrorText;
};

} // namespace

std::unique_ptr<SerialDevice> SerialDevice::create()
{
    return std::make_unique<WinSerialDevice>();
}
