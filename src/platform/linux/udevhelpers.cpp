// Helpers of the Linux USB bus: names and identifiers read from the udev
// device tree and built like the Windows ones, and the mount table.
#include "platform/linux/udevhelpers.h"

#include <QFile>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <sys/sysmacros.h>

namespace UdevHelpers {
namespace {
const char kDiskDescription[] = "Disk drive";
const char kFriendlyNameSuffix[] = " USB Device";

// Windows keeps up to 8 characters of the vendor, 16 of the product and 4 of
// the revision in a USBSTOR instance ID.
const int kVendorChars = 8;
const int kProductChars = 16;
const int kRevisionChars = 4;

} // namespace

QString text(const char* s)
{
    return s ? QString::fromUtf8(s).trimmed() : QString();
}

QString sysattr(udev_device* dev, const char* name)
{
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
QString instancePart(const QString& s, int maxChars)
{
    QString out = s.trimmed().toUpper();
    if (maxChars >= 0)
        out.truncate(maxChars);
    for (QChar& c : out) {
        const bool ok = (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || c.isDigit() || c == QLatin1Char('_') ||
                        c == QLatin1Char('.') || c == QLatin1Char('-') || c == QLatin1Char('&');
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
    if (!isHex4(v) || !isHex4(p)) {
        v = udevProperty(usb, "ID_VENDOR_ID").toLower();
        p = udevProperty(usb, "ID_MODEL_ID").toLower();
    }
    if (!isHex4(v) || !isHex4(p)) {
        // PRODUCT=vid/pid/bcd in hexadecimal without leading zeros.
        const QStringList parts = udevProperty(usb, "PRODUCT").split(QLatin1Char('/'));
        if (parts.size() >= 2 && !parts.at(0).isEmpty() && !parts.at(1).isEmpty() && parts.at(0).size() <= 4 &&
            parts.at(1).size() <= 4) {
            v = parts.at(0).toLower().rightJustified(4, QLatin1Char('0'));
            p = parts.at(1).toLower().rightJustified(4, QLatin1Char('0'));
        }
    }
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
    return QStringLiteral("\\\\?\\usb#%1#%2").arg(instance, QLatin1String(UsbBus::kUsbDeviceClass));
}

qint64 deviceNumberOf(dev_t devnum)
{
    return (static_cast<qint64>(major(devnum)) << 32) | static_cast<qint64>(minor(devnum));
}

// Turns the octal escapes of mountinfo (\040 for a blank...) back into bytes.
QByteArray unescapeMountField(const QByteArray& field)
{
    QByteArray out;
    out.reserve(field.size());
    for (int i = 0; i < field.size(); ++i) {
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
    FILE* f = std::fopen(kMountInfoPath, "re");
    if (!f)
        return mounts;
    char* line = nullptr;
    size_t capacity = 0;
    ssize_t length = 0;
    while ((length = getline(&line, &capacity, f)) > 0) {
        const QByteArray bytes(line, static_cast<int>(length));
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
        if (!okMajor || !okMinor || fields.at(3) != "/")
            continue;
        const QByteArray mountPoint = unescapeMountField(fields.at(4));
        if (!mountPoint.startsWith('/'))
            continue;
        const qint64 number = deviceNumberOf(makedev(maj, min));
        if (!mounts.contains(number))
            mounts.insert(number, QString::fromUtf8(mountPoint));
    }
    std::free(line);
    std::fclose(f);
    return mounts;
}

UsbDisk describeDisk(udev_device* disk, udev_device* usb, const QString& vid, const QString& pid)
{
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
    vendor.replace(QLatin1Char('_'), QLatin1Char(' '));
    model.replace(QLatin1Char('_'), QLatin1Char(' '));
    vendor = vendor.simplified();
    model = model.simplified();

    const QString serial = usbInstance(usb);
    UsbDisk d;
    d.deviceNumber = deviceNumberOf(udev_device_get_devnum(disk));
    d.parentInstanceId = QStringLiteral("USB\\VID_%1&PID_%2\\%3").arg(vid.toUpper(), pid.toUpper(), serial);
    QString blankless = vendor;
    d.diskInstanceId = QStringLiteral("USBSTOR\\DISK&VEN_%1&PROD_%2&REV_%3\\%4&0")
                           .arg(instancePart(blankless.replace(QLatin1Char(' '), QLatin1Char('_')), kVendorChars),
                                instancePart(QString(model).replace(QLatin1Char(' '), QLatin1Char('_')), kProductChars),
                                instancePart(revision, kRevisionChars), serial);
    d.interfacePath = UsbBus::diskInterfacePath(d.diskInstanceId);
    const QString name = QStringList{vendor, model}.join(QLatin1Char(' ')).trimmed();
    if (!name.isEmpty())
        d.friendlyName = name + QLatin1String(kFriendlyNameSuffix);
    d.deviceDescription = QString::fromLatin1(kDiskDescription);
    return d;
}

// udev encodes unsafe bytes of labels as \xNN.
QString decodeUdevEscapes(const QString& s)
{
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

} // namespace UdevHelpers
