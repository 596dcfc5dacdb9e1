// Which way transfers may go: the machine-wide value (through the simulated
// native settings store, as an administrator writes it) against the user's
// preference.
#include "engine/transferpolicy.h"
#include "frame/cqtconfigmgr.h"
#include "platform/nativesettings.h"
#include "testsupport/tempenv.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

// policy_data() supplies one row per case and policy() plays it out: it plants the machine-wide
// file below a root folder named after the row, stores the user's preference, then compares what
// TransferPolicy::current() makes of the two. Preferences live on between rows, so policy() writes
// the user's value again in each one.
class TestTransferPolicy : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void policy_data();
    void policy();

private:
    TempEnv env;
};

void TestTransferPolicy::initTestCase()
{
    QVERIFY(env.isValid());
    env.useConfigDir();
    CQTConfigMgr::instance().init();
}

void TestTransferPolicy::policy_data()
{
    // Five words in this column are not file contents: binary, folder, fifo, dangling and link
    // tell policy() to plant something of that kind. Other text is written as it stands, and an
    // empty string plants nothing.
    QTest::addColumn<QString>("machineIni"); // file contents; empty: no file
    QTest::addColumn<int>("userPref");
    QTest::addColumn<int>("direction");
    QTest::addColumn<bool>("machineWide");
    QTest::addColumn<bool>("maySend");
    QTest::addColumn<bool>("mayReceive");

    const auto ini = [](const char* value) -> QString {
        return QStringLiteral("[General]\nTransferDirection=") + QLatin1String(value) + QLatin1Char('\n');
    };
    QTest::newRow("default both ways") << QString() << 0 << 0 << false << true << true;
    QTest::newRow("user send only") << QString() << 1 << 1 << false << true << false;
    QTest::newRow("user receive only") << QString() << 2 << 2 << false << false << true;
    QTest::newRow("user off") << QString() << 3 << 3 << false << false << false;
    // Out of range is treated differently on the two sides: the user's 7 falls back to 0, both
    // ways, while a machine value of 4 further down becomes 3, off.
    QTest::newRow("user value out of range is both ways") << QString() << 7 << 0 << false << true << true;
    QTest::newRow("machine send only wins over user both") << ini("1") << 0 << 1 << true << true << false;
    QTest::newRow("machine receive only wins over user off") << ini("2") << 3 << 2 << true << false << true;
    QTest::newRow("machine both ways wins over user off") << ini("0") << 3 << 0 << true << true << true;
    QTest::newRow("machine value unreadable is off") << ini("send") << 0 << 3 << true << false << false;
    QTest::newRow("machine value out of range is off") << ini("4") << 0 << 3 << true << false << false;
    QTest::newRow("other value of the key is no policy")
        << QStringLiteral("[General]\nOther=1\n") << 2 << 2 << false << false << true;
    // The 3 under [Other] must not count: taking it would give direction 3 instead of the expected
    // 1. The spaces around the equals sign have to be trimmed as well.
    QTest::newRow("comments, blanks and other groups around it")
        << QStringLiteral("; set by IT\n\n[Other]\nTransferDirection=3\n[General]\nTransferDirection = 1\n") << 0 << 1
        << true << true << false;
    QTest::newRow("a byte order mark before the text")
        << (QChar(0xFEFF) + QStringLiteral("[General]\nTransferDirection=1\n")) << 0 << 1 << true << true << false;
    // A policy that is there but cannot be read or parsed is off; the user's
    // choice never wins over it.
    QTest::newRow("value under another case is off")
        << QStringLiteral("[General]\ntransferdirection=0\n") << 0 << 3 << true << false << false;
    QTest::newRow("group under another case is off")
        << QStringLiteral("[general]\nTransferDirection=0\n") << 0 << 3 << true << false << false;
    QTest::newRow("the value twice is off")
        << QStringLiteral("[General]\nTransferDirection=0\nTransferDirection=1\n") << 0 << 3 << true << false << false;
    QTest::newRow("text that is not an INI file is off")
        << QStringLiteral("TransferDirection: 0\n") << 0 << 3 << true << false << false;
    QTest::newRow("binary garbage is off") << QStringLiteral("binary") << 0 << 3 << true << false << false;
    QTest::newRow("a folder is off") << QStringLiteral("folder") << 0 << 3 << true << false << false;
    QTest::newRow("a FIFO is off, without waiting") << QStringLiteral("fifo") << 0 << 3 << true << false << false;
    QTest::newRow("a link leading nowhere is off") << QStringLiteral("dangling") << 0 << 3 << true << false << false;
    QTest::newRow("a link to a readable policy is read") << QStringLiteral("link") << 0 << 2 << true << false << true;
}

