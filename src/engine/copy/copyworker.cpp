#include "engine/copy/copyworker.h"
#include "frame/cqtlog.h"
#include "platform/durability.h"
#include "platform/safefiles.h"
#include "platform/sha256.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

namespace {
const char kStarted[] = "Copy Worker : started!";
const char kGotList[] = "Copy Worker : got source file list";
const char kCopyingFile[] = "Copy Worker : copying file from %s to %s";
const char kByBlocks[] = "Copy Worker : file size of %s is more than BLOCK SIZE, copying by blocks";
const char kCannotOpenSource[] = "Copy Worker : cannot open source file for reading:  %s!!!";
const char kCannotOpenTarget[] = "Copy Worker : cannot open target file for reading:  %s!!!";
const char kCopiedSoFar[] = "Copy Worker : copied %llu bytes so far...";
const char kCopiedOk[] = "Copy Worker : file copied successfully from %s to %s";
const char kImmediately[] = "Copy Worker : file size of %s is less than BLOCK SIZE, copying immediately";
const char kCannotCopy[] = "Copy Worker : cannot copy file %s!!!";
const char kCannotWrite[] = "Copy Worker : cannot write target file %s, removing it!!!";
const char kCopyingDir[] = "Copy Worker : copying directory, source path : %s, virtualRoot : %s";
const char kBuiltTarget[] = "Copy Worker : built target directory : %s";
const char kMakingTarget[] = "Copy Worker : built target directory : %s does not exist, making a new directory...";
const char kEnumerating[] = "Copy Worker : enumerating files in source path";
const char kAborting[] = "Copy Worker : aborting...";
const char kFound[] = "Copy Worker : found file : %s";
const char kIsFile[] = "Copy Worker : entry %s is file";
const char kIsDir[] = "Copy Worker : entry %s is directory";
const char kCannotMakeFolder[] = "Copy Worker : cannot make directory %s!!!";
const char kFlushing[] = "Copy Worker : making the copied files durable on the drive...";
const char kCannotFlush[] = "Copy Worker : the copied files could not be made durable on the drive : %s";
const char kSourceRefused[] = "Copy Worker : the source cannot be read : %s";
const char kCannotFlushFile[] = "Copy Worker : %s could not be made durable on the drive : %s";

// How often at most the worker tells its progress (the tray shows it at
// most twice a second; the queued signals stay few).
const qint64 kReportIntervalMs = 200;

// A source is read only when it is a regular file: what was planned as one
// may have been replaced by a FIFO or a device since, whose opening would
// wait for a writer that never comes and hold the job (and the program's
// end) for good.
bool openSource(QFile* source, const QString& path)
{
    QString why;
    if (SafeFiles::openToRead(source, path, true, &why))
        return true;
    LOG_ERROR(kSourceRefused, qPrintable(why));
    return false;
}

// Every existing file and folder may be copied.
bool anyExisting(const QString& path)
{
    return QFileInfo::exists(path);
}
} // namespace

CopyWorker::CopyWorker(const QList<CopyPlan::Entry>& m_entries, const QString& m_stampedRoot, int m_jobId,
                       std::shared_ptr<std::atomic<bool>> m_abortFlag)
    : QObject(nullptr), m_entries(m_entries), m_stampedRoot(m_stampedRoot), m_abortFlag(std::move(m_abortFlag)),
      m_jobId(m_jobId), m_syncEachFile(!Durability::fileSystemFlushReportsErrors())
{
    for (const CopyPlan::Entry& entry : qAsConst(this->m_entries))
        m_totalBytes += entry.isDir ? 0 : entry.size;
}

CopyWorker::CopyWorker(const QStringList& sourceList, const QString& m_stampedRoot, int m_jobId,
                       std::shared_ptr<std::atomic<bool>> m_abortFlag)
    : CopyWorker(CopyPlan::build(sourceList, anyExisting, QFileInfo(m_stampedRoot).canonicalFilePath()).entries,
                 m_stampedRoot, m_jobId, std::move(m_abortFlag))
{
}

CopyWorker::~CopyWorker() = default;

QThread* CopyWorker::prepareThread(CopyWorker* worker)
{
    auto* thread = new QThread();
    connect(thread, &QThread::started, worker, &CopyWorker::start, Qt::QueuedConnection);
    // finished() is emitted on the ending thread itself, where the worker
    // lives: deleteLater is called there directly and the deferred deletion
    // runs before the thread exits (a queued call would never be delivered
    // once its event loop has ended).
    connect(thread, &QThread::finished, worker, &QObject::deleteLater, Qt::DirectConnection);
    worker->moveToThread(thread);
    return thread;
}

bool CopyWorker::aborted() const
{
    return m_abortFlag && m_abortFlag->load();
}

void CopyWorker::start()
{
    LOG_DEBUG("%s", kStarted);
    LOG_DEBUG("%s", kGotList);
    // Opened before the first write: the flush at the end reports every
    // write-back failure of this job's files, also of files already closed.
    Durability::FileSystemFlush flush(m_stampedRoot);
    m_flush = &flush;
    m_sinceReport.start();
    bool whole = true;
    for (const CopyPlan::Entry& entry : qAsConst(m_entries)) {
        if (aborted()) {
            LOG_DEBUG("%s", kAborting);
            break;
        }
        if (!(whole = copyEntry(entry)))
            break;
    }
    if (whole && !aborted()) {
        LOG_DEBUG("%s", kFlushing);
        QString reason;
        if (!flush.flush(&reason)) {
            LOG_ERROR(kCannotFlush, qPrintable(reason));
            emit flushFailed(m_jobId, reason);
        } else {
            emit filesHashed(m_jobId, m_copied);
        }
    }
    m_flush = nullptr;
    emit finished(m_jobId, aborted(), m_stampedRoot);
    if (QThread* thread = QThread::currentThread())
        thread->quit();
}

