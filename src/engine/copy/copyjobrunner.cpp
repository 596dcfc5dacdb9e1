#include "engine/copy/copyjobrunner.h"
#include "engine/copy/copyshutdown.h"
#include "engine/copy/copyworker.h"
#include "engine/drivetree.h"
#include "frame/cqtlog.h"
#include "frame/leftthreads.h"

#include <QDir>
#include <QThread>

namespace {
const char kCopyingInThread[] = "Vudived Ezarovaza File : copying URLs in new thread...";
const char kWorkerFinished[] = "Vudived Ezarovaza File : copy worker finished";
const char kWorkerGraceful[] = "Vudived Ezarovaza File : copy worker finished gracefully";
const char kWorkerAborted[] = "Vudived Ezarovaza File : copy worker was aborted, cleaning previous storages...";
const char kReasonNotCopied[] = "file %1 could not be copied to the USB device";
const char kReasonNotDurable[] = "the copied files could not be made durable on the USB device (%1)";
const char kReasonDriveLeft[] = "the USB device was removed before the copy was complete";
const char kJobIncomplete[] = "Vudived Ezarovaza File : copy worker could not copy file %s, the copy is incomplete";
const char kJobDriveLeft[] = "Vudived Ezarovaza File : the USB device left while the copy worker was copying";
const char kJobLeft[] = "Vudived Ezarovaza File : a copy worker has not ended in time (a stalled source?), left to end";
const char kSharedRootKept[] =
    "Vudived Ezarovaza File : aborted copy worker shares its folder %s with the latest job, folder kept";
} // namespace

CopyJobRunner::CopyJobRunner(std::shared_ptr<CopyShutdown> shutdown, QObject* parent)
    : QObject(parent), m_shutdown(std::move(shutdown))
{
    qRegisterMetaType<QList<TransferFile>>("QList<TransferFile>");
}

CopyJobRunner::~CopyJobRunner()
{
    stopAll();
}

void CopyJobRunner::start(const QList<CopyPlan::Entry>& entries, const QString& root, const QString& stampedRoot,
                          const QByteArray& package, const QString& guid)
{
    LOG_DEBUG("%s", kCopyingInThread);
    const int id = ++m_jobId;
    m_pending = Pending{id, root, package, guid, {}};
    emit jobStarted();
    m_abortFlag = std::make_shared<std::atomic<bool>>(false);
    if (m_shutdown)
        m_shutdown->addJob(m_abortFlag);
    m_latestStampedRoot = stampedRoot;
    m_failedReason.clear();
    m_running = true;

    auto* worker = new CopyWorker(entries, stampedRoot, id, m_abortFlag);
    worker->setSendGate(m_sendGate);
    QThread* thread = CopyWorker::prepareThread(worker);
    connect(worker, &CopyWorker::copyFailed, this, &CopyJobRunner::onCopyFailed, Qt::QueuedConnection);
    connect(worker, &CopyWorker::flushFailed, this, &CopyJobRunner::onFlushFailed, Qt::QueuedConnection);
    connect(worker, &CopyWorker::filesHashed, this, &CopyJobRunner::onFilesHashed, Qt::QueuedConnection);
    connect(worker, &CopyWorker::finished, this, &CopyJobRunner::onWorkerFinished, Qt::QueuedConnection);
    connect(worker, &CopyWorker::progressed, this, &CopyJobRunner::onWorkerProgress, Qt::QueuedConnection);
    connect(worker, &CopyWorker::sendingRefused, this, &CopyJobRunner::onSendingRefused, Qt::QueuedConnection);
    // The thread object is released on this thread once it has really ended.
    connect(
        thread, &QThread::finished, this,
        [thread] {
            thread->wait();
            thread->deleteLater();
        },
        Qt::QueuedConnection);

    // Forget jobs whose thread is gone, remember this one so that the
    // runner's end can stop it and wait for it.
    for (int i = m_jobs.size() - 1; i >= 0; --i) {
        if (m_jobs.at(i).thread.isNull())
            m_jobs.removeAt(i);
    }
    m_jobs.append(Job{thread, m_abortFlag});
    thread->start(QThread::InheritPriority);
}

