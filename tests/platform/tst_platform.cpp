/*
 * Checks the platform layer on the real file system: settings kept as ini files, the lock that
 * lets one instance hold a name, opening files whose path may be planted, a shell that logs its
 * commands, and the reading of kernel release strings. The file tests work in temporary folders of
 * their own. The lock tests choose the lock's folder through XDG_RUNTIME_DIR and TMPDIR; these
 * belong to the whole process and are set before the locks are created, so such tests cannot run
 * side by side in it. Cases with another owner use chown, which needs root.
 */
#include "platform/durability.h"
#include "platform/instancelock.h"
#include "platform/nativesettings.h"
#include "platform/platform.h"
#include "platform/safefiles.h"
#include "platform/shell.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

class TestPlatform : public QObject {
    Q_OBJECT
private slots:
    void flushReportsErrorsFromKernel_data();
    void flushReportsErrorsFromKernel();
    void nativeSettingsFileMapping()
    {
        QTemporaryDir dir;
        auto store = NativeSettings::createRooted(dir.path());
        const QString key =
            QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer");
        const QString file =
            dir.path() +
            QStringLiteral("/HKEY_LOCAL_MACHINE/SOFTWARE/Microsoft/Windows/CurrentVersion/Policies/Explorer.ini");
        // Each part of the key becomes a folder and the last one an ini file. The path is known
        // before anything is stored under the key.
        QCOMPARE(store->fileForKey(key), file);
        QVERIFY(!store->contains(key, QStringLiteral("NoDriveAutoRun")));
        QVERIFY(!store->value(key, QStringLiteral("NoDriveAutoRun")).isValid());
        QVERIFY(store->setValue(key, QStringLiteral("NoDriveAutoRun"), 16));
        QVERIFY(store->setValue(key, QString(), QStringLiteral("default text")));
        QCOMPARE(store->value(key, QStringLiteral("NoDriveAutoRun")).toInt(), 16);

        // As QSettings writes it: named values under [General], the default value as "Default".
        QSettings ini(file, QSettings::IniFormat);
        QCOMPARE(ini.value(QStringLiteral("NoDriveAutoRun")).toInt(), 16);
        QCOMPARE(ini.value(QStringLiteral("Default")).toString(), QStringLiteral("default text"));
        // QSettings objects on one file can share what they hold in memory, so the raw bytes are
        // read as well to see what is in the file.
        QFile raw(file);
        QVERIFY(raw.open(QIODevice::ReadOnly));
        QVERIFY(raw.readAll().startsWith("[General]"));

        // Policies is only a folder here, with no ini file of its own; the child is named without
        // its .ini.
        QCOMPARE(store->childKeys(
                     QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies")),
                 QStringList{QStringLiteral("Explorer")});
        QVERIFY(store->remove(key, QStringLiteral("NoDriveAutoRun")));
        QVERIFY(!store->contains(key, QStringLiteral("NoDriveAutoRun")));
        // A key path never leaves the store's root.
        QVERIFY(store->fileForKey(QStringLiteral("HKEY_CURRENT_USER\\..\\..\\etc")).isEmpty());
        // The slash would split one part of the key into two folders, so the write is refused.
        QVERIFY(!store->setValue(QStringLiteral("HKEY_CURRENT_USER\\a/b"), QStringLiteral("x"), 1));
    }

    void instanceLockIsExclusive()
    {
        QTemporaryDir runtime;
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
        // Two objects in one process play two instances, so the lock has to hold between objects
        // and not just between processes.
        auto first = InstanceLock::create();
        auto second = InstanceLock::create();
        QCOMPARE(first->acquire(QStringLiteral("KVLCPYPASTEAPP-TEST")), int(InstanceLock::LOCK_OK));
        QCOMPARE(second->acquire(QStringLiteral("KVLCPYPASTEAPP-TEST")), int(InstanceLock::LOCK_ALREADY_EXISTS));
        // The lock goes by name: an object that lost the first name can still take another.
        QCOMPARE(second->acquire(QStringLiteral("OTHER-NAME")), int(InstanceLock::LOCK_OK));
        // first stays alive, so it is release and not the destructor that frees the name for
        // third.
        first->release();
        auto third = InstanceLock::create();
        QCOMPARE(third->acquire(QStringLiteral("KVLCPYPASTEAPP-TEST")), int(InstanceLock::LOCK_OK));
    }

    // The lock's folder must be the user's own and closed to others; in any
    // other the start is an error that says why.
    void instanceLockFolderMustBePrivate_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("owned by another user") << QStringLiteral("other owner");
        QTest::newRow("writable by everyone") << QStringLiteral("open");
        QTest::newRow("a link to the user's folder") << QStringLiteral("link");
    }

