#include "comhandler/portdetector.h"

#include "comhandler/serialprotocol.h"
#include "frame/cqtconfigmgr.h"
#include "frame/cqtlog.h"
#include "frame/guithreadguard.h"
#include "platform/nativesettings.h"

namespace {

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
const char kCheckingL[] =
    "******************************************************\n* COMHandler : checking port %1, name : %2...";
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
const char kOtherDevice[] = "Port %1 is another USB device (VID_%2&PID_%3), not checked";
const char kStopped[] = "COMHandler : port detection stopped";

QString text(const char* s)
{
    return QString::fromLatin1(s);
}

// The name a port is opened by: "\\.\COMn" from COM10 on.
QString openName(int number)
{
    return number > 9 ? QStringLiteral("\\\\.\\COM%1").arg(number) : QStringLiteral("COM%1").arg(number);
}

// The four characters after the first `marker` in `key`, empty without it.
QString idAfter(const QString& key, const QString& marker)
{
    const int at = key.indexOf(marker);
    return at < 0 ? QString() : key.mid(at + marker.size(), 4);
}

bool findPortKey(const NativeSettings& store, const QString& keyPath, const QString& relative, const QString& portName,
                 int depth, QString* found)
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

// The line settings and time-outs a candidate had before it was set up: a
// port that fails the check is given back as it was.
struct PortDetector::Saved {
    SerialDevice::LineSettings line;
    SerialDevice::Timeouts timeouts;
};

PortDetector::PortDetector(QObject* parent)
    : QObject(parent), m_ports(PortEnumerator::create()), m_makeDevice([] { return SerialDevice::create(); })
{
}

PortDetector::~PortDetector()
{
    // Set from another thread, released here under the same lock: the
    // release is ordered after the last set also for a race checker, which
    // does not see the ordering of the queued deletion inside Qt.
    std::lock_guard<std::mutex> lock(m_setupMutex);
    m_ports.reset();
    m_makeDevice = DeviceFactory();
}

void PortDetector::setPortEnumerator(std::shared_ptr<PortEnumerator> ports)
{
    std::lock_guard<std::mutex> lock(m_setupMutex);
    m_ports = std::move(ports);
}

void PortDetector::setDeviceFactory(DeviceFactory factory)
{
    std::lock_guard<std::mutex> lock(m_setupMutex);
    m_makeDevice = std::move(factory);
}

void PortDetector::requestStop()
{
    std::lock_guard<std::mutex> lock(m_currentMutex);
    m_stop.store(true);
    if (m_current)
        m_current->interrupt();
}

void PortDetector::setCurrent(SerialDevice* dev)
{
    std::lock_guard<std::mutex> lock(m_currentMutex);
    m_current = dev;
    if (dev && m_stop.load())
        dev->interrupt();
}

void PortDetector::report(const QString& line)
{
    emit reportLog(line);
}

bool PortDetector::enumerate(QVector<PortEnumerator::Port>* ports)
{
    ports->clear();
    m_portPaths.clear();
    std::shared_ptr<PortEnumerator> enumerator;
    {
        std::lock_guard<std::mutex> lock(m_setupMutex);
        enumerator = m_ports;
    }
    if (!enumerator || !enumerator->enumerate(ports)) {
        ports->clear();
        return false;
    }
    for (const PortEnumerator::Port& p : qAsConst(*ports))
        m_portPaths.insert(p.number, p.devicePath);
    return true;
}

QVector<PortEnumerator::Port> PortDetector::candidates()
{
    GuiThread::assertNotOn("listing the serial ports to probe");
    QVector<PortEnumerator::Port> found;
    enumerate(&found);
    return found;
}

// With a forced port, only that one is a candidate; a forced port that is
// not present is forgotten and every port is checked.
bool PortDetector::keepForcedPort(QVector<PortEnumerator::Port>* candidates)
{
    const int forced = readPref(prefs().comForcedPort);
    if (forced == 0)
        return false;
    const QString line = text(kForced).arg(forced);
    LOG_WARNING("%s", qPrintable(line));
    report(line);
    for (const PortEnumerator::Port& c : qAsConst(*candidates)) {
        if (c.number == forced) {
            *candidates = {c};
            return true;
        }
    }
    report(text(kForcedMissingR).arg(forced));
    LOG_ERROR("%s", qPrintable(text(kForcedMissingL).arg(forced)));
    writePref(prefs().comForcedPort, 0);
    return false;
}

// A port whose USB IDs the system knows and which are not the configured
// device's is never opened: opening a port can reset what sits behind it.
// Ports of unknown IDs (built-in ports, emulated ones) are checked.
void PortDetector::keepConfiguredDevice(QVector<PortEnumerator::Port>* candidates)
{
    const QString vid = readPref(prefs().comVID).trimmed().toUpper();
    const QString pid = readPref(prefs().comPID).trimmed().toUpper();
    if (vid.isEmpty() || pid.isEmpty())
        return;
    QVector<PortEnumerator::Port> kept;
    for (const PortEnumerator::Port& c : qAsConst(*candidates)) {
        if (c.vendorId.isEmpty() || c.productId.isEmpty() || (c.vendorId == vid && c.productId == pid)) {
            kept << c;
            continue;
        }
        const QString line = text(kOtherDevice).arg(c.number).arg(c.vendorId, c.productId);
        report(line);
        LOG_INFO("%s", qPrintable(line));
    }
    *candidates = kept;
}

DetectedPort PortDetector::detect(const QString& rememberedGuid)
{
    QVector<PortEnumerator::Port> found = candidates();
    if (found.isEmpty()) {
        LOG_ERROR("%s", kNoPorts);
        report(text(kNoPorts));
        return {};
    }
    // The port the user forced is checked whatever its IDs.
    if (!keepForcedPort(&found))
        keepConfiguredDevice(&found);
    report(text(kCountR).arg(found.size()));
    LOG_INFO("%s", qPrintable(text(kCountL).arg(found.size())));

    for (const PortEnumerator::Port& c : qAsConst(found)) {
        if (stopRequested()) {
            LOG_INFO("%s", kStopped);
            return {};
        }
        report(text(kCheckingR).arg(c.number).arg(c.description));
        LOG_WARNING("%s", qPrintable(text(kCheckingL).arg(c.number).arg(c.description)));
        const QString name = openName(c.number);
        std::unique_ptr<SerialDevice> dev = checkCandidate(c, name, rememberedGuid);
        if (dev) {
            DetectedPort port;
            port.device = std::move(dev);
            port.name = name;
            port.description = c.description;
            port.number = c.number;
            return port;
        }
    }
    return {};
}

void PortDetector::runPass(const QString& rememberedGuid)
{
    emit passEnded(std::make_shared<DetectedPort>(detect(rememberedGuid)));
}

std::unique_ptr<SerialDevice> PortDetector::checkCandidate(const PortEnumerator::Port& c, const QString& name,
                                                           const QString& rememberedGuid)
{
    std::unique_ptr<SerialDevice> dev = openCandidate(c, name);
    if (!dev)
        return nullptr;
    report(text(kValidR));
    LOG_DEBUG("%s", kValidL);
    Saved saved;
    if (!setUp(dev.get(), &saved))
        return nullptr;
    setCurrent(dev.get());
    const bool answered = probe(dev.get(), c, rememberedGuid);
    setCurrent(nullptr);
    if (answered && !stopRequested()) {
        // The device is behind this port: now the lines the protocol wants.
        SerialDevice::LineSettings line;
        if (dev->getLineSettings(&line)) {
            line.dtrEnable = true;
            line.rtsEnable = true;
            dev->setLineSettings(line);
        }
        return dev;
    }
    // Given back as it was, but for the lines: never raised on a port that
    // is not the device's.
    dev->setTimeouts(saved.timeouts);
    dev->setLineSettings(saved.line);
    dev->close();
    return nullptr;
}

std::unique_ptr<SerialDevice> PortDetector::openCandidate(const PortEnumerator::Port& c, const QString& name)
{
    GuiThread::assertNotOn("opening a serial port to probe");
    DeviceFactory make;
    {
        std::lock_guard<std::mutex> lock(m_setupMutex);
        make = m_makeDevice;
    }
    std::unique_ptr<SerialDevice> dev = make();
    const QString path = m_portPaths.value(c.number);
    if (dev->open(path.isEmpty() ? name : path))
        return dev;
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

// The protocol's line settings, then its time-outs. On failure the port is
// closed (given back as it was when its settings had been changed).
bool PortDetector::setUp(SerialDevice* dev, Saved* saved)
{
    if (!dev->getLineSettings(&saved->line)) {
        const QString err = dev->lastErrorText();
        dev->close();
        report(text(kGetStateR).arg(err));
        LOG_ERROR("%s", qPrintable(text(kGetStateL).arg(err)));
        return false;
    }
    // Until the device answers, DTR and RTS stay down, also when the port
    // is given back.
    saved->line.dtrEnable = false;
    saved->line.rtsEnable = false;
    SerialDevice::LineSettings wanted = saved->line;
    wanted.baudRate = SerialProto::kBaudRate;
    wanted.byteSize = 8;
    wanted.parity = SerialDevice::PARITY_NONE;
    wanted.stopBits = SerialDevice::ONE_STOP_BIT;
    wanted.binary = true;
    wanted.outxCtsFlow = false;
    wanted.outxDsrFlow = false;
    if (!dev->setLineSettings(wanted)) {
        const QString err = dev->lastErrorText();
        dev->close();
        report(text(kSetStateR).arg(err));
        LOG_ERROR("%s", qPrintable(text(kSetStateL).arg(err)));
        return false;
    }
    return setUpTimeouts(dev, saved);
}

bool PortDetector::setUpTimeouts(SerialDevice* dev, Saved* saved)
{
    if (!dev->getTimeouts(&saved->timeouts)) {
        const QString err = dev->lastErrorText();
        report(text(kGetTimeoutsR).arg(err));
        LOG_ERROR("%s", qPrintable(text(kGetTimeoutsL).arg(err)));
        dev->setLineSettings(saved->line);
        dev->close();
        return false;
    }
    SerialDevice::Timeouts timeouts = saved->timeouts;
    timeouts.readIntervalTimeout = SerialProto::kReadIntervalTimeout;
    timeouts.readTotalTimeoutMultiplier = SerialProto::kReadTotalTimeoutMultiplier;
    timeouts.readTotalTimeoutConstant = SerialProto::kReadTotalTimeoutConstant;
    if (!dev->setTimeouts(timeouts)) {
        const QString err = dev->lastErrorText();
        report(text(kSetTimeoutsR).arg(err));
        LOG_ERROR("%s", qPrintable(text(kSetTimeoutsL).arg(err)));
        dev->setLineSettings(saved->line);
        dev->close();
        return false;
    }
    return true;
}

// The device answers a probe with a package, with an old one or with a NACK
// (nothing stored): each proves that the device is behind this port.
bool PortDetector::probe(SerialDevice* dev, const PortEnumerator::Port& c, const QString& rememberedGuid)
{
    GuiThread::assertNotOn("probing a serial port");
    int count = 0;
    QString message;
    const TransferResult r = probePort(dev, rememberedGuid, &count, &message);
    if (r == TR_NACK || r == TR_NEW_DATA || r == TR_NO_NEW_DATA) {
        report(text(kPassR).arg(c.number).arg(c.description));
        LOG_WARNING("%s", qPrintable(text(kPassL).arg(c.number).arg(c.description)));
        return true;
    }
    const QString failed = text(kProbeFailed) + message;
    report(failed);
    LOG_ERROR("%s", qPrintable(QLatin1Char('\t') + failed));
    return false;
}

bool PortDetector::locateVidPid(const NativeSettings& store, const QString& portName, QString* vid, QString* pid)
{
    QString key;
    if (!findPortKey(store, QLatin1String(kUsbEnumKey), QString(), portName, 0, &key))
        return false;
    key = key.toUpper();
    *vid = idAfter(key, QStringLiteral("VID_"));
    *pid = idAfter(key, QStringLiteral("PID_"));
    return true;
}
