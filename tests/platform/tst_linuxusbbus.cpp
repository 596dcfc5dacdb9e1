// The Linux USB bus on a mocked device tree (runs under umockdev-wrapper).
// umockdev.h pulls in glib, whose `signals` clashes with Qt's keyword: it
// comes before every Qt header.
#include <umockdev.h>

#include "frame/cqtconfigmgr.h"
#include "platform/usbbus.h"
#include "testsupport/tempenv.h"
#include "winusbhandler/winusbhandler.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

namespace {

const char kUsbDevicePath[] = "/sys/devices/usb1/1-1";

// Takes over the string: it is copied, then given to g_free. Where the path of a new device is not
// needed, the call still goes through here so that the string is freed.
QString fromG(gchar* s)
{
    const QString out = QString::fromUtf8(s);
    g_free(s);
    return out;
}

} // namespace

// One testbed serves all the tests, so each finds the devices and the mount table as the one
// before left them. The test that changes the table puts it back, and the uevents sent for the
// drive do not take it out of the testbed.
class TestLinuxUsbBus : public QObject {
    Q_OBJECT

private:
    TempEnv m_env;
    UMockdevTestbed* m_tb = nullptr;
    QString m_usb;   // the virtual drive's USB device
    QString m_disk;  // its disk
    QString m_mount; // where its partition is mounted
    QString m_root;  // the testbed's root folder

    // Replaces the testbed's whole mount table. A QVERIFY that fails here leaves only this helper:
    // the test is marked as failed, but the caller goes on.
    void writeMountInfo(const QByteArray& text)
    {
        QVERIFY(QDir().mkpath(m_root + QStringLiteral("/proc/self")));
        QFile f(m_root + QStringLiteral("/proc/self/mountinfo"));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(f.write(text) == text.size());
    }

    // mountinfo writes a space in a path as the octal escape \040, as a plain one would end the
    // field: "/mnt point" becomes "/mnt\040point".
    QByteArray escapedMount() const { return m_mount.toUtf8().replace(" ", "\\040"); }

    // Only the last line gives the drive's root. Before it stand the system disk, a line that
    // cannot be read, a device number that is not one, and a mount of the drive's /sub folder: it
    // has the same 8:17 and would give /elsewhere to a reader that took the first match.
    void mountDrive()
    {
        writeMountInfo(QByteArray("21 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n"
                                  "this line does not parse\n"
                                  "22 21 x:y / /nowhere rw - tmpfs tmpfs rw\n"
                                  "40 21 8:17 /sub /elsewhere rw - vfat /dev/sdb1 rw\n"
                                  "41 21 8:17 / ") +
                       escapedMount() + " rw,nosuid - vfat /dev/sdb1 rw\n");
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_env.isValid());
        m_env.useConfigDir();
        CQTConfigMgr::instance().init();
        m_tb = umockdev_testbed_new();
        // False when the program was not started through umockdev-wrapper. A failure in
        // initTestCase keeps the tests from running, so they do not look at the real devices of
        // the machine.
        QVERIFY(umockdev_in_mock_environment());
        m_root = fromG(umockdev_testbed_get_root_dir(m_tb));
        // The space in the name puts an escape into the mount table. The folder really exists,
        // since volumesAndDisks expects a size above 0 for it.
        m_mount = m_env.path() + QStringLiteral("/mnt point");
        QVERIFY(QDir().mkpath(m_mount));

        // A non-USB system disk.
        const QString sda =
            fromG(umockdev_testbed_add_device(m_tb, "block", "sda", nullptr, "size", "1000", "dev", "8:0", nullptr,
                                              "DEVTYPE", "disk", "MAJOR", "8", "MINOR", "0", nullptr));
        // The call takes two lists, each ended by a nullptr: first the sysfs attributes, then the
        // udev properties. The fourth argument is the parent's path, so a parent has to be added
        // before its children.
        fromG(umockdev_testbed_add_device(m_tb, "block", "sda1", qPrintable(sda), "size", "900", "dev", "8:1",
                                          "partition", "1", nullptr, "DEVTYPE", "partition", "MAJOR", "8", "MINOR", "1",
                                          nullptr));

