#include "platform/instancelock.h"
#include "platform/nativesettings.h"
#include "platform/shell.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

class TestPlatform : public QObject {
    Q_OBJECT
private slots:
    void nativeSettingsFileMapping()
    {
        QTemporaryDir dir;
        auto store = NativeSettings::createRooted(dir.path());
        const QString key =
            QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer");
        const QString file =
            dir.path() +
            QStringLiteral("/HKEY_LOCAL_MACHINE/SOFTWARE/Microsoft/Windows/CurrentVersion/Policies/Explorer.ini");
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
        QFile raw(file);
        QVERIFY(raw.open(QIODevice::ReadOnly));
        QVERIFY(raw.readAll().startsWith("[General]"));

        QCOMPARE(store->childKeys(
                     QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies")),
                 QStringList{QStringLiteral("Explorer")});
        QVERIFY(store->remove(key, QStringLiteral("NoDriveAutoRun")));
        QVERIFY(!store->contains(key, QStringLiteral("NoDriveAutoRun")));
        // A key path never leaves the store's root.
        QVERIFY(store->fileForKey(QStringLiteral("HKEY_CURRENT_USER\\..\\..\\etc")).isEmpty());
        QVERIFY(!store->setValue(QStringLiteral("HKEY_CURRENT_USER\\a/b"), QStringLiteral("x"), 1));
    }

    void instanceLockIsExclusive()
    {
        QTemporaryDir runtime;
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
        auto first = InstanceLock::create();
        auto second = InstanceLock::create();
        QCOMPARE(first->acquire(QStringLiteral("KVLCPYPASTEAPP-TEST")), int(InstanceLock::LOCK_OK));
        QCOMPARE(second->acquire(QStringLiteral("KVLCPYPASTEAPP-TEST")), int(InstanceLock::LOCK_ALREADY_EXISTS));
        QCOMPARE(second->acquire(QStringLiteral("OTHER-NAME")), int(InstanceLock::LOCK_OK));
        first->release();
        auto third = InstanceLock::create();
        QCOMPARE(third->acquire(QStringLiteral("KVLCPYPASTEAPP-TEST")), int(InstanceLock::LOCK_OK));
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
        QCOMPARE(f.readAll(), QByteArray("runas /usr/bin/zaduzevov-ozirudo -disableAutorunDrive=E:\\\n"));
    }
};

QTEST_GUILESS_MAIN(TestPlatform)
#include "tst_platform.moc"
