/*
 * Copies a list of files and folders into one target folder, on a thread that prepareThread() sets
 * up. start() walks the list there and hands each entry to copyFile() or copyDirectory(), which
 * calls itself for subfolders. A file that fails is reported through copyFailed and the job goes
 * on with the next. The shared abort flag is polled between entries and between blocks, and
 * finished is emitted in either case before the thread is told to quit.
 */
#include "engine/copyworker.h"
#include "frame/cqtlog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QByteArray>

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
const char kAbortExit[] = "Copy Worker : abort flag is true. exiting...";
const char kBuiltTarget[] = "Copy Worker : built target directory : %s";
const char kMakingTarget[] = "Copy Worker : built target directory : %s does not exist, making a new directory...";
const char kEnumerating[] = "Copy Worker : enumerating files in source path";
const char kAborting[] = "Copy Worker : aborting...";
const char kFound[] = "Copy Worker : found file : %s";
const char kIsFile[] = "Copy Worker : entry %s is file";
const char kIsDir[] = "Copy Worker : entry %s is directory";
const char kSkipTarget[] = "Copy Worker : entry %s is the target of this copy, skipping";

const QChar kSep = QDir::separator();

// The last piece of a native path: the name of the file or folder.
QString lastPiece(const QString& path)
{
    // A path that ends with a separator gives an empty name, so callers strip it first; a path
    // without separators is returned whole.
    return path.split(kSep, Qt::KeepEmptyParts).last();
}
} // namespace

// The worker gets no parent, because Qt does not move an object that has one to another thread.
CopyWorker::CopyWorker(VirtualClipboardFile* owner, const QStringList& sourceList, const QString& stampedRoot,
                       int jobId, std::shared_ptr<std::atomic<bool>> abortFlag)
    : QObject(nullptr), owner(owner), sourceList(sourceList), stampedRoot(stampedRoot),
      abortFlag(std::move(abortFlag)), jobId(jobId)
{
}

CopyWorker::~CopyWorker() = default;

// The thread is returned unstarted and without a parent, so starting it and owning it fall to the
// caller. The worker deletes itself when the thread ends and must not be used after that.
QThread* CopyWorker::prepareThread(CopyWorker* worker)
{
    auto* thread = new QThread();
    // Queued, so that start() runs from the thread's event loop: the quit() at its end needs a
    // running loop to stop.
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
    // Without a flag the job cannot be aborted.
    return abortFlag && abortFlag->load();
}

void CopyWorker::start()
{
    LOG_DEBUG("%s", kStarted);
    LOG_DEBUG("%s", kGotList);
    // Resolved once, before anything is copied. It is empty when the folder does not exist yet,
    // which turns off the check against the target in copyDirectory().
    canonicalTarget = QFileInfo(stampedRoot).canonicalFilePath();
    for (const QString& entry : qAsConst(sourceList)) {
        if (aborted())
            break;
        QString path = QDir::toNativeSeparators(entry);
        // A path such as "/C:/data" arrives here as "\C:\data" and loses its first backslash. A
        // network path starts with two and keeps both.
        if (path.size() >= 2 && path.at(0) == QLatin1Char('\\') && path.at(1) != QLatin1Char('\\'))
            path.remove(0, 1);
        // A trailing separator would leave the name empty and spill the
        // folder's content into the stamped root itself.
        if (path.size() > 1 && path.endsWith(kSep))
            path = QDir::toNativeSeparators(QDir::cleanPath(path));
        const QFileInfo info(path);
        if (info.isFile())
            copyFile(path, stampedRoot);
        else if (info.isDir())
            copyDirectory(path, stampedRoot);
    }
    // The flag is read again here, so an abort that comes after the last file is still reported as
    // one. The signal goes out before quit(), whose end of the thread also deletes this worker.
    emit finished(jobId, aborted(), stampedRoot);
    if (QThread* thread = QThread::currentThread())
        thread->quit();
}

