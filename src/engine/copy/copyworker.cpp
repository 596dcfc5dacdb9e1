#include "engine/copy/copyworker.h"
#include "frame/cqtlog.h"
#include "frame/guithreadguard.h"
#include "platform/durability.h"
#include "platform/iohints.h"
#include "platform/rangecopy.h"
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
const char kCannotReadBack[] = "Copy Worker : cannot read back target file %s to hash it, removing it!!!";

// How many files ahead of the one being copied are asked to be read into
// memory, and how much of each at most.
const int kPrefetchFiles = 64;
const qint64 kPrefetchBytes = 4 << 20;
// How much a target takes in before its write-back is started.
const qint64 kWriteBackStep = 8 << 20;
// How far ahead of the copy a large source is asked to be read: the disk
// keeps reading while a chunk is written and hashed.
const qint64 kReadAheadBytes = 32 << 20;
// How much a target copied inside the system takes in before its write-back
// is started (the copy itself is quick there: fewer, larger steps).
const qint64 kInSystemWriteBackStep = 32 << 20;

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
      m_jobId(m_jobId), m_syncEachFile(!Durability::fileSystemFlushReportsErrors()), m_earlyFlush(m_stampedRoot)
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

void CopyWorker::start()
{
    LOG_DEBUG("%s", kStarted);
    LOG_DEBUG("%s", kGotList);
    // Opened before the first write: the flush at the end reports every
    // write-back failure of this job's files, also of files already closed.
    Durability::FileSystemFlush flush(m_stampedRoot);
    m_flush = &flush;
    m_sinceReport.start();
    planOrder();
    SourcePrefetch prefetch(prefetchList(), kPrefetchFiles, &IoHints::prefetch);
    bool whole = true;
    for (int i = 0; i < m_order.size(); ++i) {
        if (aborted()) {
            LOG_DEBUG("%s", kAborting);
            break;
        }
        prefetch.reached(i);
        if (!(whole = copyEntry(m_order.at(i))))
            break;
    }
    m_earlyFlush.finish();
    if (whole && !aborted()) {
        LOG_DEBUG("%s", kFlushing);
        QString reason;
        // The hash of the last file copied inside the system is read back
        // while the flush runs, and collected after it.
        if (!flush.flush(&reason)) {
            LOG_ERROR(kCannotFlush, qPrintable(reason));
            emit flushFailed(m_jobId, reason);
        } else if (collectHash()) {
            emit filesHashed(m_jobId, copiedInPlanOrder());
        }
    }
    m_readBack.cancel();
    m_flush = nullptr;
    emit finished(m_jobId, aborted(), m_stampedRoot);
    if (QThread* thread = QThread::currentThread())
        thread->quit();
}

void CopyWorker::planOrder()
{
    m_order = CopyPlan::copyOrder(m_entries, COPY_CHUNK);
    m_copied = QVector<TransferFile>(m_entries.size());
}

// The copied files in the plan's order, whatever order they were copied in.
QList<TransferFile> CopyWorker::copiedInPlanOrder() const
{
    QList<TransferFile> files;
    for (int i = 0; i < m_entries.size(); ++i) {
        if (!m_entries.at(i).isDir)
            files.append(m_copied.at(i));
    }
    return files;
}

bool CopyWorker::copyEntry(int index)
{
    const CopyPlan::Entry& entry = m_entries.at(index);
    const QString target = m_stampedRoot + QDir::toNativeSeparators(entry.relative);
    LOG_DEBUG(kFound, qPrintable(entry.source));
    if (!entry.isDir) {
        LOG_DEBUG(kIsFile, qPrintable(entry.source));
        return copyFile(index, target);
    }
    LOG_DEBUG(kIsDir, qPrintable(entry.source));
    LOG_DEBUG(kCopyingDir, qPrintable(entry.source), qPrintable(m_stampedRoot));
    LOG_DEBUG("%s", kEnumerating);
    LOG_DEBUG(kBuiltTarget, qPrintable(target));
    // Folders come in the plan before what they hold, each once: made
    // without looking first (a folder already there is fine).
    if (QDir().mkdir(target)) {
        LOG_DEBUG(kMakingTarget, qPrintable(target));
        return true;
    }
    if (QFileInfo(target).isDir())
        return true;
    LOG_ERROR(kCannotMakeFolder, qPrintable(target));
    emit copyFailed(m_jobId, entry.source);
    return false;
}

