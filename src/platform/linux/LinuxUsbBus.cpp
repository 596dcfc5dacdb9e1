// The USB bus on Linux: arrivals and removals of USB devices from a udev
// monitor, USB disks and their volumes from the udev device tree, mount
// points from /proc/self/mountinfo. Names and instance IDs are built like
// the Windows ones so that the watcher matches them with the same code.
#include "platform/UsbBus.h"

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

const char kMountInfoPath[] = "/proc/self/mountinfo";
const char kDiskDescription[] = "Disk drive";
const char kFriendlyNameSuffix[] = " USB Device";

// Windows keeps up to 8 characters of the vendor, 16 of the product and 4 of
// the revision in a USBSTOR instance ID.
const int kVendorChars = 8;
const int kProductChars = 16;
const int kRevisionChars = 4;

QString text(const char* s)
{
    // A null from libudev becomes an empty text, so callers test isEmpty() only. The text is
    // copied, so it outlives the udev device that owned it.
    return s ? QString::fromUtf8(s).trimmed() : QString();
}

QString sysattr(udev_device* dev, const char* name)
{
    // A null device is allowed: describeDisk() passes the SCSI parent without checking that there
    // is one.
    return dev ? text(udev_device_get_sysattr_value(dev, name)) : QString();
}

QString udevProperty(udev_device* dev, const char* name)
{
    return dev ? text(udev_device_get_property_value(dev, name)) : QString();
}

