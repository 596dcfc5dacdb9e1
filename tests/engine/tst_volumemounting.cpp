// The drive mounted and removed through udisks2: a mock udisks2 on a private
// system bus, the simulated USB bus showing the drive's volume unmounted (a
// file naming its block device), and the engine between them.
#include "engine/saferemoval.h"
#include "platform/volumemounter.h"
#include "testsupport/copywait.h"
#include "testsupport/enginesession.h"
#include "testsupport/pastewait.h"
#include "testsupport/privatebus.h"
#include "testsupport/tempenv.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <atomic>

using namespace testsupport;

namespace {
const int kWaitMs = 10000;
const char kDevice[] = "/dev/sdz1";
const char kBlockObject[] = "/org/freedesktop/UDisks2/block_devices/sdz1";
const char kDriveObject[] = "/org/freedesktop/UDisks2/drives/zo_sim_0";
const char kBusy[] = "org.freedesktop.UDisks2.Error.DeviceBusy";
const char kNotAuthorized[] = "org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain";
using VCF = VirtualClipboardFile;

// A disk service that unmounts and powers off at once (next event loop turn).
class InstantMounter : public VolumeMounter {
public:
    void mount(const QString&, QObject*, Callback) override { ++mounts; }
    void unmount(const QString&, QObject* context, Callback done) override
    {
        ++unmounts;
        answer(context, std::move(done));
    }
    void powerOff(const QString&, QObject* context, Callback done) override { answer(context, std::move(done)); }
    int mounts = 0;
    int unmounts = 0;

private:
    static void answer(QObject* context, Callback done)
    {
        QTimer::singleShot(0, context, [done] {
            Result r;
            r.outcome = Outcome::Done;
            done(r);
        });
    }
};
} // namespace

class TestVolumeMounting : public QObject {
    Q_OBJECT
public:
    static void initMain() { isolateEngineFromMachine(); }

private slots:
    void initTestCase();
    void init();
    void mountsAnUnmountedDriveAndPastes();
    void refusalOrNoServiceToldOnce_data();
    void refusalOrNoServiceToldOnce();
    void automountOffAsksNothing();
    void safeRemoval_data();
    void safeRemoval();
    void unmountedMeanwhileCountsAsUnmounted();
    void mountedMeanwhileGivesItsMountPoint();
    void busyDriveStaysMounted();
    void safeOnlyWhenReallyUnmounted();
    void driveReturningDuringRemovalIsLeftAlone();
    void flushRunsOffTheCallersThread();

private:
    // The drive plugged into `s`'s bus unmounted: its entry names kDevice.
    void plugUnmounted(const Session& s) const { QVERIFY(writeFile(s.drivePath(), QByteArray(kDevice) + '\n')); }
    // (Re)starts the mock with this drive, its mount folder and errors.
    void startMock(const Session& s, bool canPowerOff = true, const QJsonObject& errors = {},
                   const QJsonObject& delays = {});
    QJsonArray calls() const;
    QStringList callNames() const;
    // Starts `s` with the drive unmounted and waits until the mock mounted it.
    void startAndMount(Session& s);
    QString mountDir() const { return m_dir.path() + QStringLiteral("/mnt"); }

    TempEnv m_env;
    QTemporaryDir m_dir;
    bool m_noDrive = false; // the next mock's volume has no drive object
    PrivateBus m_bus{PrivateBus::Kind::System};
};

void TestVolumeMounting::initTestCase()
{
    QVERIFY(m_env.isValid());
    m_env.useConfigDir();
    CQTConfigMgr::instance().init();
    QVERIFY(m_bus.start());
    // Before the engine first asks for the system bus.
    m_bus.exportAddress();
}

void TestVolumeMounting::init()
{
    resetEnginePrefs();
    writePref(prefs().usbAutomount, 1);
    m_bus.stopMocks();
    QFile::remove(m_dir.path() + QStringLiteral("/calls"));
    QDir(mountDir()).removeRecursively();
}

