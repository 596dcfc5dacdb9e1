// Simulated USB bus: every directory directly inside the bus directory is one
// attached USB device, named by its identifiers (for example
// "vid_3538&pid_0042"). A device whose identifiers are those of the virtual
// drive is a USB disk with one volume whose root is the directory itself.
// A regular file named like a device is a device whose volume is attached but
// not mounted; the file holds the volume's block device ("/dev/sdz1"), which
// the bus keeps for as long as the entry stays (a disk service mock mounts
// the volume by replacing the file, in one rename, with a symbolic link to a
// directory). A file that holds a drive ("E:" or "E:\\") instead is a device
// whose volume is mounted at that drive's root, as the Windows build sees a
// USB drive (the drive itself is set up outside the bus).
// ZO_USB_SIM_SPACE_DELAY_MS, when set, holds every free space query and
// every file size query of a volume for that many milliseconds: a volume
// whose file system stalls.
#include "platform/usbbus.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSet>
#include <QStorageInfo>
#include <QThread>
#include <QTimer>
#include <algorithm>

namespace {

const int kPollIntervalMs = 150;
const qint64 kMaxBlockDeviceBytes = 256;
const char kSpaceDelayVariable[] = "ZO_USB_SIM_SPACE_DELAY_MS";

const char kSimDiskInstanceFormat[] = "USBSTOR\\DISK&VEN_ZO-SIM&PROD_VIRTUAL_DRIVE&REV_1.00\\%1&0";
const char kSimParentInstanceFormat[] = "USB\\VID_%1&PID_%2\\%3";
const char kSimFriendlyName[] = "ZO-SIM Virtual Drive USB Device";
const char kSimDeviceDescription[] = "Disk drive";

struct SimDevice {
    QString name; // directory name
    QString path; // bus directory + "/" + name
    QString vid;  // lower case, empty when the name carries none
    QString pid;
    bool hasVolume;      // the entry leads to a directory, or names a drive
    QString blockDevice; // empty when the bus was never told
    QString driveRoot;   // the drive's root ("E:" and a backslash) when the entry names a drive
};

// The root of a drive named as "E:", "E:/" or "E:" and a backslash; empty for anything else.
QString driveRootOf(const QString& text)
{
    static const QRegularExpression drive(QStringLiteral("^([A-Za-z]):[\\\\/]?$"));
    const QRegularExpressionMatch m = drive.match(text);
    return m.hasMatch() ? m.captured(1).toUpper() + QStringLiteral(":\\") : QString();
}

class SimUsbBus : public UsbBus {
public:
    explicit SimUsbBus(const QString& busDir)
        : m_dir(QDir::cleanPath(QDir(busDir).absolutePath())),
          m_spaceDelayMs(qMax(0, qEnvironmentVariableIntValue(kSpaceDelayVariable)))
    {
    }

    bool start() override
    {
        m_known = scanDevices();
        connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] { rescan(); });
        watchBusDirectory();
        m_poll.setInterval(kPollIntervalMs);
        connect(&m_poll, &QTimer::timeout, this, [this] { rescan(); });
        m_poll.start();
        return true;
    }

    QList<UsbVolume> volumes(const QString& storageVid, const QString& storagePid) override
    {
        QList<UsbVolume> out;
        const QMap<QString, SimDevice> devices = scanDevices();
        for (const SimDevice& d : devices) {
            // A volume that is neither mounted nor tied to a block device
            // (a link to a folder that does not exist yet) is not there yet.
            if (!isStorage(d, storageVid, storagePid) || (!d.hasVolume && d.blockDevice.isEmpty()))
                continue;
            UsbVolume v;
            v.volumeLabel = d.name;
            v.deviceId = d.blockDevice;
            if (!d.driveRoot.isEmpty()) {
                describeDrive(d, &v);
            } else if (d.hasVolume) {
                v.rootPath = d.path + QLatin1Char('/');
                stallSpaceQuery();
                const QStorageInfo storage(d.path);
                if (storage.isValid()) {
                    v.freeBytes = storage.bytesFree();
                    v.totalBytes = storage.bytesTotal();
                }
            }
            v.deviceNumber = deviceNumber(d.name);
            out.append(v);
        }
        std::sort(out.begin(), out.end(),
                  [](const UsbVolume& a, const UsbVolume& b) { return a.rootPath < b.rootPath; });
        return out;
    }

    bool disks(const QString& storageVid, const QString& storagePid, QList<UsbDisk>* out) override
    {
        out->clear();
        const QMap<QString, SimDevice> devices = scanDevices();
        for (const SimDevice& d : devices) {
            if (!isStorage(d, storageVid, storagePid))
                continue;
            UsbDisk disk;
            disk.deviceNumber = deviceNumber(d.name);
            const QString serial = QStringLiteral("SIM%1").arg(disk.deviceNumber, 8, 10, QLatin1Char('0'));
            disk.parentInstanceId =
                QString::fromLatin1(kSimParentInstanceFormat).arg(d.vid.toUpper(), d.pid.toUpper(), serial);
            disk.diskInstanceId = QString::fromLatin1(kSimDiskInstanceFormat).arg(serial);
            disk.interfacePath = diskInterfacePath(disk.diskInstanceId);
            disk.friendlyName = QString::fromLatin1(kSimFriendlyName);
            disk.deviceDescription = QString::fromLatin1(kSimDeviceDescription);
            out->append(disk);
        }
        return true;
    }

