#pragma once
// Runs the file copy jobs of the engine: one CopyWorker on a thread of its
// own per job, numbered; a new job or a new copy on the clipboard stops the
// one running, a stopped job's folder is removed when it reports its end,
// and a job that ends whole and durable hands its package back to be
// written. Every job thread is waited for before the runner goes.
#include "engine/copy/copyplan.h"
#include "engine/record/transferrecord.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

class QThread;
struct CopyShutdown;

class CopyJobRunner : public QObject {
    Q_OBJECT
public:
    // `shutdown` (may be null) stops every job at once and bounds the waits
    // when the program ends.
    explicit CopyJobRunner(std::shared_ptr<CopyShutdown> shutdown = nullptr, QObject* parent = nullptr);
    ~CopyJobRunner() override;

    // Starts a job that copies `entries` into `stampedRoot` on the drive
    // `root`; when it ends whole, `jobWhole` hands back `package` (the
    // serialised package naming its files, with its GUID).
    void start(const QList<CopyPlan::Entry>& entries, const QString& root, const QString& stampedRoot,
               const QByteArray& package, const QString& guid);
    // The running job stops and its package is never handed back. May be
    // called from any thread: from another one the stop is queued.
    void stopCurrent();
    // Lets every job that is still running stop and waits for its thread
    // (until the shutdown's deadline, once the program ends: a job that
    // still has not ended then, held by a stalled source, is left to end on
    // its own).
    void stopAll();
    // Asked by every job before each write (see CopyWorker::setSendGate).
    void setSendGate(std::function<bool()> gate) { m_sendGate = std::move(gate); }
    // Both may be asked from any thread.
    int currentJobId() const { return m_jobId.load(); }
    // The latest job has not ended yet.
    bool isRunning() const { return m_running.load(); }

signals:
    void jobStarted();
    // The latest job ended whole and durable: its package may be written.
    // `files` names every copied file below `stampedRoot` with its SHA-256.
    void jobWhole(const QString& root, const QByteArray& package, const QString& guid, const QString& stampedRoot,
                  const QList<TransferFile>& files);
    // The latest job failed: `reason` says why (its files are removed).
    void jobFailed(const QString& reason);
    // Bytes the latest job has copied so far, of its files' total.
    void jobProgress(qint64 doneBytes, qint64 totalBytes);
    // The latest job ended, whole or not, or was stopped.
    void jobEnded();
    // stopCurrent() was called (a job may or may not have been running).
    void jobStopped();
    // The latest job stopped itself: the send gate closed before a write.
    void sendingRefused();

public slots:
    // The drive left: a running job stops and fails.
    void onDriveLeft();
    void onWorkerFinished(int iID, bool bAborted, QString stampedRoot);

private slots:
    void onCopyFailed(int iID, QString strFileName);
    void onFlushFailed(int iID, QString reason);
    void onWorkerProgress(int iID, qint64 doneBytes, qint64 totalBytes);
    void onFilesHashed(int iID, QList<TransferFile> files);
    void onSendingRefused(int iID);

private:
    std::function<bool()> m_sendGate;
    struct Job {
        QPointer<QThread> thread;
        std::shared_ptr<std::atomic<bool>> abortFlag;
    };
    // What the latest job writes when it ends whole.
    struct Pending {
        int jobId = 0;
        QString root;
        QByteArray bytes;
        QString guid;
        QList<TransferFile> files;
    };

    std::shared_ptr<CopyShutdown> m_shutdown;
    std::atomic<int> m_jobId{0};
    std::shared_ptr<std::atomic<bool>> m_abortFlag;
    // Stamped folder of the latest job: an older, stopped job that shares it
    // (same second) must not remove it.
    QString m_latestStampedRoot;
    // Why the latest job failed (empty: it did not).
    QString m_failedReason;
    // The latest job has not reported its end yet.
    std::atomic<bool> m_running{false};
    Pending m_pending;
    QList<Job> m_jobs;
};