void CopyWorker::copyFile(const QString& sourcePath, const QString& targetFolder)
{
    // A stopped job touches nothing more: a newer job started in the same
    // second may already be writing a file of this name into the folder.
    if (aborted())
        return;
    // The name is simply appended, so targetFolder must end with a separator. Two listed files of
    // the same name share one target, and the later one replaces the earlier.
    const QString target = targetFolder + lastPiece(sourcePath);
    if (QFileInfo::exists(target))
        QFile::remove(target);
    LOG_DEBUG(kCopyingFile, qPrintable(sourcePath), qPrintable(target));

    QFile source(sourcePath);
    // The size is asked by path, before opening. A file of exactly one block takes the short way
    // below, and so does a missing one, whose size is 0 and whose open then fails in copyWhole().
    if (source.size() > BLOCK_SIZE) {
        LOG_DEBUG(kByBlocks, qPrintable(sourcePath));
        if (!source.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            LOG_ERROR(kCannotOpenSource, qPrintable(sourcePath));
            emit copyFailed(jobId, sourcePath);
            return;
        }
        QFile out(target);
        // Unbuffered, so that a short write shows in the result of write() below instead of
        // staying in a buffer of QFile until close().
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
            LOG_ERROR(kCannotOpenTarget, qPrintable(target));
            source.close();
            emit copyFailed(jobId, sourcePath);
            return;
        }
        QByteArray buffer(static_cast<int>(BLOCK_SIZE), Qt::Uninitialized);
        unsigned long long total = 0;
        qint64 got = 0;
        // A full block means that more may follow. A file of two and a half blocks takes three
        // reads, and one of exactly two blocks also takes three, the last returning 0. The abort
        // flag is looked at before each read, so a stop waits for one block at most.
        do {
            if (aborted())
                return; // the partial target stays; the job's folder is cleaned up by the engine
            got = source.read(buffer.data(), BLOCK_SIZE);
            if (got > 0) {
                if (out.write(buffer.constData(), got) != got) {
                    // A short file on the drive would pass for the real one.
                    LOG_ERROR(kCannotWrite, qPrintable(target));
                    out.close();
                    out.remove();
                    emit copyFailed(jobId, sourcePath);
                    return;
                }
                total += static_cast<unsigned long long>(got);
                LOG_DEBUG(kCopiedSoFar, total);
            }
        } while (got == BLOCK_SIZE);
        out.close();
        LOG_DEBUG(kCopiedOk, qPrintable(sourcePath), qPrintable(target));
        return;
    }
    LOG_DEBUG(kImmediately, qPrintable(sourcePath));
    if (!copyWhole(sourcePath, target)) {
        LOG_ERROR(kCannotCopy, qPrintable(sourcePath));
        emit copyFailed(jobId, sourcePath);
    } else
        LOG_DEBUG(kCopiedOk, qPrintable(sourcePath), qPrintable(target));
}

// One read and one write: the file is at most one block. A target that
// cannot be written whole is removed.
bool CopyWorker::copyWhole(const QString& sourcePath, const QString& target)
{
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    // Asks for one byte more than a block to notice a file that grew since its size was taken:
    // BLOCK_SIZE + 1 bytes back means it no longer fits, and the copy fails instead of being cut
    // off.
    const QByteArray bytes = source.read(BLOCK_SIZE + 1);
    // An empty result can mean an empty file or a failed read, and error() tells them apart. The
    // target is not opened yet, so there is nothing to remove on this return.
    if (source.error() != QFileDevice::NoError || bytes.size() > BLOCK_SIZE)
        return false;
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return false;
    // For an empty source both sides are 0, and the empty target counts as copied.
    if (out.write(bytes) != bytes.size()) {
        out.close();
        out.remove();
        return false;
    }
    out.close();
    return true;
}

// As in copyFile(), targetFolder must end with a separator. It must also exist, since mkdir()
// below makes one level only; in the recursion the call before has seen to that.
void CopyWorker::copyDirectory(const QString& sourcePath, const QString& targetFolder)
{
    LOG_DEBUG(kCopyingDir, qPrintable(sourcePath), qPrintable(targetFolder));
    if (aborted()) {
        LOG_DEBUG("%s", kAbortExit);
        return;
    }
    const QString target = targetFolder + lastPiece(sourcePath);
    LOG_DEBUG(kBuiltTarget, qPrintable(target));
    // A folder that is already there is kept and filled further, so two sources with the same
    // folder name are merged.
    if (!QFileInfo::exists(target) && !aborted()) {
        LOG_DEBUG(kMakingTarget, qPrintable(target));
        QDir().mkdir(target);
    }
    // The list is complete before the first entry is copied, so names added to this folder later
    // are not visited. Symbolic links are left out, which keeps a link to a parent folder from
    // being followed round and round; hidden entries are not listed, as the filter does not ask
    // for them.
    const QStringList entries =
        QDir(sourcePath).entryList(QDir::Files | QDir::Dirs | QDir::Drives | QDir::NoSymLinks | QDir::NoDotAndDotDot,
                                   QDir::Name | QDir::IgnoreCase);
    LOG_DEBUG("%s", kEnumerating);
    for (const QString& name : entries) {
        if (aborted()) {
            LOG_DEBUG("%s", kAborting);
            return;
        }
        const QString entry = sourcePath + kSep + name;
        LOG_DEBUG(kFound, qPrintable(entry));
        const QFileInfo info(entry);
        if (info.isFile()) {
            LOG_DEBUG(kIsFile, qPrintable(entry));
            copyFile(entry, target + kSep);
        } else if (info.isDir()) {
            // When the source folder contains the target, going into it would copy the copy into
            // itself, one level deeper each time. Canonical paths are compared because the same
            // folder can be spelled in several ways. The test for empty matters: an entry that
            // cannot be resolved also gives an empty path and would match.
            if (!canonicalTarget.isEmpty() && info.canonicalFilePath() == canonicalTarget) {
                LOG_WARNING(kSkipTarget, qPrintable(entry));
                continue;
            }
            LOG_DEBUG(kIsDir, qPrintable(entry));
            copyDirectory(entry, target + kSep);
        }
    }
}
