#pragma once
// Storage queries shared by the USB bus and the volume mounter: the disk
// number behind a drive letter, the bus a drive hangs on, the USB disks with
// their device instances.
#include <QList>
#include <QString>

namespace WinStorage {

struct DiskEntry {
    qint64 deviceNumber = -1;
    QString interfacePath;    // lower case
    QString diskInstanceId;   // upper case
    QString parentInstanceId; // the USB device that carries the disk
    QString friendlyName;
    QString deviceDescription;
    unsigned long parentDevInst = 0; // configuration manager handle of the parent
};

// The storage device number of the disk that holds drive `letter` ("E:"),
// -1 when it cannot be read; `usb` tells whether that disk is on USB.
qint64 driveDiskNumber(const QString& drive, bool* usb);
// The present disks carried by a USB device. False when the list of disks
// cannot be read.
bool usbDisks(QList<DiskEntry>* out);

} // namespace WinStorage
