#include "comhandler/comhandler.h"

#include "comhandler/comreadworker.h"
#include "comhandler/pauseevent.h"
#include "frame/cqtconfigmgr.h"
#include "frame/cqtlog.h"
#include "platform/NativeSettings.h"
#include "platform/PortEnumerator.h"
#include "platform/SerialDevice.h"
#include "winusbhandler/winusbhandler.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <QUuid>

COMHandler* COMHandler::s_instance = nullptr;

namespace {

constexpr int kRetryIntervalMs = 15000;
constexpr int kDelayedStartMs = 1000;
constexpr int kPauseTimeoutMs = 2000;
constexpr int kCloseWaitStepMs = 100;
constexpr int kMaxRegistryDepth = 16;

const char kUsbEnumKey[] = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\USB";
const char kPortNameValue[] = "PortName";

// Detection texts: R = progress line for the settings dialog, L = log line.
const char kNoPorts[] = "COM Handler : no COM ports have been detected on machine. Install driver ?... ";
const char kForced[] = "COMHandler : Forced COM port detected : COM%1, checking this port...";
const char kForcedMissingR[] = "Saved port COM%1 dos not exist !!! Switching to automatic detection...";
const char kForcedMissingL[] = "*COMHandler : Saved port COM%1 dos not exist !!! Switching to automatic detection...";
const char kCountR[] = "COM ports detected. Count : %1, starting check...";
const char kCountL[] = "COM Handler : COM ports detected. Count : %1, starting check...";
const char kCheckingR[] = "Checking port %1, name : %2...";
const char kCheckingL[] = "******************************************************\n* COMHandler : checking port %1, name : %2...";
const char kDeniedR[] = "Port active, but already opened!; ERROR : ACCESS DENIED\nPort check failed !!!";
const char kDeniedL[] = "*\tPort active, but already opened!; ERROR : ACCESS DENIED\n* Port check failed !!!";
const char kInaccessibleR[] = "Port is inaccessible!!; Error : %1\nPort check failed !!!";
const char kInaccessibleL[] = "*\tPort is inaccessible!!; Error : %1\nPort check failed !!!";
const char kValidR[] = "Valid port detected, sending probe block...";
const char kValidL[] = "*\tValid port detected, sending probe block...";
const char kGetStateR[] = "Cannot get COMMSTATE, error : %1\nPort check failed !!!";
const char kGetStateL[] = "*\tCannot get COMMSTATE, error : %1\n* Port check failed !!!";
const char kSetStateR[] = "Cannot SET COMMSTATE, error : %1\nPort check failed !!!";
const char kSetStateL[] = "*\tCannot SET COMMSTATE, error : %1\n* Port check failed !!!";
const char kGetTimeoutsR[] = "Cannot GET COMMTIMEOUTS, error : %1\nPort check failed !!!";
const char kGetTimeoutsL[] = "*\tCannot GET COMMTIMEOUTS, error : %1\n* Port check failed !!!";
const char kSetTimeoutsR[] = "Cannot SET COMMTIMEOUTS, error : %1\nPort check failed !!!";
const char kSetTimeoutsL[] = "*\tCannot SET COMMTIMEOUTS, error : %1\n* Port check failed !!!";
const char kPassR[] = "Probing port SUCCEEDED. KVL port : %1, name : %2\nCOM PROBE FINISHED";
const char kPassL[] = "\tProbing port SUCCEEDED !!!; KVL port : %1, name : %2\n"
                      "***********************   COM PROBE FINISHED   ***************************\n";
const char kProbeFailed[] = "Probing port FAILED !!!; error : ";

const char kIncompatible[] = "Trying to connect incompatible methods.";
const char kHandlerInvalid[] = "COM Handler is invalid. Initialize COM.";
const char kCannotPause[] = "Cannot pause probing thread. Cancelling write...";
const char kCannotBuild[] = "COMHandler : Cannot build chunked data";
const char kWaitingThread[] = "COMHandler waiting for the reading thread end...";
const char kThreadFinished[] = "Thread finished.";
const char kPortRemoved[] = "COM port probably has been removed";

QString text(const char* s)
{
    return QString::fromLatin1(s);
}

// The four characters after the first `marker` in `key`, empty without it.
QString idAfter(const QString& key, const QString& marker)
{
    const int at = key.indexOf(marker);
    return at < 0 ? QString() : key.mid(at + marker.size(), 4);
}

bool findPortKey(const NativeSettings& store, const QString& keyPath, const QString& relative,
                 const QString& portName, int depth, QString* found)
{
    const QString name = QLatin1String(kPortNameValue);
    if (!relative.isEmpty() && store.contains(keyPath, name)) {
        const QString value = store.value(keyPath, name).toString();
        if (!value.isEmpty() && value == portName) {
            *found = relative + QLatin1Char('/') + name;
            return true;
        }
    }
    if (depth >= kMaxRegistryDepth)
        return false;
    const QStringList children = store.childKeys(keyPath);
    for (const QString& child : children) {
        const QString childRelative = relative.isEmpty() ? child : relative + QLatin1Char('/') + child;
        if (findPortKey(store, keyPath + QLatin1Char('\\') + child, childRelative, portName, depth + 1, found))
            return true;
    }
    return false;
}

} // namespace

