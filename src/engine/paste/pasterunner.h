#pragma once
// The GUI thread's side of the paste: hands each paste to the one paste
// worker thread, in order, and sets the clipboard from what comes back. The
// MIME data is built here, on the thread that owns the clipboard. The
// thread is stopped and joined when the runner goes, within a bound.
#include "engine/paste/pasteworker.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <atomic>
#include <memory>

class QClipboard;
class QThread;

class PasteRunner : public QObject {
    Q_OBJECT
public:
    // `recordPath`: the transfer record the pastes are written to.
    explicit PasteRunner(const QString& recordPath, QObject* parent = nullptr);
    ~PasteRunner() override;

    // Queues a paste; it runs when those before it have ended. `clipboard`
    // receives the content (none: the paste is checked and recorded only).
    void start(const PasteRequest& request, QClipboard* clipboard);
    // Pastes started and not ended yet.
    int pending() const { return int(m_targets.size()); }
    // Tells the worker to stop, without waiting for it (the program ends).
    void requestStop();
    // Stops the worker (see requestStop) and waits for its thread until
    // `deadline` at most; a thread still busy then ends by itself.
    void stop(QDeadlineTimer deadline);

signals:
    void customMessage(int iMsgType, QString msgText);
    // A paste ended; `pasted` when the clipboard received content.
    void finished(bool fromDrive, bool pasted);

private:
    void onWorkerFinished(const PasteResult& result);

    std::shared_ptr<std::atomic<bool>> m_stop;
    QThread* m_thread = nullptr;
    PasteWorker* m_worker = nullptr;
    QQueue<QPointer<QClipboard>> m_targets;
};
