/*
 * Turns device and mount notifications of the bus into signals about the virtual drive, the hub
 * and the serial device. Names are lower-cased and compared with patterns built from the
 * configured identifiers; until startDetection has loaded these, events are at most logged. Hub
 * and serial matches are reported at once, while a drive arrival starts timers that ask the scan
 * runner for a list, and the outcome is reported when that list comes. The reason passed with a
 * request decides which follow-up step runs on its list.
 */
#include "winusbhandler/winusbhandler.h"
#include "frame/cqtconfigmgr.h"
#include "platform/debugsink.h"
#include "platform/usbbus.h"

#include <QTimer>

namespace {

// Debugger output of the watcher.
const char kRegisterFailed[] = "Cannot register USB notifications...";
const char kDeviceArrival[] = "Device arrival, checking type of device...";
const char kDeviceRemoval[] = "Device removal, checking device...";
const char kUsbAttached[] = "An USB Device attached. Checking VID/PID...";
const char kDeviceDetached[] = "Device DETACHED !";
const char kInvalidIdentifiers[] = "Invalid USB identifiers for the %1: VID \"%2\", PID \"%3\" (four hexadecimal "
                                   "digits each expected); such a device is not recognised.";

// Marks one function of a composite device. Such a name can contain the same VID and PID as the
// whole device, so skipping it avoids extra comAttached signals.
const char kCompositeFunctionMark[] = "mi_";

const int kFirstSearchDelayMs = 500;
const int kMountSettleMs = 250;
// An automounter mounts within a second or two; after that nobody will.
const int kMountCheckDelayMs = 2000;
// How long closing waits for a list under way.
const int kScanStopWaitMs = 250;

WinUSBHandler* s_instance = nullptr;

void debugOutput(const QString& text)
{
    DebugSink::output(text.toUtf8());
}

// Accepts lower case alone, so callers convert first: "0a5f" passes, "0A5F" and "a5f" do not.
bool isHexIdentifier(const QString& id)
{
    if (id.size() != 4)
        return false;
    for (const QChar c : id) {
        const bool digit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
        const bool hex = c >= QLatin1Char('a') && c <= QLatin1Char('f');
        if (!digit && !hex)
            return false;
    }
    return true;
}

// "vid_" + VID + "&pid_" + PID, or empty when an identifier is not valid (an
// empty or partial pattern would match devices it does not name).
QString buildPattern(const QString& vid, const QString& pid, const char* what)
{
    if (isHexIdentifier(vid) && isHexIdentifier(pid))
        return QStringLiteral("vid_") + vid + QStringLiteral("&pid_") + pid;
    // This form of arg fills the three places in one pass, so a percent sign inside a configured
    // identifier is not taken for a place.
    debugOutput(QString::fromLatin1(kInvalidIdentifiers).arg(QLatin1String(what), vid, pid));
    return QString();
}

// An empty pattern is contained in every text, so without the first test invalid identifiers would
// match every device.
bool nameHas(const QString& name, const QString& pattern)
{
    return !pattern.isEmpty() && name.contains(pattern);
}

} // namespace

WinUSBHandler::WinUSBHandler(QObject* parent) : WinUSBHandler(UsbBus::create(), parent) {}

WinUSBHandler::WinUSBHandler(std::unique_ptr<UsbBus> bus, QObject* parent) : QObject(nullptr), m_bus(std::move(bus))
{
    Q_UNUSED(parent);
    qRegisterMetaType<USB_DRIVE_INFO>("USB_DRIVE_INFO");
    qRegisterMetaType<WinUSBHandler::DEVICE_EVENT_TYPE>("WinUSBHandler::DEVICE_EVENT_TYPE");
    m_mountTimer = new QTimer(this);
    m_mountTimer->setSingleShot(true);
    m_mountTimer->setInterval(kMountSettleMs);
    connect(m_mountTimer, &QTimer::timeout, this, [this] {
        if (m_patternsLoaded)
            requestScan(SCAN_MOUNTS);
    });
    m_scanRunner = new DriveScanRunner(m_bus.get(), this);
    connect(m_scanRunner, &DriveScanRunner::scanned, this, &WinUSBHandler::onScanned);
    // The newest watcher becomes the current one, which is why the destructor clears the pointer
    // only if it still points to itself.
    s_instance = this;
    // Comes last because the event handlers use the mount timer and the scan runner.
    createNotificationHandle();
}