void TestVolumeMounting::startMock(const Session& s, bool canPowerOff, const QJsonObject& errors,
                                   const QJsonObject& delays)
{
    m_bus.stopMocks();
    QJsonObject volume{{QStringLiteral("device"), QString::fromLatin1(kDevice)},
                       {QStringLiteral("entry"), s.drivePath()},
                       {QStringLiteral("mountDir"), mountDir()},
                       {QStringLiteral("canPowerOff"), canPowerOff},
                       {QStringLiteral("noDrive"), m_noDrive}};
    QJsonObject params;
    params.insert(QStringLiteral("calls"), QString(m_dir.path() + QStringLiteral("/calls")));
    params.insert(QStringLiteral("volumes"), QJsonArray{volume});
    params.insert(QStringLiteral("errors"), errors);
    params.insert(QStringLiteral("delays"), delays);
    const QString json = QString::fromUtf8(QJsonDocument(params).toJson(QJsonDocument::Compact));
    QVERIFY2(
        m_bus.startMock({QStringLiteral("--template"), QStringLiteral(ZO_UDISKS2_MOCK), QStringLiteral("-p"), json},
                        QStringLiteral("org.freedesktop.UDisks2")),
        qPrintable(m_bus.mockOutput()));
}

QJsonArray TestVolumeMounting::calls() const
{
    QJsonArray out;
    const QList<QByteArray> lines = readAll(m_dir.path() + QStringLiteral("/calls")).split('\n');
    for (const QByteArray& line : lines) {
        if (!line.isEmpty())
            out.append(QJsonDocument::fromJson(line).object());
    }
    return out;
}

QStringList TestVolumeMounting::callNames() const
{
    QStringList out;
    const QJsonArray all = calls();
    for (const QJsonValue& c : all)
        out.append(c.toObject().value(QStringLiteral("method")).toString());
    return out;
}

void TestVolumeMounting::startAndMount(Session& s)
{
    plugUnmounted(s);
    s.start();
    QTRY_VERIFY_WITH_TIMEOUT(s.engine->isUsbPresent(), kWaitMs);
    QCOMPARE(callNames(), QStringList{QStringLiteral("Mount")});
    QVERIFY(QFileInfo(s.drivePath()).isSymLink());
}

void TestVolumeMounting::mountsAnUnmountedDriveAndPastes()
{
    // A package written by another computer waits in the volume's content.
    Session a;
    QVERIFY(a.startWithDrive(kWaitMs));
    setClipboardText(QStringLiteral("through udisks2"));
    QVERIFY(push(a.engine.get(), clipboard()));
    a.engine.reset();
    QVERIFY(QDir().rename(a.drivePath(), mountDir()));
    writePref(prefs().lastUsbDataGuid, QStringLiteral("0000"));

    Session b;
    startMock(b);
    plugUnmounted(b);
    b.start();
    QTRY_VERIFY_WITH_TIMEOUT(b.sawStatus(VCF::MEDIA_USB_NEW_DATA), kWaitMs);
    const QJsonArray all = calls();
    QCOMPARE(all.size(), 1);
    const QJsonObject mount = all.at(0).toObject();
    QCOMPARE(mount.value(QStringLiteral("method")).toString(), QStringLiteral("Mount"));
    QCOMPARE(mount.value(QStringLiteral("object")).toString(), QString::fromLatin1(kBlockObject));
    // Interactive authentication allowed, FAT written out file by file.
    const QJsonObject expected{{QStringLiteral("auth.no_user_interaction"), false},
                               {QStringLiteral("options"), QStringLiteral("flush")}};
    QCOMPARE(mount.value(QStringLiteral("options")).toObject(), expected);

    setClipboardText(QStringLiteral("before paste"));
    QVERIFY(pasteAndWait(*b.engine, clipboard()));
    QCOMPARE(clipboard()->mimeData()->text(), QStringLiteral("through udisks2"));
    QVERIFY(b.messageTexts().isEmpty());
}

