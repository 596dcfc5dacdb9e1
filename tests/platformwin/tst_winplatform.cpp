// The Win32 platform layer on its own: the registry through the native
// settings (both hives, the default value, sub keys), the instance mutex,
// SHA-256 through CNG, the path rules, the elevated start ("runas") and the
// process services.
#include "engine/paste/pastesafety.h"
#include "platform/console.h"
#include "platform/instancelock.h"
#include "platform/nativesettings.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/sha256.h"
#include "platform/shell.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

namespace {
// Shared by the elevated start test and by main, which must agree on the exact spelling: a copy
// started with any other option would run the whole test program instead.
const char kTouchOption[] = "--touch";

QString uniqueKey(const QString& hive)
{
    // The fresh UUID gives each call a key that does not exist yet, which the first checks of the
    // registry test depend on.
    return hive + QStringLiteral("\\SOFTWARE\\Norvale\\ZoPlatformTest\\") +
           QUuid::createUuid().toString(QUuid::WithoutBraces);
}
} // namespace

// Each test makes its own keys, lock names and temporary folders, so the slots share no state and
// need no order among themselves. The mutex and elevation tests start this same executable again
// and rely on main to recognise their option before any test runs.
class TestWinPlatform : public QObject {
    Q_OBJECT
private slots:
    void registryValuesInBothHives_data();
    void registryValuesInBothHives();
    void registryKeysAreTheSystemsOwn();
    void instanceMutexRefusesASecondHolder();
    void sha256KnownVectors_data();
    void sha256KnownVectors();
    void pathsIgnoreLetterCase();
    void junctionIsALink();
    void runasStartsTheProgramWithItsArguments();
    void processServices();
    void consoleOpensOnceAndWrites();
};

void TestWinPlatform::registryValuesInBothHives_data()
{
    QTest::addColumn<QString>("hive");
    QTest::newRow("user") << QStringLiteral("HKEY_CURRENT_USER");
    QTest::newRow("machine") << QStringLiteral("HKEY_LOCAL_MACHINE");
}

void TestWinPlatform::registryValuesInBothHives()
{
    QFETCH(QString, hive);
    std::unique_ptr<NativeSettings> reg = NativeSettings::create();
    const QString key = uniqueKey(hive);
    // The whole key is missing here, not just the value: reading has to give "not there" and an
    // invalid variant.
    QVERIFY(!reg->contains(key, QStringLiteral("NoDriveAutoRun")));
    QVERIFY(!reg->value(key, QStringLiteral("NoDriveAutoRun")).isValid());

    QVERIFY(reg->setValue(key, QStringLiteral("NoDriveAutoRun"), 0x3FFFFFF));
    // A null name stands for the key's default value, which lives beside the named ones.
    QVERIFY(reg->setValue(key, QString(), QStringLiteral("C:\\Windows\\Media\\ding.wav")));
    // The sub key was never created on its own, so setValue must make the missing keys on the way.
    QVERIFY(reg->setValue(key + QStringLiteral("\\Sub"), QStringLiteral("x"), 1));

    // A second object reads the values back, so they cannot come from anything the first one
    // merely remembered.
    std::unique_ptr<NativeSettings> again = NativeSettings::create();
    QCOMPARE(again->value(key, QStringLiteral("NoDriveAutoRun")).toInt(), 0x3FFFFFF);
    QCOMPARE(again->value(key, QString()).toString(), QStringLiteral("C:\\Windows\\Media\\ding.wav"));
    QVERIFY(again->contains(key, QString()));
    // Child keys come back as bare names relative to the key, and the two values set on the key
    // itself are not among them.
    QCOMPARE(again->childKeys(key), QStringList{QStringLiteral("Sub")});

    QVERIFY(again->remove(key, QStringLiteral("NoDriveAutoRun")));
    QVERIFY(!again->contains(key, QStringLiteral("NoDriveAutoRun")));
    QVERIFY(again->remove(key, QStringLiteral("NoDriveAutoRun"))); // removing a missing value is no failure
}

// The key is the registry's, not a file: another reader of the registry (the
// system's own reg tool) sees the value.
void TestWinPlatform::registryKeysAreTheSystemsOwn()
{
    std::unique_ptr<NativeSettings> reg = NativeSettings::create();
    const QString key = uniqueKey(QStringLiteral("HKEY_CURRENT_USER"));
    QVERIFY(reg->setValue(key, QStringLiteral("TransferDirection"), QStringLiteral("send-only")));
    QProcess query;
    query.start(QStringLiteral("reg.exe"),
                {QStringLiteral("query"), key, QStringLiteral("/v"), QStringLiteral("TransferDirection")});
    // False when the tool could not be started as well as after 30 seconds.
    QVERIFY(query.waitForFinished(30000));
    QVERIFY2(QString::fromLocal8Bit(query.readAllStandardOutput()).contains(QLatin1String("send-only")),
             qPrintable(QString::fromLocal8Bit(query.readAllStandardError())));
}

