#pragma once
// One file copy job: copies the planned files and folders into the job's
// stamped folder on the drive, on a thread of its own, and makes them
// durable on the medium before it reports a whole copy. The SHA-256 of
// every file is computed from the very buffers that are written (the source
// is read once), or, for a large file the system copies by itself, from the
// target read back. Large files are
// copied block by block so that the job stops within one block once its
// abort flag is set. The first failure ends the job.
#include "engine/copy/blockhasher.h"
#include "engine/copy/copyplan.h"
#include "engine/copy/earlyflush.h"
#include "engine/copy/readbackhasher.h"
#include "engine/copy/sendgate.h"
#include "engine/copy/sourceprefetch.h"
#include "engine/record/transferrecord.h"

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>
#include <atomic>
#include <functional>
#include <memory>

class QThread;
namespace Durability {
class FileSystemFlush;
}

class CopyWorker : public QObject {
    Q_OBJECT
public:
    // 64 KiB plus 256 bytes: files up to this size are copied in one call.
    static constexpr qint64 BLOCK_SIZE = 65792;
    // Files are read and written this much at a time (64 blocks, about
    // 4 MiB, a whole number of pages): large calls keep the system's work
    // per byte low, a stop is seen within one of them, and a partial copy is
    // always a whole number of blocks.
    static constexpr qint64 COPY_CHUNK = 64 * BLOCK_SIZE;

    CopyWorker(const QList<CopyPlan::Entry>& m_entries, const QString& m_stampedRoot, int m_jobId,
               std::shared_ptr<std::atomic<bool>> m_abortFlag);
    // Plans the copy of `sourceList` itself (every existing file allowed).
    CopyWorker(const QStringList& sourceList, const QString& m_stampedRoot, int m_jobId,
               std::shared_ptr<std::atomic<bool>> m_abortFlag);
    ~CopyWorker() override;

    // A new thread (without parent) for the worker: its started() runs
    // start(), its end deletes the worker on that thread. The worker is moved
    // to it; the caller makes its own connections and starts it.
    static QThread* prepareThread(CopyWorker* worker);
    // Flushes each file on its own before closing it (on by default where a
    // file-system flush does not report the failures of closed files).
    void setSyncEachFile(bool on) { m_syncEachFile = on; }
    // Asked before every write (at most every few milliseconds): false once
    // the transfer direction no longer allows sending. The job then stops
    // before its next write and sendingRefused() is emitted.
    void setSendGate(std::function<bool()> gate) { m_sendGate.set(std::move(gate)); }

signals:
    void finished(int iID, bool bAborted, QString m_stampedRoot);
    // A file of job iID could not be copied whole (emitted before finished).
    void copyFailed(int iID, QString strFileName);
    // The copied files of job iID could not be made durable on the medium
    // (emitted before finished): `reason` is the system's text.
    void flushFailed(int iID, QString reason);
    // Bytes of job iID copied so far out of the files' total; at most once
    // per report interval, and not for a job shorter than that.
    void progressed(int iID, qint64 doneBytes, qint64 totalBytes);
    // Every file of job iID was copied: its path below the stamped folder,
    // size and SHA-256 (emitted before finished, only for a whole copy).
    void filesHashed(int iID, QList<TransferFile> files);
    // The send gate closed during job iID: it stops (emitted before finished).
    void sendingRefused(int iID);

public slots:
    void start();

private:
    bool aborted();
    // False when the job must end (failed or stopped).
    bool copyEntry(int index);
    void planOrder();
    QList<TransferFile> copiedInPlanOrder() const;
    QVector<SourcePrefetch::Source> prefetchList() const;
    bool copyFile(int index, const QString& target);
    static bool createTarget(QFile* out, const QString& target);
    bool copyContent(const QString& sourcePath, const QString& target, bool byBlocks, TransferFile* copied, int index);
    enum InSystem { Done, Failed, NotHere };
    InSystem copyInSystem(QFile& source, QFile& out, TransferFile* copied, int index);
    bool collectHash();
    bool pump(QFile& source, QFile& out, bool byBlocks, TransferFile* copied);
    // Closes a written target; false, the target removed, when it could not
    // be written or flushed whole.
    bool finishTarget(QFile& out);
    void addDone(qint64 bytes);

    QList<CopyPlan::Entry> m_entries;
    QString m_stampedRoot;
    std::shared_ptr<std::atomic<bool>> m_abortFlag;
    SendGate m_sendGate;
    int m_jobId;
    qint64 m_totalBytes = 0;
    qint64 m_doneBytes = 0;
    QElapsedTimer m_sinceReport;
    // The order in which the entries are copied (indexes into m_entries),
    // and what each copied file became (by entry index).
    QVector<int> m_order;
    QVector<TransferFile> m_copied;
    Durability::FileSystemFlush* m_flush = nullptr; // the job's flush while start() runs
    bool m_syncEachFile;
    // The copy's two buffers, taken in turn, and the hasher that reads them:
    // declared after them, it ends (and lets go of them) first.
    QByteArray m_buffers[2];
    BlockHasher m_hasher;
    // Hashes the files copied inside the system, and the entry whose digest
    // it owes.
    ReadBackHasher m_readBack;
    int m_hashPending = -1;
    // Writes back the small files while the copy goes on.
    EarlyFlush m_earlyFlush;
};