COMHandler::COMHandler(QObject* parent)
    : QObject(parent), m_retryTimer(new QTimer(this)), m_ports(PortEnumerator::create())
{
    qRegisterMetaType<COM_STATE_TYPE>("COM_STATE_TYPE");
    qRegisterMetaType<WIN_SERIAL_PORT_INFO>("WIN_SERIAL_PORT_INFO");
    m_retryTimer->setInterval(kRetryIntervalMs);
    // A coarse timer may fire up to 5 % late; the port must come back within
    // one retry period, so the period is kept to the millisecond.
    m_retryTimer->setTimerType(Qt::PreciseTimer);
    s_instance = this;
    if (WinUSBHandler* usb = WinUSBHandler::instance()) {
        connect(usb, &WinUSBHandler::comAttached, this, &COMHandler::onCOMUSBAttached);
        connect(usb, &WinUSBHandler::anyUSBAttached, this, &COMHandler::onAnyUSBAttached);
    }
    connect(m_retryTimer, &QTimer::timeout, this, &COMHandler::retryDetectPort);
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
    m_ports = std::move(ports);
}

bool COMHandler::isReadThreadRunning() const
{
    return m_readThread && m_readThread->isRunning();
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
    std::lock_guard<std::mutex> lock(m_pauseMutex);
    return m_pauseEvents.take(ticket);
}

bool COMHandler::isTransferEnabled()
{
    return readPref(prefs().comTransferEnabled) != 0;
}

void COMHandler::report(const QString& line)
{
    emit reportLog(line);
}

// ---------------------------------------------------------------- discovery

bool COMHandler::enumeratePorts(std::vector<int>* ports, std::vector<std::wstring>* names)
{
    ports->clear();
    names->clear();
    m_portPaths.clear();
    QVector<PortEnumerator::Port> found;
    if (!m_ports || !m_ports->enumerate(&found))
        return false;
    for (const PortEnumerator::Port& p : found) {
        ports->push_back(p.number);
        names->push_back(p.description.toStdWString());
        m_portPaths.insert(p.number, p.devicePath);
    }
    return true;
}

void COMHandler::portList(QList<WIN_SERIAL_PORT_INFO>* list)
{
    list->clear();
    std::vector<int> ports;
    std::vector<std::wstring> names;
    enumeratePorts(&ports, &names);
    for (size_t i = 0; i < ports.size(); ++i) {
        WIN_SERIAL_PORT_INFO info;
        info.portNumber = ports[i];
        if (i < names.size())
            info.description = QString::fromStdWString(names[i]);
        list->append(info);
    }
}