void TestVolumeMounting::refusalOrNoServiceToldOnce_data()
{
    QTest::addColumn<bool>("withService");
    QTest::addColumn<QString>("expected");
    QTest::newRow("refused") << true << QStringLiteral("Not authorized for this test");
    QTest::newRow("no udisks2") << false << QStringLiteral("cannot be reached");
}

void TestVolumeMounting::refusalOrNoServiceToldOnce()
{
    QFETCH(bool, withService);
    QFETCH(QString, expected);
    Session s;
    if (withService)
        startMock(s, true,
                  {{QStringLiteral("Mount"),
                    QJsonArray{QString::fromLatin1(kNotAuthorized), QStringLiteral("Not authorized for this test")}}});
    plugUnmounted(s);
    s.start();
    QTRY_COMPARE_WITH_TIMEOUT(s.messages->size(), 1, kWaitMs);
    const QString text = s.messageTexts().first();
    QVERIFY2(text.startsWith(QStringLiteral("1:The drive is attached but not mounted")), qPrintable(text));
    QVERIFY2(text.contains(expected), qPrintable(text));
    QCOMPARE(callNames(), withService ? QStringList{QStringLiteral("Mount")} : QStringList());

    // Told once: the program goes on (the serial medium is off here) and
    // does not ask again until the drive arrives anew.
    QTest::qWait(3000);
    QCOMPARE(s.messages->size(), 1);
    QVERIFY(!s.engine->isUsbPresent());

    // A new arrival asks, and tells, once more.
    QVERIFY(QFile::remove(s.drivePath()));
    QTest::qWait(500);
    plugUnmounted(s);
    QTRY_COMPARE_WITH_TIMEOUT(s.messages->size(), 2, kWaitMs);
}

void TestVolumeMounting::automountOffAsksNothing()
{
    writePref(prefs().usbAutomount, 0);
    Session s;
    startMock(s);
    plugUnmounted(s);
    s.start();
    QTest::qWait(4000);
    QVERIFY(calls().isEmpty());
    QVERIFY(s.messageTexts().isEmpty());
    QVERIFY(!s.engine->isUsbPresent());
}

void TestVolumeMounting::safeRemoval_data()
{
    QTest::addColumn<bool>("canPowerOff");
    QTest::addColumn<bool>("noDrive"); // a loop device: its Drive is "/"
    QTest::newRow("powered off") << true << false;
    QTest::newRow("cannot power off") << false << false;
    QTest::newRow("no drive object") << true << true;
}

void TestVolumeMounting::safeRemoval()
{
    QFETCH(bool, canPowerOff);
    QFETCH(bool, noDrive);
    Session s;
    m_noDrive = noDrive;
    startMock(s, canPowerOff);
    m_noDrive = false;
    canPowerOff = canPowerOff && !noDrive;
    startAndMount(s);
    QVERIFY(writeFile(s.root() + QStringLiteral("written-before"), "data"));
    QVERIFY(s.engine->canSafelyRemoveDrive());
    QVERIFY(s.engine->safelyRemoveDrive());
    // A copy while the removal runs is refused with a word, nothing written.
    setClipboardText(QStringLiteral("too late"));
    QVERIFY(!push(s.engine.get(), clipboard()));
    QVERIFY(!QFileInfo::exists(s.metaPath()));
    QTRY_COMPARE_WITH_TIMEOUT(s.messages->size(), 2, kWaitMs);
    QCOMPARE(s.messageTexts(),
             (QStringList{QStringLiteral("1:The USB device is being removed safely; the clipboard is not copied to it"),
                          QStringLiteral("0:The drive can now be safely switched over or pulled out")}));

    QStringList expected{QStringLiteral("Mount"), QStringLiteral("Unmount")};
    if (canPowerOff)
        expected << QStringLiteral("PowerOff");
    QCOMPARE(callNames(), expected);
    const QJsonArray all = calls();
    QCOMPARE(all.at(1).toObject().value(QStringLiteral("object")).toString(), QString::fromLatin1(kBlockObject));
    if (canPowerOff)
        QCOMPARE(all.at(2).toObject().value(QStringLiteral("object")).toString(), QString::fromLatin1(kDriveObject));
    QTRY_VERIFY_WITH_TIMEOUT(!s.engine->isUsbPresent(), kWaitMs);
    QVERIFY(!s.engine->canSafelyRemoveDrive());
    QCOMPARE(readAll(mountDir() + QStringLiteral("/written-before")), QByteArray("data"));

    // A drive left attached after its removal is not mounted again, also
    // when the media restart.
    s.engine->restartMedia();
    QTest::qWait(3000);
    QCOMPARE(callNames(), expected);
}