private:
    qint64 fileSize(const QString& rootPath, const QString& name) override
    {
        stallSpaceQuery();
        return UsbBus::fileSize(rootPath, name);
    }

    void stallSpaceQuery() const
    {
        if (m_spaceDelayMs > 0)
            QThread::msleep(static_cast<unsigned long>(m_spaceDelayMs));
    }

    // A volume at a drive root: the drive's own label and space.
    void describeDrive(const SimDevice& d, UsbVolume* v)
    {
        v->rootPath = d.driveRoot;
        v->deviceId = d.driveRoot.left(2);
        stallSpaceQuery();
        const QStorageInfo storage(d.driveRoot);
        if (storage.isValid()) {
            v->freeBytes = storage.bytesFree();
            v->totalBytes = storage.bytesTotal();
            if (!storage.name().isEmpty())
                v->volumeLabel = storage.name();
        }
    }

    static bool isStorage(const SimDevice& d, const QString& vid, const QString& pid)
    {
        return !vid.isEmpty() && !pid.isEmpty() && d.vid == vid.toLower() && d.pid == pid.toLower();
    }

    // A number per device directory, kept for the life of the bus.
    qint64 deviceNumber(const QString& name)
    {
        const QMutexLocker lock(&m_mapsLock);
        auto it = m_numbers.find(name);
        if (it == m_numbers.end())
            it = m_numbers.insert(name, m_nextNumber++);
        return it.value();
    }

    QMap<QString, SimDevice> scanDevices() const
    {
        static const QRegularExpression ids(QStringLiteral("vid_([0-9a-f]{4})&pid_([0-9a-f]{4})"),
                                            QRegularExpression::CaseInsensitiveOption);
        QMap<QString, SimDevice> devices;
        const QDir dir(m_dir);
        // System lists dangling symbolic links too: a link whose target does
        // not exist yet is a device whose volume is not there yet.
        const QFileInfoList entries =
            dir.entryInfoList(QDir::Dirs | QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const QFileInfo& fi : entries) {
            SimDevice d;
            d.name = fi.fileName();
            d.path = m_dir + QLatin1Char('/') + d.name;
            const QRegularExpressionMatch m = ids.match(d.name);
            if (m.hasMatch()) {
                d.vid = m.captured(1).toLower();
                d.pid = m.captured(2).toLower();
            }
            const bool unmountedVolume = fi.isFile() && !fi.isSymLink() && m.hasMatch();
            if (!fi.isDir() && !fi.isSymLink() && !unmountedVolume)
                continue;
            d.hasVolume = fi.isDir();
            if (unmountedVolume)
                rememberBlockDevice(d.name, d.path);
            d.blockDevice = blockDeviceOf(d.name);
            d.driveRoot = unmountedVolume ? driveRootOf(d.blockDevice) : QString();
            if (!d.driveRoot.isEmpty()) {
                d.hasVolume = true;
                d.blockDevice.clear();
            }
            devices.insert(d.name, d);
        }
        return devices;
    }

    // The block device named by an unmounted volume's file, kept for the
    // entry's life on the bus.
    void rememberBlockDevice(const QString& name, const QString& path) const
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return;
        const QString device = QString::fromUtf8(file.read(kMaxBlockDeviceBytes)).trimmed();
        const QMutexLocker lock(&m_mapsLock);
        if (!device.isEmpty())
            m_blockDevices.insert(name, device);
    }

    QString blockDeviceOf(const QString& name) const
    {
        const QMutexLocker lock(&m_mapsLock);
        return m_blockDevices.value(name);
    }

    static QString interfaceName(const SimDevice& d)
    {
        if (!d.vid.isEmpty())
            return usbInterfacePath(d.vid, d.pid, d.name);
        return QStringLiteral("\\\\?\\usb#%1#%2").arg(d.name, QLatin1String(kUsbDeviceClass));
    }

    void watchBusDirectory()
    {
        if (m_watcher.directories().isEmpty() && QFileInfo(m_dir).isDir())
            m_watcher.addPath(m_dir);
    }

    void rescan()
    {
        watchBusDirectory();
        const QMap<QString, SimDevice> now = scanDevices();
        const QMap<QString, SimDevice> before = m_known;
        m_known = now;
        bool volumesChanged = false;
        for (const SimDevice& d : before) {
            if (!now.contains(d.name)) {
                emit deviceRemoved(interfaceName(d));
                volumesChanged = volumesChanged || d.hasVolume;
                const QMutexLocker lock(&m_mapsLock);
                m_numbers.remove(d.name);
                m_blockDevices.remove(d.name);
            }
        }
        for (const SimDevice& d : now) {
            const auto old = before.constFind(d.name);
            if (old == before.constEnd()) {
                emit deviceArrived(interfaceName(d));
                volumesChanged = volumesChanged || d.hasVolume;
            } else if (old->hasVolume != d.hasVolume) {
                volumesChanged = true;
            }
        }
        if (volumesChanged)
            emit mountsChanged();
    }

    QString m_dir;
    QFileSystemWatcher m_watcher;
    QTimer m_poll;
    QMap<QString, SimDevice> m_known;
    int m_spaceDelayMs;
    // The queries run on the watcher's worker, the rescan on the bus's
    // thread: both keep these.
    mutable QMutex m_mapsLock;
    QMap<QString, qint64> m_numbers;
    mutable QMap<QString, QString> m_blockDevices; // device name -> block device
    qint64 m_nextNumber = 1;
};

} // namespace

std::unique_ptr<UsbBus> UsbBus::createSimulated(const QString& busDir)
{
    return std::make_unique<SimUsbBus>(busDir);
}