    void instanceLockFolderMustBePrivate()
    {
        QFETCH(QString, kind);
        QTemporaryDir base;
        const QString runtime = base.path() + QStringLiteral("/run");
        QVERIFY(QDir().mkdir(runtime));
        const QByteArray keepTmp = qgetenv("TMPDIR");
        if (kind == QLatin1String("other owner")) {
            QCOMPARE(QProcess::execute(QStringLiteral("chown"), {QStringLiteral("65534"), runtime}), 0);
        } else if (kind == QLatin1String("open")) {
            // Mode 0707: the owner is right, but everyone may write.
            QVERIFY(QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                       QFileDevice::ExeOwner | QFileDevice::WriteOther |
                                                       QFileDevice::ReadOther | QFileDevice::ExeOther));
        } else if (kind == QLatin1String("link")) {
            QVERIFY(QFile::link(runtime, base.path() + QStringLiteral("/runlink")));
        }
        qputenv("XDG_RUNTIME_DIR",
                (kind == QLatin1String("link") ? base.path() + QStringLiteral("/runlink") : runtime).toLocal8Bit());
        auto lock = InstanceLock::create();
        // LOCK_INVALID_OWNER is the answer for all three rows, not only for a wrong owner;
        // problem() holds the text that says why.
        QCOMPARE(lock->acquire(QStringLiteral("KVLCPYPASTEAPP-TEST")), int(InstanceLock::LOCK_INVALID_OWNER));
        QVERIFY(!lock->problem().isEmpty());
        qputenv("TMPDIR", keepTmp);
    }

    // Without a runtime folder, another user who took the temporary folder's
    // name first costs no start: every instance of the user finds the same
    // private folder beside it, and the lock still holds.
    void instanceLockSurvivesAPlantedTempFolder()
    {
        QTemporaryDir base;
        const QByteArray keepTmp = qgetenv("TMPDIR");
        const QByteArray keepRuntime = qgetenv("XDG_RUNTIME_DIR");
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", base.path().toLocal8Bit());
        const QString planted = base.path() + QStringLiteral("/zaduzevov-ozirudo-%1").arg(Platform::userId());
        QVERIFY(QDir().mkdir(planted));
        // The name with a suffix is planted as well, so the lock must not settle in a folder just
        // because its name has that form.
        QVERIFY(QDir().mkdir(planted + QStringLiteral("-AAAAAA")));
        const bool chowned = QProcess::execute(QStringLiteral("chown"), {QStringLiteral("65534"), planted}) == 0 &&
                             QProcess::execute(QStringLiteral("chown"),
                                               {QStringLiteral("65534"), planted + QStringLiteral("-AAAAAA")}) == 0;
        auto first = InstanceLock::create();
        auto second = InstanceLock::create();
        // Results are gathered here and checked only after both variables are written back: a
        // failing check or QSKIP returns at once and would leave them changed for the tests that
        // follow.
        const int firstResult = first->acquire(QStringLiteral("KVLCPYPASTEAPP-TEST"));
        const int secondResult = second->acquire(QStringLiteral("KVLCPYPASTEAPP-TEST"));
        // Three folders are expected: the two planted ones and the one made for first. A fourth
        // would mean that second had made its own, and then both could get the lock.
        const QStringList made = QDir(base.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        qputenv("TMPDIR", keepTmp);
        qputenv("XDG_RUNTIME_DIR", keepRuntime);
        if (!chowned)
            QSKIP("another user's folder cannot be made here (chown needs root)");
        QCOMPARE(firstResult, int(InstanceLock::LOCK_OK));
        QCOMPARE(secondResult, int(InstanceLock::LOCK_ALREADY_EXISTS));
        // The planted folders untouched, one private folder of the user's made.
        QCOMPARE(made.size(), 3);
        QVERIFY(QDir(planted).isEmpty() && QDir(planted + QStringLiteral("-AAAAAA")).isEmpty());
    }

    // Nothing planted at a path is followed or waited for.
    void safeFiles()
    {
        QTemporaryDir dir;
        const QString victim = dir.path() + QStringLiteral("/victim");
        const QString link = dir.path() + QStringLiteral("/link");
        const QString dangling = dir.path() + QStringLiteral("/dangling");
        const QString fifo = dir.path() + QStringLiteral("/fifo");
        {
            QFile v(victim);
            QVERIFY(v.open(QIODevice::WriteOnly));
            v.write("precious");
        }
        QVERIFY(QFile::link(victim, link));
        QVERIFY(QFile::link(dir.path() + QStringLiteral("/nowhere"), dangling));
        QCOMPARE(QProcess::execute(QStringLiteral("mkfifo"), {fifo}), 0);

        QCOMPARE(SafeFiles::kindOf(victim), SafeFiles::Kind::Regular);
        QCOMPARE(SafeFiles::kindOf(link), SafeFiles::Kind::Link);
        // The link itself is looked at, not its target, so one that leads nowhere is a Link and
        // not Missing.
        QCOMPARE(SafeFiles::kindOf(dangling), SafeFiles::Kind::Link);
        QCOMPARE(SafeFiles::kindOf(fifo), SafeFiles::Kind::Other);
        QCOMPARE(SafeFiles::kindOf(dir.path()), SafeFiles::Kind::Folder);
        QCOMPARE(SafeFiles::kindOf(dir.path() + QStringLiteral("/none/x")), SafeFiles::Kind::Missing);

        QElapsedTimer took;
        // An ordinary blocking open of a FIFO waits until the other end is opened, and nobody
        // opens it here.
        took.start();
        QFile f;
        QVERIFY(!SafeFiles::openToRead(&f, fifo, true));
        QVERIFY(!SafeFiles::openToAppend(&f, fifo));
        QVERIFY(took.elapsed() < 5000); // returned at once instead of waiting for a writer
        // The last argument says whether a link may be followed. Even with true, a FIFO, a folder
        // or a link to nothing is refused.
        QVERIFY(!SafeFiles::openToRead(&f, link, false));
        QVERIFY(SafeFiles::openToRead(&f, link, true));
        QCOMPARE(f.readAll(), QByteArray("precious"));
        f.close();
        QVERIFY(!SafeFiles::openToRead(&f, dangling, true));
        QVERIFY(!SafeFiles::openToRead(&f, dir.path(), true));
        // Appending through a link would change the file it leads to, so links are refused here
        // and the caller has no switch for it.
        QVERIFY(!SafeFiles::openToAppend(&f, link));
        QVERIFY(!SafeFiles::openToAppend(&f, dangling));
        bool exists = false;
        // A plain create would follow the link and make /nowhere. Here the link counts as the
        // taken name: the call fails and exists is true.
        QVERIFY(!SafeFiles::createNew(&f, dangling, &exists));
        QVERIFY(exists);
        QVERIFY(!SafeFiles::createNew(&f, link, &exists));
        QVERIFY(!QFileInfo::exists(dir.path() + QStringLiteral("/nowhere")));
        QVERIFY(SafeFiles::createNew(&f, dir.path() + QStringLiteral("/new"), &exists));
        QVERIFY(!exists);
        f.write("x");
        f.close();
        QVERIFY(SafeFiles::openToAppend(&f, dir.path() + QStringLiteral("/new")));
        f.write("y");
        f.close();
        QFile check(dir.path() + QStringLiteral("/new"));
        QVERIFY(check.open(QIODevice::ReadOnly));
        QCOMPARE(check.readAll(), QByteArray("xy"));
        // None of the calls above on the link may have altered its target.
        QFile v(victim);
        QVERIFY(v.open(QIODevice::ReadOnly));
        QCOMPARE(v.readAll(), QByteArray("precious"));
    }

    void recordingShell()
    {
        QTemporaryDir dir;
        const QString log = dir.path() + QStringLiteral("/shell.log");
        auto shell = createRecordingShell(log);
        QVERIFY(shell->runElevated(QStringLiteral("/usr/bin/zaduzevov-ozirudo"),
                                   {QStringLiteral("-disableAutorunDrive=E:\\")}));
        QFile f(log);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // One call gives one line: the word runas, the program and its argument, parted by blanks
        // and ended by a line feed.
        QCOMPARE(f.readAll(), QByteArray("runas /usr/bin/zaduzevov-ozirudo -disableAutorunDrive=E:\\\n"));
    }
};

