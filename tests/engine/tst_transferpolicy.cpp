// Which way transfers may go: the machine-wide value (through the simulated
// native settings store, as an administrator writes it) against the user's
// preference.
#include "engine/transferpolicy.h"
#include "frame/cqtconfigmgr.h"
#include "platform/nativesettings.h"
#include "testsupport/tempenv.h"

#include <QDir>
#include <QFile>
#include <QtTest>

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
    QTest::newRow("user value out of range is both ways") << QString() << 7 << 0 << false << true << true;
    QTest::newRow("machine send only wins over user both") << ini("1") << 0 << 1 << true << true << false;
    QTest::newRow("machine receive only wins over user off") << ini("2") << 3 << 2 << true << false << true;
    QTest::newRow("machine both ways wins over user off") << ini("0") << 3 << 0 << true << true << true;
    QTest::newRow("machine value unreadable is off") << ini("send") << 0 << 3 << true << false << false;
    QTest::newRow("machine value out of range is off") << ini("4") << 0 << 3 << true << false << false;
    QTest::newRow("other value of the key is no policy")
        << QStringLiteral("[General]\nOther=1\n") << 2 << 2 << false << false << true;
}

void TestTransferPolicy::policy()
{
    QFETCH(QString, machineIni);
    QFETCH(int, userPref);
    QFETCH(int, direction);
    QFETCH(bool, machineWide);
    QFETCH(bool, maySend);
    QFETCH(bool, mayReceive);

    const QString root =
        env.path() + QStringLiteral("/registry-") + QString::fromLatin1(QTest::currentDataTag()).left(12);
    const QString keyDir = root + QStringLiteral("/HKEY_LOCAL_MACHINE/SOFTWARE/Norvale");
    QVERIFY(QDir().mkpath(keyDir));
    if (!machineIni.isEmpty()) {
        QFile f(keyDir + QStringLiteral("/Zaduzevov Ozirudo.ini"));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(machineIni.toUtf8());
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
}

QTEST_GUILESS_MAIN(TestTransferPolicy)
#include "tst_transferpolicy.moc"
