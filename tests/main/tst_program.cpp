// Runs the real program as a user would start it, each run in an isolated
// session (its own configuration, runtime and temporary folders).
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

namespace {
const char kProgram[] = ZO_PROGRAM_PATH;

struct Session {
    QTemporaryDir root;
    Session()
    {
        for (const char* d : {"config", "run", "tmp", "reg"})
            QDir().mkpath(root.path() + QLatin1Char('/') + QLatin1String(d));
        QFile::setPermissions(root.path() + QStringLiteral("/run"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    QString dir(const char* name) const { return root.path() + QLatin1Char('/') + QLatin1String(name); }
    QString iniFile() const { return dir("config") + QStringLiteral("/Norvale/Zaduzevov Ozirudo.ini"); }
    QStringList logFiles() const
    {
        QStringList out;
        const auto entries = QDir(dir("tmp")).entryList({QStringLiteral("*_log.html")}, QDir::Files);
        for (const QString& e : entries)
            out << dir("tmp") + QLatin1Char('/') + e;
        return out;
    }
    QProcessEnvironment env(bool display = true) const
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("XDG_CONFIG_HOME"), dir("config"));
        e.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir("run"));
        e.insert(QStringLiteral("TMPDIR"), dir("tmp"));
        e.insert(QStringLiteral("ZO_REGISTRY_DIR"), dir("reg"));
        e.remove(QStringLiteral("DISPLAY"));
        e.remove(QStringLiteral("WAYLAND_DISPLAY"));
        e.remove(QStringLiteral("QT_QPA_PLATFORM"));
        if (display)
            e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return e;
    }
    std::unique_ptr<QProcess> start(const QStringList& args, bool display = true) const
    {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env(display));
        p->start(QString::fromLatin1(kProgram), args);
        p->waitForStarted();
        return p;
    }
};

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Ends a running program with SIGTERM and returns its exit code.
int terminate(QProcess& p)
{
    p.terminate();
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished();
        return -999;
    }
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -998;
}
} // namespace

class TestProgram : public QObject {
    Q_OBJECT
private slots:
    void startLogAndTerminate()
    {
        Session s;
        auto p = s.start({QStringLiteral("-logfile")});
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(s.iniFile()), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(readAll(s.logFiles().value(0)).contains("Client version"), 20000);
        QVERIFY(QFile::exists(s.iniFile() + QStringLiteral(".bak")));
        QSettings ini(s.iniFile(), QSettings::IniFormat);
        QCOMPARE(ini.value(QStringLiteral("config_main/general.app.lang_index")).toString(), QStringLiteral("3"));

        QCOMPARE(terminate(*p), 0);
        QCOMPARE(s.logFiles().size(), 1);
        const QByteArray log = readAll(s.logFiles().first());
        QVERIFY(log.startsWith("<html>\r\n<head>\r\n<style>"));
        QVERIFY(log.contains("\t<tr><td><span style=\"color:black;\">[I]: Main Manager initialized...</span></td></tr>\r\n"));
        QVERIFY(log.contains("\t<tr><td><span style=\"background-color:yellow; color:black;\">[W]: Client version : "
                             "1.0.0.29, client build 1508311220</span></td></tr>\r\n"));
        QVERIFY(log.endsWith("</table></body></html>"));
        // Lines before the log opened reach only Qt's output.
        QVERIFY(!log.contains("Config Manager initialized..."));
        QVERIFY(QFileInfo(s.logFiles().first()).fileName().startsWith(QStringLiteral("Zaduzevov Ozirudo__")));
    }

    void noLogFileWithoutOption()
    {
        Session s;
        auto p = s.start({});
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(s.iniFile()), 20000);
        QTest::qWait(300);
        QCOMPARE(terminate(*p), 0);
        QVERIFY(s.logFiles().isEmpty());
        QVERIFY(p->readAllStandardError().contains("[I]: Main Manager initialized..."));
    }

    void secondStartInSameSessionEndsAtOnce()
    {
        Session s;
        auto first = s.start({QStringLiteral("-logfile")});
        QTRY_VERIFY_WITH_TIMEOUT(!s.logFiles().isEmpty(), 20000);

        QElapsedTimer timer;
        timer.start();
        auto second = s.start({QStringLiteral("-logfile")});
        QVERIFY(second->waitForFinished(10000));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        qInfo("second start ended after %lld ms", static_cast<long long>(timer.elapsed()));
        QCOMPARE(s.logFiles().size(), 1);
        QVERIFY(second->readAllStandardError().isEmpty()); // writes nothing at all

        // Another isolated session runs beside the first.
        Session other;
        auto third = other.start({});
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(other.iniFile()), 20000);
        QTest::qWait(500);
        QCOMPARE(third->state(), QProcess::Running);
        QCOMPARE(first->state(), QProcess::Running);
        QCOMPARE(terminate(*third), 0);
        QCOMPARE(terminate(*first), 0);
    }

    void bothMediaInIniEndsWithUsbOff()
    {
        Session s;
        QDir().mkpath(QFileInfo(s.iniFile()).absolutePath());
        {
            QFile f(s.iniFile());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("[config_main]\ngeneral.app.usb_transfer_enabled=1\ngeneral.app.com_transfer_enabled=1\n");
        }
        auto p = s.start({});
        QTRY_VERIFY_WITH_TIMEOUT(readAll(s.iniFile()).contains("lang_index=3"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(readAll(s.iniFile()).contains("usb_transfer_enabled=0"), 20000);
        QCOMPARE(terminate(*p), 0);
    }

    void noDisplayEndsWithMessage()
    {
        Session s;
        auto p = s.start({}, false);
        QVERIFY(p->waitForFinished(20000));
        QCOMPARE(p->exitStatus(), QProcess::NormalExit);
        QVERIFY(p->readAllStandardError().contains("needs a graphical session"));
    }

    void oneShotRunsBesideTheTrayWithoutDisplay()
    {
        Session s;
        auto tray = s.start({});
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(s.iniFile()), 20000);
        auto oneShot = s.start({QStringLiteral("-disableAutorunDrive=E:")}, false);
        QVERIFY(oneShot->waitForFinished(20000));
        QCOMPARE(oneShot->exitStatus(), QProcess::NormalExit);
        QCOMPARE(oneShot->exitCode(), 0);
        QVERIFY(oneShot->readAllStandardError().contains("Main Manager initialized..."));
        QCOMPARE(terminate(*tray), 0);
    }

    void consoleLinesAppearOnceInColour()
    {
        // The program runs on a pseudo-terminal, as from a command prompt.
        Session s;
        QProcess p;
        p.setProcessEnvironment(s.env());
        const QString cmd = QStringLiteral("timeout --preserve-status -s TERM 4 '%1' -console").arg(QString::fromLatin1(kProgram));
        p.start(QStringLiteral("script"), {QStringLiteral("-qfec"), cmd, QStringLiteral("/dev/null")});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 0);
        const QByteArray out = p.readAllStandardOutput();
        QCOMPARE(out.count("Main Manager initialized..."), 1);
        QVERIFY2(out.contains("\x1b[0;97m[I]: Main Manager initialized..."), out.constData());
        QVERIFY(out.contains("\x1b[0;93m[W]: Client version : 1.0.0.29, client build 1508311220"));
    }
};

QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
