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

const char kCompositeFunctionMark[] = "mi_";

const int kFirstSearchDelayMs = 500;
const int kRetrySearchDelayMs = 1000;
const int kMountSettleMs = 250;
// An automounter mounts within a second or two; after that nobody will.
const int kMountCheckDelayMs = 2000;

WinUSBHandler* s_instance = nullptr;

void debugOutput(const QString& text)
{
    DebugSink::output(text.toUtf8());
}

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
    debugOutput(QString::fromLatin1(kInvalidIdentifiers).arg(QLatin1String(what), vid, pid));
    return QString();
}

bool nameHas(const QString& name, const QString& pattern)
{
    return !pattern.isEmpty() && name.contains(pattern);
}

// The disk's device instance ID from its interface path: upper case, without
// "\" and "?", "#" as separator, without the interface class at the end.
QString diskInstanceIdFromInterfacePath(const QString& interfacePath)
{
    QString id = interfacePath.toUpper();
    id.remove(QLatin1Char('\\'));
    id.remove(QLatin1Char('?'));
    id.replace(QLatin1Char('#'), QLatin1Char('\\'));
    const int brace = id.lastIndexOf(QLatin1Char('{'));
    if (brace >= 0)
        id = id.left(qMax(0, brace - 1));
    return id.startsWith(QLatin1String("USBSTOR")) ? id : QString();
}

// Vendor and product ID from a parent instance ID "USB\VID_XXXX&PID_YYYY\...".
bool splitParentInstanceId(const QString& instanceId, QString* vid, QString* pid)
{
    const QStringList parts = instanceId.split(QLatin1Char('\\'));
    if (parts.size() < 2)
        return false;
    const QStringList ids = parts.at(1).split(QLatin1Char('&'));
    if (ids.size() < 2 || ids.at(0).isEmpty() || ids.at(1).isEmpty())
        return false;
    const QStringList v = ids.at(0).split(QLatin1Char('_'));
    const QStringList p = ids.at(1).split(QLatin1Char('_'));
    if (v.size() != 2 || p.size() != 2)
        return false;
    *vid = v.at(1);
    *pid = p.at(1);
    return true;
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
    connect(m_mountTimer, &QTimer::timeout, this, &WinUSBHandler::onMountsSettled);
    s_instance = this;
    createNotificationHandle();
}

WinUSBHandler::~WinUSBHandler()
{
    if (s_instance == this)
        s_instance = nullptr;
}

WinUSBHandler* WinUSBHandler::instance()
{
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
        m_retry = true;
        ++m_pendingSearches;
        QTimer::singleShot(kFirstSearchDelayMs, this, &WinUSBHandler::onStartDetectDriveAfterArrival);
        scheduleMountCheck(true);
        return;
    }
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
        m_retry = false;
        ++m_mountCheckRound;
        emitDeviceEvent(DEVICE_DETACHED, QStringList());
    } else if (nameHas(name, m_hubPattern)) {
        emit hubSwitched(false);
    } else if (nameHas(name, m_comPattern) && !name.contains(QLatin1String(kCompositeFunctionMark))) {
        emit comAttached(false);
    }
}

void WinUSBHandler::onStartDetectDriveAfterArrival()
{
    if (m_pendingSearches > 0)
        --m_pendingSearches;
    QStringList paths;
    getDevicePaths(&paths);
    if (!paths.isEmpty()) {
        runAutorunCheck(paths);
        emitDeviceEvent(DEVICE_ATTACHED, paths);
    } else if (m_retry) {
        m_retry = false;
        ++m_pendingSearches;
        QTimer::singleShot(kRetrySearchDelayMs, this, &WinUSBHandler::onStartDetectDriveAfterArrival);
    }
}

void WinUSBHandler::onMountsChanged()
{
    if (m_patternsLoaded)
        m_mountTimer->start();
}

// A volume mounted after the arrival searches gave up (desktop automounters
// often take longer) still counts as the drive's arrival; a volume of the
// drive that is unmounted while the device stays plugged in is gone for us.
// While an arrival search is pending it reports instead.
void WinUSBHandler::onMountsSettled()
{
    if (!m_patternsLoaded || m_pendingSearches > 0)
        return;
    QStringList paths;
    getDevicePaths(&paths);
    if (!paths.isEmpty() && paths != m_reportedPaths) {
        runAutorunCheck(paths);
        emitDeviceEvent(DEVICE_ATTACHED, paths);
    } else if (paths.isEmpty() && !m_reportedPaths.isEmpty()) {
        emitDeviceEvent(DEVICE_DETACHED, paths);
    }
}

void WinUSBHandler::checkMounts()
{
    onMountsChanged();
}

void WinUSBHandler::scheduleMountCheck(bool newArrival)
{
    const int round = ++m_mountCheckRound;
    QTimer::singleShot(kMountCheckDelayMs, this, [this, round, newArrival] {
        if (round == m_mountCheckRound)
            onMountCheck(newArrival);
    });
}

// The drive is there but none of its volumes is mounted: tells which could be.
void WinUSBHandler::onMountCheck(bool newArrival)
{
    if (!m_reportedPaths.isEmpty())
        return; // reported attached: mounted
    QStringList devices;
    const QList<UsbVolume> volumes = driveVolumes();
    for (const UsbVolume& volume : volumes) {
        if (!volume.rootPath.isEmpty())
            return;
        if (!volume.deviceId.isEmpty())
            devices.append(volume.deviceId);
    }
    if (!devices.isEmpty())
        emit driveNotMounted(devices, newArrival);
}

