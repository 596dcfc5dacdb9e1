/*
 * Carries listing requests to a worker thread and the results back through queued signals. A
 * request emits passRequested, the scanner makes the list on its own thread, and passEnded brings
 * it to onPassEnded, which starts a merged follow-up if one is due and then emits scanned. The
 * running and follow-up flags are touched on the runner's side alone, so they need no lock. Once
 * stopped, a runner cannot be started again.
 */
#include "winusbhandler/drivescanrunner.h"

#include "frame/cqtlog.h"
#include "frame/guithreadguard.h"

#include <QDeadlineTimer>
#include <QThread>

namespace {
constexpr int kStopWaitMs = 2000;
const char kLeftRunning[] = "WinUSBHandler : the drive list did not end in %d ms; it is left to end by itself";
} // namespace

DriveScan DriveScanner::scan(UsbBus* bus, const QString& vid, const QString& pid, const QString& watchedFile)
{
    GuiThread::assertNotOn("listing the drive's volumes");
    DriveScan out;
    // Without a bus the result is empty and disksRead stays false, so it reads as a failed disk
    // list, not as a list with no disks.
    if (!bus)
        return out;
    out.volumes = bus->volumes(vid, pid);
    out.disksRead = bus->disks(vid, pid, &out.disks);
    for (const UsbVolume& volume : qAsConst(out.volumes)) {
        if (!watchedFile.isEmpty() && !volume.rootPath.isEmpty() && bus->fileSize(volume.rootPath, watchedFile) > 0)
            out.rootsWithFile.insert(volume.rootPath);
    }
    return out;
}

void DriveScanner::runPass(const QString& vid, const QString& pid, const QString& watchedFile)
{
    emit passEnded(scan(m_bus, vid, pid, watchedFile));
}

// The thread gets no parent, so a stalled one can outlive the runner.
DriveScanRunner::DriveScanRunner(UsbBus* bus, QObject* parent)
    : QObject(parent), m_thread(new QThread()), m_scanner(new DriveScanner(bus))
{
    // Queued signals copy their arguments, which needs DriveScan known to the meta-type system.
    qRegisterMetaType<DriveScan>("DriveScan");
    // Runs on the ending thread, which still handles deferred deletions after finished, so the
    // scanner is gone before wait() returns.
    connect(m_thread, &QThread::finished, m_scanner, &QObject::deleteLater, Qt::DirectConnection);
    connect(m_scanner, &DriveScanner::passEnded, this, &DriveScanRunner::onPassEnded, Qt::QueuedConnection);
    connect(this, &DriveScanRunner::passRequested, m_scanner, &DriveScanner::runPass, Qt::QueuedConnection);
    m_scanner->moveToThread(m_thread);
    m_thread->start();
}

DriveScanRunner::~DriveScanRunner()
{
    stop(kStopWaitMs);
}

void DriveScanRunner::request(const QString& vid, const QString& pid, const QString& watchedFile)
{
    if (m_stopped)
        return;
    m_vid = vid;
    m_pid = pid;
    m_watchedFile = watchedFile;
    // If B and C are requested while A runs, one follow-up runs with C's identifiers.
    if (m_running) {
        m_followUp = true;
        return;
    }
    m_running = true;
    emit passRequested(vid, pid, watchedFile);
}

void DriveScanRunner::onPassEnded(const DriveScan& scan)
{
    m_running = false;
    if (m_stopped)
        return;
    const bool again = m_followUp;
    m_followUp = false;
    if (again) {
        // Set before scanned is emitted, so a slot that asks for another list finds a pass running
        // and is merged into the next one.
        m_running = true;
        emit passRequested(m_vid, m_pid, m_watchedFile);
    }
    emit scanned(scan, again);
}

void DriveScanRunner::stop(int timeoutMs)
{
    if (m_stopped)
        return;
    // Set first, so a result already queued by the worker is dropped in onPassEnded.
    m_stopped = true;
    QThread* thread = m_thread;
    m_thread = nullptr;
    m_scanner = nullptr;
    // Ends the event loop but does not interrupt a pass under way, hence the bounded wait.
    thread->quit();
    m_stalled = !thread->wait(QDeadlineTimer(timeoutMs));
    if (!m_stalled) {
        delete thread; // the scanner went with it
        return;
    }
    LOG_ERROR(kLeftRunning, timeoutMs);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
}