// The sources in copy order, each with how much of it is read ahead (a
// large file is read ahead by the system once its copy starts).
QVector<SourcePrefetch::Source> CopyWorker::prefetchList() const
{
    QVector<SourcePrefetch::Source> list;
    list.reserve(m_order.size());
    for (const int index : m_order) {
        const CopyPlan::Entry& entry = m_entries.at(index);
        list.append({entry.source, entry.isDir ? 0 : qMin(entry.size, kPrefetchBytes)});
    }
    return list;
}

bool CopyWorker::copyFile(int index, const QString& target)
{
    GuiThread::assertNotOn("copying a file to the drive");
    const CopyPlan::Entry& entry = m_entries.at(index);
    // A stopped job touches nothing more: a newer job started in the same
    // second may already be writing a file of this name into the folder.
    // The digest of the file before, if it is still being read back, is
    // collected first.
    if (aborted() || !collectHash())
        return false;
    LOG_DEBUG(kCopyingFile, qPrintable(entry.source), qPrintable(target));
    // The planned size only chooses the log line: the copy reads to the
    // end, whatever the size is now.
    const bool byBlocks = entry.size > BLOCK_SIZE;
    if (byBlocks)
        LOG_DEBUG(kByBlocks, qPrintable(entry.source));
    else
        LOG_DEBUG(kImmediately, qPrintable(entry.source));
    TransferFile copied{entry.relative, 0, QString()};
    if (copyContent(entry.source, target, byBlocks, &copied, index)) {
        LOG_DEBUG(kCopiedOk, qPrintable(entry.source), qPrintable(target));
        m_copied[index] = copied;
        return true;
    }
    if (!aborted()) {
        LOG_ERROR(kCannotCopy, qPrintable(entry.source));
        emit copyFailed(m_jobId, entry.source);
    }
    return false;
}

// The target is a new file: what is in its place (a file of an older job
// that shared the folder, a link) is removed first, never written through
// or truncated (some FAT drivers keep a truncated file's old size).
bool CopyWorker::createTarget(QFile* out, const QString& target)
{
    // Readable too: a target copied inside the system is read back to be
    // hashed.
    const QIODevice::OpenMode mode = QIODevice::ReadWrite | QIODevice::NewOnly | QIODevice::Unbuffered;
    out->setFileName(target);
    if (out->open(mode))
        return true;
    return QFile::remove(target) && out->open(mode);
}

// Reads the source to its end in chunks and writes each to the target,
// hashed (see pump). A target that cannot be written whole is removed; a
// stopped copy leaves its partial target (the engine removes the job's
// folder).
bool CopyWorker::copyContent(const QString& sourcePath, const QString& target, bool byBlocks, TransferFile* copied,
                             int index)
{
    QFile source;
    if (!openSource(&source, sourcePath)) {
        LOG_ERROR(kCannotOpenSource, qPrintable(sourcePath));
        return false;
    }
    QFile out;
    if (!createTarget(&out, target)) {
        LOG_ERROR(kCannotOpenTarget, qPrintable(target));
        return false;
    }
    const InSystem inSystem = source.size() > COPY_CHUNK ? copyInSystem(source, out, copied, index) : NotHere;
    if (inSystem == Failed)
        return false;
    if (inSystem == NotHere) {
        for (QByteArray& buffer : m_buffers) {
            if (buffer.isEmpty())
                buffer = QByteArray(static_cast<int>(COPY_CHUNK), Qt::Uninitialized);
        }
        if (!pump(source, out, byBlocks, copied))
            return false;
        if (copied->size <= COPY_CHUNK)
            m_earlyFlush.wrote(copied->size);
    }
    if (!finishTarget(out)) {
        LOG_ERROR(kCannotWrite, qPrintable(target));
        return false;
    }
    return true;
}

