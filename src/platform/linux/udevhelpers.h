#pragma once
// Helpers of the Linux USB bus (see linuxusbbus.cpp): udev attributes, the
// Windows-like names and instance IDs built from them, and the mount table.
#include "platform/usbbus.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <libudev.h>
#include <sys/types.h>

namespace UdevHelpers {

constexpr char kMountInfoPath[] = "/proc/self/mountinfo";

// One block device of a USB disk found by the enumeration.
struct BlockEntry {
    QString syspath;
    qint64 number = -1;     // the block device's own number
    qint64 diskNumber = -1; // the number of its disk
    QString diskSyspath;
    bool isPartition = false;
    bool hasMedium = true;
    QString label;
    QString devnode; // "/dev/sdb1"
};

QString text(const char* s);
QString sysattr(udev_device* dev, const char* name);
QString udevProperty(udev_device* dev, const char* name);
bool isHex4(const QString& s);
QString instancePart(const QString& s, int maxChars = -1);
bool usbIds(udev_device* usb, QString* vid, QString* pid);
QString usbInstance(udev_device* usb);
QString usbInterfaceName(udev_device* usb);
qint64 deviceNumberOf(dev_t devnum);
QByteArray unescapeMountField(const QByteArray& field);
QHash<qint64, QString> readMountTable();
UsbDisk describeDisk(udev_device* disk, udev_device* usb, const QString& vid, const QString& pid);
QString decodeUdevEscapes(const QString& s);

} // namespace UdevHelpers