void TestTransferPolicy::policy()
{
    QFETCH(QString, machineIni);
    QFETCH(int, userPref);
    QFETCH(int, direction);
    QFETCH(bool, machineWide);
    QFETCH(bool, maySend);
    QFETCH(bool, mayReceive);

    // The folder name keeps 12 characters of the row's name. The two rows that begin with "machine
    // value" both end up in "registry-machine valu" and share one file, which the second
    // overwrites. A new row must not share its first 12 characters with a row that plants a
    // folder, a link or a FIFO.
    const QString root =
        env.path() + QStringLiteral("/registry-") + QString::fromLatin1(QTest::currentDataTag()).left(12);
    const QString keyDir = root + QStringLiteral("/HKEY_LOCAL_MACHINE/SOFTWARE/Norvale");
    QVERIFY(QDir().mkpath(keyDir));
    const QString file = keyDir + QStringLiteral("/Zaduzevov Ozirudo.ini");
    QByteArray contents = machineIni.toUtf8();
    // The length is passed because the bytes contain NULs, at which a plain C string would end.
    // The literal is split after \x7f since the E that follows is a hex digit and would be read as
    // part of the escape.
    if (machineIni == QLatin1String("binary"))
        contents = QByteArray("\x7f"
                              "ELF\x02\x01\x01\0\0\0\xff\xfe[General]\nTransferDirection=0\n",
                              30);
    if (machineIni == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(file));
    } else if (machineIni == QLatin1String("fifo")) {
        // Opening a FIFO for reading blocks until a writer comes, and none does here: a reader
        // that simply opened the file would hang the test.
        QVERIFY(QProcess::execute(QStringLiteral("mkfifo"), {file}) == 0);
    } else if (machineIni == QLatin1String("dangling")) {
        // QFile::exists() follows links and returns false for this one, so an existence check
        // alone would take it for no policy and let the user's choice apply.
        QVERIFY(QFile::link(keyDir + QStringLiteral("/nowhere.ini"), file));
    } else if (machineIni == QLatin1String("link")) {
        QFile target(root + QStringLiteral("/kept-elsewhere.ini"));
        QVERIFY(target.open(QIODevice::WriteOnly));
        target.write("[General]\nTransferDirection=2\n");
        target.close();
        QVERIFY(QFile::link(target.fileName(), file));
    } else if (!machineIni.isEmpty()) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(contents);
    }
    writePref(prefs().transferDirection, userPref);
    const auto store = NativeSettings::createRooted(root);
    const TransferPolicy policy = TransferPolicy::current(*store);
    QCOMPARE(static_cast<int>(policy.direction), direction);
    QCOMPARE(policy.machineWide, machineWide);
    QCOMPARE(policy.maySend(), maySend);
    QCOMPARE(policy.mayReceive(), mayReceive);
    QVERIFY(policy.describe().contains(TransferPolicy::text(policy.direction)));
    QCOMPARE(policy.describe().contains(QStringLiteral("administrator")), machineWide);
    // Off because of trouble says why; a readable value has no trouble.
    const bool trouble = machineWide && direction == 3;
    // Direction 3 with machineWide set can stand for trouble because no row stores a readable
    // machine value of 3; such a row would need a column of its own. The "user off" row has
    // direction 3 too, but machineWide is false there and no problem is expected.
    QCOMPARE(!policy.problem.isEmpty(), trouble);
}

QTEST_GUILESS_MAIN(TestTransferPolicy)
#include "tst_transferpolicy.moc"