WinUSBHandler::~WinUSBHandler()
{
    // The bus is a member and is destroyed before the child objects, so the worker must be stopped
    // here, not left to the runner's own destructor.
    m_scanRunner->stop(kScanStopWaitMs);
    // A list that never ended still reads the bus: it is left to it.
    if (m_scanRunner->isStalled())
        (void)m_bus.release();
    if (s_instance == this)
        s_instance = nullptr;
}

WinUSBHandler* WinUSBHandler::instance()
{
    // The constructor stores the new object in s_instance, so the result of new is not needed
    // here.
    if (!s_instance)
        new WinUSBHandler();
    return s_instance;
}

void WinUSBHandler::createNotificationHandle()
{
    if (!m_bus) {
        debugOutput(QString::fromLatin1(kRegisterFailed));
        return;
    }
    // The signals are connected before start(), so no event sent from then on is missed.
    connect(m_bus.get(), &UsbBus::deviceArrived, this, [this](const QString& name) {
        debugOutput(QString::fromLatin1(kDeviceArrival));
        onDeviceArrival(name);
    });
    connect(m_bus.get(), &UsbBus::deviceRemoved, this, [this](const QString& name) {
        debugOutput(QString::fromLatin1(kDeviceRemoval));
        onDeviceRemoval(name);
    });
    connect(m_bus.get(), &UsbBus::mountsChanged, this, &WinUSBHandler::onMountsChanged);
    m_registered = m_bus->start();
    if (!m_registered)
        debugOutput(QString::fromLatin1(kRegisterFailed));
}

void WinUSBHandler::loadIdentifiers()
{
    {
        // The lock covers just the reading of the settings; the patterns are built, and bad
        // identifiers logged, after it is released.
        QMutexLocker lock(CQTConfigMgr::instance().mutex());
        m_deviceVID = prefs().deviceVID.value().toLower();
        m_devicePID = prefs().devicePID.value().toLower();
        m_hubVID = prefs().hubVID.value().toLower();
        m_hubPID = prefs().hubPID.value().toLower();
        m_comVID = prefs().comVID.value().toLower();
        m_comPID = prefs().comPID.value().toLower();
    }
    m_devicePattern = buildPattern(m_deviceVID, m_devicePID, "virtual drive");
    m_hubPattern = buildPattern(m_hubVID, m_hubPID, "USB hub");
    m_comPattern = buildPattern(m_comVID, m_comPID, "serial device");
    m_patternsLoaded = true;
}

void WinUSBHandler::onDeviceArrival(const QString& deviceName)
{
    const QString name = deviceName.toLower();
    debugOutput(QString::fromLatin1(kUsbAttached));
    debugOutput(name);
    // Before startDetection nothing is known about the devices to look for.
    if (!m_patternsLoaded)
        return;

    if (nameHas(name, m_devicePattern)) {
        // Allows one repeat: if the list asked for after 500 ms shows no mounted volume,
        // onArrivalScanned searches once more 1000 ms later.
        m_retry = true;
        // While this count is above zero, onMountsSettled stays silent, so the arrival is not
        // reported twice.
        ++m_pendingSearches;
        QTimer::singleShot(kFirstSearchDelayMs, this, &WinUSBHandler::onStartDetectDriveAfterArrival);
        scheduleMountCheck(true);
        return;
    }
    // The virtual drive returned above, so this signal stands for other devices, the hub and the
    // serial device included.
    emit anyUSBAttached();
    if (nameHas(name, m_hubPattern))
        emit hubSwitched(true);
    else if (nameHas(name, m_comPattern) && !name.contains(QLatin1String(kCompositeFunctionMark)))
        emit comAttached(true);
}