void TestWinPlatform::instanceMutexRefusesASecondHolder()
{
    const QString name = QStringLiteral("ZO-TEST-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    std::unique_ptr<InstanceLock> first = InstanceLock::create();
    std::unique_ptr<InstanceLock> second = InstanceLock::create();
    QCOMPARE(first->acquire(name), int(InstanceLock::LOCK_OK));
    // Win32 lets the thread that owns a mutex take it again, so a refusal inside one thread has to
    // rest on the name already existing, not on a wait for ownership.
    QCOMPARE(second->acquire(name), int(InstanceLock::LOCK_ALREADY_EXISTS));
    // Another process of the same logon is refused too.
    QProcess other;
    // The child runs main's "--lock" mode and hands back the result of acquire as its exit code.
    // The first lock must still be held while it runs.
    other.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--lock"), name});
    QVERIFY(other.waitForFinished(30000));
    QCOMPARE(other.exitCode(), int(InstanceLock::LOCK_ALREADY_EXISTS));
    first->release();
    // This also shows that the refused attempt left nothing behind: a handle kept by the second
    // lock would keep the name alive after the first one's release.
    QCOMPARE(second->acquire(name), int(InstanceLock::LOCK_OK));
}

void TestWinPlatform::sha256KnownVectors_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("digest");
    QTest::newRow("empty") << QByteArray()
                           << QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    QTest::newRow("abc") << QByteArray("abc")
                         << QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // 56 bytes: the padding byte and the 8-byte length no longer fit into the first 64-byte block,
    // so a second one is needed.
    QTest::newRow("two blocks") << QByteArray("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")
                                << QStringLiteral("248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // 1000000 is 15625 times 64, so the data ends exactly on a block edge and the padding gets a
    // block of its own.
    QTest::newRow("a million a") << QByteArray(1000000, 'a')
                                 << QStringLiteral("cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

void TestWinPlatform::sha256KnownVectors()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, digest);
    Sha256 whole;
    whole.add(data.constData(), data.size());
    QCOMPARE(whole.hexResult(), digest);
    // Fed in uneven pieces, the digest is the same.
    Sha256 pieces;
    // The steps grow 1, 4, 13, 40 and so on, and qMin cuts the last one: 56 bytes go in as 1, 4,
    // 13 and 38. For empty data the loop never runs, so the digest is taken without a single add.
    for (int at = 0, step = 1; at < data.size(); at += step, step = step * 3 + 1)
        pieces.add(data.constData() + at, qMin(step, data.size() - at));
    QCOMPARE(pieces.hexResult(), digest);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("data.bin"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly) && f.write(data) == data.size());
    // Closing writes out QFile's buffer; ofFile opens the path itself and would otherwise miss
    // bytes.
    f.close();
    // Starts at -1 so that the empty row's size of 0 must have been set by ofFile.
    qint64 size = -1;
    QCOMPARE(Sha256::ofFile(path, &size), digest);
    QCOMPARE(size, qint64(data.size()));
    QVERIFY(Sha256::isDigest(digest));
}

void TestWinPlatform::pathsIgnoreLetterCase()
{
    QCOMPARE(PlatformPaths::caseSensitivity(), Qt::CaseInsensitive);
    QVERIFY(PasteSafety::isInside(QStringLiteral("E:/zo_data/Files/a.txt"), QStringLiteral("e:/ZO_DATA")));
    // "E:/zo_data" is a plain text prefix of "E:/zo_data2", so the comparison has to stop at a
    // folder boundary.
    QVERIFY(!PasteSafety::isInside(QStringLiteral("E:/zo_data2/a.txt"), QStringLiteral("E:/zo_data")));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("Store")));
    // The storage folder named in another letter case is the same folder.
    QVERIFY(!PasteSafety::realStorageFolder(dir.path(), QStringLiteral("STORE")).isEmpty());
    QVERIFY(!PlatformPaths::isLink(dir.filePath(QStringLiteral("Store"))));
}

