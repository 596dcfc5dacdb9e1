#include "comhandler/comhandler.h"

#include "comhandler/portdetector.h"
#include "comhandler/readworkerslot.h"
#include "frame/cqtconfigmgr.h"
#include "frame/cqtlog.h"
#include "platform/nativesettings.h"
#include "platform/serialdevice.h"
#include "winusbhandler/winusbhandler.h"

#include <QEventLoop>
#include <QTimer>
#include <QUuid>

COMHandler* COMHandler::s_instance = nullptr;

namespace {

constexpr int kRetryIntervalMs = 15000;
constexpr int kDelayedStartMs = 1000;
// How long a close waits for the worker, which is asked to stop and whose
// port is interrupted: it ends within milliseconds; a worker that does not
// is left to end by itself, so that Quit stays bounded.
constexpr int kStopWaitMs = 2000;

const char kHandlerInvalid[] = "COM Handler is invalid. Initialize COM.";
const char kWhyNotOpen[] = "the serial port is not open";
const char kWhyClosed[] = "the serial port was closed before it was sent";
const char kWhyEnding[] = "the program ends";
const char kWhyReplaced[] = "a newer package replaced it";
const char kWhyWithdrawn[] = "it was withdrawn";
const char kWriteLost[] = "COMHandler : package write %llu not sent: %s";
const char kWhyNack[] = "the device refused it (NACK)";
const char kWhyNoAck[] = "the device did not acknowledge it";
const char kWhyCommError[] = "the port reported a communication error";
const char kWhyNotWritten[] = "it could not be written to the port";
const char kWhyAckNotRead[] = "the device's acknowledgement could not be read";
const char kWhyNotBuilt[] = "it could not be cut into chunks";

// Why a package write ended with `r`.
const char* writeFailure(TransferResult r)
{
    switch (r) {
    case TR_NACK: return kWhyNack;
    case TR_TIMEOUT: return kWhyNoAck;
    case TR_COMM_ERROR: return kWhyCommError;
    case TR_WRITE_FAILED: return kWhyNotWritten;
    case TR_READ_FAILED: return kWhyAckNotRead;
    default: return kWhyNotBuilt;
    }
}

bool fail(QString* why, const char* text)
{
    if (why)
        *why = QString::fromLatin1(text);
    return false;
}
const char kCannotBuild[] = "COMHandler : Cannot build chunked data";
const char kWaitingThread[] = "COMHandler waiting for the reading thread end...";
const char kThreadFinished[] = "Thread finished.";
const char kPortRemoved[] = "COM port probably has been removed";

} // namespace

COMHandler::COMHandler(QObject* parent)
    : QObject(parent), m_detector(new PortDetector(this)), m_reader(new ReadWorkerSlot(this)),
      m_retryTimer(new QTimer(this))
{
    qRegisterMetaType<COM_STATE_TYPE>("COM_STATE_TYPE");
    qRegisterMetaType<WIN_SERIAL_PORT_INFO>("WIN_SERIAL_PORT_INFO");
    m_retryTimer->setInterval(kRetryIntervalMs);
    // A coarse timer may fire up to 5 % late; the port must come back within
    // one retry period, so the period is kept to the millisecond.
    m_retryTimer->setTimerType(Qt::PreciseTimer);
    s_instance = this;
    if (WinUSBHandler* usb = WinUSBHandler::instance()) {
        connect(usb, &WinUSBHandler::anyUSBAttached, this, &COMHandler::onAnyUSBAttached);
    }
    connect(m_retryTimer, &QTimer::timeout, this, &COMHandler::retryDetectPort);
    connect(m_detector, &PortDetector::reportLog, this, &COMHandler::reportLog);
    connect(m_reader, &ReadWorkerSlot::reportComState, this, &COMHandler::onComState);
    connect(m_reader, &ReadWorkerSlot::fetchProgress, this,
            [this](int done, int total) { emit transferProgress(false, done, total); });
    connect(m_reader, &ReadWorkerSlot::fetchEnded, this, &COMHandler::transferEnded);
    connect(m_reader, &ReadWorkerSlot::writeProgress, this,
            [this](int done, int total) { emit transferProgress(true, done, total); });
    connect(m_reader, &ReadWorkerSlot::writeDone, this, &COMHandler::onWriteDone);
    m_guid = std::make_shared<RememberedGuid>(readPref(prefs().lastComDataGuid));
}

COMHandler::~COMHandler()
{
    // Writes cut short by the end are logged, not told: the program ends.
    m_destroying = true;
    COMHandler::closePort();
    failOutstandingWrites(kWhyEnding);
    if (s_instance == this)
        s_instance = nullptr;
}

COMHandler* COMHandler::instance()
{
    return s_instance;
}