std::unique_ptr<SerialDevice> COMHandler::checkCandidate(const Candidate& c, const QString& name)
{
    std::unique_ptr<SerialDevice> dev = SerialDevice::create();
    const QString path = m_portPaths.value(c.number);
    if (!dev->open(path.isEmpty() ? name : path)) {
        if (dev->lastError() == SerialDevice::ERR_ACCESS_DENIED) {
            report(text(kDeniedR));
            LOG_ERROR("%s", kDeniedL);
        } else {
            const QString err = dev->lastErrorText();
            report(text(kInaccessibleR).arg(err));
            LOG_ERROR("%s", qPrintable(text(kInaccessibleL).arg(err)));
        }
        return nullptr;
    }
    report(text(kValidR));
    LOG_DEBUG("%s", kValidL);

    SerialDevice::LineSettings saved;
    if (!dev->getLineSettings(&saved)) {
        const QString err = dev->lastErrorText();
        dev->close();
        report(text(kGetStateR).arg(err));
        LOG_ERROR("%s", qPrintable(text(kGetStateL).arg(err)));
        return nullptr;
    }
    SerialDevice::LineSettings wanted = saved;
    wanted.baudRate = SerialProto::kBaudRate;
    wanted.byteSize = 8;
    wanted.parity = SerialDevice::PARITY_NONE;
    wanted.stopBits = SerialDevice::ONE_STOP_BIT;
    wanted.binary = true;
    wanted.dtrEnable = true;
    wanted.rtsEnable = true;
    wanted.outxCtsFlow = false;
    wanted.outxDsrFlow = false;
    if (!dev->setLineSettings(wanted)) {
        const QString err = dev->lastErrorText();
        dev->close();
        report(text(kSetStateR).arg(err));
        LOG_ERROR("%s", qPrintable(text(kSetStateL).arg(err)));
        return nullptr;
    }
    SerialDevice::Timeouts savedTimeouts;
    if (!dev->getTimeouts(&savedTimeouts)) {
        const QString err = dev->lastErrorText();
        report(text(kGetTimeoutsR).arg(err));
        LOG_ERROR("%s", qPrintable(text(kGetTimeoutsL).arg(err)));
        dev->setLineSettings(saved);
        dev->close();
        return nullptr;
    }
    SerialDevice::Timeouts timeouts = savedTimeouts;
    timeouts.readIntervalTimeout = SerialProto::kReadIntervalTimeout;
    timeouts.readTotalTimeoutMultiplier = SerialProto::kReadTotalTimeoutMultiplier;
    timeouts.readTotalTimeoutConstant = SerialProto::kReadTotalTimeoutConstant;
    if (!dev->setTimeouts(timeouts)) {
        const QString err = dev->lastErrorText();
        report(text(kSetTimeoutsR).arg(err));
        LOG_ERROR("%s", qPrintable(text(kSetTimeoutsL).arg(err)));
        dev->setLineSettings(saved);
        dev->close();
        return nullptr;
    }

    // The probe of a worker made for this handler, only for this probe.
    int count = 0;
    QString message;
    COMReadWorker prober(this);
    const TransferResult r = prober.probePort(dev.get(), &count, &message);
    if (r == TR_NACK || r == TR_NEW_DATA || r == TR_NO_NEW_DATA) {
        report(text(kPassR).arg(c.number).arg(c.description));
        LOG_WARNING("%s", qPrintable(text(kPassL).arg(c.number).arg(c.description)));
        return dev;
    }
    const QString failed = text(kProbeFailed) + message;
    report(failed);
    LOG_ERROR("%s", qPrintable(QLatin1Char('\t') + failed));
    dev->setTimeouts(savedTimeouts);
    dev->setLineSettings(saved);
    dev->close();
    return nullptr;
}

void COMHandler::detectPort()
{
    m_portName.clear();
    m_deviceName.clear();
    m_port.reset();
    m_portNumber = 0;

    std::vector<int> ports;
    std::vector<std::wstring> names;
    enumeratePorts(&ports, &names);
    QVector<Candidate> candidates;
    for (size_t i = 0; i < ports.size(); ++i)
        candidates.append({ports[i], i < names.size() ? QString::fromStdWString(names[i]) : QString()});
    if (candidates.isEmpty()) {
        LOG_ERROR("%s", kNoPorts);
        report(text(kNoPorts));
        return;
    }

    const int forced = readPref(prefs().comForcedPort);
    if (forced != 0) {
        const QString line = text(kForced).arg(forced);
        LOG_WARNING("%s", qPrintable(line));
        report(line);
        QVector<Candidate> only;
        for (const Candidate& c : candidates) {
            if (c.number == forced) {
                only.append(c);
                break;
            }
        }
        if (!only.isEmpty()) {
            candidates = only;
        } else {
            report(text(kForcedMissingR).arg(forced));
            LOG_ERROR("%s", qPrintable(text(kForcedMissingL).arg(forced)));
            writePref(prefs().comForcedPort, 0);
        }
    }

    report(text(kCountR).arg(candidates.size()));
    LOG_INFO("%s", qPrintable(text(kCountL).arg(candidates.size())));

    for (const Candidate& c : candidates) {
        report(text(kCheckingR).arg(c.number).arg(c.description));
        LOG_WARNING("%s", qPrintable(text(kCheckingL).arg(c.number).arg(c.description)));
        const QString name = c.number > 9 ? QStringLiteral("\\\\.\\COM%1").arg(c.number)
                                          : QStringLiteral("COM%1").arg(c.number);
        std::unique_ptr<SerialDevice> dev = checkCandidate(c, name);
        if (dev) {
            m_port = std::move(dev);
            m_portName = name;
            m_deviceName = c.description;
            m_portNumber = c.number;
            return;
        }
    }
}

