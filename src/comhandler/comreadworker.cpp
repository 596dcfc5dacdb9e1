#include "comhandler/comreadworker.h"

#include "comhandler/comhandler.h"
#include "comhandler/pausetickets.h"
#include "frame/cqtlog.h"
#include "platform/serialdevice.h"

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

namespace {

constexpr int kTickMs = 1000;
constexpr int kPauseBeforeFetchMs = 30;
// How often at most a fetch tells how far it got (the tray shows it at most
// twice a second).
constexpr qint64 kProgressIntervalMs = 200;

const char kInvalidHandleRead[] = "Read operation attempted on invalid handle";
const char kNackAlive[] = "\t ---- Port alive, but NACK reported!";
const char kOldData[] = "\t ---- Port has old data ok. Ignoring...";
const char kNewData[] = " +++ COMHandler : Probing port %1 succeeded and has NEW data : %2 chunks";
const char kAllRead[] = "COMReadWorker : All data has been read successfully, chunk count : %1, total size : %2 bytes";
const char kPackageChanged[] = "%1: the package on the device changed during the fetch; nothing of it is handed on, "
                               "the next poll fetches the new one";
const char kFetchUnknown[] = "COMReadWorker : ReadRawData failed, error : unknown";
const char kPauseRequested[] = "COMThread : PAUSE requested...";
const char kResumeRequested[] = "COMThread : RESUME requested...";

} // namespace

COMReadWorker::COMReadWorker(COMHandler* handler) : m_handler(handler), m_tick(new QTimer(this))
{
    m_tick->setSingleShot(true);
    m_tick->setInterval(kTickMs);
    connect(m_tick, &QTimer::timeout, this, &COMReadWorker::onReadTimer);
}

TransferResult COMReadWorker::probePort(SerialDevice* port, int* chunkCount, QString* message)
{
    return ::probePort(port, m_handler->rememberedGuid(), chunkCount, message);
}

void COMReadWorker::testProbedData(const SerialBlock& answer, QString* guid, int* chunkCount)
{
    ::testProbedData(answer, m_handler->rememberedGuid(), guid, chunkCount);
}

TransferResult COMReadWorker::readRawData(SerialDevice* port, const QString& guid, int chunkCount, QByteArray* data,
                                          QString* message)
{
    // Without a port name the handle is not the handler's: refused as invalid.
    QElapsedTimer sinceReport;
    sinceReport.start();
    emit fetchProgress(0, chunkCount);
    const auto progress = [this, &sinceReport](int done, int total) {
        if (sinceReport.elapsed() < kProgressIntervalMs)
            return;
        sinceReport.restart();
        emit fetchProgress(done, total);
    };
    const TransferResult r =
        ::fetchPackage(m_handler->portName().isEmpty() ? nullptr : port, guid, chunkCount, data, message, progress);
    emit fetchEnded();
    return r;
}

void COMReadWorker::start()
{
    armTick();
}

void COMReadWorker::abort()
{
    // Queued behind any poll in progress: the port is idle now, so the
    // thread can end at once instead of at the next tick.
    m_aborted = true;
    m_tick->stop();
    thread()->quit();
}

void COMReadWorker::pause(int hEvent)
{
    if (hEvent != PauseTickets::kResume) {
        LOG_DEBUG("%s", kPauseRequested);
        const std::shared_ptr<PauseEvent> event = m_handler->takePauseEvent(hEvent);
        // A request the writer has withdrawn (it stopped waiting) must not
        // pause the worker: no resume would follow.
        if (event && event->signal())
            m_paused = true;
    } else {
        LOG_DEBUG("%s", kResumeRequested);
        m_paused = false;
    }
}

void COMReadWorker::armTick()
{
    m_tick->start();
}

void COMReadWorker::onReadTimer()
{
    if (m_aborted) {
        thread()->quit();
        return;
    }
    if (m_paused) {
        armTick();
        return;
    }
    QString message;
    QByteArray data;
    int count = 0;
    SerialDevice* port = m_handler->portHandle();
    TransferResult r = TR_INVALID_HANDLE;
    if (!m_handler->portName().isEmpty() && port)
        r = probePort(port, &count, &message);
    int state = stateAfterProbe(r, port, message);
    if (r == TR_NEW_DATA)
        state = fetchAnnounced(port, count, &message, &data);
    emit reportComState(state, message, data);
    armTick();
}

int COMReadWorker::stateAfterProbe(TransferResult r, const SerialDevice* port, const QString& message)
{
    switch (r) {
    case TR_INVALID_HANDLE: LOG_ERROR("%s", kInvalidHandleRead); return COM_NOT_FOUND;
    case TR_WRITE_FAILED:
    case TR_READ_FAILED:
        LOG_ERROR("%s", qPrintable(message));
        return (port && port->lastError() == SerialDevice::ERR_NOT_FOUND) ? COM_NOT_FOUND : COM_ERROR;
    case TR_NACK: LOG_WARNING("%s", kNackAlive); return COM_PRESENT;
    case TR_NEW_DATA: return COM_PRESENT;
    case TR_NO_NEW_DATA: LOG_DEBUG("%s", kOldData); return COM_PRESENT;
    case TR_TIMEOUT:
    default: LOG_ERROR("%s", qPrintable(message)); return COM_DATA_FAILED;
    }
}

int COMReadWorker::fetchAnnounced(SerialDevice* port, int count, QString* message, QByteArray* data)
{
    const QString guid = *message;
    QThread::msleep(kPauseBeforeFetchMs);
    LOG_WARNING("%s", qPrintable(QString::fromLatin1(kNewData).arg(m_handler->portName()).arg(count)));
    message->clear();
    const TransferResult r = readRawData(port, guid, count, data, message);
    if (r != TR_OK)
        data->clear(); // never hand on part of a package
    switch (r) {
    case TR_OK:
        data->remove(0, SerialProto::kPayloadSize); // the GUID block
        LOG_WARNING("%s", qPrintable(QString::fromLatin1(kAllRead).arg(count).arg(data->size())));
        *message = guid;
        return COM_NEW_DATA;
    case TR_NACK: *message = guid; return COM_DATA_FAILED;
    case TR_WRITE_FAILED: return COM_PRESENT;
    case TR_PACKAGE_CHANGED:
        // Another package took this one's place on the device while it
        // was read: nothing of either is handed on and the GUID is not
        // remembered, so the next poll fetches the new package whole.
        *message = QString::fromLatin1(kPackageChanged).arg(*message);
        LOG_WARNING("%s", qPrintable(*message));
        return COM_PRESENT;
    case TR_COMM_ERROR:
        // A chunk garbled on the line, or an answer that is not the chunk
        // asked for: nothing is handed on, the GUID is not remembered, so
        // the next poll fetches the package again.
        LOG_ERROR("%s", qPrintable(*message));
        return COM_DATA_FAILED;
    default:
        if (message->isEmpty())
            *message = QString::fromLatin1(kFetchUnknown);
        LOG_ERROR("%s", qPrintable(*message));
        return COM_ERROR;
    }
}
