// A drive at a drive letter (the harness links one to a folder and names it
// in ZO_TEST_DRIVE, e.g. "E:"): the simulated bus naming that drive for a
// volume, the meta file's write with its attributes, and the flushes.
#include "engine/drivestore.h"
#include "engine/paste/pastesafety.h"
#include "platform/durability.h"
#include "platform/fileattributes.h"
#include "platform/paths.h"
#include "platform/usbbus.h"
#include "platform/volumemounter.h"
#include "testsupport/skipprogram.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>
#include <QtTest>
#include <thread>

namespace {
const QString kVid = QStringLiteral("3538");
const QString kPid = QStringLiteral("0042");
const QString kDeviceName = QStringLiteral("vid_3538&pid_0042");

bool writeText(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray readText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

class TestWinDrive : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void simulatedBusNamesTheDrive_data();
    void simulatedBusNamesTheDrive();
    void driveArrivesAndLeaves();
    void metaFileIsReplacedHiddenAndSystem();
    void metaFileHeldOpenIsNeverLost();
    void flushesOnTheDrive();
    void flushFailuresAreReported();
    void linkOnTheDriveIsRefused();
    void systemBusAndMounter();

private:
    QString m_drive; // "E:"
    QString m_work;  // a fresh folder on the drive per test
};

void TestWinDrive::initTestCase()
{
    m_drive = qEnvironmentVariable("ZO_TEST_DRIVE").left(2).toUpper();
    if (m_drive.size() != 2 || m_drive.at(1) != QLatin1Char(':'))
        ZO_SKIP_PROGRAM(QStringLiteral("ZO_TEST_DRIVE does not name a drive (the Wine harness sets it)"));
    QVERIFY2(QFileInfo(m_drive + QLatin1Char('\\')).isDir(), qPrintable(m_drive));
}

void TestWinDrive::init()
{
    m_work = m_drive + QStringLiteral("/zo-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QVERIFY(QDir().mkpath(m_work));
}

void TestWinDrive::cleanup()
{
    QDir(m_work).removeRecursively();
}

void TestWinDrive::simulatedBusNamesTheDrive_data()
{
    QTest::addColumn<QByteArray>("entry");
    QTest::newRow("letter and colon") << QByteArray("E:");
    QTest::newRow("root with backslash") << QByteArray("e:\\\n");
    QTest::newRow("root with slash") << QByteArray("E:/");
}

void TestWinDrive::simulatedBusNamesTheDrive()
{
    QFETCH(QByteArray, entry);
    entry.replace('E', m_drive.at(0).toLatin1()).replace('e', m_drive.at(0).toLower().toLatin1());
    QTemporaryDir bus;
    QVERIFY(bus.isValid());
    QVERIFY(writeText(bus.filePath(kDeviceName), entry));
    std::unique_ptr<UsbBus> usb = UsbBus::createSimulated(bus.path());
    const QList<UsbVolume> volumes = usb->volumes(kVid, kPid);
    QCOMPARE(volumes.size(), 1);
    QCOMPARE(volumes.first().rootPath, m_drive + QLatin1Char('\\'));
    QCOMPARE(volumes.first().deviceId, m_drive);
    QVERIFY(volumes.first().freeBytes >= 0);
    QVERIFY(volumes.first().totalBytes >= volumes.first().freeBytes);
    const QString label = qEnvironmentVariable("ZO_TEST_DRIVE_LABEL");
    if (!label.isEmpty())
        QCOMPARE(volumes.first().volumeLabel, label);
    QList<UsbDisk> disks;
    QVERIFY(usb->disks(kVid, kPid, &disks));
    QCOMPARE(disks.size(), 1);
    QCOMPARE(disks.first().deviceNumber, volumes.first().deviceNumber);
    // Another device's identifiers: no volume.
    QVERIFY(usb->volumes(QStringLiteral("0624"), QStringLiteral("a400")).isEmpty());
}

void TestWinDrive::driveArrivesAndLeaves()
{
    QTemporaryDir bus;
    QVERIFY(bus.isValid());
    std::unique_ptr<UsbBus> usb = UsbBus::createSimulated(bus.path());
    QVERIFY(usb->start());
    QSignalSpy arrived(usb.get(), &UsbBus::deviceArrived);
    QSignalSpy removed(usb.get(), &UsbBus::deviceRemoved);
    QSignalSpy mounts(usb.get(), &UsbBus::mountsChanged);
    QVERIFY(writeText(bus.filePath(kDeviceName), m_drive.toLatin1()));
    QTRY_COMPARE_WITH_TIMEOUT(arrived.size(), 1, 5000);
    QVERIFY(arrived.first().first().toString().contains(QLatin1String("vid_3538&pid_0042")));
    QTRY_VERIFY_WITH_TIMEOUT(mounts.size() >= 1, 5000);
    QVERIFY(QFile::remove(bus.filePath(kDeviceName)));
    QTRY_COMPARE_WITH_TIMEOUT(removed.size(), 1, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(mounts.size() >= 2, 5000);
    QVERIFY(usb->volumes(kVid, kPid).isEmpty());
}

// The meta file: written whole, hidden and system, and replaced in one step
// also when the file it replaces is hidden and system itself.
void TestWinDrive::metaFileIsReplacedHiddenAndSystem()
{
    const QString meta = m_work + QStringLiteral("/meta.json");
    QString error;
    QVERIFY2(DriveStore::writeMeta(meta, "{\"first\":", "1", "}", &error), qPrintable(error));
    QVERIFY(FileAttributes::hasHiddenSystem(meta));
    QVERIFY(QFileInfo(meta).isHidden());
    QVERIFY2(DriveStore::writeMeta(meta, "{\"second\":", "22", "}", &error), qPrintable(error));
    QByteArray bytes;
    QCOMPARE(DriveStore::readMeta(meta, &bytes), DriveStore::READ_OK);
    QCOMPARE(bytes, QByteArray("{\"second\":22}"));
    QVERIFY(FileAttributes::hasHiddenSystem(meta));
    QVERIFY(!QFileInfo::exists(meta + QStringLiteral(".tmp")));
    QVERIFY(DriveStore::removeMeta(meta));
    QVERIFY(!QFileInfo::exists(meta));
}

// A reader holding the package open (a paste, Explorer, a scanner) makes the
// replace fail for a while: it is tried again, and when the reader never
// lets go, the old package stays whole and the write says it failed.
void TestWinDrive::metaFileHeldOpenIsNeverLost()
{
    const QString meta = m_work + QStringLiteral("/held.json");
    QString error;
    QVERIFY2(DriveStore::writeMeta(meta, "{\"old\":", "1", "}", &error), qPrintable(error));
    {
        QFile reader(meta);
        QVERIFY(reader.open(QIODevice::ReadOnly));
        if (DriveStore::writeMeta(meta, "{\"new\":", "2", "}", &error))
            QSKIP("this system replaces a file that another holds open without sharing its deletion");
        QByteArray bytes;
        QCOMPARE(DriveStore::readMeta(meta, &bytes), DriveStore::READ_OK);
        QCOMPARE(bytes, QByteArray("{\"old\":1}"));
        QVERIFY(!QFileInfo::exists(meta + QStringLiteral(".tmp")));
        QVERIFY(!QFileInfo::exists(meta + QStringLiteral(".old")));
    }
    // Let go within the retries: the new package takes the old one's place.
    auto* reader = new QFile(meta);
    QVERIFY(reader->open(QIODevice::ReadOnly));
    std::thread release([reader] {
        QThread::msleep(50);
        reader->close();
    });
    const bool written = DriveStore::writeMeta(meta, "{\"newer\":", "3", "}", &error);
    release.join();
    delete reader;
    QVERIFY2(written, qPrintable(error));
    QByteArray bytes;
    QCOMPARE(DriveStore::readMeta(meta, &bytes), DriveStore::READ_OK);
    QCOMPARE(bytes, QByteArray("{\"newer\":3}"));
}

void TestWinDrive::flushesOnTheDrive()
{
    const QString file = m_work + QStringLiteral("/data.bin");
    Durability::FileSystemFlush batch(m_work);
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    QCOMPARE(out.write(QByteArray(70000, 'x')), qint64(70000));
    QString error;
    QVERIFY2(Durability::syncOpenFile(out, &error), qPrintable(error));
    batch.addFile(out);
    out.close();
    QVERIFY2(batch.flush(&error), qPrintable(error));
    QVERIFY2(Durability::syncFile(file, &error), qPrintable(error));
    QVERIFY2(Durability::syncFolder(m_work, &error), qPrintable(error));
    QVERIFY2(Durability::syncFileSystem(m_work, &error), qPrintable(error));

    // The replace: the target's old content is gone, the source's name too.
    const QString target = m_work + QStringLiteral("/target.txt");
    QVERIFY(writeText(target, "old"));
    QVERIFY(FileAttributes::setHiddenSystem(target));
    QVERIFY(writeText(file, "new"));
    QVERIFY2(Durability::replaceFile(file, target, &error), qPrintable(error));
    QCOMPARE(readText(target), QByteArray("new"));
    QVERIFY(!QFileInfo::exists(file));
}

void TestWinDrive::flushFailuresAreReported()
{
    const QString missing = m_work + QStringLiteral("/missing");
    QString error;
    QVERIFY(!Durability::syncFile(missing, &error));
    QVERIFY(!error.isEmpty());
    error.clear();
    QVERIFY(!Durability::syncFolder(missing, &error));
    QVERIFY(!error.isEmpty());
    error.clear();
    Durability::FileSystemFlush batch(missing);
    QVERIFY(!batch.flush(&error));
    QVERIFY(!error.isEmpty());
    error.clear();
    QVERIFY(!Durability::replaceFile(missing, m_work + QStringLiteral("/t"), &error));
    QVERIFY(!error.isEmpty());
    QFile closed(m_work + QStringLiteral("/closed"));
    QVERIFY(!Durability::syncOpenFile(closed, &error));
}

// A link on the drive (set up by the harness: a symbolic link, which the
// system shows as a reparse point) makes the pasted folder that holds it
// refused.
void TestWinDrive::linkOnTheDriveIsRefused()
{
    const QString link = qEnvironmentVariable("ZO_TEST_DRIVE_LINK");
    if (link.isEmpty())
        QSKIP("ZO_TEST_DRIVE_LINK is not set");
    QVERIFY(PlatformPaths::isLink(link));
    const QString pasted = QFileInfo(link).path();
    QVERIFY(!PlatformPaths::isLink(pasted));
    const QString storage = PasteSafety::realStorageFolder(m_drive + QLatin1Char('\\'), QStringLiteral("store"));
    QVERIFY(!storage.isEmpty());
    const PasteSafety::Verdict v = PasteSafety::check(pasted, storage, [](const QString&) { return true; });
    QVERIFY(!v.allowed);
    QVERIFY2(v.reason.contains(QLatin1String("link")), qPrintable(v.reason));
}

// The system's bus starts (its window and device notification) and reads
// the disk list; the disk service answers later, never inside the call: a
// drive the system mounted is there already, and a drive on no USB disk
// cannot be ejected.
void TestWinDrive::systemBusAndMounter()
{
    std::unique_ptr<UsbBus> bus = UsbBus::createSystem();
    QVERIFY(bus->start());
    QList<UsbDisk> disks;
    QVERIFY(bus->disks(kVid, kPid, &disks));
    for (const UsbVolume& v : bus->volumes(kVid, kPid)) {
        QVERIFY(v.rootPath.endsWith(QLatin1Char('\\')));
        QCOMPARE(v.deviceId, v.rootPath.left(2));
    }

    std::unique_ptr<VolumeMounter> mounter = VolumeMounter::create();
    QObject context;
    QList<VolumeMounter::Result> answers;
    const auto keep = [&answers](const VolumeMounter::Result& r) { answers.append(r); };
    mounter->mount(m_drive, &context, keep);
    QVERIFY(answers.isEmpty());
    QTRY_COMPARE(answers.size(), 1);
    QCOMPARE(answers.first().outcome, VolumeMounter::Outcome::Done);
    QCOMPARE(answers.first().mountPoint, m_drive + QLatin1Char('\\'));

    if (bus->volumes(kVid, kPid).isEmpty()) {
        mounter->unmount(m_drive, &context, keep);
        QVERIFY(answers.size() == 1);
        QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 2, 30000);
        QCOMPARE(answers.last().outcome, VolumeMounter::Outcome::Failed);
        QVERIFY(!answers.last().message.isEmpty());
        QVERIFY(QFileInfo(m_drive + QLatin1Char('\\')).isDir()); // nothing was ejected
    }
    // No answer once the context is gone.
    {
        QObject shortLived;
        mounter->unmount(m_drive, &shortLived, keep);
    }
    const int before = answers.size();
    QTest::qWait(1000);
    QCOMPARE(answers.size(), before);
}

ZO_TEST_GUILESS_MAIN(TestWinDrive)
#include "tst_windrive.moc"
