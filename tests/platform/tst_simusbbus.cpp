// The simulated USB bus with real directories, alone and under the watcher.
#include "frame/cqtconfigmgr.h"
#include "platform/nativesettings.h"
#include "platform/usbbus.h"
#include "testsupport/tempenv.h"
#include "winusbhandler/winusbhandler.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

namespace {

// The name carries the same identifiers that init() stores as preferences, 3538 and 0042, so an
// entry with this name counts as the configured drive.
const char kDrive[] = "vid_3538&pid_0042";

// True also when the directory does not exist, so a caller may use it just to make sure that a
// path is free.
bool removeDir(const QString& path)
{
    return QDir(path).removeRecursively();
}

} // namespace

// Each test changes entries in one bus directory and reads the outcome from the signals of a
// WinUSBHandler that init() makes anew. Two tests also drive a UsbBus of their own, to see
// arrivals, removals, volumes and disks below the handler. The event loop has to run for signals
// to arrive, so every change is followed by a timed wait, and a further quiet wait where surplus
// signals must be ruled out.
class TestSimUsbBus : public QObject {
    Q_OBJECT

private:
    TempEnv m_env;
    QString m_bus;
    // Lives for one test: made in init(), ended in cleanup(), before the next init() empties the
    // bus directory.
    std::unique_ptr<WinUSBHandler> m_handler;

    // Without a trailing slash; the handler reports volume roots with one, so expected paths add
    // it.
    QString dev(const QString& name) const { return m_bus + QLatin1Char('/') + name; }