void COMHandler::setPortEnumerator(std::unique_ptr<PortEnumerator> ports)
{
    m_detector->setPortEnumerator(std::move(ports));
}

bool COMHandler::isReadThreadRunning() const
{
    return m_reader->isRunning();
}

bool COMHandler::isTransferEnabled()
{
    return readPref(prefs().comTransferEnabled);
}

// ---------------------------------------------------------------- discovery

bool COMHandler::enumeratePorts(std::vector<int>* ports, std::vector<std::wstring>* names)
{
    ports->clear();
    names->clear();
    QVector<PortEnumerator::Port> found;
    if (!m_detector->enumerate(&found))
        return false;
    for (const PortEnumerator::Port& p : qAsConst(found)) {
        ports->push_back(p.number);
        names->push_back(p.description.toStdWString());
    }
    return true;
}

void COMHandler::portList(QList<WIN_SERIAL_PORT_INFO>* list)
{
    list->clear();
    QVector<PortEnumerator::Port> found;
    m_detector->enumerate(&found);
    for (const PortEnumerator::Port& p : qAsConst(found)) {
        WIN_SERIAL_PORT_INFO info;
        info.portNumber = p.number;
        info.description = p.description;
        list->append(info);
    }
}

void COMHandler::detectPort()
{
    Q_ASSERT(!m_reader->isOccupied()); // the worker reads the port
    m_open = DetectedPort();
    m_open = m_detector->detect(rememberedGuid());
}

bool COMHandler::openPort()
{
    if (m_open.device)
        return true;
    detectPort();
    if (m_open.name.isEmpty() || !m_open.device || !m_open.device->isOpen()) {
        m_open.device.reset();
        if (m_state != COM_NOT_FOUND)
            emit comDeviceEvent(COM_NOT_FOUND);
        m_state = COM_NOT_FOUND;
        if (!m_retryTimer->isActive())
            m_retryTimer->start();
        return false;
    }
    m_state = COM_PRESENT;
    emit comDeviceEvent(COM_PRESENT);
    startReadWorker();
    return true;
}

void COMHandler::reopenPort()
{
    closePort();
    openPort();
}

void COMHandler::retryDetectPort()
{
    if (isTransferEnabled() && !m_open.device)
        openPort();
}

void COMHandler::onAnyUSBAttached()
{
    if (isTransferEnabled() && !m_open.device)
        QTimer::singleShot(kDelayedStartMs, this, &COMHandler::onDelayedStart);
}

void COMHandler::onDelayedStart()
{
    openPort();
}

bool COMHandler::locateVidPid(const NativeSettings& store, const QString& portName, QString* vid, QString* pid)
{
    return PortDetector::locateVidPid(store, portName, vid, pid);
}

void COMHandler::tryLocateVIDPIDByPort(QString strPortName)
{
    const std::unique_ptr<NativeSettings> store = NativeSettings::create();
    QString vid;
    QString pid;
    if (!locateVidPid(*store, strPortName, &vid, &pid))
        return;
    writePref(prefs().comVID, vid);
    writePref(prefs().comPID, pid);
}

// ------------------------------------------------------------ worker, state

void COMHandler::startReadWorker()
{
    m_session = std::make_shared<SerialSession>(m_open.device, m_open.name, m_guid);
    m_reader->start(m_session);
    emit startCOMPortReadThread();
}

void COMHandler::onComState(int cState, QString strMsg, QByteArray data)
{
    switch (cState) {
    case COM_NEW_DATA:
        LOG_WARNING("%s", qPrintable(strMsg));
        m_guid->set(strMsg);
        m_receivedData = data;
        m_state = COM_NEW_DATA;
        emit comDeviceEvent(COM_NEW_DATA);
        break;
    case COM_DATA_FAILED:
        LOG_WARNING("%s", qPrintable(strMsg));
        // The worker sends the announced GUID when the fetch was refused:
        // that package is then skipped. An error text is never taken for a
        // GUID (it would make this computer's own package look new).
        if (strMsg.size() == SerialProto::kGuidTextLength)
            m_guid->set(strMsg);
        m_receivedData.clear();
        m_state = COM_DATA_FAILED;
        emit comDeviceEvent(COM_DATA_FAILED);
        break;
    case COM_NOT_FOUND:
    case COM_ERROR:
        LOG_ERROR("%s", qPrintable(strMsg));
        m_receivedData.clear();
        m_state = COM_STATE_TYPE(cState);
        emit comDeviceEvent(m_state);
        LOG_ERROR("%s", kPortRemoved);
        closePort();
        break;
    default:
        if (cState == m_state)
            break;
        LOG_WARNING("%s", qPrintable(strMsg));
        m_state = COM_STATE_TYPE(cState);
        emit comDeviceEvent(m_state);
        break;
    }
}

