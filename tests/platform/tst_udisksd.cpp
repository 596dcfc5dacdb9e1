// udisks2 as the real daemon answers, through the program's VolumeMounter and
// its safe removal: a private system bus with the system's own bus policy,
// systemd-udevd, polkitd and udisksd, and an ext4 image on a loop device.
// Mounting twice gives the mount point both times (the second answer is
// AlreadyMounted), unmounting twice counts as done both times (NotMounted),
// and a loop device, which has no drive object, cannot be powered off.
//
// It needs root, loop devices and the daemons; where the machine does not
// allow it the whole test is skipped with one line that says why.
#include "engine/saferemoval.h"
#include "engine/virtualclipboardfile.h"
#include "platform/volumemounter.h"
#include "testsupport/privatebus.h"
#include "testsupport/skipprogram.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <optional>
#include <vector>

namespace {
const int kAnswerMs = 60000;
const int kStartMs = 20000;
const char kLabel[] = "ZOUDISKS";
const char kPolkitService[] = "org.freedesktop.PolicyKit1";
const char kUdisksService[] = "org.freedesktop.UDisks2";

// The first of `candidates` that exists, else an empty text.
QString firstExisting(const QStringList& candidates)
{
    for (const QString& path : candidates) {
        if (QFileInfo(path).isExecutable())
            return path;
    }
    return QString();
}

// Runs `program` to its end; its exit code (-1 when it could not run or
// took too long), with what it wrote in `output`.
int run(const QString& program, const QStringList& args, QString* output = nullptr,
        const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(), int timeoutMs = 30000)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    const bool ended = p.waitForStarted(10000) && p.waitForFinished(timeoutMs);
    if (!ended) {
        p.kill();
        p.waitForFinished(5000);
    }
    if (output)
        *output = QString::fromLocal8Bit(p.readAll()).trimmed();
    return ended && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Where `device` is mounted now; empty when it is not.
QString mountPointOf(const QString& device)
{
    const QList<QStorageInfo> volumes = QStorageInfo::mountedVolumes();
    for (const QStorageInfo& v : volumes) {
        if (QString::fromLocal8Bit(v.device()) == device)
            return v.rootPath();
    }
    return QString();
}
} // namespace

class TestUdisksd : public QObject {
    Q_OBJECT
public:
    ~TestUdisksd() override { tearDown(); }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void mountUnmountAndPowerOffAsTheDaemonAnswers();
    void safeRemovalOfALoopVolume();

private:
    // Sets the machine up; the reason it cannot, or an empty text.
    QString setUp();
    QString startUdevd();
    QString startDaemon(const QString& program, const QStringList& args, const char* service);
    QString attachImage();
    // Ends what setUp() started (also after a skip or a failure).
    void tearDown();
    // Asks `op` of the mounter for the loop device and waits for its answer.
    std::optional<VolumeMounter::Result> ask(void (VolumeMounter::*op)(const QString&, QObject*,
                                                                       VolumeMounter::Callback));
    void endProcess(QProcess* p);

    QTemporaryDir m_dir;
    std::unique_ptr<QLockFile> m_lock;
    PrivateBus m_bus{PrivateBus::Kind::System};
    std::vector<std::unique_ptr<QProcess>> m_daemons; // started here, ended last first
    std::unique_ptr<VolumeMounter> m_mounter;
    QString m_loop; // the loop device that holds the image
};

void TestUdisksd::initTestCase()
{
    const QString reason = setUp();
    if (!reason.isEmpty())
        ZO_SKIP_PROGRAM(QStringLiteral("the real udisks2 daemon cannot run here: ") + reason);
    m_mounter = VolumeMounter::create();
}

QString TestUdisksd::setUp()
{
    QString uid;
    if (run(QStringLiteral("id"), {QStringLiteral("-u")}, &uid) != 0 || uid != QLatin1String("0"))
        return QStringLiteral("not root");
    if (!QFileInfo::exists(QStringLiteral("/dev/loop-control")))
        return QStringLiteral("no /dev/loop-control");
    const QString udisksd =
        firstExisting({QStringLiteral("/usr/libexec/udisks2/udisksd"), QStringLiteral("/usr/lib/udisks2/udisksd")});
    const QString polkitd =
        firstExisting({QStringLiteral("/usr/lib/polkit-1/polkitd"), QStringLiteral("/usr/libexec/polkitd")});
    if (udisksd.isEmpty())
        return QStringLiteral("udisksd is not installed (package udisks2)");
    if (polkitd.isEmpty())
        return QStringLiteral("polkitd is not installed (package polkitd)");
    for (const char* tool : {"dbus-daemon", "udevadm", "udisksctl", "losetup", "mkfs.ext4", "umount"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty() &&
            QStandardPaths::findExecutable(QString::fromLatin1(tool),
                                           {QStringLiteral("/sbin"), QStringLiteral("/usr/sbin")})
                .isEmpty())
            return QStringLiteral("%1 is not installed").arg(QString::fromLatin1(tool));
    }
    if (!m_dir.isValid())
        return QStringLiteral("no temporary folder");
    // One run at a time on this machine: the daemons share /run/udisks2 and
    // the device manager.
    m_lock = std::make_unique<QLockFile>(QDir::tempPath() + QStringLiteral("/zo-tst-udisksd.lock"));
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(2 * 60 * 1000))
        return QStringLiteral("another run of this test holds %1").arg(m_lock->error());
    // Before anything in this process uses the system bus.
    if (!m_bus.startWithSystemPolicy())
        return QStringLiteral("dbus-daemon did not start with the system bus policy");
    m_bus.exportAddress();
    QString reason = startUdevd();
    if (reason.isEmpty())
        reason = startDaemon(polkitd, {QStringLiteral("--no-debug")}, kPolkitService);
    if (reason.isEmpty())
        reason = startDaemon(udisksd, {}, kUdisksService);
    return reason.isEmpty() ? attachImage() : reason;
}