    // Plain files are not listed here, so a test that makes a file entry has to remove it itself.
    void clearBus()
    {
        QDir dir(m_bus);
        for (const QFileInfo& fi : dir.entryInfoList(QDir::Dirs | QDir::System | QDir::NoDotAndDotDot)) {
            // Asked first, because a link to a directory also counts as a directory: removing it
            // recursively would empty the target and leave the link.
            if (fi.isSymLink())
                QFile::remove(fi.filePath());
            else
                removeDir(fi.filePath());
        }
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_env.isValid());
        m_bus = m_env.path() + QStringLiteral("/bus");
        QVERIFY(QDir().mkpath(m_bus));
        // Both variables are set before the settings are written below and before init() makes the
        // first handler, so that these work in the temporary folder.
        qputenv("ZO_USB_SIM_DIR", m_bus.toUtf8());
        qputenv("ZO_REGISTRY_DIR", (m_env.path() + QStringLiteral("/registry")).toUtf8());
        m_env.useConfigDir();
        CQTConfigMgr::instance().init();
        // Autorun is switched off everywhere: no warnings in these tests.
        NativeSettings::create()->setValue(
            QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer"),
            QStringLiteral("NoDriveAutoRun"), 67108863);
    }

    void init()
    {
        // Leftovers go before the handler exists; otherwise a drive of the previous test could be
        // its first outcome.
        clearBus();
        // Written for every test, since configuredIdentifiersChooseTheDrive() stores other
        // identifiers.
        writePref(prefs().deviceVID, QStringLiteral("3538"));
        writePref(prefs().devicePID, QStringLiteral("0042"));
        m_handler = std::make_unique<WinUSBHandler>();
        // The volumes are listed on the watcher's worker: its first outcome.
        QSignalSpy first(m_handler.get(), &WinUSBHandler::deviceEvent);
        // The spy is connected before the start, and the outcome is awaited here so that it is not
        // counted by the spies of the test that follows.
        m_handler->startDetection();
        QVERIFY(first.wait(5000));
    }

    void cleanup() { m_handler.reset(); }

    void driveArrivesAndLeaves()
    {
        QSignalSpy ev(m_handler.get(), &WinUSBHandler::deviceEvent);
        QSignalSpy any(m_handler.get(), &WinUSBHandler::anyUSBAttached);
        QElapsedTimer t;
        t.start();
        QVERIFY(QDir().mkpath(dev(QString::fromLatin1(kDrive))));
        QVERIFY(ev.wait(5000));
        // The attach event is held back after the directory appears: one that came within 450 ms
        // would fail here.
        QVERIFY2(t.elapsed() >= 450, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(ev.at(0).at(0).value<WinUSBHandler::DEVICE_EVENT_TYPE>(), WinUSBHandler::DEVICE_ATTACHED);
        QCOMPARE(ev.at(0).at(1).toStringList(), QStringList{dev(QString::fromLatin1(kDrive)) + QLatin1Char('/')});
        // Time for a second event to show up; one arrival must give exactly one, and the
        // configured drive must not be told as another USB device.
        QTest::qWait(1500);
        QCOMPARE(ev.count(), 1);
        QCOMPARE(any.count(), 0);

        QList<USB_DRIVE_INFO> drives;
        QVERIFY(m_handler->enumerateDrives(&drives));
        QCOMPARE(drives.size(), 1);
        QCOMPARE(drives.at(0).volumeLabel, QString::fromLatin1(kDrive));
        QCOMPARE(drives.at(0).vid, QStringLiteral("3538"));
        QCOMPARE(drives.at(0).pid, QStringLiteral("0042"));
        QVERIFY(drives.at(0).deviceId.startsWith(QLatin1String("USBSTOR\\")));
        QVERIFY(drives.at(0).isConfiguredDevice);
        QVERIFY(drives.at(0).totalBytes > 0);
        QVERIFY(drives.at(0).freeBytes >= 0);

        QVERIFY(removeDir(dev(QString::fromLatin1(kDrive))));
        QVERIFY(ev.wait(2000));
        QCOMPARE(ev.at(1).at(0).value<WinUSBHandler::DEVICE_EVENT_TYPE>(), WinUSBHandler::DEVICE_DETACHED);
        // A detach names no volume: its list is empty, unlike that of the attach.
        QVERIFY(ev.at(1).at(1).toStringList().isEmpty());
        QTest::qWait(800);
        QCOMPARE(ev.count(), 2);
    }

    // A device entry that is a file naming a drive: the drive's root is the
    // volume (as the Windows build sees a USB drive).
    void driveNamedByItsLetter()
    {
        QSignalSpy ev(m_handler.get(), &WinUSBHandler::deviceEvent);
        QFile entry(dev(QString::fromLatin1(kDrive)));
        // The file holds a lower-case letter and a line end; the volume is still reported as "F:\"
        // and its deviceId as "F:".
        QVERIFY(entry.open(QIODevice::WriteOnly) && entry.write("f:\\\n") > 0);
        // Closing flushes the text, so that the entry can be read in full while the test waits.
        entry.close();
        QVERIFY(ev.wait(5000));
        QCOMPARE(ev.at(0).at(0).value<WinUSBHandler::DEVICE_EVENT_TYPE>(), WinUSBHandler::DEVICE_ATTACHED);
        QCOMPARE(ev.at(0).at(1).toStringList(), QStringList{QStringLiteral("F:\\")});
        // A second bus object on the same directory lists volumes without having been started.
        const QList<UsbVolume> volumes =
            UsbBus::createSimulated(m_bus)->volumes(QStringLiteral("3538"), QStringLiteral("0042"));
        QCOMPARE(volumes.size(), 1);
        QCOMPARE(volumes.first().deviceId, QStringLiteral("F:"));
        QVERIFY(entry.remove());
        QVERIFY(ev.wait(2000));
        QCOMPARE(ev.at(1).at(0).value<WinUSBHandler::DEVICE_EVENT_TYPE>(), WinUSBHandler::DEVICE_DETACHED);
    }

    void otherDevices_data()
    {
        QTest::addColumn<QString>("name");
        // Only the sign is used: 1 does not mean one signal, as a serial device gives two, true on
        // arrival and false on removal.
        QTest::addColumn<int>("com"); // -1: no comAttached
        QTest::newRow("other vendor") << QStringLiteral("vid_1234&pid_5678") << -1;
        QTest::newRow("serial device") << QStringLiteral("vid_0624&pid_a400") << 1;
        QTest::newRow("serial device, upper case") << QStringLiteral("VID_0624&PID_A400#port") << 1;
        // Same identifiers as the serial device, but the "&mi_00" part keeps it from being told as
        // one; it still counts as an attached USB device.
        QTest::newRow("serial function") << QStringLiteral("vid_0624&pid_a400&mi_00") << -1;
        QTest::newRow("no identifiers") << QStringLiteral("hub") << -1;
    }

    void otherDevices()
    {
        QFETCH(QString, name);
        QFETCH(int, com);
        QSignalSpy ev(m_handler.get(), &WinUSBHandler::deviceEvent);
        QSignalSpy any(m_handler.get(), &WinUSBHandler::anyUSBAttached);
        QSignalSpy comSpy(m_handler.get(), &WinUSBHandler::comAttached);
        QVERIFY(QDir().mkpath(dev(name)));
        QTRY_COMPARE_WITH_TIMEOUT(any.count(), 1, 3000);
        QVERIFY(removeDir(dev(name)));
        // Lets the removal be noticed, which must not raise anyUSBAttached a second time.
        QTest::qWait(1200);
        QCOMPARE(any.count(), 1);
        QCOMPARE(ev.count(), 0);
        if (com < 0) {
            QCOMPARE(comSpy.count(), 0);
        } else {
            QCOMPARE(comSpy.count(), 2);
            QCOMPARE(comSpy.at(0).at(0).toBool(), true);
            QCOMPARE(comSpy.at(1).at(0).toBool(), false);
        }
    }

    // The device directory is there first (a link to a volume that does not
    // exist yet); the volume follows 1.2 s later and the retry finds it.
    void lateVolumeFoundByRetry()
    {
        QSignalSpy ev(m_handler.get(), &WinUSBHandler::deviceEvent);
        const QString target = m_env.path() + QStringLiteral("/volume-later");
        // Makes sure that the link starts out dangling; the result does not matter.
        removeDir(target);
        QElapsedTimer t;
        t.start();
        QVERIFY(QFile::link(target, dev(QString::fromLatin1(kDrive))));
        QTest::qWait(1200);
        QCOMPARE(ev.count(), 0);
        QVERIFY(QDir().mkpath(target));
        QVERIFY(ev.wait(5000));
        // Counted from the making of the link: the volume appears at about 1200 ms, and the event
        // may not come before 1400 ms.
        QVERIFY(t.elapsed() >= 1400);
        QCOMPARE(ev.count(), 1);
        QCOMPARE(ev.at(0).at(0).value<WinUSBHandler::DEVICE_EVENT_TYPE>(), WinUSBHandler::DEVICE_ATTACHED);
        // The reported root is the path of the link on the bus, not that of its target.
        QCOMPARE(ev.at(0).at(1).toStringList(), QStringList{dev(QString::fromLatin1(kDrive)) + QLatin1Char('/')});
        QTest::qWait(800);
        QCOMPARE(ev.count(), 1);
    }

    void configuredIdentifiersChooseTheDrive()
    {
        // Both drives are present, so only the stored identifiers decide which one is reported. No
        // events are processed before the restart, so the old choice cannot be told in between.
        QVERIFY(QDir().mkpath(dev(QString::fromLatin1(kDrive))));
        QVERIFY(QDir().mkpath(dev(QStringLiteral("vid_abcd&pid_12ef&serial"))));
        QSignalSpy ev(m_handler.get(), &WinUSBHandler::deviceEvent);
        writePref(prefs().deviceVID, QStringLiteral("ABCD"));
        writePref(prefs().devicePID, QStringLiteral("12EF"));
        m_handler->restartDetection();
        QTRY_COMPARE_WITH_TIMEOUT(ev.count(), 1, 5000);
        // Upper-case ABCD and 12EF match the lower-case name, and the text after the identifiers
        // stays in the path.
        QCOMPARE(ev.at(0).at(1).toStringList(), QStringList{dev(QStringLiteral("vid_abcd&pid_12ef&serial/"))});
        // The stored preferences are what a new start reads.
        QSettings ini(m_env.userIniFile(), QSettings::IniFormat);
        // Looked up by part of the key, so the test does not depend on the group it is stored in.
        QVERIFY(ini.allKeys().filter(QStringLiteral("device_VID")).size() == 1);
        QCOMPARE(ini.value(ini.allKeys().filter(QStringLiteral("device_VID")).first()).toString(),
                 QStringLiteral("ABCD"));
    }

    void busDirectoryVanishesAndReturns()
    {
        auto bus = UsbBus::createSimulated(m_bus);
        QVERIFY(QDir().mkpath(dev(QStringLiteral("vid_1111&pid_2222"))));
        QVERIFY(bus->start());
        // Connected after start(), with the device already there: only later changes are counted.
        QSignalSpy arrived(bus.get(), &UsbBus::deviceArrived);
        QSignalSpy removed(bus.get(), &UsbBus::deviceRemoved);
        QVERIFY(removeDir(m_bus));
        QTRY_COMPARE_WITH_TIMEOUT(removed.count(), 1, 3000);
        // The entry name stands twice in the device path, once as the identifiers and once as the
        // instance, since it has no part of its own after them.
        QCOMPARE(
            removed.at(0).at(0).toString(),
            QStringLiteral("\\\\?\\usb#vid_1111&pid_2222#vid_1111&pid_2222#{a5dcbf10-6530-11d2-901f-00c04fb951ed}"));
        QCOMPARE(bus->volumes(QStringLiteral("1111"), QStringLiteral("2222")).size(), 0);
        // Makes the bus directory again together with the device; the bus object must pick it up
        // without a new start().
        QVERIFY(QDir().mkpath(dev(QStringLiteral("vid_1111&pid_2222"))));
        QTRY_COMPARE_WITH_TIMEOUT(arrived.count(), 1, 3000);
        QCOMPARE(bus->volumes(QStringLiteral("1111"), QStringLiteral("2222")).size(), 1);
        QCOMPARE(bus->volumes(QStringLiteral("3538"), QStringLiteral("0042")).size(), 0);
        // Empty identifiers match nothing, even with a device present; they are not a wildcard.
        QCOMPARE(bus->volumes(QString(), QString()).size(), 0);
    }

    // Moving a device directory from one bus to another moves the drive from
    // one computer to the other.
    void movedBetweenBuses()
    {
        // Beside the first bus in the same temporary folder, so the move below is a plain rename.
        const QString otherDir = m_env.path() + QStringLiteral("/bus2");
        QVERIFY(QDir().mkpath(otherDir));
        auto other = UsbBus::createSimulated(otherDir);
        QVERIFY(other->start());
        QSignalSpy otherArrived(other.get(), &UsbBus::deviceArrived);
        QSignalSpy ev(m_handler.get(), &WinUSBHandler::deviceEvent);

        QVERIFY(QDir().mkpath(dev(QString::fromLatin1(kDrive))));
        QVERIFY(QFile::exists(dev(QString::fromLatin1(kDrive))));
        QVERIFY(ev.wait(5000));
        // A mark that shows the contents moved along; the temporary QFile closes at the end of the
        // statement, before the rename.
        QVERIFY(QFile(dev(QString::fromLatin1(kDrive)) + QStringLiteral("/meta")).open(QIODevice::WriteOnly));
        QVERIFY(QDir().rename(dev(QString::fromLatin1(kDrive)), otherDir + QLatin1Char('/') + QLatin1String(kDrive)));
        QVERIFY(ev.wait(3000));
        QCOMPARE(ev.last().at(0).value<WinUSBHandler::DEVICE_EVENT_TYPE>(), WinUSBHandler::DEVICE_DETACHED);
        // Polled by count, because the arrival may already have come while the detach was awaited.
        QTRY_COMPARE_WITH_TIMEOUT(otherArrived.count(), 1, 3000);
        const QList<UsbVolume> vols = other->volumes(QStringLiteral("3538"), QStringLiteral("0042"));
        QCOMPARE(vols.size(), 1);
        QCOMPARE(vols.at(0).rootPath, otherDir + QLatin1Char('/') + QLatin1String(kDrive) + QLatin1Char('/'));
        QVERIFY(QFile::exists(vols.at(0).rootPath + QStringLiteral("meta")));
        QList<UsbDisk> disks;
        QVERIFY(other->disks(QStringLiteral("3538"), QStringLiteral("0042"), &disks));
        QCOMPARE(disks.size(), 1);
        // The device number is what ties a disk to its volume.
        QCOMPARE(disks.at(0).deviceNumber, vols.at(0).deviceNumber);
        QVERIFY(disks.at(0).parentInstanceId.startsWith(QLatin1String("USB\\VID_3538&PID_0042\\")));
        // clearBus() empties only the first bus, so this one is removed here.
        QVERIFY(removeDir(otherDir));
    }
};

QTEST_GUILESS_MAIN(TestSimUsbBus)
#include "tst_simusbbus.moc"