// udisks2 answers NotMounted when the volume was unmounted meanwhile: the
// removal goes on as if the unmount had been done.
void TestVolumeMounting::unmountedMeanwhileCountsAsUnmounted()
{
    Session s;
    startMock(s, true,
              {{QStringLiteral("Unmount"), QJsonArray{QStringLiteral("org.freedesktop.UDisks2.Error.NotMounted"),
                                                      QStringLiteral("Device /dev/sdz1 is not mounted")}}});
    startAndMount(s);
    QVERIFY(s.engine->safelyRemoveDrive());
    QTRY_COMPARE_WITH_TIMEOUT(s.messages->size(), 1, kWaitMs);
    QCOMPARE(s.messageTexts().first(), QStringLiteral("0:The drive can now be safely switched over or pulled out"));
    QCOMPARE(callNames(),
             (QStringList{QStringLiteral("Mount"), QStringLiteral("Unmount"), QStringLiteral("PowerOff")}));
}

// Mounted by someone else between the look-up and the call: udisks2
// answers AlreadyMounted, and the mount point is the one it lists.
void TestVolumeMounting::mountedMeanwhileGivesItsMountPoint()
{
    Session s;
    startMock(s, true,
              {{QStringLiteral("Mount"), QJsonArray{QStringLiteral("org.freedesktop.UDisks2.Error.AlreadyMounted"),
                                                    QStringLiteral("Device /dev/sdz1 is already mounted")}}});
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("udisks2 mounted .* on ") +
                                                        QRegularExpression::escape(mountDir()) + QLatin1Char('$')));
    startAndMount(s);
    QTRY_VERIFY_WITH_TIMEOUT(s.engine->isUsbPresent(), kWaitMs);
}

void TestVolumeMounting::busyDriveStaysMounted()
{
    Session s;
    startMock(s, true,
              {{QStringLiteral("Unmount"),
                QJsonArray{QString::fromLatin1(kBusy), QStringLiteral("Error unmounting: target is busy")}}});
    startAndMount(s);
    QVERIFY(s.engine->safelyRemoveDrive());
    QTRY_COMPARE_WITH_TIMEOUT(s.messages->size(), 1, kWaitMs);
    const QString text = s.messageTexts().first();
    QVERIFY2(text.startsWith(QStringLiteral("1:The drive is in use")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("target is busy")), qPrintable(text));
    QCOMPARE(callNames(), (QStringList{QStringLiteral("Mount"), QStringLiteral("Unmount")}));
    QVERIFY(s.engine->isUsbPresent());
    QVERIFY(QFileInfo(s.drivePath()).isSymLink());
    // The user may try again.
    QVERIFY(s.engine->canSafelyRemoveDrive());
}

