#pragma once
#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>

class COMHandler;
class COMReadWorker;
class QThread;
class SerialSession;

// The place of a handler's read worker: owns the thread, the worker on it
// and the worker's generation. Each worker started here is a new
// generation; a report still queued from a worker that was stopped belongs
// to a port that is closed, so it is dropped here and never acts on the
// port open now. Only reports of the worker in the slot come out of
// reportComState.
class ReadWorkerSlot : public QObject {
    Q_OBJECT
public:
    explicit ReadWorkerSlot(COMHandler* handler);
    ~ReadWorkerSlot() override;

    // Starts a worker for `session` on a new thread and connects the
    // handler's start, stop and write signals to it. The slot must be empty.
    void start(const std::shared_ptr<SerialSession>& session);
    // Waits at most `timeoutMs` for the thread of the worker, which has been
    // asked to stop, to end, then empties the slot. Events are processed
    // while it waits: the caller must expect to be called again from them.
    // A thread that has not ended by then is left to end by itself (it and
    // its worker are deleted when it does); false in that case.
    bool waitAndClear(int timeoutMs);

    bool isOccupied() const { return m_thread != nullptr; }
    bool isRunning() const;

signals:
    void reportComState(int cState, QString strMsg, QByteArray data);
    // The worker's fetch progress (COMReadWorker::fetchProgress, fetchEnded).
    void fetchProgress(int done, int total);
    void fetchEnded();
    // The worker's writes (COMReadWorker::writeProgress, writeDone).
    void writeProgress(int done, int total);
    void writeDone(quint64 id, int result, int stop);

private:
    void deliver(quint64 generation, int cState, const QString& strMsg, const QByteArray& data);

    COMHandler* m_handler;
    QThread* m_thread = nullptr;
    COMReadWorker* m_worker = nullptr;
    quint64 m_generation = 0;
};
