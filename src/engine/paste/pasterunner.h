#pragma once
// The GUI thread's side of the paste: hands each paste to the one paste
// worker thread, in order, and sets the clipboard from what comes back. The
// MIME data is built here, on the thread that owns the clipboard. The
// thread is stopped and joined when the runner goes, within a bound.
#include "engine/paste/pasteworker.h"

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

signals:
    void customMessage(int iMsgType, QString msgText);
    // A paste ended; `pasted` when the clipboard received content.
    void finished(bool fromDrive, bool pasted);

private:
    void onWorkerFinished(const PasteResult& result);
    // Stops the worker: the paste under way ends between two blocks, those
    // queued are skipped. Waits for the thread at most a bounded time.
    void stop();

    std::shared_ptr<std::atomic<bool>> m_stop;
    QThread* m_thread = nullptr;
    PasteWorker* m_worker = nullptr;
    QQueue<QPointer<QClipboard>> m_targets;
};