// The copy loop: a file of more than one chunk is hashed on the hasher's
// thread from the same buffers (two of them, taken in turn), a smaller one
// here. A large source is asked to be read a few chunks ahead, and the
// target's write-back starts every few MiB, so that the flush at the job's
// end finds little left. False when stopped or when a chunk could
// not be read or written (the target then removed).
bool CopyWorker::pump(QFile& source, QFile& out, bool byBlocks, TransferFile* copied)
{
    Sha256 here;
    bool onHasher = false;
    qint64 total = 0;
    qint64 writeBackFrom = 0;
    qint64 readAheadTo = 0;
    for (int turn = 0;; turn ^= 1) {
        if (aborted())
            return false;
        char* chunk = m_buffers[turn].data();
        const qint64 got = source.read(chunk, COPY_CHUNK);
        if (got < 0 || (got > 0 && out.write(chunk, got) != got)) {
            // A short file on the drive would pass for the real one.
            LOG_ERROR(kCannotWrite, qPrintable(out.fileName()));
            out.close();
            out.remove();
            return false;
        }
        if (!onHasher && got == COPY_CHUNK) {
            onHasher = true;
            m_hasher.begin();
        }
        onHasher ? m_hasher.add(chunk, got) : here.add(chunk, got);
        total += got;
        if (onHasher && total + kReadAheadBytes > readAheadTo) {
            readAheadTo = qMax(readAheadTo, total);
            IoHints::readAhead(source, readAheadTo, total + kReadAheadBytes - readAheadTo);
            readAheadTo = total + kReadAheadBytes;
        }
        if (total - writeBackFrom >= kWriteBackStep) {
            IoHints::startWriteBack(out, writeBackFrom, total - writeBackFrom);
            writeBackFrom = total;
        }
        if (got > 0 && byBlocks)
            LOG_DEBUG(kCopiedSoFar, static_cast<unsigned long long>(total));
        addDone(got);
        if (got < COPY_CHUNK)
            break;
    }
    // The rest of a file whose write-back has started; the write-back of
    // small files is left to the flush at the end, which writes many of them
    // at once (started file by file, it cost more than it saved).
    if (writeBackFrom > 0)
        IoHints::startWriteBack(out, writeBackFrom, total - writeBackFrom);
    copied->size = total;
    copied->sha256 = onHasher ? m_hasher.result() : here.hexResult();
    return true;
}

// A large file on the drive's own file system is copied inside the system
// (no buffer of ours holds its bytes), chunk by chunk so that a stop is seen
// within one. The hasher reads the target back as it grows, on its own
// thread; its digest is collected before the next file is copied, or after
// the final flush, which it overlaps. NotHere, with nothing written, where
// the system cannot copy so (another file system, another system).
CopyWorker::InSystem CopyWorker::copyInSystem(QFile& source, QFile& out, TransferFile* copied, int index)
{
    std::unique_ptr<RangeCopy::Reader> reader = RangeCopy::Reader::open(out);
    if (!reader)
        return NotHere;
    qint64 total = 0;
    qint64 writeBackFrom = 0;
    for (;;) {
        if (aborted())
            return Failed;
        qint64 got = 0;
        const RangeCopy::Outcome outcome = RangeCopy::copy(source, out, total, COPY_CHUNK, &got, nullptr);
        if (outcome == RangeCopy::Outcome::Unsupported)
            return NotHere;
        if (outcome == RangeCopy::Outcome::Failed) {
            LOG_ERROR(kCannotWrite, qPrintable(out.fileName()));
            m_readBack.cancel();
            out.close();
            out.remove();
            return Failed;
        }
        if (reader) {
            m_readBack.begin(std::move(reader));
            m_hashPending = index;
        }
        total += got;
        m_readBack.publish(total);
        if (total - writeBackFrom >= kInSystemWriteBackStep) {
            IoHints::startWriteBack(out, writeBackFrom, total - writeBackFrom);
            writeBackFrom = total;
        }
        if (got > 0)
            LOG_DEBUG(kCopiedSoFar, static_cast<unsigned long long>(total));
        addDone(got);
        if (got < COPY_CHUNK)
            break;
    }
    IoHints::startWriteBack(out, writeBackFrom, total - writeBackFrom);
    copied->size = total;
    return Done;
}

// The digest of the file copied inside the system last, once read back
// whole; false, the target removed, when it could not be.
bool CopyWorker::collectHash()
{
    if (!m_readBack.inHand())
        return true;
    const QString digest = m_readBack.result();
    const int index = m_hashPending;
    m_hashPending = -1;
    if (!digest.isEmpty()) {
        m_copied[index].sha256 = digest;
        return true;
    }
    const CopyPlan::Entry& entry = m_entries.at(index);
    const QString target = m_stampedRoot + QDir::toNativeSeparators(entry.relative);
    LOG_ERROR(kCannotReadBack, qPrintable(target));
    QFile::remove(target);
    emit copyFailed(m_jobId, entry.source);
    return false;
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
    if (bytes <= 0)
        return;
    m_doneBytes += bytes;
    if (m_sinceReport.elapsed() < kReportIntervalMs)
        return;
    m_sinceReport.restart();
    emit progressed(m_jobId, m_doneBytes, qMax(m_doneBytes, m_totalBytes));
}