// The rows lie around the border at 5.8. The major number decides first: 4.20 is too old though 20
// is above 8, and 6.1 is new enough though 1 is below it. The 10.0 row has no patch number and
// needs a comparison by number, as the text "10" sorts before "5". Text after the numbers does not
// matter, and a release without a version gives false.
void TestPlatform::flushReportsErrorsFromKernel_data()
{
    QTest::addColumn<QString>("release");
    QTest::addColumn<bool>("reports");
    QTest::newRow("5.7") << QStringLiteral("5.7.19") << false;
    QTest::newRow("5.8") << QStringLiteral("5.8.0") << true;
    QTest::newRow("5.10 Debian") << QStringLiteral("5.10.0-28-amd64") << true;
    QTest::newRow("4.19") << QStringLiteral("4.19.0-27-amd64") << false;
    QTest::newRow("4.20: minor above 8") << QStringLiteral("4.20.1") << false;
    QTest::newRow("6.1") << QStringLiteral("6.1.0-18-amd64") << true;
    QTest::newRow("10.0") << QStringLiteral("10.0") << true;
    QTest::newRow("no version") << QStringLiteral("unknown") << false;
    QTest::newRow("empty") << QString() << false;
}

void TestPlatform::flushReportsErrorsFromKernel()
{
    QFETCH(QString, release);
    QFETCH(bool, reports);
    // The release is passed in, so the rows do not depend on the kernel that runs the test.
    QCOMPARE(Durability::fileSystemFlushReportsErrors(release), reports);
}

QTEST_GUILESS_MAIN(TestPlatform)
#include "tst_platform.moc"
