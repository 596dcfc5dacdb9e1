#include "comhandler/comreadworker.h"

#include "comhandler/comhandler.h"
#include "frame/cqtlog.h"
#include "frame/guithreadguard.h"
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
// How often at most a running write asks its gate.
constexpr qint64 kGateIntervalMs = 200;

const char kInvalidHandleRead[] = "Read operation attempted on invalid handle";
const char kNackAlive[] = "\t ---- Port alive, but NACK reported!";
const char kOldData[] = "\t ---- Port has old data ok. Ignoring...";
const char kNewData[] = " +++ COMHandler : Probing port %1 succeeded and has NEW data : %2 chunks";
const char kAllRead[] = "COMReadWorker : All data has been read successfully, chunk count : %1, total size : %2 bytes";
const char kPackageChanged[] = "%1: the package on the device changed during the fetch; nothing of it is handed on, "
                               "the next poll fetches the new one";
const char kFetchUnknown[] = "COMReadWorker : ReadRawData failed, error : unknown";
const char kWriteNotStarted[] = "COMHandler : the write of package %1 is not started: it was withdrawn";

} // namespace

COMReadWorker::COMReadWorker(std::shared_ptr<SerialSession> session)
    : m_session(std::move(session)), m_tick(new QTimer(this))
{
    m_tick->setSingleShot(true);
    m_tick->setInterval(kTickMs);
    connect(m_tick, &QTimer::timeout, this, &COMReadWorker::onReadTimer);
}

COMReadWorker::~COMReadWorker()
{
    m_session->markWorkerEnded();
}

TransferResult COMReadWorker::probePort(SerialDevice* port, int* chunkCount, QString* message)
{
    GuiThread::assertNotOn("polling the serial device");
    return ::pollPort(port, m_session->guid->get(), chunkCount, message);
}

void COMReadWorker::testProbedData(const SerialBlock& answer, QString* guid, int* chunkCount)
{
    ::testProbedData(answer, m_session->guid->get(), guid, chunkCount);
}

TransferResult COMReadWorker::readRawData(SerialDevice* port, const QString& guid, int chunkCount, QByteArray* data,
                                          QString* message)
{
    GuiThread::assertNotOn("fetching a package from the serial device");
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
    const TransferResult r = ::fetchPackage(m_session->portName.isEmpty() ? nullptr : port, guid, chunkCount, data,
                                            message, progress, [this] { return stopping(); });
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
    if (stopping())
        return;
    QString message;
    QByteArray data;
    int count = 0;
    SerialDevice* port = m_session->device.get();
    TransferResult r = TR_INVALID_HANDLE;
    if (!m_session->portName.isEmpty() && port)
        r = probePort(port, &count, &message);
    int state = stateAfterProbe(r, port, message);
    if (r == TR_NEW_DATA)
        state = fetchAnnounced(port, count, &message, &data);
    // The handler takes a "present" that repeats the state it has for
    // nothing, and its state changes only by these reports while the worker
    // runs: a steady "present" is reported once instead of waking the GUI
    // thread every second.
    if (state != COM_PRESENT || m_lastReported != COM_PRESENT)
        emit reportComState(state, message, data);
    m_lastReported = state;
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
    LOG_WARNING("%s", qPrintable(QString::fromLatin1(kNewData).arg(m_session->portName).arg(count)));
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

void COMReadWorker::onWriteFiled()
{
    // Queued behind any poll in progress. Only the newest write waits: an
    // older one was dropped when a newer one was filed.
    SerialWrite write;
    while (!m_aborted && m_session->writes.take(&write)) {
        SerialWrites::Stop gated = SerialWrites::STOP_NONE;
        const TransferResult r = runWrite(write, &gated);
        const SerialWrites::Stop stop = gated != SerialWrites::STOP_NONE ? gated : m_session->writes.stopOfRunning();
        m_session->writes.finished();
        emit writeDone(write.id, r, r == TR_ABORTED ? int(stop) : int(SerialWrites::STOP_NONE));
    }
}

TransferResult COMReadWorker::runWrite(const SerialWrite& write, SerialWrites::Stop* gated)
{
    GuiThread::assertNotOn("writing to the serial device");
    SerialDevice* port = m_session->device.get();
    if (m_session->writes.stopOfRunning() != SerialWrites::STOP_NONE || stopping()) {
        LOG_WARNING("%s", qPrintable(QString::fromLatin1(kWriteNotStarted).arg(write.guid)));
        return TR_ABORTED;
    }
    if (write.gate && !write.gate(false)) {
        *gated = SerialWrites::STOP_REFUSED;
        return TR_ABORTED;
    }
    QElapsedTimer sinceGate;
    sinceGate.start();
    // Between two chunks: a stop asked for, or the gate (not at every chunk).
    const auto stop = [this, &write, &sinceGate, gated] {
        if (stopping() || m_session->writes.stopOfRunning() != SerialWrites::STOP_NONE)
            return true;
        if (!write.gate || sinceGate.elapsed() < kGateIntervalMs)
            return false;
        sinceGate.restart();
        if (write.gate(true))
            return false;
        *gated = SerialWrites::STOP_WITHDRAWN;
        return true;
    };
    const int total = int(write.chunks.size());
    emit writeProgress(0, total);
    const TransferResult r = writeChunks(
        port, write.chunks, [this](int done, int all) { emit writeProgress(done, all); }, stop);
    // Remembered before the next probe can run: this computer never
    // fetches its own package back.
    if (r == TR_OK)
        m_session->guid->set(write.guid);
    return r;
}
