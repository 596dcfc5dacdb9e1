#pragma once
// What a serial port's read worker shares with its handler: the port, the
// GUID of the last package written or read, the package writes waiting for
// the worker, and the request to stop. Shared by std::shared_ptr, so that a
// worker that has not ended when its handler stops waiting still has what
// it uses.
#include "comhandler/serialframe.h"

#include <QString>
#include <QVector>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class SerialDevice;

// The GUID of the last package written or read (any thread); stored in the
// preferences whenever it is set.
class RememberedGuid {
public:
    explicit RememberedGuid(QString guid) : m_guid(std::move(guid)) {}
    QString get() const;
    void set(const QString& guid);

private:
    mutable std::mutex m_mutex;
    QString m_guid;
};

// Asked on the port's worker whether a package write may go: before its
// first chunk (`started` false), then between two chunks at most every
// 200 ms (`started` true). False stops the write: it is refused before its
// first chunk, withdrawn after. Must be safe to call from the worker.
using WriteGate = std::function<bool(bool started)>;

// One package write: its chunks under the GUID they carry, and the gate it
// passes (none: it always goes).
struct SerialWrite {
    quint64 id = 0;
    QString guid;
    QVector<SerialBlock> chunks;
    WriteGate gate;
};

// The writes handed to the read worker: at most one waiting and one
// running. A newer write takes the waiting one's place (that one is never
// started) and asks the running one to stop between two chunks.
class SerialWrites {
public:
    enum Stop { STOP_NONE = 0, STOP_REPLACED = 1, STOP_WITHDRAWN = 2, STOP_CLOSING = 3, STOP_REFUSED = 4 };

    // Handler: files `write`. Returns the id of the waiting write it
    // replaced (0 when none).
    quint64 file(SerialWrite write);
    // Handler: drops the waiting write (its id returned, 0 when none) and
    // asks the running one to stop, for `why`.
    quint64 withdraw(Stop why);

    // Worker: takes the waiting write to run it; false when none waits.
    bool take(SerialWrite* write);
    // Worker: why the running write must stop (STOP_NONE: it goes on).
    Stop stopOfRunning() const;
    // Worker: the running write is over.
    void finished();

private:
    mutable std::mutex m_mutex;
    SerialWrite m_waiting; // id 0: none
    bool m_running = false;
    Stop m_stop = STOP_NONE;
};

class SerialSession {
public:
    SerialSession(std::shared_ptr<SerialDevice> port, QString name, std::shared_ptr<RememberedGuid> remembered)
        : device(std::move(port)), portName(std::move(name)), guid(std::move(remembered))
    {
    }

    const std::shared_ptr<SerialDevice> device;
    const QString portName;
    const std::shared_ptr<RememberedGuid> guid;
    SerialWrites writes;
    // Set by the handler when the worker must end: every exchange stops at
    // its next chunk.
    std::atomic<bool> stopping{false};

    // The worker's last act on its thread; the handler touches the port
    // itself only once it has happened (a lock, so that thread checkers
    // see the hand-over).
    void markWorkerEnded()
    {
        std::lock_guard<std::mutex> lock(m_endMutex);
        m_workerEnded = true;
    }
    bool hasWorkerEnded() const
    {
        std::lock_guard<std::mutex> lock(m_endMutex);
        return m_workerEnded;
    }

private:
    mutable std::mutex m_endMutex;
    bool m_workerEnded = false;
};