// A junction inside a pasted folder refuses the folder, as a symbolic link
// does on Linux.
void TestWinPlatform::junctionIsALink()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString storage = dir.filePath(QStringLiteral("STORE"));
    QVERIFY(QDir().mkpath(storage + QStringLiteral("/pasted")));
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("elsewhere"))));
    const QString link = QDir::toNativeSeparators(storage + QStringLiteral("/pasted/j"));
    QProcess mklink;
    // mklink is built into cmd.exe, hence the "/c"; it would take forward slashes for options,
    // hence the native separators.
    mklink.start(QStringLiteral("cmd.exe"), {QStringLiteral("/c"), QStringLiteral("mklink"), QStringLiteral("/J"), link,
                                             QDir::toNativeSeparators(dir.filePath(QStringLiteral("elsewhere")))});
    if (!mklink.waitForFinished(30000) || mklink.exitCode() != 0 || !QFileInfo::exists(link))
        QSKIP("this system cannot make a junction with mklink /J");
    QVERIFY(PlatformPaths::isLink(link));
    const QString canonical = PasteSafety::realStorageFolder(dir.path(), QStringLiteral("STORE"));
    QVERIFY(!canonical.isEmpty());
    // The callback agrees to every path, so the refusal must come from the junction, and the
    // reason has to say so.
    const PasteSafety::Verdict v =
        PasteSafety::check(storage + QStringLiteral("/pasted"), canonical, [](const QString&) { return true; });
    QVERIFY(!v.allowed);
    QVERIFY2(v.reason.contains(QLatin1String("link")), qPrintable(v.reason));
}

void TestWinPlatform::runasStartsTheProgramWithItsArguments()
{
    if (!Platform::environment().shellLog.isEmpty())
        QSKIP("ZO_SHELL_LOG is set: the shell records instead of starting");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A path with a space and a quote-free tail: the quoting must keep it one argument.
    const QString marker = dir.filePath(QStringLiteral("elevated start.txt"));
    std::unique_ptr<Shell> shell = Shell::create();
    // With the program name these make the argc of 4 that main asks for. If the quoting split the
    // path or "two words", the count would differ and the marker would not be written.
    QVERIFY(shell->runElevated(QCoreApplication::applicationFilePath(),
                               {QString::fromLatin1(kTouchOption), marker, QStringLiteral("two words")}));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker), 30000);
    // The file exists from the moment the child opens it, before its text arrives, so the test
    // also waits for the 9 bytes of "two words".
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(marker).size(), qint64(9), 10000);
    QFile f(marker);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("two words"));
}

void TestWinPlatform::processServices()
{
    QVERIFY(!Platform::userName().isEmpty());
    bool numeric = false;
    Platform::sessionName().toUInt(&numeric);
    QVERIFY(numeric);
    const QString data = Platform::appDataFolder();
    QVERIFY(QDir::isAbsolutePath(data));
    QVERIFY(!data.endsWith(QLatin1Char('/')));
    // The random UUID keeps any real window from matching, so the call must report that it closed
    // none.
    QVERIFY(!Platform::closeWindowByTitle(QStringLiteral("ZO no such window ") + QUuid::createUuid().toString()));
}

void TestWinPlatform::consoleOpensOnceAndWrites()
{
    std::unique_ptr<Console> console = Console::create();
    bool existed = false;
    QVERIFY(console->create(QStringLiteral("Zaduzevov Ozirudo test console"), existed));
    bool twice = false;
    // A second create must fail while the console is open; only the release below makes it
    // possible again.
    QVERIFY(!console->create(QString(), twice)); // already open
    console->setTextAttribute(0x0C);             // light red
    console->write("a coloured line");
    console->write("\n");
    console->release();
    QVERIFY(console->create(QString(), existed)); // opens again after a release
    console->release();
}

// The helper modes of this program: "--touch <file> <text>" writes the text
// (the elevated start's check); "--lock <name>" exits with the lock's code.
int main(int argc, char** argv)
{
    // Both helper modes return before the application object and the tests are made, so a child
    // never starts the tests in turn.
    if (argc == 4 && qstrcmp(argv[1], kTouchOption) == 0) {
        QFile f(QString::fromLocal8Bit(argv[2]));
        return f.open(QIODevice::WriteOnly) && f.write(argv[3]) > 0 ? 0 : 1;
    }
    if (argc == 3 && qstrcmp(argv[1], "--lock") == 0)
        return InstanceLock::create()->acquire(QString::fromLocal8Bit(argv[2]));
    QCoreApplication app(argc, argv);
    TestWinPlatform test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_winplatform.moc"