QList<UsbVolume> WinUSBHandler::driveVolumes()
{
    QList<UsbVolume> out;
    if (!m_bus || m_devicePattern.isEmpty())
        return out;
    const QList<UsbVolume> volumes = m_bus->volumes(m_deviceVID, m_devicePID);
    for (const UsbVolume& volume : volumes) {
        USB_DRIVE_INFO info;
        if (volume.deviceNumber >= 0 && matchDiskToDevice(volume.deviceNumber, &info))
            out.append(volume);
    }
    return out;
}

void WinUSBHandler::emitDeviceEvent(DEVICE_EVENT_TYPE evType, const QStringList& paths)
{
    m_reportedPaths = (evType == DEVICE_ATTACHED) ? paths : QStringList();
    emit deviceEvent(evType, paths);
}

void WinUSBHandler::runAutorunCheck(const QStringList& paths)
{
    if (!paths.isEmpty() && !isAutorunDisabled(paths.first()))
        emit autorunNotPatched();
}

bool WinUSBHandler::getDevicePaths(QStringList* paths)
{
    paths->clear();
    m_driveList.clear();
    if (!m_bus)
        return true;
    const QString vid = m_devicePattern.isEmpty() ? QString() : m_deviceVID;
    const QString pid = m_devicePattern.isEmpty() ? QString() : m_devicePID;
    const QList<UsbVolume> volumes = m_bus->volumes(vid, pid);
    for (const UsbVolume& volume : volumes) {
        // A volume without a root path (not mounted) or without a device
        // number is not a drive.
        if (volume.rootPath.isEmpty() || volume.deviceNumber < 0)
            continue;
        USB_DRIVE_INFO info;
        info.rootPath = volume.rootPath;
        info.volumeLabel = volume.volumeLabel;
        info.freeBytes = volume.freeBytes;
        info.totalBytes = volume.totalBytes;
        if (matchDiskToDevice(volume.deviceNumber, &info))
            paths->append(volume.rootPath);
        m_driveList.append(info);
    }
    return true;
}

bool WinUSBHandler::matchDiskToDevice(qint64 deviceNumber, USB_DRIVE_INFO* info)
{
    if (!m_bus)
        return false;
    const QString key = m_devicePattern.toUpper();
    const QString vid = m_devicePattern.isEmpty() ? QString() : m_deviceVID;
    const QString pid = m_devicePattern.isEmpty() ? QString() : m_devicePID;
    QList<UsbDisk> disks;
    if (!m_bus->disks(vid, pid, &disks))
        return false;
    for (const UsbDisk& disk : qAsConst(disks)) {
        if (disk.deviceNumber != deviceNumber)
            continue;
        info->vid = disk.parentInstanceId;
        info->deviceId = disk.interfacePath;
        if (!key.isEmpty() && disk.parentInstanceId.contains(key))
            return true;
    }
    return false;
}

bool WinUSBHandler::enumerateDrives(QList<USB_DRIVE_INFO>* out)
{
    out->clear();
    QStringList paths;
    getDevicePaths(&paths);
    for (USB_DRIVE_INFO& info : m_driveList)
        info.deviceId = diskInstanceIdFromInterfacePath(info.deviceId);

    if (!m_bus)
        return false;
    const QString vid = m_devicePattern.isEmpty() ? QString() : m_deviceVID;
    const QString pid = m_devicePattern.isEmpty() ? QString() : m_devicePID;
    QList<UsbDisk> disks;
    if (!m_bus->disks(vid, pid, &disks))
        return false;
    for (const UsbDisk& disk : qAsConst(disks)) {
        for (USB_DRIVE_INFO& info : m_driveList) {
            if (info.deviceId.isEmpty() || info.deviceId != disk.diskInstanceId)
                continue;
            info.displayName = disk.friendlyName.isEmpty() ? disk.deviceDescription : disk.friendlyName;
            info.isUsbStorage = true;
            if (!paths.isEmpty() && paths.first() == info.rootPath)
                info.isConfiguredDevice = true;
        }
    }

    for (USB_DRIVE_INFO& info : m_driveList) {
        if (!info.isUsbStorage)
            continue;
        QString vendor;
        QString product;
        if (splitParentInstanceId(info.vid, &vendor, &product)) {
            info.vid = vendor;
            info.pid = product;
        }
        if (!info.pid.isEmpty())
            out->append(info);
    }
    return true;
}

void WinUSBHandler::checkAutorun()
{
    QStringList paths;
    getDevicePaths(&paths);
    runAutorunCheck(paths);
}

void WinUSBHandler::restartDetection()
{
    resetAttached();
    startDetection();
}

void WinUSBHandler::startDetection()
{
    loadIdentifiers();
    m_attached = true;
    QStringList paths;
    const bool ok = getDevicePaths(&paths);
    if (ok && !paths.isEmpty()) {
        emitDeviceEvent(DEVICE_ATTACHED, paths);
    } else {
        emitDeviceEvent(DEVICE_DETACHED, paths);
        scheduleMountCheck(false);
    }
}

void WinUSBHandler::resetAttached()
{
    m_attached = false;
}

bool WinUSBHandler::isAttached()
{
    return m_attached;
}