// The device manager: one that runs already is used as it is.
QString TestUdisksd::startUdevd()
{
    const QStringList ping{QStringLiteral("control"), QStringLiteral("--ping"), QStringLiteral("--timeout=2")};
    if (run(QStringLiteral("udevadm"), ping) == 0)
        return QString();
    const QString udevd =
        firstExisting({QStringLiteral("/lib/systemd/systemd-udevd"), QStringLiteral("/usr/lib/systemd/systemd-udevd")});
    if (udevd.isEmpty())
        return QStringLiteral("systemd-udevd is not installed (package udev)");
    auto p = std::make_unique<QProcess>();
    p->setProcessChannelMode(QProcess::MergedChannels);
    p->start(udevd, QStringList());
    QProcess* started = p.get();
    m_daemons.push_back(std::move(p));
    const bool up = QTest::qWaitFor(
        [&] { return started->state() == QProcess::Running && run(QStringLiteral("udevadm"), ping) == 0; }, kStartMs);
    if (!up)
        return QStringLiteral("systemd-udevd does not run in this container: ") +
               QString::fromLocal8Bit(started->readAll()).trimmed();
    return QString();
}

QString TestUdisksd::startDaemon(const QString& program, const QStringList& args, const char* service)
{
    auto p = std::make_unique<QProcess>();
    p->setProcessEnvironment(m_bus.processEnvironment());
    p->setProcessChannelMode(QProcess::MergedChannels);
    p->start(program, args);
    QProcess* started = p.get();
    m_daemons.push_back(std::move(p));
    const QString name = QString::fromLatin1(service);
    if (!QTest::qWaitFor([&] { return m_bus.hasService(name) || started->state() == QProcess::NotRunning; },
                         kStartMs) ||
        !m_bus.hasService(name))
        return QStringLiteral("%1 did not take %2 on the bus: %3")
            .arg(QFileInfo(program).fileName(), name, QString::fromLocal8Bit(started->readAll()).trimmed());
    return QString();
}