bool CopyWorker::copyEntry(const CopyPlan::Entry& entry)
{
    const QString target = m_stampedRoot + QDir::toNativeSeparators(entry.relative);
    LOG_DEBUG(kFound, qPrintable(entry.source));
    if (!entry.isDir) {
        LOG_DEBUG(kIsFile, qPrintable(entry.source));
        return copyFile(entry.source, target, entry.relative);
    }
    LOG_DEBUG(kIsDir, qPrintable(entry.source));
    LOG_DEBUG(kCopyingDir, qPrintable(entry.source), qPrintable(m_stampedRoot));
    LOG_DEBUG("%s", kEnumerating);
    LOG_DEBUG(kBuiltTarget, qPrintable(target));
    if (QFileInfo(target).isDir())
        return true;
    LOG_DEBUG(kMakingTarget, qPrintable(target));
    if (QDir().mkdir(target))
        return true;
    LOG_ERROR(kCannotMakeFolder, qPrintable(target));
    emit copyFailed(m_jobId, entry.source);
    return false;
}

bool CopyWorker::copyFile(const QString& sourcePath, const QString& target, const QString& relative)
{
    // A stopped job touches nothing more: a newer job started in the same
    // second may already be writing a file of this name into the folder.
    if (aborted())
        return false;
    if (QFileInfo::exists(target))
        QFile::remove(target);
    LOG_DEBUG(kCopyingFile, qPrintable(sourcePath), qPrintable(target));
    bool ok;
    TransferFile copied{relative, 0, QString()};
    if (QFileInfo(sourcePath).size() > BLOCK_SIZE) {
        LOG_DEBUG(kByBlocks, qPrintable(sourcePath));
        ok = copyByBlocks(sourcePath, target, &copied);
    } else {
        LOG_DEBUG(kImmediately, qPrintable(sourcePath));
        ok = copyWhole(sourcePath, target, &copied);
        if (!ok)
            LOG_ERROR(kCannotCopy, qPrintable(sourcePath));
        else
            addDone(QFileInfo(target).size());
    }
    if (ok) {
        LOG_DEBUG(kCopiedOk, qPrintable(sourcePath), qPrintable(target));
        m_copied.append(copied);
    } else if (!aborted())
        emit copyFailed(m_jobId, sourcePath);
    return ok;
}

bool CopyWorker::copyByBlocks(const QString& sourcePath, const QString& target, TransferFile* copied)
{
    QFile source;
    if (!openSource(&source, sourcePath)) {
        LOG_ERROR(kCannotOpenSource, qPrintable(sourcePath));
        return false;
    }
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        LOG_ERROR(kCannotOpenTarget, qPrintable(target));
        return false;
    }
    QByteArray buffer(static_cast<int>(COPY_CHUNK), Qt::Uninitialized);
    Sha256 hash;
    unsigned long long total = 0;
    qint64 got = 0;
    do {
        if (aborted())
            return false; // the partial target stays; the job's folder is cleaned up by the engine
        got = source.read(buffer.data(), COPY_CHUNK);
        if (got < 0 || (got > 0 && out.write(buffer.constData(), got) != got)) {
            // A short file on the drive would pass for the real one.
            LOG_ERROR(kCannotWrite, qPrintable(target));
            out.close();
            out.remove();
            return false;
        }
        hash.add(buffer.constData(), got);
        total += static_cast<unsigned long long>(got);
        if (got > 0) {
            LOG_DEBUG(kCopiedSoFar, total);
            addDone(got);
        }
    } while (got == COPY_CHUNK);
    if (!finishTarget(out)) {
        LOG_ERROR(kCannotWrite, qPrintable(target));
        return false;
    }
    copied->size = static_cast<qint64>(total);
    copied->sha256 = hash.hexResult();
    return true;
}

bool CopyWorker::finishTarget(QFile& out)
{
    // The file-system flush at the job's end does not report this file's
    // write-back failure on every kernel: there the file is flushed itself.
    if (m_flush)
        m_flush->addFile(out);
    QString why;
    const bool synced = !m_syncEachFile || Durability::syncOpenFile(out, &why);
    if (!synced)
        LOG_ERROR(kCannotFlushFile, qPrintable(out.fileName()), qPrintable(why));
    out.close();
    if (synced && out.error() == QFileDevice::NoError)
        return true;
    out.remove();
    return false;
}

void CopyWorker::addDone(qint64 bytes)
{
    m_doneBytes += bytes;
    if (m_sinceReport.elapsed() < kReportIntervalMs)
        return;
    m_sinceReport.restart();
    emit progressed(m_jobId, m_doneBytes, qMax(m_doneBytes, m_totalBytes));
}

// One read and one write: the file is at most one block. A target that
// cannot be written whole is removed.
bool CopyWorker::copyWhole(const QString& sourcePath, const QString& target, TransferFile* copied)
{
    QFile source;
    if (!openSource(&source, sourcePath))
        return false;
    const QByteArray bytes = source.read(BLOCK_SIZE + 1);
    if (source.error() != QFileDevice::NoError || bytes.size() > BLOCK_SIZE)
        return false;
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return false;
    if (out.write(bytes) != bytes.size()) {
        out.close();
        out.remove();
        return false;
    }
    if (!finishTarget(out))
        return false;
    Sha256 hash;
    hash.add(bytes.constData(), bytes.size());
    copied->size = bytes.size();
    copied->sha256 = hash.hexResult();
    return true;
}