void CopyJobRunner::stopCurrent()
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, &CopyJobRunner::stopCurrent, Qt::QueuedConnection);
        return;
    }
    if (m_abortFlag)
        m_abortFlag->store(true);
    m_pending = Pending();
    emit jobEnded();
    emit jobStopped();
}

void CopyJobRunner::stopAll()
{
    for (const Job& job : qAsConst(m_jobs)) {
        if (job.abortFlag)
            job.abortFlag->store(true);
    }
    for (const Job& job : qAsConst(m_jobs)) {
        QThread* thread = job.thread.data();
        if (!thread)
            continue;
        thread->quit();
        if (!thread->wait(m_shutdown ? m_shutdown->deadline() : QDeadlineTimer(QDeadlineTimer::Forever))) {
            // Blocked in a read that no flag can interrupt: the thread
            // object goes with its thread's end.
            LOG_ERROR("%s", kJobLeft);
            thread->disconnect(this);
            LeftThreads::leave(thread);
            continue;
        }
        delete thread;
    }
    m_jobs.clear();
}

void CopyJobRunner::onDriveLeft()
{
    if (!m_running || !m_abortFlag || m_abortFlag->load())
        return;
    // The drive left before the copy was whole and durable: the copy
    // failed, and no package will point at its files.
    LOG_ERROR("%s", kJobDriveLeft);
    stopCurrent();
    emit jobFailed(QString::fromLatin1(kReasonDriveLeft));
}

void CopyJobRunner::onCopyFailed(int iID, QString strFileName)
{
    if (iID == m_jobId && m_failedReason.isEmpty()) {
        LOG_ERROR(kJobIncomplete, qPrintable(strFileName));
        m_failedReason = QString::fromLatin1(kReasonNotCopied).arg(strFileName);
    }
}

void CopyJobRunner::onFlushFailed(int iID, QString reason)
{
    if (iID == m_jobId && m_failedReason.isEmpty())
        m_failedReason = QString::fromLatin1(kReasonNotDurable).arg(reason);
}

void CopyJobRunner::onWorkerProgress(int iID, qint64 doneBytes, qint64 totalBytes)
{
    // A stopped job's last reports may still be queued.
    if (iID == m_jobId && m_running && m_abortFlag && !m_abortFlag->load())
        emit jobProgress(doneBytes, totalBytes);
}

void CopyJobRunner::onSendingRefused(int iID)
{
    // Not when the job was stopped meanwhile (its stop was told already).
    if (iID == m_jobId && iID == m_pending.jobId && m_running)
        emit sendingRefused();
}

void CopyJobRunner::onFilesHashed(int iID, QList<TransferFile> files)
{
    if (iID == m_pending.jobId)
        m_pending.files = std::move(files);
}

void CopyJobRunner::onWorkerFinished(int iID, bool bAborted, QString stampedRoot)
{
    LOG_DEBUG("%s", kWorkerFinished);
    const bool current = iID == m_jobId;
    if (current) {
        m_running = false;
        emit jobEnded();
    }
    // The latest job counts as stopped also when its flag was set after its
    // last check (the clipboard changed, or the drive left).
    const bool stopped = bAborted || (current && m_abortFlag && m_abortFlag->load());
    if (stopped) {
        if (!current && QDir::cleanPath(stampedRoot) == QDir::cleanPath(m_latestStampedRoot)) {
            // Started in the same second as the latest job: the folder now
            // holds that job's files.
            LOG_WARNING(kSharedRootKept, qPrintable(stampedRoot));
            return;
        }
        LOG_DEBUG("%s", kWorkerAborted);
        DriveTree::remove(stampedRoot);
        return;
    }
    if (!current)
        return;
    if (!m_failedReason.isEmpty()) {
        // Files are missing on the drive or not durable: no package points
        // at them, and the user learns why the copy failed.
        DriveTree::remove(stampedRoot);
        emit jobFailed(m_failedReason);
        return;
    }
    if (m_pending.jobId != iID)
        return;
    LOG_DEBUG("%s", kWorkerGraceful);
    emit jobWhole(m_pending.root, m_pending.bytes, m_pending.guid, stampedRoot, m_pending.files);
}
