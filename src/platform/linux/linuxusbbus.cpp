// The USB bus on Linux: arrivals and removals of USB devices from a udev
// monitor, USB disks and their volumes from the udev device tree, mount
// points from /proc/self/mountinfo. Names and instance IDs are built like
// the Windows ones so that the watcher matches them with the same code.
#include "platform/linux/udevhelpers.h"
#include "platform/usbbus.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QSocketNotifier>
#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <libudev.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

namespace {
using namespace UdevHelpers;

class LinuxUsbBus : public UsbBus {
public:
    LinuxUsbBus() : m_udev(udev_new()) {}

    ~LinuxUsbBus() override
    {
        delete m_monitorNotifier;
        delete m_mountNotifier;
        if (m_mountFd >= 0)
            ::close(m_mountFd);
        if (m_monitor)
            udev_monitor_unref(m_monitor);
        if (m_udev)
            udev_unref(m_udev);
    }

    bool start() override
    {
        if (!m_udev)
            return false;
        rememberPresentDevices();
        startMountWatch();
        m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
        if (!m_monitor)
            return false;
        if (udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "usb", "usb_device") < 0 ||
            udev_monitor_enable_receiving(m_monitor) < 0) {
            udev_monitor_unref(m_monitor);
            m_monitor = nullptr;
            return false;
        }
        const int fd = udev_monitor_get_fd(m_monitor);
        if (fd < 0)
            return false;
        m_monitorNotifier = new QSocketNotifier(fd, QSocketNotifier::Read);
        connect(m_monitorNotifier, &QSocketNotifier::activated, this, [this] { readMonitor(); });
        return true;
    }

    QList<UsbVolume> volumes(const QString& storageVid, const QString& storagePid) override
    {
        Q_UNUSED(storageVid);
        Q_UNUSED(storagePid);
        QList<UsbVolume> out;
        const QList<BlockEntry> blocks = usbBlockDevices();
        if (blocks.isEmpty())
            return out;
        QSet<QString> partitioned;
        for (const BlockEntry& b : blocks) {
            if (b.isPartition)
                partitioned.insert(b.diskSyspath);
        }
        const QHash<qint64, QString> mounts = readMountTable();
        for (const BlockEntry& b : blocks) {
            // A volume is a partition, or a whole disk without partitions
            // that holds a medium.
            if (!b.isPartition && (partitioned.contains(b.syspath) || !b.hasMedium))
                continue;
            UsbVolume v;
            v.deviceNumber = b.diskNumber;
            v.volumeLabel = b.label;
            v.deviceId = b.devnode;
            const QString mountPoint = mounts.value(b.number);
            if (!mountPoint.isEmpty()) {
                v.rootPath = mountPoint.endsWith(QLatin1Char('/')) ? mountPoint : mountPoint + QLatin1Char('/');
                struct statvfs st {};
                if (::statvfs(mountPoint.toUtf8().constData(), &st) == 0) {
                    v.freeBytes = static_cast<qint64>(st.f_bfree) * static_cast<qint64>(st.f_frsize);
                    v.totalBytes = static_cast<qint64>(st.f_blocks) * static_cast<qint64>(st.f_frsize);
                }
            }
            out.append(v);
        }
        std::stable_sort(out.begin(), out.end(),
                         [](const UsbVolume& a, const UsbVolume& b) { return a.rootPath < b.rootPath; });
        return out;
    }

    bool disks(const QString& storageVid, const QString& storagePid, QList<UsbDisk>* out) override
    {
        Q_UNUSED(storageVid);
        Q_UNUSED(storagePid);
        out->clear();
        return forEachDevice("block", "disk", [out](udev_device* disk) {
            udev_device* usb = udev_device_get_parent_with_subsystem_devtype(disk, "usb", "usb_device");
            QString vid;
            QString pid;
            if (usb && usbIds(usb, &vid, &pid) && udev_device_get_devnum(disk) != 0)
                out->append(UdevHelpers::describeDisk(disk, usb, vid, pid));
        });
    }

private:
    // Every block device (disk or partition) that sits on a USB device.
    static QList<BlockEntry> usbBlockDevices()
    {
        QList<BlockEntry> out;
        forEachDevice("block", nullptr, [&out](udev_device* dev) {
            const QString devtype = text(udev_device_get_devtype(dev));
            BlockEntry b;
            b.isPartition = devtype == QLatin1String("partition");
            udev_device* disk = nullptr;
            if (b.isPartition)
                disk = udev_device_get_parent_with_subsystem_devtype(dev, "block", "disk");
            else if (devtype == QLatin1String("disk"))
                disk = dev;
            udev_device* usb =
                disk ? udev_device_get_parent_with_subsystem_devtype(disk, "usb", "usb_device") : nullptr;
            const dev_t number = udev_device_get_devnum(dev);
            const dev_t diskNumber = disk ? udev_device_get_devnum(disk) : 0;
            if (usb && number != 0 && diskNumber != 0) {
                b.syspath = text(udev_device_get_syspath(dev));
                b.diskSyspath = text(udev_device_get_syspath(disk));
                b.number = deviceNumberOf(number);
                b.diskNumber = deviceNumberOf(diskNumber);
                b.devnode = text(udev_device_get_devnode(dev));
                b.label = udevProperty(dev, "ID_FS_LABEL_ENC").isEmpty()
                              ? udevProperty(dev, "ID_FS_LABEL")
                              : UdevHelpers::decodeUdevEscapes(udevProperty(dev, "ID_FS_LABEL_ENC"));
                // A card reader without a card reports size 0.
                b.hasMedium = sysattr(dev, "size") != QLatin1String("0");
                out.append(b);
            }
        });
        return out;
    }

