// The watcher's list of volumes and disks: asked for on device and mount
// events, made on the worker (DriveScanRunner), kept here on the GUI thread
// for every query, and what each event does once its list has come.
#include "platform/usbbus.h"
#include "winusbhandler/winusbhandler.h"

#include <QTimer>

namespace {

const int kRetrySearchDelayMs = 1000;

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

bool sameDrives(const QList<USB_DRIVE_INFO>& a, const QList<USB_DRIVE_INFO>& b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        const USB_DRIVE_INFO& x = a.at(i);
        const USB_DRIVE_INFO& y = b.at(i);
        if (x.rootPath != y.rootPath || x.volumeLabel != y.volumeLabel || x.deviceId != y.deviceId || x.vid != y.vid ||
            x.freeBytes != y.freeBytes || x.totalBytes != y.totalBytes)
            return false;
    }
    return true;
}

} // namespace

QString WinUSBHandler::scanVid() const
{
    return m_devicePattern.isEmpty() ? QString() : m_deviceVID;
}

QString WinUSBHandler::scanPid() const
{
    return m_devicePattern.isEmpty() ? QString() : m_devicePID;
}

void WinUSBHandler::refreshDrives()
{
    requestScan(0);
}

void WinUSBHandler::whenRefreshed(QObject* context, std::function<void()> done)
{
    // The pass under way may have looked before the caller's change: the
    // answer is the next pass's.
    const ScanWaiter waiter{context, std::move(done)};
    if (m_scanRunner->isRunning())
        m_nextWaiters.append(waiter);
    else
        m_scanWaiters.append(waiter);
    requestScan(0);
}

void WinUSBHandler::refreshDrivesNow()
{
    takeScan(DriveScanner::scan(m_bus.get(), scanVid(), scanPid(), m_watchedFile));
}

void WinUSBHandler::requestScan(int reasons, bool newArrival)
{
    if (m_scanRunner->isRunning()) {
        m_nextReasons |= reasons;
        m_nextNewArrival = m_nextNewArrival || (newArrival && (reasons & SCAN_MOUNT_CHECK));
    } else {
        m_scanReasons |= reasons;
        m_scanNewArrival = m_scanNewArrival || (newArrival && (reasons & SCAN_MOUNT_CHECK));
    }
    m_scanRunner->request(scanVid(), scanPid(), m_watchedFile);
}

void WinUSBHandler::onScanned(const DriveScan& scan, bool followUp)
{
    const int reasons = m_scanReasons;
    const bool newArrival = m_scanNewArrival;
    const QList<ScanWaiter> waiters = m_scanWaiters;
    m_scanReasons = followUp ? m_nextReasons : 0;
    m_scanNewArrival = followUp && m_nextNewArrival;
    m_scanWaiters = followUp ? m_nextWaiters : QList<ScanWaiter>();
    m_nextReasons = 0;
    m_nextNewArrival = false;
    m_nextWaiters.clear();
    takeScan(scan);
    afterScan(reasons, newArrival);
    for (const ScanWaiter& waiter : waiters) {
        if (waiter.context)
            waiter.done();
    }
}

// Keeps the list and what the queries read of it.
void WinUSBHandler::takeScan(const DriveScan& scan)
{
    m_scan = scan;
    QStringList paths;
    QList<USB_DRIVE_INFO> drives;
    for (const UsbVolume& volume : qAsConst(m_scan.volumes)) {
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
            paths.append(volume.rootPath);
        drives.append(info);
    }
    const bool changed = paths != m_paths || !sameDrives(drives, m_driveList);
    m_paths = paths;
    m_driveList = drives;
    if (changed)
        emit drivesChanged();
}

void WinUSBHandler::afterScan(int reasons, bool newArrival)
{
    if (reasons & SCAN_DETECTION)
        onDetectionScanned();
    if (reasons & SCAN_ARRIVAL)
        onArrivalScanned();
    if (reasons & SCAN_MOUNTS)
        onMountsSettled();
    if (reasons & SCAN_MOUNT_CHECK)
        onMountCheck(newArrival);
}

void WinUSBHandler::onDetectionScanned()
{
    if (!m_paths.isEmpty()) {
        emitDeviceEvent(DEVICE_ATTACHED, m_paths);
    } else {
        emitDeviceEvent(DEVICE_DETACHED, m_paths);
        scheduleMountCheck(false);
    }
}

void WinUSBHandler::onArrivalScanned()
{
    if (m_pendingSearches > 0)
        --m_pendingSearches;
    if (!m_paths.isEmpty()) {
        runAutorunCheck(m_paths);
        emitDeviceEvent(DEVICE_ATTACHED, m_paths);
    } else if (m_retry) {
        m_retry = false;
        ++m_pendingSearches;
        QTimer::singleShot(kRetrySearchDelayMs, this, &WinUSBHandler::onStartDetectDriveAfterArrival);
    }
}

// A volume mounted after the arrival searches gave up (desktop automounters
// often take longer) still counts as the drive's arrival; a volume of the
// drive that is unmounted while the device stays plugged in is gone for us.
// While an arrival search is pending it reports instead.
void WinUSBHandler::onMountsSettled()
{
    if (!m_patternsLoaded || m_pendingSearches > 0)
        return;
    if (!m_paths.isEmpty() && m_paths != m_reportedPaths) {
        runAutorunCheck(m_paths);
        emitDeviceEvent(DEVICE_ATTACHED, m_paths);
    } else if (m_paths.isEmpty() && !m_reportedPaths.isEmpty()) {
        emitDeviceEvent(DEVICE_DETACHED, m_paths);
    }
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
    for (const UsbVolume& volume : qAsConst(m_scan.volumes)) {
        USB_DRIVE_INFO info;
        if (volume.deviceNumber >= 0 && matchDiskToDevice(volume.deviceNumber, &info))
            out.append(volume);
    }
    return out;
}

bool WinUSBHandler::getDevicePaths(QStringList* paths)
{
    *paths = m_paths;
    return true;
}

bool WinUSBHandler::matchDiskToDevice(qint64 deviceNumber, USB_DRIVE_INFO* info)
{
    if (!m_bus || !m_scan.disksRead)
        return false;
    const QString key = m_devicePattern.toUpper();
    for (const UsbDisk& disk : qAsConst(m_scan.disks)) {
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
    if (!m_bus || !m_scan.disksRead)
        return false;
    QList<USB_DRIVE_INFO> drives = m_driveList;
    for (USB_DRIVE_INFO& info : drives)
        info.deviceId = diskInstanceIdFromInterfacePath(info.deviceId);
    for (const UsbDisk& disk : qAsConst(m_scan.disks)) {
        for (USB_DRIVE_INFO& info : drives) {
            if (info.deviceId.isEmpty() || info.deviceId != disk.diskInstanceId)
                continue;
            info.displayName = disk.friendlyName.isEmpty() ? disk.deviceDescription : disk.friendlyName;
            info.isUsbStorage = true;
            if (!m_paths.isEmpty() && m_paths.first() == info.rootPath)
                info.isConfiguredDevice = true;
        }
    }
    for (USB_DRIVE_INFO& info : drives) {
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