bool isHex4(const QString& s)
{
    if (s.size() != 4)
        return false;
    for (const QChar c : s) {
        if (!c.isDigit() && !(c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f')))
            return false;
    }
    return true;
}

// Characters an instance ID part may hold; anything else (separators such as
// "\" and "#", blanks, control characters) becomes "_".
QString instancePart(const QString& s, int maxChars = -1)
{
    QString out = s.trimmed().toUpper();
    // The cut comes before the replacement below, which swaps character for character, so the
    // limit still holds afterwards. A negative maxChars means no limit.
    if (maxChars >= 0)
        out.truncate(maxChars);
    for (QChar& c : out) {
        const bool ok = (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || c.isDigit() || c == QLatin1Char('_') ||
                        c == QLatin1Char('.') || c == QLatin1Char('-') || c == QLatin1Char('&');
        // isDigit() also accepts digits of other scripts; the range test turns those into "_" too.
        if (!ok || c.unicode() > 0x7f)
            c = QLatin1Char('_');
    }
    return out;
}

// Vendor and product ID of a USB device (four lower-case hexadecimal digits
// each): its sysfs attributes, else the udev properties of the event.
bool usbIds(udev_device* usb, QString* vid, QString* pid)
{
    QString v = sysattr(usb, "idVendor").toLower();
    QString p = sysattr(usb, "idProduct").toLower();
    // Each fallback replaces both IDs together, so a vendor from one source is never paired with a
    // product from another.
    if (!isHex4(v) || !isHex4(p)) {
        v = udevProperty(usb, "ID_VENDOR_ID").toLower();
        p = udevProperty(usb, "ID_MODEL_ID").toLower();
    }
    if (!isHex4(v) || !isHex4(p)) {
        // PRODUCT=vid/pid/bcd in hexadecimal without leading zeros.
        const QStringList parts = udevProperty(usb, "PRODUCT").split(QLatin1Char('/'));
        if (parts.size() >= 2 && !parts.at(0).isEmpty() && !parts.at(1).isEmpty() && parts.at(0).size() <= 4 &&
            parts.at(1).size() <= 4) {
            // PRODUCT "abc/12/100" gives "0abc" and "0012". Parts longer than four characters are
            // refused above, not cut.
            v = parts.at(0).toLower().rightJustified(4, QLatin1Char('0'));
            p = parts.at(1).toLower().rightJustified(4, QLatin1Char('0'));
        }
    }
    // On failure the outputs stay untouched.
    if (!isHex4(v) || !isHex4(p))
        return false;
    *vid = v;
    *pid = p;
    return true;
}

// The serial number part of the device's instance ID: its serial number, or
// its position on the bus when it has none.
QString usbInstance(udev_device* usb)
{
    // Tried in order: the sysfs serial, the udev property, then the kernel's device name such as
    // "1-4". The result is used both in the interface name and in the disk's instance IDs, so the
    // two agree on the serial part.
    QString serial = sysattr(usb, "serial");
    if (serial.isEmpty())
        serial = udevProperty(usb, "ID_SERIAL_SHORT");
    if (serial.isEmpty())
        serial = text(udev_device_get_sysname(usb));
    return instancePart(serial);
}

QString usbInterfaceName(udev_device* usb)
{
    QString vid;
    QString pid;
    const QString instance = usbInstance(usb);
    if (usbIds(usb, &vid, &pid))
        return UsbBus::usbInterfacePath(vid, pid, instance);
    // Without readable IDs the device still gets a name, built from its instance part and the
    // class alone.
    return QStringLiteral("\\\\?\\usb#%1#%2").arg(instance, QLatin1String(UsbBus::kUsbDeviceClass));
}

qint64 deviceNumberOf(dev_t devnum)
{
    // The major number fills the upper 32 bits and the minor the lower: 8:17 becomes 8 *
    // 4294967296 + 17 = 34359738385. Numbers from udev and from mountinfo both go through here,
    // which is what lets volumes() look up a mount by block device.
    return (static_cast<qint64>(major(devnum)) << 32) | static_cast<qint64>(minor(devnum));
}

// Turns the octal escapes of mountinfo (\040 for a blank...) back into bytes.
QByteArray unescapeMountField(const QByteArray& field)
{
    QByteArray out;
    out.reserve(field.size());
    for (int i = 0; i < field.size(); ++i) {
        // An escape needs three characters after the backslash. "/media/USB\040KEY" becomes
        // "/media/USB KEY"; a sequence that is no octal number below 256, such as "\777" (511), is
        // copied as it stands.
        if (field.at(i) == '\\' && i + 3 < field.size()) {
            const QByteArray oct = field.mid(i + 1, 3);
            bool ok = false;
            const int value = oct.toInt(&ok, 8);
            if (ok && value >= 0 && value < 256) {
                out.append(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        out.append(field.at(i));
    }
    return out;
}

// Mount points by device number, from /proc/self/mountinfo. Lines that do
// not parse are skipped; the first mount of a device's whole file system
// (root "/") wins.
QHash<qint64, QString> readMountTable()
{
    QHash<qint64, QString> mounts;
    // The "e" opens the file close-on-exec, so programs started meanwhile do not inherit the
    // descriptor.
    FILE* f = std::fopen(kMountInfoPath, "re");
    if (!f)
        return mounts;
    char* line = nullptr;
    size_t capacity = 0;
    ssize_t length = 0;
    while ((length = getline(&line, &capacity, f)) > 0) {
        const QByteArray bytes(line, static_cast<int>(length));
        // Splitting at blanks works because the kernel escapes blanks inside a field. In "36 25
        // 8:17 / /media/KEY rw", field 2 is the device number, field 3 the root within the file
        // system and field 4 the mount point.
        const QList<QByteArray> fields = bytes.trimmed().split(' ');
        if (fields.size() < 5)
            continue;
        const QList<QByteArray> numbers = fields.at(2).split(':');
        if (numbers.size() != 2)
            continue;
        bool okMajor = false;
        bool okMinor = false;
        const uint maj = numbers.at(0).toUInt(&okMajor);
        const uint min = numbers.at(1).toUInt(&okMinor);
        // A root other than "/" is a mount of only a part of the file system, such as a bind mount
        // of a folder, and would give the volume a wrong root path.
        if (!okMajor || !okMinor || fields.at(3) != "/")
            continue;
        const QByteArray mountPoint = unescapeMountField(fields.at(4));
        if (!mountPoint.startsWith('/'))
            continue;
        const qint64 number = deviceNumberOf(makedev(maj, min));
        if (!mounts.contains(number))
            mounts.insert(number, QString::fromUtf8(mountPoint));
    }
    // getline() allocates the buffer and reuses or grows it for each line, so it is freed once,
    // after the loop.
    std::free(line);
    std::fclose(f);
    return mounts;
}

// One block device of a USB disk found by the enumeration.
struct BlockEntry {
    QString syspath;
    qint64 number = -1;     // the block device's own number
    qint64 diskNumber = -1; // the number of its disk
    // For a whole disk this equals syspath; for a partition it is the parent's path, by which
    // volumes() recognises disks that have partitions.
    QString diskSyspath;
    bool isPartition = false;
    bool hasMedium = true;
    QString label;
};

// Two halves share the udev context. start() sets up two notifiers, one on the udev monitor and
// one on the mount table, which turn kernel events into deviceArrived, deviceRemoved and
// mountsChanged. disks() and volumes() enumerate the system anew on each call and keep nothing, so
// they also work before start().
class LinuxUsbBus : public UsbBus {
public:
    // udev_new() can return null; start(), disks() and usbBlockDevices() check for that before
    // they use the context.
    LinuxUsbBus() : m_udev(udev_new()) {}

    ~LinuxUsbBus() override
    {
        // The notifiers go first, since they watch descriptors that are closed below; the
        // monitor's descriptor belongs to the monitor and goes with it.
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
        // A mount watch that cannot be set up does not make start() fail; only the device monitor
        // decides the result.
        startMountWatch();
        // The "udev" source delivers events after udev's rules have run, so the properties read by
        // usbIds() and usbInstance() are already filled in.
        m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
        if (!m_monitor)
            return false;
        // The device type "usb_device" leaves out the events of a device's single interfaces,
        // which would otherwise report one plugged device several times.
        if (udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "usb", "usb_device") < 0 ||
            udev_monitor_enable_receiving(m_monitor) < 0) {
            udev_monitor_unref(m_monitor);
            m_monitor = nullptr;
            return false;
        }
        const int fd = udev_monitor_get_fd(m_monitor);
        if (fd < 0)
            return false;
        // Events are read from the event loop of the thread that called start(); without a running
        // loop no signal is sent.
        m_monitorNotifier = new QSocketNotifier(fd, QSocketNotifier::Read);
        connect(m_monitorNotifier, &QSocketNotifier::activated, this, [this] { readMonitor(); });
        return true;
    }

    QList<UsbVolume> volumes(const QString& storageVid, const QString& storagePid) override
    {
        // The IDs do not narrow the result: the volumes of every USB disk are returned, and
        // deviceNumber ties each one to its entry from disks().
        Q_UNUSED(storageVid);
        Q_UNUSED(storagePid);
        QList<UsbVolume> out;
        const QList<BlockEntry> blocks = usbBlockDevices();
        if (blocks.isEmpty())
            return out;
        // Collected in a pass of its own, because a disk may be listed before its partitions and
        // must be skipped as soon as it is reached below.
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
            // The number stored is the disk's, while the mount is looked up by the block device's
            // own: for a partition 8:17 on disk 8:16, deviceNumber holds 8:16 and the mount table
            // is asked for 8:17.
            v.deviceNumber = b.diskNumber;
            v.volumeLabel = b.label;
            const QString mountPoint = mounts.value(b.number);
            if (!mountPoint.isEmpty()) {
                // The root path ends in exactly the one "/" it needs, so "/" itself is not
                // doubled. A volume that is not mounted is still listed, without path and sizes.
                v.rootPath = mountPoint.endsWith(QLatin1Char('/')) ? mountPoint : mountPoint + QLatin1Char('/');
                struct statvfs st {};
                if (::statvfs(mountPoint.toUtf8().constData(), &st) == 0) {
                    // f_frsize is the unit of both block counts, and the casts make the product 64
                    // bits wide: 1000 blocks of 4096 bytes give 4096000. f_bfree includes blocks
                    // reserved for the superuser, so it can exceed what an ordinary user may still
                    // write.
                    v.freeBytes = static_cast<qint64>(st.f_bfree) * static_cast<qint64>(st.f_frsize);
                    v.totalBytes = static_cast<qint64>(st.f_blocks) * static_cast<qint64>(st.f_frsize);
                }
            }
            out.append(v);
        }
        // Unmounted volumes have an empty path and sort first; the stable sort keeps them in
        // enumeration order.
        std::stable_sort(out.begin(), out.end(),
                         [](const UsbVolume& a, const UsbVolume& b) { return a.rootPath < b.rootPath; });
        return out;
    }

    bool disks(const QString& storageVid, const QString& storagePid, QList<UsbDisk>* out) override
    {
        Q_UNUSED(storageVid);
        Q_UNUSED(storagePid);
        // Cleared before anything can fail, so no old entries remain. False means the enumeration
        // could not be made; true with an empty list means that no USB disk was found.
        out->clear();
        if (!m_udev)
            return false;
        udev_enumerate* en = udev_enumerate_new(m_udev);
        if (!en)
            return false;
        udev_enumerate_add_match_subsystem(en, "block");
        udev_enumerate_add_match_property(en, "DEVTYPE", "disk");
        udev_enumerate_scan_devices(en);
        udev_list_entry* entry = nullptr;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(en))
        {
            udev_device* disk = udev_device_new_from_syspath(m_udev, udev_list_entry_get_name(entry));
            if (!disk)
                continue;
            // A parent is borrowed from its child and must not be unreferenced; it stays valid
            // until the disk is released, so describeDisk() runs before that. It is null for a
            // disk that is not on USB.
            udev_device* usb = udev_device_get_parent_with_subsystem_devtype(disk, "usb", "usb_device");
            QString vid;
            QString pid;
            if (usb && usbIds(usb, &vid, &pid) && udev_device_get_devnum(disk) != 0)
                out->append(describeDisk(disk, usb, vid, pid));
            udev_device_unref(disk);
        }
        udev_enumerate_unref(en);
        return true;
    }

private:
    static UsbDisk describeDisk(udev_device* disk, udev_device* usb, const QString& vid, const QString& pid)
    {
        // Null when the disk has no SCSI parent; the sysfs fallbacks below then yield empty texts.
        udev_device* scsi = udev_device_get_parent_with_subsystem_devtype(disk, "scsi", "scsi_device");
        QString vendor = udevProperty(disk, "ID_VENDOR");
        if (vendor.isEmpty())
            vendor = sysattr(scsi, "vendor");
        QString model = udevProperty(disk, "ID_MODEL");
        if (model.isEmpty())
            model = sysattr(scsi, "model");
        QString revision = udevProperty(disk, "ID_REVISION");
        if (revision.isEmpty())
            revision = sysattr(scsi, "rev");
        // udev writes blanks in these properties as "_"; they are turned back for the friendly
        // name, and simplified() then closes up padding.
        vendor.replace(QLatin1Char('_'), QLatin1Char(' '));
        model.replace(QLatin1Char('_'), QLatin1Char(' '));
        vendor = vendor.simplified();
        model = model.simplified();

        const QString serial = usbInstance(usb);
        UsbDisk d;
        d.deviceNumber = deviceNumberOf(udev_device_get_devnum(disk));
        // IDs "abcd" and "0012" with serial "X1" give USB\VID_ABCD&PID_0012\X1.
        d.parentInstanceId = QStringLiteral("USB\\VID_%1&PID_%2\\%3").arg(vid.toUpper(), pid.toUpper(), serial);
        // A copy, because replace() changes the text in place and the vendor is needed with its
        // blanks for the friendly name. Vendor "Generic", model "Flash Disk", revision "8.07" and
        // serial "X1" give USBSTOR\DISK&VEN_GENERIC&PROD_FLASH_DISK&REV_8.07\X1&0.
        QString blankless = vendor;
        d.diskInstanceId = QStringLiteral("USBSTOR\\DISK&VEN_%1&PROD_%2&REV_%3\\%4&0")
                               .arg(instancePart(blankless.replace(QLatin1Char(' '), QLatin1Char('_')), kVendorChars),
                                    instancePart(QString(model).replace(QLatin1Char(' '), QLatin1Char('_')), kProductChars),
                                    instancePart(revision, kRevisionChars), serial);
        d.interfacePath = diskInterfacePath(d.diskInstanceId);
        // trimmed() removes the blank that join() leaves when vendor or model is empty; with both
        // empty no friendly name is set.
        const QString name = QStringList{vendor, model}.join(QLatin1Char(' ')).trimmed();
        if (!name.isEmpty())
            d.friendlyName = name + QLatin1String(kFriendlyNameSuffix);
        d.deviceDescription = QString::fromLatin1(kDiskDescription);
        return d;
    }

    // Every block device (disk or partition) that sits on a USB device.
    QList<BlockEntry> usbBlockDevices() const
    {
        QList<BlockEntry> out;
        if (!m_udev)
            return out;
        udev_enumerate* en = udev_enumerate_new(m_udev);
        if (!en)
            return out;
        udev_enumerate_add_match_subsystem(en, "block");
        udev_enumerate_scan_devices(en);
        udev_list_entry* entry = nullptr;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(en))
        {
            udev_device* dev = udev_device_new_from_syspath(m_udev, udev_list_entry_get_name(entry));
            if (!dev)
                continue;
            const QString devtype = text(udev_device_get_devtype(dev));
            BlockEntry b;
            b.isPartition = devtype == QLatin1String("partition");
            // Stays null for a device type other than disk or partition, which drops the entry
            // below. When set, it is either dev itself or a parent borrowed from it, so only dev
            // is unreferenced at the end.
            udev_device* disk = nullptr;
            if (b.isPartition)
                disk = udev_device_get_parent_with_subsystem_devtype(dev, "block", "disk");
            else if (devtype == QLatin1String("disk"))
                disk = dev;
            udev_device* usb = disk ? udev_device_get_parent_with_subsystem_devtype(disk, "usb", "usb_device") : nullptr;
            const dev_t number = udev_device_get_devnum(dev);
            const dev_t diskNumber = disk ? udev_device_get_devnum(disk) : 0;
            if (usb && number != 0 && diskNumber != 0) {
                b.syspath = text(udev_device_get_syspath(dev));
                b.diskSyspath = text(udev_device_get_syspath(disk));
                b.number = deviceNumberOf(number);
                b.diskNumber = deviceNumberOf(diskNumber);
                // The encoded label is preferred because it can be turned back exactly; in the
                // plain property udev has already replaced unsafe characters.
                b.label = udevProperty(dev, "ID_FS_LABEL_ENC").isEmpty() ? udevProperty(dev, "ID_FS_LABEL")
                                                                      : decodeUdevEscapes(udevProperty(dev, "ID_FS_LABEL_ENC"));
                // A card reader without a card reports size 0.
                b.hasMedium = sysattr(dev, "size") != QLatin1String("0");
                out.append(b);
            }
            udev_device_unref(dev);
        }
        udev_enumerate_unref(en);
        return out;
    }

    // udev encodes unsafe bytes of labels as \xNN.
    static QString decodeUdevEscapes(const QString& s)
    {
        // Decoding works on bytes and converts to text only at the end, so a UTF-8 character
        // escaped as several \xNN comes out whole. "MY\x20KEY" becomes "MY KEY"; a sequence
        // without valid hexadecimal digits is kept as it is.
        const QByteArray in = s.toUtf8();
        QByteArray out;
        for (int i = 0; i < in.size(); ++i) {
            if (in.at(i) == '\\' && i + 3 < in.size() && in.at(i + 1) == 'x') {
                bool ok = false;
                const int value = in.mid(i + 2, 2).toInt(&ok, 16);
                if (ok) {
                    out.append(static_cast<char>(value));
                    i += 3;
                    continue;
                }
            }
            out.append(in.at(i));
        }
        return QString::fromUtf8(out);
    }

    // Names of the devices present at start, so that their removal can be
    // named even when the removal event carries few properties.
    void rememberPresentDevices()
    {
        udev_enumerate* en = udev_enumerate_new(m_udev);
        if (!en)
            return;
        udev_enumerate_add_match_subsystem(en, "usb");
        udev_enumerate_add_match_property(en, "DEVTYPE", "usb_device");
        udev_enumerate_scan_devices(en);
        udev_list_entry* entry = nullptr;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(en))
        {
            udev_device* dev = udev_device_new_from_syspath(m_udev, udev_list_entry_get_name(entry));
            if (!dev)
                continue;
            // The key is the sysfs path, which the removal event carries as well.
            m_names.insert(text(udev_device_get_syspath(dev)), usbInterfaceName(dev));
            udev_device_unref(dev);
        }
        udev_enumerate_unref(en);
    }

    void readMonitor()
    {
        // One wake-up can stand for several queued events; the loop runs until the monitor has
        // none left.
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
                // The event is released before the signal goes out, so receivers run while no udev
                // object is held here; name is an independent copy.
                udev_device_unref(dev);
                emit deviceArrived(name);
            } else if (action == QLatin1String("remove")) {
                // The remembered name is used first, so a removal carries the same name as the
                // arrival even when sysfs no longer has the device's attributes. take() also drops
                // the entry, since another device may later appear at the same path.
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
        // The Exception type corresponds to POLLPRI. A Read notifier would not do: the file always
        // counts as readable and would fire without end.
        m_mountNotifier = new QSocketNotifier(m_mountFd, QSocketNotifier::Exception);
        connect(m_mountNotifier, &QSocketNotifier::activated, this, [this] {
            drainMountInfo();
            emit mountsChanged();
        });
    }

    void drainMountInfo()
    {
        // Back to the start first; otherwise a later read would begin where the last one ended.
        if (::lseek(m_mountFd, 0, SEEK_SET) < 0)
            return;
        // The content is thrown away: readMountTable() opens the file for itself when volumes()
        // needs the mounts.
        char buffer[4096];
        ssize_t n = 0;
        do {
            // Reads to the end of the file; an interrupted read is repeated, any other error ends
            // the loop.
            n = ::read(m_mountFd, buffer, sizeof buffer);
        } while (n > 0 || (n < 0 && errno == EINTR));
    }

    udev* m_udev = nullptr;
    udev_monitor* m_monitor = nullptr;
    QSocketNotifier* m_monitorNotifier = nullptr;
    // -1 while the mount table is not being watched; the destructor closes it only when it was
    // opened.
    int m_mountFd = -1;
    QSocketNotifier* m_mountNotifier = nullptr;
    QHash<QString, QString> m_names; // syspath -> interface name
};

} // namespace

std::unique_ptr<UsbBus> UsbBus::createLinux()
{
    // The bus comes back idle: signals need a successful start(), while disks() and volumes() can
    // be called at once.
    return std::make_unique<LinuxUsbBus>();
}