    // Names of the devices present at start, so that their removal can be
    // named even when the removal event carries few properties.
    void rememberPresentDevices()
    {
        forEachDevice("usb", "usb_device", [this](udev_device* dev) {
            m_names.insert(text(udev_device_get_syspath(dev)), usbInterfaceName(dev));
        });
    }

    // Calls `visit` with every device of `subsystem` (of `devtype` when not
    // null) that udev lists now. False when the list cannot be made.
    // A udev context of its own per call: a context is not to be shared
    // between threads, and the queries run on the watcher's worker while
    // the monitor reads on the bus's thread.
    template <class Visit>
    static bool forEachDevice(const char* subsystem, const char* devtype, Visit visit)
    {
        udev* context = udev_new();
        udev_enumerate* en = context ? udev_enumerate_new(context) : nullptr;
        if (!en) {
            if (context)
                udev_unref(context);
            return false;
        }
        udev_enumerate_add_match_subsystem(en, subsystem);
        if (devtype)
            udev_enumerate_add_match_property(en, "DEVTYPE", devtype);
        udev_enumerate_scan_devices(en);
        udev_list_entry* entry = nullptr;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(en))
        {
            udev_device* dev = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
            if (!dev)
                continue;
            visit(dev);
            udev_device_unref(dev);
        }
        udev_enumerate_unref(en);
        udev_unref(context);
        return true;
    }

    void readMonitor()
    {
        while (m_monitor) {
            udev_device* dev = udev_monitor_receive_device(m_monitor);
            if (!dev)
                break;
            // The kernel filter of the monitor is advisory: look again.
            if (text(udev_device_get_subsystem(dev)) != QLatin1String("usb") ||
                text(udev_device_get_devtype(dev)) != QLatin1String("usb_device")) {
                udev_device_unref(dev);
                continue;
            }
            const QString action = text(udev_device_get_action(dev));
            const QString syspath = text(udev_device_get_syspath(dev));
            if (action == QLatin1String("add")) {
                const QString name = usbInterfaceName(dev);
                m_names.insert(syspath, name);
                udev_device_unref(dev);
                emit deviceArrived(name);
            } else if (action == QLatin1String("remove")) {
                QString name = m_names.take(syspath);
                if (name.isEmpty())
                    name = usbInterfaceName(dev);
                udev_device_unref(dev);
                emit deviceRemoved(name);
            } else {
                udev_device_unref(dev);
            }
        }
    }

    // The kernel flags /proc/self/mountinfo with POLLPRI (and POLLERR) after
    // every mount and unmount in the process's mount namespace.
    void startMountWatch()
    {
        m_mountFd = ::open(kMountInfoPath, O_RDONLY | O_CLOEXEC);
        if (m_mountFd < 0)
            return;
        drainMountInfo();
        m_mountNotifier = new QSocketNotifier(m_mountFd, QSocketNotifier::Exception);
        connect(m_mountNotifier, &QSocketNotifier::activated, this, [this] {
            drainMountInfo();
            emit mountsChanged();
        });
    }

    void drainMountInfo()
    {
        if (::lseek(m_mountFd, 0, SEEK_SET) < 0)
            return;
        char buffer[4096];
        ssize_t n = 0;
        do {
            n = ::read(m_mountFd, buffer, sizeof buffer);
        } while (n > 0 || (n < 0 && errno == EINTR));
    }

    udev* m_udev = nullptr;
    udev_monitor* m_monitor = nullptr;
    QSocketNotifier* m_monitorNotifier = nullptr;
    int m_mountFd = -1;
    QSocketNotifier* m_mountNotifier = nullptr;
    QHash<QString, QString> m_names; // syspath -> interface name
};

} // namespace

std::unique_ptr<UsbBus> UsbBus::createSystem()
{
    return std::make_unique<LinuxUsbBus>();
}