void WinUSBHandler::onDeviceRemoval(const QString& deviceName)
{
    const QString name = deviceName.toLower();
    debugOutput(QString::fromLatin1(kDeviceDetached));
    debugOutput(name);
    if (!m_patternsLoaded)
        return;

    if (nameHas(name, m_devicePattern)) {
        // Stops the repeat search and, through the new round number, voids a mount check still
        // waiting for the removed drive.
        m_retry = false;
        ++m_mountCheckRound;
        // Reported at once from the notification; the list requested next brings the stored paths
        // up to date.
        emitDeviceEvent(DEVICE_DETACHED, QStringList());
        refreshDrives();
    } else if (nameHas(name, m_hubPattern)) {
        emit hubSwitched(false);
    } else if (nameHas(name, m_comPattern) && !name.contains(QLatin1String(kCompositeFunctionMark))) {
        emit comAttached(false);
    }
}

void WinUSBHandler::onMountsChanged()
{
    // Starting a running timer restarts it, so a burst of changes leads to one list, 250 ms after
    // the last of them.
    if (m_patternsLoaded)
        m_mountTimer->start();
}

void WinUSBHandler::onStartDetectDriveAfterArrival()
{
    requestScan(SCAN_ARRIVAL);
}

void WinUSBHandler::checkMounts()
{
    onMountsChanged();
}

void WinUSBHandler::scheduleMountCheck(bool newArrival)
{
    // The timer keeps the number it was started with. If a first arrival gets round 1 and a second
    // gets round 2 a second later, the first timer finds 1 against 2 and does nothing.
    const int round = ++m_mountCheckRound;
    QTimer::singleShot(kMountCheckDelayMs, this, [this, round, newArrival] {
        // Reported attached: mounted, nothing to look at.
        if (round == m_mountCheckRound && m_reportedPaths.isEmpty())
            requestScan(SCAN_MOUNT_CHECK, newArrival);
    });
}

void WinUSBHandler::emitDeviceEvent(DEVICE_EVENT_TYPE evType, const QStringList& paths)
{
    // Updated before the signal, so slots already see the new state. A detach clears the paths,
    // which lets a later mount count as new.
    m_reportedPaths = (evType == DEVICE_ATTACHED) ? paths : QStringList();
    emit deviceEvent(evType, paths);
}

void WinUSBHandler::runAutorunCheck(const QStringList& paths)
{
    // The policy is tested on the first volume alone, and with no volume there is no signal.
    if (!paths.isEmpty() && !isAutorunDisabled(paths.first()))
        emit autorunNotPatched();
}

void WinUSBHandler::checkAutorun()
{
    runAutorunCheck(m_paths);
}

void WinUSBHandler::restartDetection()
{
    resetAttached();
    startDetection();
}

// The outcome comes when the volumes have been listed (onDetectionScanned).
void WinUSBHandler::startDetection()
{
    const QString before = m_devicePattern;
    loadIdentifiers();
    // A list made for another drive says nothing about this one.
    if (m_devicePattern != before) {
        // With the same pattern the old list is kept, and queries go on answering from it until
        // the new one comes. After a change the empty DriveScan makes enumerateDrives return false
        // until then.
        m_paths.clear();
        m_driveList.clear();
        m_scan = DriveScan();
    }
    // Tells that detection was started, not that a drive was found; deviceEvent reports that.
    m_attached = true;
    // If a pass is already running, the reason goes to the follow-up, which uses the identifiers
    // just loaded.
    requestScan(SCAN_DETECTION);
}

void WinUSBHandler::resetAttached()
{
    m_attached = false;
}

bool WinUSBHandler::isAttached()
{
    return m_attached;
}