        // The virtual drive: USB device, SCSI device, disk, partition.
        m_usb = fromG(umockdev_testbed_add_device(m_tb, "usb", "1-1", nullptr, "idVendor", "3538", "idProduct", "0042",
                                                  "serial", "abc#123", "manufacturer", "ACME", nullptr, "DEVTYPE",
                                                  "usb_device", "PRODUCT", "3538/42/100", nullptr));
        // The padding blanks are expected to be cut: "Virtual Drive   " becomes VIRTUAL_DRIVE in
        // the disk's id and "Virtual Drive" in its friendly name.
        const QString scsi = fromG(umockdev_testbed_add_device(m_tb, "scsi", "0:0:0:0", qPrintable(m_usb), "vendor",
                                                               "ACME    ", "model", "Virtual Drive   ", "rev", "1.00",
                                                               nullptr, "DEVTYPE", "scsi_device", nullptr));
        m_disk =
            fromG(umockdev_testbed_add_device(m_tb, "block", "sdb", qPrintable(scsi), "size", "4096", "dev", "8:16",
                                              nullptr, "DEVTYPE", "disk", "MAJOR", "8", "MINOR", "16", nullptr));
        fromG(umockdev_testbed_add_device(m_tb, "block", "sdb1", qPrintable(m_disk), "size", "4000", "dev", "8:17",
                                          "partition", "1", nullptr, "DEVTYPE", "partition", "MAJOR", "8", "MINOR",
                                          "17", "ID_FS_LABEL", "VDRIVE", nullptr));
        // A USB card reader without a card: a disk of size 0, no volume.
        const QString reader =
            fromG(umockdev_testbed_add_device(m_tb, "usb", "1-2", nullptr, "idVendor", "1111", "idProduct", "2222",
                                              nullptr, "DEVTYPE", "usb_device", nullptr));
        fromG(umockdev_testbed_add_device(m_tb, "block", "sdc", qPrintable(reader), "size", "0", "dev", "8:32", nullptr,
                                          "DEVTYPE", "disk", "MAJOR", "8", "MINOR", "32", nullptr));
        // A USB disk whose device has lost its identifiers: no crash, no match.
        const QString bare =
            fromG(umockdev_testbed_add_device(m_tb, "usb", "1-3", nullptr, nullptr, "DEVTYPE", "usb_device", nullptr));
        // Expected among the volumes, with an empty root path, but not among the disks.
        fromG(umockdev_testbed_add_device(m_tb, "block", "sdd", qPrintable(bare), nullptr, "DEVTYPE", "disk", "MAJOR",
                                          "8", "MINOR", "48", nullptr));
        mountDrive();
    }

    void cleanupTestCase()
    {
        if (m_tb)
            g_object_unref(m_tb);
    }

    void volumesAndDisks()
    {
        auto bus = UsbBus::createSystem();
        QList<UsbVolume> vols = bus->volumes(QString(), QString());
        QCOMPARE(vols.size(), 2); // sdb1 (mounted) and the bare disk sdd (not mounted)
        // The test relies on the order: the volume without a mount comes first.
        const UsbVolume& unmounted = vols.at(0);
        QVERIFY(unmounted.rootPath.isEmpty());
        const UsbVolume& v = vols.at(1);
        QCOMPARE(v.rootPath, m_mount + QLatin1Char('/'));
        QCOMPARE(v.volumeLabel, QStringLiteral("VDRIVE"));
        QVERIFY(v.totalBytes > 0);
        QVERIFY(v.freeBytes >= 0 && v.freeBytes <= v.totalBytes);

        QList<UsbDisk> disks;
        QVERIFY(bus->disks(QString(), QString(), &disks));
        QCOMPARE(disks.size(), 2); // the drive and the empty card reader
        // Volume and disk meet by deviceNumber: both must carry the same one, although the
        // partition is 8:17 and the disk 8:16.
        const auto drive = std::find_if(disks.cbegin(), disks.cend(),
                                        [&](const UsbDisk& d) { return d.deviceNumber == v.deviceNumber; });
        QVERIFY(drive != disks.cend());
        // Built in the Windows form from the USB attributes. The serial abc#123 is raised to
        // capitals and its # becomes an underscore, because # parts the fields of an interface
        // path.
        QCOMPARE(drive->parentInstanceId, QStringLiteral("USB\\VID_3538&PID_0042\\ABC_123"));
        QCOMPARE(drive->diskInstanceId,
                 QStringLiteral("USBSTOR\\DISK&VEN_ACME&PROD_VIRTUAL_DRIVE&REV_1.00\\ABC_123&0"));
        // The disk's id once more, in lower case, with # for the backslashes and a GUID in braces
        // at the end.
        QCOMPARE(drive->interfacePath,
                 QStringLiteral("\\\\?\\usbstor#disk&ven_acme&prod_virtual_drive&rev_1.00#abc_123&0#"
                                "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}"));
        QCOMPARE(drive->friendlyName, QStringLiteral("ACME Virtual Drive USB Device"));
    }

    void watcherFindsTheMountedDrive()
    {
        WinUSBHandler handler(UsbBus::createSystem());
        QSignalSpy ev(&handler, &WinUSBHandler::deviceEvent);
        handler.startDetection();
        QTRY_COMPARE_WITH_TIMEOUT(ev.count(), 1, 10000);
        QCOMPARE(ev.at(0).at(0).value<WinUSBHandler::DEVICE_EVENT_TYPE>(), WinUSBHandler::DEVICE_ATTACHED);
        QCOMPARE(ev.at(0).at(1).toStringList(), QStringList{m_mount + QLatin1Char('/')});

        QList<USB_DRIVE_INFO> drives;
        QVERIFY(handler.enumerateDrives(&drives));
        QCOMPARE(drives.size(), 1);
        QCOMPARE(drives.at(0).vid, QStringLiteral("3538"));
        QCOMPARE(drives.at(0).pid, QStringLiteral("0042"));
        QCOMPARE(drives.at(0).deviceId,
                 QStringLiteral("USBSTOR\\DISK&VEN_ACME&PROD_VIRTUAL_DRIVE&REV_1.00\\ABC_123&0"));
        QCOMPARE(drives.at(0).displayName, QStringLiteral("ACME Virtual Drive USB Device"));
        QVERIFY(drives.at(0).isConfiguredDevice);

        // Not mounted: no root path, no drive.
        writeMountInfo("21 1 8:1 / / rw - ext4 /dev/sda1 rw\n");
        // Changing the table sends no uevent, so the handler is made to look again before its
        // paths are read.
        handler.refreshDrivesNow();
        QStringList paths;
        // No drive is an empty list, not a failed call.
        QVERIFY(handler.getDevicePaths(&paths));
        QVERIFY(paths.isEmpty());
        // Puts the table back, as watcherOnUevents expects the drive to be mounted.
        mountDrive();
        handler.refreshDrivesNow();
        QVERIFY(handler.getDevicePaths(&paths));
        QCOMPARE(paths.size(), 1);
    }

    void arrivalAndRemovalEvents()
    {
        auto bus = UsbBus::createSystem();
        // The bus has to watch before the first uevent is sent: one sent earlier would reach
        // nobody.
        QVERIFY(bus->start());
        QSignalSpy arrived(bus.get(), &UsbBus::deviceArrived);
        QSignalSpy removed(bus.get(), &UsbBus::deviceRemoved);
        const QString expected =
            QStringLiteral("\\\\?\\usb#vid_3538&pid_0042#ABC_123#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");

        umockdev_testbed_uevent(m_tb, qPrintable(m_usb), "add");
        QTRY_COMPARE_WITH_TIMEOUT(arrived.count(), 1, 10000);
        QCOMPARE(arrived.at(0).at(0).toString(), expected);
        // Block devices are not USB device broadcasts.
        umockdev_testbed_uevent(m_tb, qPrintable(m_disk), "add");

        // A device that arrives and leaves while the bus watches (the testbed
        // sends the "add" event itself).
        const QString hot =
            fromG(umockdev_testbed_add_device(m_tb, "usb", "1-4", nullptr, "idVendor", "0624", "idProduct", "a400",
                                              nullptr, "DEVTYPE", "usb_device", nullptr));
        QTRY_COMPARE_WITH_TIMEOUT(arrived.count(), 2, 10000);
        // This device has no serial, so its name on the bus, 1-4, takes that place.
        QCOMPARE(arrived.at(1).at(0).toString(),
                 QStringLiteral("\\\\?\\usb#vid_0624&pid_a400#1-4#{a5dcbf10-6530-11d2-901f-00c04fb951ed}"));
        umockdev_testbed_uevent(m_tb, qPrintable(hot), "remove");
        umockdev_testbed_remove_device(m_tb, qPrintable(hot));
        QTRY_COMPARE_WITH_TIMEOUT(removed.count(), 1, 10000);
        QCOMPARE(removed.at(0).at(0).toString(), arrived.at(1).at(0).toString());

        // Only the event is sent; the device stays in the testbed for the next test.
        umockdev_testbed_uevent(m_tb, qPrintable(m_usb), "remove");
        QTRY_COMPARE_WITH_TIMEOUT(removed.count(), 2, 10000);
        QCOMPARE(removed.at(1).at(0).toString(), expected);
        // Checked last, after later events have come through: an arrival for the disk's own "add"
        // would have been counted by now.
        QCOMPARE(arrived.count(), 2);
    }

    void watcherOnUevents()
    {
        WinUSBHandler handler(UsbBus::createSystem());
        QSignalSpy first(&handler, &WinUSBHandler::deviceEvent);
        handler.startDetection();
        // The first spy takes the attach event of the start; ev is made after it and counts from
        // 0.
        QVERIFY(first.wait(10000));
        QSignalSpy ev(&handler, &WinUSBHandler::deviceEvent);
        QSignalSpy com(&handler, &WinUSBHandler::comAttached);
        umockdev_testbed_uevent(m_tb, qPrintable(m_usb), "remove");
        // The device and its mount are still in the testbed, so the handler must act on the uevent
        // itself to report a detach.
        QTRY_COMPARE_WITH_TIMEOUT(ev.count(), 1, 10000);
        QCOMPARE(ev.at(0).at(0).value<WinUSBHandler::DEVICE_EVENT_TYPE>(), WinUSBHandler::DEVICE_DETACHED);
        umockdev_testbed_uevent(m_tb, qPrintable(m_usb), "add");
        QTRY_COMPARE_WITH_TIMEOUT(ev.count(), 2, 10000);
        QCOMPARE(ev.at(1).at(0).value<WinUSBHandler::DEVICE_EVENT_TYPE>(), WinUSBHandler::DEVICE_ATTACHED);
        QCOMPARE(ev.at(1).at(1).toStringList(), QStringList{m_mount + QLatin1Char('/')});
        QCOMPARE(com.count(), 0);
    }
};

QTEST_GUILESS_MAIN(TestLinuxUsbBus)
#include "tst_linuxusbbus.moc"
