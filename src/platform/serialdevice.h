#pragma once
#include <QByteArray>
#include <QString>
#include <memory>

// One serial port opened for exclusive, synchronous use: the line settings
// (the "control block"), the read time-outs, reads and writes that tell how
// many bytes moved, purge, the error flags with the queue status, and the
// code and text of the last failure.
//
// Error codes are those the serial logic tests (the numbering of the system
// the program was designed for): 2 = the port does not exist (any more),
// 5 = access denied (the port is held by another program).
class SerialDevice {
public:
    enum ErrorCode : int {
        ERR_NONE = 0,
        ERR_NOT_FOUND = 2,
        ERR_ACCESS_DENIED = 5,
        ERR_INVALID_HANDLE = 6,
        ERR_GEN_FAILURE = 31,
        ERR_INVALID_PARAMETER = 87,
        ERR_OPERATION_ABORTED = 995,
        ERR_IO_DEVICE = 1117,
    };
    // Error flags reported (and reset) by clearError.
    enum ErrorFlag : quint32 {
        CE_RXOVER = 0x0001,
        CE_OVERRUN = 0x0002,
        CE_RXPARITY = 0x0004,
        CE_FRAME = 0x0008,
        CE_BREAK = 0x0010,
    };
    enum Parity { PARITY_NONE = 0, PARITY_ODD = 1, PARITY_EVEN = 2, PARITY_MARK = 3, PARITY_SPACE = 4 };
    enum StopBits { ONE_STOP_BIT = 0, ONE_5_STOP_BITS = 1, TWO_STOP_BITS = 2 };

    // The control block. getLineSettings fills every field; setLineSettings
    // starts from `native` (the driver's own settings as they were read) and
    // applies the named fields on top, so that a block read earlier gives the
    // port back exactly as it was.
    struct LineSettings {
        quint32 baudRate = 0;
        int byteSize = 8;
        int parity = PARITY_NONE;
        int stopBits = ONE_STOP_BIT;
        // Bytes pass unchanged: no line editing, echo or translation.
        bool binary = false;
        bool dtrEnable = false;
        bool rtsEnable = false;
        bool outxCtsFlow = false;
        bool outxDsrFlow = false;
        QByteArray native;
    };

    // Read and write time-outs in milliseconds. A read returns when the
    // requested bytes came, when more than readIntervalTimeout passes
    // between two bytes after the first one (0 = no interval limit), or when
    // readTotalTimeoutMultiplier * bytes + readTotalTimeoutConstant has
    // passed (both 0 = no total limit). readIntervalTimeout = kNoWait with
    // both total fields 0 returns at once with what is waiting.
    struct Timeouts {
        quint32 readIntervalTimeout = 0;
        quint32 readTotalTimeoutMultiplier = 0;
        quint32 readTotalTimeoutConstant = 0;
        quint32 writeTotalTimeoutMultiplier = 0;
        quint32 writeTotalTimeoutConstant = 0;
    };
    static constexpr quint32 kNoWait = 0xFFFFFFFFu;

    struct Status {
        quint32 errors = 0;   // ErrorFlag bits seen since the last call
        quint32 inQueue = 0;  // bytes waiting in the receive queue
        quint32 outQueue = 0; // bytes not yet sent
    };

    virtual ~SerialDevice() = default;

    // Opens a port exclusively. `portName` is a device path, or "COM<n>" or
    // "\\.\COM<n>", which the port enumerator of the environment resolves.
    virtual bool open(const QString& portName) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // The device path that was opened (empty when closed).
    virtual QString devicePath() const = 0;

    virtual bool getLineSettings(LineSettings* settings) = 0;
    virtual bool setLineSettings(const LineSettings& settings) = 0;
    virtual bool getTimeouts(Timeouts* timeouts) = 0;
    virtual bool setTimeouts(const Timeouts& timeouts) = 0;

    // False when the system refused the read (the device is gone, ...); a
    // read that timed out is a success with fewer bytes.
    virtual bool read(char* buffer, int size, int* bytesRead) = 0;
    // Reads what waits in the receive queue now, at most `size` bytes,
    // without waiting: an answer that has come whole is read in one call.
    virtual bool readAvailable(char* buffer, int size, int* bytesRead)
    {
        *bytesRead = 0;
        Status status;
        if (!clearError(&status))
            return false;
        const int waiting = int(qMin<quint32>(status.inQueue, quint32(qMax(size, 0))));
        return waiting == 0 || read(buffer, waiting, bytesRead);
    }
    // False when the system refused the write; a write time-out is a success
    // with fewer bytes.
    virtual bool write(const char* data, int size, int* bytesWritten) = 0;
    // Discards both queues.
    virtual bool purge() = 0;
    // Reads and resets the error flags and reads the queue status.
    virtual bool clearError(Status* status) = 0;
    // Resets the error flags only (after a purge, whose queues are empty);
    // a port may do it with fewer system calls than clearError.
    virtual bool resetErrors()
    {
        Status status;
        return clearError(&status);
    }
    // Waits until at least `minBytes` wait in the receive queue, for at most
    // `timeoutMs`. True when they are there. Returns false early when the
    // device hangs up. Used instead of a fixed sleep before reading an answer.
    virtual bool waitForInput(int minBytes, int timeoutMs) = 0;

    // Any thread: the exchange waiting on this port, and every later one
    // until the port is opened again, returns at once (a failure with
    // ERR_OPERATION_ABORTED), so that the thread using the port can be
    // stopped without waiting for its time-outs. A port that cannot be
    // interrupted ends its exchanges by their time-outs.
    virtual void interrupt() {}

    // Code (ErrorCode) and system text of the last failure on this port.
    virtual int lastError() const = 0;
    virtual QString lastErrorText() const = 0;

    static std::unique_ptr<SerialDevice> create();
};
