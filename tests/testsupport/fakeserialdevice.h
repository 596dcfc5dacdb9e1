#pragma once
// A serial port scripted byte by byte: each write takes the next scripted
// reply and puts it in the receive queue. Waits never sleep.
#include "platform/serialdevice.h"

#include <QQueue>
#include <cstring>

class FakeSerialDevice : public SerialDevice {
public:
    QByteArray written;         // every byte written, in order
    QList<QByteArray> writes;   // one entry per write call
    QQueue<QByteArray> replies; // reply to the next write (may be empty)
    QByteArray inbox;           // receive queue
    QByteArray late;            // comes into the receive queue after the next read
    quint32 pendingErrors = 0;  // reported by clearError call errorsAtClearCall
    int errorsAtClearCall = 0;
    int clearCalls = 0;
    bool failWrites = false;
    int failReadAt = -1; // read call number that fails (0-based)
    int readCalls = 0;
    int waitCalls = 0;
    int purges = 0;
    int errorCode = ERR_NONE;
    QList<LineSettings> lineSettings; // every setLineSettings, in order

    bool open(const QString&) override { return true; }
    void close() override {}
    bool isOpen() const override { return true; }
    QString devicePath() const override { return QStringLiteral("/fake"); }
    bool getLineSettings(LineSettings* s) override
    {
        if (!lineSettings.isEmpty())
            *s = lineSettings.last();
        return true;
    }
    bool setLineSettings(const LineSettings& s) override
    {
        lineSettings.append(s);
        return true;
    }
    bool getTimeouts(Timeouts*) override { return true; }
    bool setTimeouts(const Timeouts&) override { return true; }

    bool read(char* buffer, int size, int* bytesRead) override
    {
        *bytesRead = 0;
        if (readCalls++ == failReadAt)
            return failWith(ERR_IO_DEVICE);
        const int n = qMin(size, inbox.size());
        std::memcpy(buffer, inbox.constData(), size_t(n));
        inbox.remove(0, n);
        *bytesRead = n;
        inbox.append(late);
        late.clear();
        return true;
    }
    bool write(const char* data, int size, int* bytesWritten) override
    {
        *bytesWritten = 0;
        if (failWrites)
            return failWith(ERR_NOT_FOUND);
        written.append(data, size);
        writes.append(QByteArray(data, size));
        *bytesWritten = size;
        if (!replies.isEmpty())
            inbox.append(replies.dequeue());
        return true;
    }
    bool purge() override
    {
        ++purges;
        inbox.clear();
        return true;
    }
    bool clearError(Status* status) override
    {
        status->errors = 0;
        if (clearCalls++ >= errorsAtClearCall) {
            status->errors = pendingErrors;
            pendingErrors = 0;
        }
        status->inQueue = quint32(inbox.size());
        status->outQueue = 0;
        return true;
    }
    bool waitForInput(int minBytes, int) override
    {
        ++waitCalls;
        return inbox.size() >= minBytes;
    }
    int lastError() const override { return errorCode; }
    QString lastErrorText() const override
    {
        return errorCode ? QStringLiteral("fake failure %1").arg(errorCode) : QString();
    }

private:
    bool failWith(int code)
    {
        errorCode = code;
        return false;
    }
};
