#include "comhandler/comhandler.h"

#include "comhandler/detectionrunner.h"
#include "comhandler/portdetector.h"
#include "comhandler/readworkerslot.h"
#include "frame/cqtconfigmgr.h"
#include "frame/cqtlog.h"
#include "platform/nativesettings.h"
#include "platform/serialdevice.h"
#include "winusbhandler/winusbhandler.h"

#include <QTimer>

COMHandler* COMHandler::s_instance = nullptr;

namespace {

constexpr int kRetryIntervalMs = 15000;
constexpr int kDelayedStartMs = 1000;
// How long a close waits for the worker, which is asked to stop and whose
// port is interrupted: it ends within milliseconds; a worker that does not
// is left to end by itself, so that Quit stays bounded.
constexpr int kStopWaitMs = 2000;

const char kWaitingThread[] = "COMHandler waiting for the reading thread end...";
const char kThreadFinished[] = "Thread finished.";
const char kPortRemoved[] = "COM port probably has been removed";

} // namespace

COMHandler::COMHandler(QObject* parent)
    : QObject(parent), m_detector(new PortDetector(this)), m_detection(new DetectionRunner(this)),
      m_reader(new ReadWorkerSlot(this)), m_retryTimer(new QTimer(this))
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
    connect(m_detection->detector(), &PortDetector::reportLog, this, &COMHandler::reportLog);
    connect(m_detection, &DetectionRunner::passDone, this, &COMHandler::onDetected);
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
    m_detection->stop(stopWaitMs());
    COMHandler::closePort();
    failOutstandingWrites();
    if (s_instance == this)
        s_instance = nullptr;
}

void COMHandler::beginShutdown(QDeadlineTimer deadline)
{
    m_stopDeadline = deadline;
    if (PortDetector* detector = m_detection->detector())
        detector->requestStop();
    if (m_session) {
        m_session->writes.withdraw(SerialWrites::STOP_CLOSING);
        m_session->stopping.store(true);
        m_session->device->interrupt();
    }
}

// Each wait at most kStopWaitMs, and none past the shutdown's deadline.
int COMHandler::stopWaitMs() const
{
    if (m_stopDeadline.isForever())
        return kStopWaitMs;
    return int(qBound<qint64>(0, m_stopDeadline.remainingTime(), kStopWaitMs));
}

COMHandler* COMHandler::instance()
{
    return s_instance;
}

void COMHandler::setPortEnumerator(std::unique_ptr<PortEnumerator> ports)
{
    const std::shared_ptr<PortEnumerator> shared(std::move(ports));
    m_detector->setPortEnumerator(shared);
    m_detection->detector()->setPortEnumerator(shared);
}

void COMHandler::setDeviceFactory(const PortDetector::DeviceFactory& factory)
{
    m_detector->setDeviceFactory(factory);
    m_detection->detector()->setDeviceFactory(factory);
}

bool COMHandler::isDetecting() const
{
    return m_detection->isRunning();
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
    return takeDetected();
}

void COMHandler::requestOpen()
{
    if (!m_open.device)
        m_detection->request(rememberedGuid());
}

void COMHandler::onDetected(std::shared_ptr<DetectedPort> found)
{
    if (m_open.device || m_closing.isRunning()) {
        // A port was opened meanwhile (openPort): this one is not needed.
        if (found->device)
            found->device->close();
    } else {
        m_open = std::move(*found);
        takeDetected();
    }
    if (m_detection->takeFollowUp())
        requestOpen();
}

bool COMHandler::takeDetected()
{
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
    requestOpen();
}

void COMHandler::retryDetectPort()
{
    if (isTransferEnabled() && !m_open.device)
        requestOpen();
}

void COMHandler::onAnyUSBAttached()
{
    if (isTransferEnabled() && !m_open.device)
        QTimer::singleShot(kDelayedStartMs, this, &COMHandler::onDelayedStart);
}

void COMHandler::onDelayedStart()
{
    requestOpen();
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
    const bool ended = m_reader->waitAndClear(stopWaitMs());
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
        if (close.isNested())
            return;
        // What a detection under way finds is not taken: the medium was
        // closed after it was asked for.
        m_detection->discardCurrent();
        if (!m_open.device)
            return;
        // A worker that did not end keeps the port; it is closed when the
        // worker lets go of it.
        if (stopReadWorker() && (!m_session || m_session->hasWorkerEnded()))
            m_open.device->close();
        m_open = DetectedPort();
        m_session.reset();
        m_receivedData.clear();
        m_state = COM_CLOSED;
        if (!m_retryTimer->isActive())
            m_retryTimer->start();
    }
    failOutstandingWrites();
    // A transfer cut short by the close may not have told its end.
    emit transferEnded();
    emit comDeviceEvent(COM_CLOSED);
}