bool COMHandler::openPort()
{
    if (m_port)
        return true;
    detectPort();
    if (m_portName.isEmpty() || !m_port || !m_port->isOpen()) {
        m_port.reset();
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
    if (isTransferEnabled() && !m_port)
        openPort();
}

void COMHandler::onAnyUSBAttached()
{
    if (isTransferEnabled() && !m_port)
        QTimer::singleShot(kDelayedStartMs, this, &COMHandler::onDelayedStart);
}

void COMHandler::onDelayedStart()
{
    openPort();
}

void COMHandler::onHubSwitched(bool)
{
}

void COMHandler::onCOMUSBAttached(bool)
{
}

bool COMHandler::locateVidPid(const NativeSettings& store, const QString& portName, QString* vid, QString* pid)
{
    QString key;
    if (!findPortKey(store, QLatin1String(kUsbEnumKey), QString(), portName, 0, &key))
        return false;
    key = key.toUpper();
    *vid = idAfter(key, QStringLiteral("VID_"));
    *pid = idAfter(key, QStringLiteral("PID_"));
    return true;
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
    m_readThread = new QThread();
    m_readWorker = new COMReadWorker(this);
    const quint64 generation = ++m_workerGeneration;
    bool ok = true;
    ok &= bool(connect(m_readThread, &QThread::finished, m_readWorker, &QObject::deleteLater, Qt::DirectConnection));
    ok &= bool(connect(this, &COMHandler::startCOMPortReadThread, m_readWorker, &COMReadWorker::start,
                       Qt::QueuedConnection));
    ok &= bool(connect(this, &COMHandler::stopCOMPortReadThread, m_readWorker, &COMReadWorker::abort,
                       Qt::QueuedConnection));
    ok &= bool(connect(this, &COMHandler::pauseCOMPortReadThread, m_readWorker, &COMReadWorker::pause,
                       Qt::QueuedConnection));
    // A report still queued from a worker that was stopped belongs to a port
    // that is closed: it must not act on the port open now.
    ok &= bool(connect(
        m_readWorker, &COMReadWorker::reportComState, this,
        [this, generation](int cState, const QString& strMsg, const QByteArray& data) {
            if (generation == m_workerGeneration && m_readWorker)
                onComState(cState, strMsg, data);
        },
        Qt::QueuedConnection));
    if (!ok)
        LOG_ERROR("%s", kIncompatible);
    m_readWorker->moveToThread(m_readThread);
    m_readThread->start(QThread::InheritPriority);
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

bool COMHandler::writePackage(const QByteArray& package)
{
    // A port that is being closed (an event handled while the close waits
    // for the worker) takes no more packages.
    if (!m_port || m_closing) {
        LOG_ERROR("%s", kHandlerInvalid);
        return false;
    }
    bool paused = false;
    if (isReadThreadRunning()) {
        auto event = std::make_shared<PauseEvent>();
        int ticket = 0;
        {
            std::lock_guard<std::mutex> lock(m_pauseMutex);
            ticket = m_nextPauseTicket++;
            if (m_nextPauseTicket <= 0)
                m_nextPauseTicket = 1; // 0 means resume
            m_pauseEvents.insert(ticket, event);
        }
        emit pauseCOMPortReadThread(ticket);
        const bool signalled = event->waitOrWithdraw(kPauseTimeoutMs);
        {
            std::lock_guard<std::mutex> lock(m_pauseMutex);
            m_pauseEvents.remove(ticket);
        }
        if (!signalled) {
            LOG_ERROR("%s", kCannotPause);
            return false;
        }
        paused = true;
    }

    const QString guid = QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
    QVector<SerialBlock> chunks;
    buildChunks(package, &chunks, guid);
    TransferResult r = TR_OK;
    if (chunks.isEmpty()) {
        LOG_ERROR("%s", kCannotBuild);
        r = TR_INVALID_HANDLE;
    } else {
        r = writeChunks(m_port.get(), chunks);
    }
    if (paused && isReadThreadRunning())
        emit pauseCOMPortReadThread(0);
    if (r != TR_OK)
        return false;
    setRememberedGuid(guid);
    return true;
}

void COMHandler::closePort()
{
    // A close already in progress (its wait processes events, which may
    // deliver a report that closes again) finishes the job by itself.
    if (!m_port || m_closing)
        return;
    m_closing = true;
    if (m_readThread) {
        emit stopCOMPortReadThread();
        LOG_DEBUG("%s", kWaitingThread);
        while (m_readThread && !m_readThread->wait(kCloseWaitStepMs))
            QCoreApplication::processEvents();
        LOG_DEBUG("%s", kThreadFinished);
    }
    delete m_readThread; // finished: its worker was deleted with it
    m_readThread = nullptr;
    m_readWorker = nullptr;
    m_port->close();
    m_port.reset();
    m_receivedData.clear();
    m_state = COM_CLOSED;
    m_portNumber = 0;
    m_portName.clear();
    m_deviceName.clear();
    if (!m_retryTimer->isActive())
        m_retryTimer->start();
    m_closing = false;
    emit comDeviceEvent(COM_CLOSED);
}