quint64 COMHandler::sendPackage(const QByteArray& package, QString* why)
{
    // A port that is being closed (an event handled while the close waits
    // for the worker) takes no more packages.
    if (!m_open.device || !m_session || m_closing.isRunning()) {
        LOG_ERROR("%s", kHandlerInvalid);
        fail(why, kWhyNotOpen);
        return 0;
    }
    SerialWrite write;
    write.id = ++m_lastWriteId;
    write.guid = QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
    buildChunks(package, &write.chunks, write.guid);
    if (write.chunks.isEmpty()) {
        LOG_ERROR("%s", kCannotBuild);
        fail(why, kWhyNotBuilt);
        return 0;
    }
    const quint64 id = write.id;
    m_writes.insert(id);
    const quint64 replaced = m_session->writes.file(std::move(write));
    if (replaced)
        finishWrite(replaced, WRITE_REPLACED, QString());
    emit writeFiled();
    return id;
}

void COMHandler::withdrawWrites()
{
    if (!m_session)
        return;
    if (const quint64 dropped = m_session->writes.withdraw(SerialWrites::STOP_WITHDRAWN))
        finishWrite(dropped, WRITE_WITHDRAWN, QString());
}

bool COMHandler::writePackage(const QByteArray& package, QString* why)
{
    const quint64 id = sendPackage(package, why);
    if (!id)
        return false;
    QEventLoop loop;
    int outcome = WRITE_FAILED;
    QString reason;
    connect(this, &COMHandler::writeFinished, &loop, [&](quint64 done, int result, const QString& text) {
        if (done != id)
            return;
        outcome = result;
        reason = text;
        loop.quit();
    });
    loop.exec();
    if (why && outcome == WRITE_FAILED)
        *why = reason;
    else if (outcome != WRITE_SENT)
        fail(why, outcome == WRITE_REPLACED ? kWhyReplaced : kWhyWithdrawn);
    return outcome == WRITE_SENT;
}

void COMHandler::onWriteDone(quint64 id, int result, int stop)
{
    emit transferEnded();
    if (result == TR_OK) {
        finishWrite(id, WRITE_SENT, QString());
        return;
    }
    if (result == TR_ABORTED && stop == SerialWrites::STOP_REPLACED) {
        finishWrite(id, WRITE_REPLACED, QString());
    } else if (result == TR_ABORTED && stop == SerialWrites::STOP_WITHDRAWN) {
        finishWrite(id, WRITE_WITHDRAWN, QString());
    } else {
        finishWrite(id, WRITE_FAILED,
                    QString::fromLatin1(result == TR_ABORTED ? kWhyClosed : writeFailure(TransferResult(result))));
    }
}

void COMHandler::finishWrite(quint64 id, int outcome, const QString& why)
{
    if (!m_writes.remove(id))
        return;
    emit writeFinished(id, outcome, why);
}

void COMHandler::failOutstandingWrites(const char* why)
{
    const QList<quint64> ids = m_writes.values();
    for (quint64 id : ids) {
        LOG_WARNING(kWriteLost, static_cast<unsigned long long>(id), why);
        if (m_destroying)
            m_writes.remove(id);
        else
            finishWrite(id, WRITE_FAILED, QString::fromLatin1(why));
    }
}

// Asks the worker to stop (a write stops between two chunks, an exchange
// waiting on the port is interrupted) and waits for it, a bounded time.
// False when it did not end in time: it then ends by itself.
bool COMHandler::stopReadWorker()
{
    if (!m_reader->isOccupied())
        return true;
    if (m_session) {
        m_session->writes.withdraw(SerialWrites::STOP_CLOSING);
        m_session->stopping.store(true);
        m_session->device->interrupt();
    }
    emit stopCOMPortReadThread();
    LOG_DEBUG("%s", kWaitingThread);
    const bool ended = m_reader->waitAndClear(kStopWaitMs);
    LOG_DEBUG("%s", kThreadFinished);
    return ended;
}

void COMHandler::closePort()
{
    {
        // The wait for the worker processes events, which may deliver a
        // report that closes again: that nested close returns at once, and
        // this one finishes the job by itself.
        const NonReentrant::Entry close(m_closing);
        if (!m_open.device || close.isNested())
            return;
        // A worker that did not end keeps the port; it is closed when the
        // worker lets go of it.
        if (stopReadWorker())
            m_open.device->close();
        m_open = DetectedPort();
        m_session.reset();
        m_receivedData.clear();
        m_state = COM_CLOSED;
        if (!m_retryTimer->isActive())
            m_retryTimer->start();
    }
    failOutstandingWrites(m_destroying ? kWhyEnding : kWhyClosed);
    // A transfer cut short by the close may not have told its end.
    emit transferEnded();
    emit comDeviceEvent(COM_CLOSED);
}
