// The one-shot "-disableAutorunDrive" run of the built program, end to end,
// in an isolated session without a display.
#include "platform/nativesettings.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The same place in two spellings: the key is what the settings interface takes, the file is where
// a store rooted at a directory keeps it. The test seeds through the first and reads through the
// second, so both must change together.
const char kPolicyKey[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";
const char kPolicyFile[] = "/HKEY_LOCAL_MACHINE/SOFTWARE/Microsoft/Windows/CurrentVersion/Policies/Explorer.ini";

} // namespace

class TestAutorunOneShot : public QObject {
    Q_OBJECT

private slots:
    // The numbers are bit masks counted from A as bit 0: E is bit 4, so 16; C is bit 2, so 4; E
    // added to C gives 4 | 16 = 20. 67108863 is 2^26 - 1, the bits of all 26 letters.
    void oneShot_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QVariant>("before");   // invalid: value missing
        QTest::addColumn<bool>("drivePresent"); // a simulated virtual drive is attached
        QTest::addColumn<QVariant>("after");    // invalid: nothing written
        QTest::newRow("E: on missing value") << "-disableAutorunDrive=E:" << QVariant() << false << QVariant(16);
        QTest::newRow("E:\\ over C:") << "-disableAutorunDrive=E:\\" << QVariant(4) << false << QVariant(20);
        QTest::newRow("all letters already")
            << "-disableAutorunDrive=E:" << QVariant(67108863) << false << QVariant(67108863);
        QTest::newRow("second = ignored") << "-disableAutorunDrive=e:=x" << QVariant() << false << QVariant(16);
        QTest::newRow("no drive, none present") << "-disableAutorunDrive" << QVariant() << false << QVariant();
        QTest::newRow("empty drive, none present") << "-disableAutorunDrive=" << QVariant() << false << QVariant();
        QTest::newRow("no letter refused") << "-disableAutorunDrive=1:" << QVariant(4) << false << QVariant(4);
        // The drive's root on Linux is a mount point: no letter to switch off.
        QTest::newRow("no drive, mount point root") << "-disableAutorunDrive" << QVariant() << true << QVariant();
    }

    void oneShot()
    {
        QFETCH(QString, argument);
        QFETCH(QVariant, before);
        QFETCH(bool, drivePresent);
        QFETCH(QVariant, after);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString registry = dir.path() + QStringLiteral("/registry");
        const QString bus = dir.path() + QStringLiteral("/bus");
        for (const char* sub : {"/registry", "/bus", "/config", "/runtime", "/tmp"})
            QVERIFY(QDir().mkpath(dir.path() + QLatin1String(sub)));
        QFile::setPermissions(dir.path() + QStringLiteral("/runtime"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        if (drivePresent)
            QVERIFY(QDir().mkpath(bus + QStringLiteral("/vid_3538&pid_0042")));
        const QString policyFile = registry + QLatin1String(kPolicyFile);
        // The store lives in this block alone, so it is gone before the time stamp is taken and
        // the program opens the same file.
        if (before.isValid()) {
            auto store = NativeSettings::createRooted(registry);
            QVERIFY(store->setValue(QString::fromLatin1(kPolicyKey), QStringLiteral("NoDriveAutoRun"), before));
        }
        // Compared after the run to tell "left alone" from "rewritten with the same value", which
        // the value by itself cannot show.
        const QDateTime stamp = QFileInfo(policyFile).lastModified();

        // The child inherits the rest of the environment; the display variables go so that a
        // developer's desktop session cannot hide a dependency on one.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("ZO_REGISTRY_DIR"), registry);
        env.insert(QStringLiteral("ZO_USB_SIM_DIR"), bus);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path() + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path() + QStringLiteral("/runtime"));
        env.insert(QStringLiteral("TMPDIR"), dir.path() + QStringLiteral("/tmp"));
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(ZO_PROGRAM_PATH), {argument});
        QVERIFY(p.waitForFinished(60000));
        // Checked before the exit code, which means nothing after a crash.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());

        // Without an expected value the policy file must not even be created when there was none
        // before.
        if (!after.isValid()) {
            if (before.isValid())
                QCOMPARE(QFileInfo(policyFile).lastModified(), stamp);
            else
                QVERIFY(!QFileInfo::exists(policyFile));
            return;
        }
        // Read from the file itself, not through NativeSettings, so a fault shared by writing and
        // reading would show. An INI file gives numbers back as text, hence the comparison of
        // strings.
        QSettings written(policyFile, QSettings::IniFormat);
        QCOMPARE(written.value(QStringLiteral("NoDriveAutoRun")).toString(), after.toString());
        // A letter already switched off (67108863) or an argument refused (4 stays 4) must not
        // cause a write.
        if (before == after)
            QCOMPARE(QFileInfo(policyFile).lastModified(), stamp);
    }
};

// Runs under a QCoreApplication, so the test needs no display either.
QTEST_GUILESS_MAIN(TestAutorunOneShot)
#include "tst_autorunoneshot.moc"