// An ext4 image on a loop device, once udisks2 sees its file system.
QString TestUdisksd::attachImage()
{
    const QString image = m_dir.path() + QStringLiteral("/volume.img");
    QFile file(image);
    if (!file.open(QIODevice::WriteOnly) || !file.resize(32 * 1024 * 1024))
        return QStringLiteral("cannot make the image file");
    file.close();
    QString out;
    if (run(QStringLiteral("mkfs.ext4"),
            {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-L"), QString::fromLatin1(kLabel), image},
            &out) != 0)
        return QStringLiteral("mkfs.ext4 failed: ") + out;
    if (run(QStringLiteral("losetup"), {QStringLiteral("--find"), QStringLiteral("--show"), image}, &out) != 0 ||
        !out.startsWith(QLatin1String("/dev/loop")))
        return QStringLiteral("no loop device could be set up: ") + out;
    m_loop = out;
    run(QStringLiteral("udevadm"), {QStringLiteral("settle"), QStringLiteral("--timeout=10")});
    const bool seen = QTest::qWaitFor(
        [this] {
            QString info;
            run(QStringLiteral("udisksctl"), {QStringLiteral("info"), QStringLiteral("-b"), m_loop}, &info,
                m_bus.processEnvironment());
            return info.contains(QLatin1String("org.freedesktop.UDisks2.Filesystem:"));
        },
        kStartMs);
    return seen ? QString()
                : QStringLiteral("udisksd sees no file system on %1 (no device events reach it)").arg(m_loop);
}

void TestUdisksd::cleanupTestCase()
{
    tearDown();
}

void TestUdisksd::tearDown()
{
    m_mounter.reset();
    if (!m_loop.isEmpty()) {
        if (!mountPointOf(m_loop).isEmpty())
            run(QStringLiteral("umount"), {m_loop});
        run(QStringLiteral("losetup"), {QStringLiteral("-d"), m_loop});
    }
    while (!m_daemons.empty()) {
        endProcess(m_daemons.back().get());
        m_daemons.pop_back();
    }
    m_bus.stop();
    m_loop.clear();
    if (m_lock)
        m_lock->unlock();
}

void TestUdisksd::endProcess(QProcess* p)
{
    if (p->state() == QProcess::NotRunning)
        return;
    p->terminate();
    if (!p->waitForFinished(10000)) {
        p->kill();
        p->waitForFinished(5000);
    }
}

std::optional<VolumeMounter::Result> TestUdisksd::ask(void (VolumeMounter::*op)(const QString&, QObject*,
                                                                                VolumeMounter::Callback))
{
    std::optional<VolumeMounter::Result> answer;
    QObject context;
    (m_mounter.get()->*op)(m_loop, &context, [&answer](const VolumeMounter::Result& r) { answer = r; });
    if (!QTest::qWaitFor([&answer] { return answer.has_value(); }, kAnswerMs))
        qWarning("udisks2 gave no answer within %d s", kAnswerMs / 1000);
    return answer;
}

void TestUdisksd::mountUnmountAndPowerOffAsTheDaemonAnswers()
{
    using Outcome = VolumeMounter::Outcome;
    const auto mounted = ask(&VolumeMounter::mount);
    QVERIFY(mounted);
    QVERIFY2(mounted->outcome == Outcome::Done, qPrintable(mounted->message));
    QVERIFY(!mounted->alreadyDone);
    QVERIFY(!mounted->mountPoint.isEmpty());
    QCOMPARE(mountPointOf(m_loop), mounted->mountPoint);

    // Mounted already: udisks2 answers AlreadyMounted, the place is looked up.
    const auto again = ask(&VolumeMounter::mount);
    QVERIFY(again);
    QVERIFY2(again->outcome == Outcome::Done, qPrintable(again->message));
    QVERIFY(again->alreadyDone);
    QCOMPARE(again->mountPoint, mounted->mountPoint);

    const auto unmounted = ask(&VolumeMounter::unmount);
    QVERIFY(unmounted);
    QVERIFY2(unmounted->outcome == Outcome::Done, qPrintable(unmounted->message));
    QVERIFY(!unmounted->alreadyDone);
    QVERIFY(mountPointOf(m_loop).isEmpty());

    // Not mounted any more: NotMounted counts as done.
    const auto unmountedAgain = ask(&VolumeMounter::unmount);
    QVERIFY(unmountedAgain);
    QVERIFY2(unmountedAgain->outcome == Outcome::Done, qPrintable(unmountedAgain->message));
    QVERIFY(unmountedAgain->alreadyDone);

    // A loop device has no drive object (its Drive is "/").
    const auto poweredOff = ask(&VolumeMounter::powerOff);
    QVERIFY(poweredOff);
    QVERIFY2(poweredOff->outcome == Outcome::NotSupported, qPrintable(poweredOff->message));
}

// The removal as the tray starts it: flushed, unmounted through udisks2, and
// safe although the loop device cannot be powered off; what was written
// before is on the volume when it is mounted again.
void TestUdisksd::safeRemovalOfALoopVolume()
{
    const auto mounted = ask(&VolumeMounter::mount);
    QVERIFY(mounted && mounted->outcome == VolumeMounter::Outcome::Done);
    const QString root = mounted->mountPoint + QLatin1Char('/');
    QFile written(root + QStringLiteral("package"));
    QVERIFY(written.open(QIODevice::WriteOnly));
    QCOMPARE(written.write("clipboard"), qint64(9));
    written.close();

    SafeRemoval removal(m_mounter.get(), nullptr);
    removal.setMountCheck([](const QString& device) { return !mountPointOf(device).isEmpty(); });
    QSignalSpy unmounted(&removal, &SafeRemoval::unmounted);
    QSignalSpy finished(&removal, &SafeRemoval::finished);
    QVERIFY(removal.start({{root, m_loop}}));
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kAnswerMs);
    QCOMPARE(finished.first().at(2).toString(),
             QStringLiteral("The drive can now be safely switched over or pulled out"));
    QVERIFY(finished.first().at(0).toBool());
    QCOMPARE(finished.first().at(1).toInt(), int(VirtualClipboardFile::MSG_INFO));
    QCOMPARE(unmounted.size(), 1);
    QCOMPARE(unmounted.first().at(0).toStringList(), QStringList{m_loop});
    QVERIFY(mountPointOf(m_loop).isEmpty());

    const auto back = ask(&VolumeMounter::mount);
    QVERIFY(back && back->outcome == VolumeMounter::Outcome::Done);
    QFile read(back->mountPoint + QStringLiteral("/package"));
    QVERIFY(read.open(QIODevice::ReadOnly));
    QCOMPARE(read.readAll(), QByteArray("clipboard"));
    read.close();
    const auto off = ask(&VolumeMounter::unmount);
    QVERIFY(off && off->outcome == VolumeMounter::Outcome::Done);
}

ZO_TEST_MAIN(TestUdisksd)
#include "tst_udisksd.moc"
