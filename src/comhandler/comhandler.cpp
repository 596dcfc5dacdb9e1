#include "comhandler/comhandler.h"

#include "comhandler/portdetector.h"
#include "comhandler/readworkerslot.h"
#include "frame/cqtconfigmgr.h"
#include "frame/cqtlog.h"
#include "platform/nativesettings.h"
#include "platform/serialdevice.h"
#include "winusbhandler/winusbhandler.h"

#include <QTimer>
#include <QUuid>

COMHandler* COMHandler::s_instance = nullptr;

namespace {

constexpr int kRetryIntervalMs = 15000;
constexpr int kDelayedStartMs = 1000;
constexpr int kPauseTimeoutMs = 2000;

const char kHandlerInvalid[] = "COM Handler is invalid. Initialize COM.";
const char kCannotPause[] = "Cannot pause probing thread. Cancelling write...";
const char kWhyNotOpen[] = "the serial port is not open";
const char kWhyNotPaused[] = "the port's reader did not pause in time";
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
    m_rememberedGuid = readPref(prefs().lastComDataGuid);
}

COMHandler::~COMHandler()
{
    COMHandler::closePort();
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

QString COMHandler::rememberedGuid() const
{
    std::lock_guard<std::mutex> lock(m_guidMutex);
    return m_rememberedGuid;
}

void COMHandler::setRememberedGuid(const QString& guid)
{
    {
        std::lock_guard<std::mutex> lock(m_guidMutex);
        m_rememberedGuid = guid;
    }
    writePref(prefs().lastComDataGuid, guid);
}

std::shared_ptr<PauseEvent> COMHandler::takePauseEvent(int ticket)
{
    return m_pauseTickets.take(ticket);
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
    m_reader->start();
    emit startCOMPortReadThread();
}

void COMHandler::onComState(int cState, QString strMsg, QByteArray data)
{
    switch (cState) {
    case COM_NEW_DATA:
        LOG_WARNING("%s", qPrintable(strMsg));
        setRememberedGuid(strMsg);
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
            setRememberedGuid(strMsg);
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

// Pauses a running worker for a write. False when it did not pause in time
// (the write is then cancelled); `paused` tells whether it must be resumed.
bool COMHandler::pauseReadWorker(bool* paused)
{
    *paused = false;
    if (!isReadThreadRunning())
        return true;
    PauseTickets::Request request = m_pauseTickets.request();
    emit pauseCOMPortReadThread(request.ticket());
    if (!request.wait(kPauseTimeoutMs)) {
        LOG_ERROR("%s", kCannotPause);
        return false;
    }
    *paused = true;
    return true;
}

bool COMHandler::writePackage(const QByteArray& package, QString* why)
{
    // A port that is being closed (an event handled while the close waits
    // for the worker) takes no more packages.
    if (!m_open.device || m_closing.isRunning()) {
        LOG_ERROR("%s", kHandlerInvalid);
        return fail(why, kWhyNotOpen);
    }
    bool paused = false;
    if (!pauseReadWorker(&paused))
        return fail(why, kWhyNotPaused);

    const QString guid = QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
    QVector<SerialBlock> chunks;
    buildChunks(package, &chunks, guid);
    TransferResult r = TR_OK;
    if (chunks.isEmpty()) {
        LOG_ERROR("%s", kCannotBuild);
        r = TR_INVALID_HANDLE;
    } else {
        const int total = int(chunks.size());
        emit transferProgress(true, 0, total);
        r = writeChunks(m_open.device.get(), chunks,
                        [this](int done, int all) { emit transferProgress(true, done, all); });
        emit transferEnded();
    }
    if (paused && isReadThreadRunning())
        emit pauseCOMPortReadThread(PauseTickets::kResume);
    if (r != TR_OK)
        return fail(why, writeFailure(r));
    setRememberedGuid(guid);
    return true;
}

void COMHandler::stopReadWorker()
{
    if (!m_reader->isOccupied())
        return;
    emit stopCOMPortReadThread();
    LOG_DEBUG("%s", kWaitingThread);
    m_reader->waitAndClear();
    LOG_DEBUG("%s", kThreadFinished);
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
        stopReadWorker();
        m_open.device->close();
        m_open = DetectedPort();
        m_receivedData.clear();
        m_state = COM_CLOSED;
        if (!m_retryTimer->isActive())
            m_retryTimer->start();
    }
    // A fetch cut short by the close may not have told its end.
    emit transferEnded();
    emit comDeviceEvent(COM_CLOSED);
}