// The drive leaves and comes back, not mounted, while its removal runs (the
// disk service is still powering it off): it is not mounted again.
void TestVolumeMounting::driveReturningDuringRemovalIsLeftAlone()
{
    Session s;
    startMock(s, true, {}, {{QStringLiteral("PowerOff"), 6}});
    startAndMount(s);
    QVERIFY(s.engine->safelyRemoveDrive());
    const QStringList removing{QStringLiteral("Mount"), QStringLiteral("Unmount"), QStringLiteral("PowerOff")};
    QTRY_COMPARE_WITH_TIMEOUT(callNames(), removing, kWaitMs);
    QVERIFY(QFile::remove(s.drivePath()));
    QTest::qWait(800);
    plugUnmounted(s);
    QTRY_COMPARE_WITH_TIMEOUT(s.messages->size(), 1, kWaitMs);
    QCOMPARE(s.messageTexts().first(), QStringLiteral("0:The drive can now be safely switched over or pulled out"));
    QTest::qWait(2000);
    QCOMPARE(callNames(), removing);
}

// The drive is said to be safe only when none of its volumes is mounted at
// that moment: one mounted again meanwhile (by another program) is said.
void TestVolumeMounting::safeOnlyWhenReallyUnmounted()
{
    QTemporaryDir root;
    InstantMounter mounter;
    for (const bool mountedAgain : {false, true}) {
        SafeRemoval removal(&mounter, nullptr);
        QStringList asked;
        removal.setMountCheck([&asked, mountedAgain](const QString& device) {
            asked << device;
            return mountedAgain;
        });
        QSignalSpy finished(&removal, &SafeRemoval::finished);
        QVERIFY(removal.start({{root.path() + QLatin1Char('/'), QString::fromLatin1(kDevice)}}));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kWaitMs);
        QCOMPARE(asked, QStringList{QString::fromLatin1(kDevice)});
        QCOMPARE(finished.first().at(0).toBool(), !mountedAgain);
        const QString text = finished.first().at(2).toString();
        QCOMPARE(text.contains(QStringLiteral("can now be safely switched over or pulled out")), !mountedAgain);
        QCOMPARE(text.contains(QStringLiteral("mounted again")), mountedAgain);
        QVERIFY(!removal.isRunning());
    }
    QCOMPARE(mounter.mounts, 0);
}

// A drive that takes its time to write its cache out: the flush runs on a
// thread of its own while the caller's thread goes on; a flush that fails
// ends the removal before anything is unmounted.
void TestVolumeMounting::flushRunsOffTheCallersThread()
{
    QTemporaryDir root;
    const QString rootPath = root.path() + QLatin1Char('/');
    const QList<SafeRemoval::Volume> volumes{{rootPath, QString::fromLatin1(kDevice)}};
    QThread* const callerThread = QThread::currentThread();
    for (const bool flushes : {true, false}) {
        InstantMounter mounter;
        SafeRemoval removal(&mounter, nullptr);
        std::atomic<bool> flushedElsewhere{false};
        removal.setFlush([&](const QString& path, QString* error) {
            flushedElsewhere = QThread::currentThread() != callerThread && path == rootPath;
            QThread::msleep(600);
            if (!flushes)
                *error = QStringLiteral("Input/output error");
            return flushes;
        });
        QSignalSpy finished(&removal, &SafeRemoval::finished);
        QVERIFY(removal.start(volumes));
        QVERIFY(removal.isRunning());
        QVERIFY(!removal.start(volumes)); // one removal at a time
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kWaitMs);
        QVERIFY(flushedElsewhere);
        QCOMPARE(finished.first().at(0).toBool(), flushes);
        QCOMPARE(mounter.unmounts, flushes ? 1 : 0);
        if (!flushes) {
            QCOMPARE(finished.first().at(2).toString(),
                     QStringLiteral("The drive was not removed: its data could not be written out (Input/output "
                                    "error). It stays mounted"));
        }
        QVERIFY(!removal.isRunning());
    }
}

QTEST_MAIN(TestVolumeMounting)
#include "tst_volumemounting.moc"
