#include "engine/copy/drivewriter.h"
#include "engine/copy/clipboardsnapshot.h"
#include "engine/copy/copyshutdown.h"
#include "engine/copy/drivecopier.h"
#include "engine/fileallowance.h"
#include "engine/record/transferlog.h"
#include "frame/cqtlog.h"
#include "frame/leftthreads.h"

#include <QMimeData>
#include <QThread>

namespace {
// How long the engine's end waits for the copy jobs, and for the copy
// thread: the thread's wait ends later than the jobs' waits inside it, so
// that a thread that only waited for a stalled job still ends in time (its
// copier is deleted on it, and nothing here may touch the copier once the
// thread is left).
const int kJobsWaitMs = 2200;
const int kThreadWaitMs = 2600;
const char kThreadLeft[] = "Vudived Ezarovaza File : the copy thread has not ended in time, left to end";
} // namespace

DriveWriter::DriveWriter(QObject* parent)
    : QObject(parent), m_shutdown(std::make_shared<CopyShutdown>()), m_thread(new QThread()),
      m_copier(new DriveCopier(m_shutdown))
{
    m_thread->setObjectName(QStringLiteral("copy"));
    m_copier->moveToThread(m_thread);
    // Deleted on its own thread as that thread ends.
    connect(m_thread, &QThread::finished, m_copier, &QObject::deleteLater, Qt::DirectConnection);
    connect(m_copier, &DriveCopier::written, this, &DriveWriter::written);
    connect(m_copier, &DriveCopier::customMessage, this, &DriveWriter::customMessage);
    connect(m_copier, &DriveCopier::jobStarted, this, &DriveWriter::onJobStarted);
    connect(m_copier, &DriveCopier::copyEnded, this, &DriveWriter::onCopyEnded);
    connect(m_copier, &DriveCopier::policyRead, this, &DriveWriter::policyRead);
    m_thread->start();
}

DriveWriter::~DriveWriter()
{
    // Every job is told to stop now, also while the copy thread is busy.
    m_shutdown->begin(kJobsWaitMs);
    m_thread->quit();
    if (m_thread->wait(QDeadlineTimer(kThreadWaitMs))) {
        delete m_thread;
        return;
    }
    // The copier's signals to this object go with this object's end; the
    // copier itself is deleted on its thread when that ends.
    LOG_ERROR("%s", kThreadLeft);
    LeftThreads::leave(m_thread);
}

void DriveWriter::setLog(TransferLog* log)
{
    const QString path = log->path();
    DriveCopier* copier = m_copier;
    QMetaObject::invokeMethod(
        copier, [=] { copier->useRecord(path); }, Qt::QueuedConnection);
}

void DriveWriter::readPolicy()
{
    DriveCopier* copier = m_copier;
    QMetaObject::invokeMethod(
        copier, [copier] { copier->readPolicy(); }, Qt::QueuedConnection);
}

CopyJobRunner* DriveWriter::jobs() const
{
    return m_copier->jobs();
}

int DriveWriter::begin()
{
    m_open.insert(++m_latestId);
    return m_latestId;
}

void DriveWriter::pushFormats(const QStringList& formats, const QMimeData* mime, const QString& root, bool plainText,
                              bool reportWritten)
{
    const int id = begin();
    const ClipboardSnapshot snap =
        ClipboardSnapshot::take(mime, plainText ? QStringList{QStringLiteral("text/plain")} : formats);
    DriveCopier* copier = m_copier;
    QMetaObject::invokeMethod(
        copier, [=] { copier->pushFormats(id, snap, root, plainText, reportWritten); }, Qt::QueuedConnection);
}

void DriveWriter::pushImage(const QStringList& formats, const QMimeData* mime, const QString& root)
{
    const int id = begin();
    const ClipboardSnapshot snap = ClipboardSnapshot::take(mime, formats);
    DriveCopier* copier = m_copier;
    QMetaObject::invokeMethod(
        copier, [=] { copier->pushImage(id, snap, root); }, Qt::QueuedConnection);
}

void DriveWriter::pushUrls(const QStringList& formats, const QMimeData* mime, const QString& root,
                           const FileAllowance& filters)
{
    const int id = begin();
    ClipboardSnapshot snap;
    snap.formats = formats;
    snap.hasUrls = true;
    snap.urls = mime->urls();
    m_selections.insert(id, snap.urls);
    DriveCopier* copier = m_copier;
    QMetaObject::invokeMethod(
        copier, [=] { copier->pushUrls(id, snap, root, filters); }, Qt::QueuedConnection);
}

bool DriveWriter::isCopying(const QList<QUrl>& urls) const
{
    int copy = 0;
    for (auto it = m_selections.cbegin(); it != m_selections.cend(); ++it) {
        if (it.value() == urls)
            copy = qMax(copy, it.key());
    }
    if (copy == 0)
        return false;
    // A later copy that has ended left it running (one that replaced it
    // ended it first: the copy thread reports in order); one still to be
    // handled may replace it.
    for (const int id : m_open) {
        if (id > copy)
            return false;
    }
    return true;
}

void DriveWriter::onJobStarted(int copyId)
{
    // A job that a newer copy replaces is not shown.
    if (copyId == m_latestId)
        emit startDriveWrite();
}

void DriveWriter::onCopyEnded(int copyId, bool written)
{
    m_open.remove(copyId);
    m_selections.remove(copyId);
    emit copyEnded(copyId, written);
}
