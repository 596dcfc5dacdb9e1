// Runs the real program as a user would start it, each run in an isolated
// session (its own configuration, runtime and temporary folders).
#include "main/sessionplatform.h"
#include "testsupport/files.h"
#include "testsupport/xserver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

namespace {
using testsupport::readAll;
// The build passes the path of the real program in as a macro. It is decoded as Latin-1 wherever a
// process is started.
const char kProgram[] = ZO_PROGRAM_PATH;

// The temporary folder is removed when the object dies. Tests therefore declare the session before
// the process that uses it: locals are destroyed in reverse order, so the QProcess is gone before
// its folders are.
struct Session {
    QTemporaryDir root;
    Session()
    {
        // These folders must exist before a start, because env() points the program at them. The
        // settings folder below "config" is left out, so a fresh session begins with no ini file.
        for (const char* d : {"config", "run", "tmp", "reg", "bus", "ports", "data"})
            QDir().mkpath(root.path() + QLatin1Char('/') + QLatin1String(d));
        // A runtime folder must be accessible to its owner alone. Qt prints a warning about other
        // permissions, which would upset the tests that expect an empty error output.
        QFile::setPermissions(root.path() + QStringLiteral("/run"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    QString dir(const char* name) const { return root.path() + QLatin1Char('/') + QLatin1String(name); }
    // Tests poll for this file as the sign that a start has got as far as its settings. That works
    // because a new session does not contain it.
    QString iniFile() const { return dir("config") + QStringLiteral("/Norvale/Zaduzevov Ozirudo.ini"); }
    // Returns full paths, or an empty list while no log exists. Pollers use value(0), which then
    // yields an empty string, where first() would need an entry.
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
        // Starting from the machine's environment keeps such things as PATH and library paths. The
        // entries below then replace whatever would lead to the user's own files.
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("XDG_CONFIG_HOME"), dir("config"));
        e.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir("run"));
        e.insert(QStringLiteral("TMPDIR"), dir("tmp"));
        e.insert(QStringLiteral("XDG_DATA_HOME"), dir("data"));
        e.insert(QStringLiteral("ZO_REGISTRY_DIR"), dir("reg"));
        // Simulated, empty bus and port folders: a test never opens the
        // machine's own serial ports or watches its USB devices.
        e.insert(QStringLiteral("ZO_USB_SIM_DIR"), dir("bus"));
        e.insert(QStringLiteral("ZO_COM_PORT_DIR"), dir("ports"));
        // The desktop running the tests must not leak in. The platform is removed before the
        // optional insert below; the other order would drop "offscreen" again. With display false,
        // no display setting is left.
        e.remove(QStringLiteral("DISPLAY"));
        e.remove(QStringLiteral("WAYLAND_DISPLAY"));
        e.remove(QStringLiteral("QT_QPA_PLATFORM"));
        if (display)
            e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return e;
    }
    // Waits until the process is launched, not until the program is ready, so callers still poll
    // for a file or for the exit. The caller owns the process.
    std::unique_ptr<QProcess> start(const QStringList& args, bool display = true) const
    {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env(display));
        p->start(QString::fromLatin1(kProgram), args);
        p->waitForStarted();
        return p;
    }
};

// Ends a running program with SIGTERM and returns its exit code.
int terminate(QProcess& p)
{
    // On Unix this sends SIGTERM, so the program gets the chance to close its log and leave with
    // its own exit code.
    p.terminate();
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished();
        // Both negative results lie outside the 0 to 255 of a real exit code. A failed comparison
        // thus tells a hang (-999) from a crash (-998).
        return -999;
    }
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -998;
}
} // namespace

// Qt Test runs the private slots one after another, and a slot ending in _data supplies the rows
// for the slot of the same name. The class has no fields, so nothing carries over from one slot to
// the next.
class TestProgram : public QObject {
    Q_OBJECT
private slots:
    void startLogAndTerminate()
    {
        Session s;
        auto p = s.start({QStringLiteral("-logfile")});
        // The start is asynchronous, so the settings file and then the log line are polled for.
        // The signal is sent only after both have appeared.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(s.iniFile()), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(readAll(s.logFiles().value(0)).contains("Client version"), 20000);
        QVERIFY(QFile::exists(s.iniFile() + QStringLiteral(".bak")));
        // The session began without an ini file, so the value read here is what the first start
        // stored. The part before the slash is the section, the rest is the key with its dots.
        QSettings ini(s.iniFile(), QSettings::IniFormat);
        QCOMPARE(ini.value(QStringLiteral("config_main/general.app.lang_index")).toString(), QStringLiteral("3"));

        QCOMPARE(terminate(*p), 0);
        // The log is read after the process has ended: no more lines can arrive, and the closing
        // tags checked below have had their chance to be written.
        QCOMPARE(s.logFiles().size(), 1);
        const QByteArray log = readAll(s.logFiles().first());
        // Line ends are part of the format: the log uses CR LF on this platform too. The rows
        // below also pin the leading tab and the style of the [I] and [W] levels.
        QVERIFY(log.startsWith("<html>\r\n<head>\r\n<style>"));
        QVERIFY(log.contains(
            "\t<tr><td><span style=\"color:black;\">[I]: Main Manager initialized...</span></td></tr>\r\n"));
        QVERIFY(log.contains("\t<tr><td><span style=\"background-color:yellow; color:black;\">[W]: Client version : "
                             "1.0.0.29, client build 1508311220</span></td></tr>\r\n"));
        QVERIFY(log.endsWith("</table></body></html>"));
        // Lines before the log opened reach only Qt's output.
        QVERIFY(!log.contains("Config Manager initialized..."));
        QVERIFY(QFileInfo(s.logFiles().first()).fileName().startsWith(QStringLiteral("Zaduzevov Ozirudo__")));
    }

    // The single-instance lock's folder belongs to another user: an error
    // that is said, not a silent end as if another instance ran.
    void lockFolderOfAnotherUserIsAnError()
    {
        Session s;
        // Changing the owner needs the privilege to do so. Without it chown returns non-zero and
        // the test stops here, before the program is started.
        QCOMPARE(QProcess::execute(QStringLiteral("chown"), {QStringLiteral("65534"), s.dir("run")}), 0);
        auto p = s.start({});
        QVERIFY(p->waitForFinished(20000));
        QCOMPARE(p->exitStatus(), QProcess::NormalExit);
        // A second start in a session exits with 0, so the 1 is what sets this error apart from
        // "another instance runs".
        QCOMPARE(p->exitCode(), 1);
        QVERIFY(p->readAllStandardError().contains("belongs to another user"));
    }

    void noLogFileWithoutOption()
    {
        Session s;
        auto p = s.start({});
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(s.iniFile()), 20000);
        // A log file that is opened a little after the settings are written would be missed
        // without this pause.
        QTest::qWait(300);
        QCOMPARE(terminate(*p), 0);
        QVERIFY(s.logFiles().isEmpty());
        // Without the log file, the same line that startLogAndTerminate finds in the HTML goes to
        // the error output.
        QVERIFY(p->readAllStandardError().contains("[I]: Main Manager initialized..."));
    }

    void secondStartInSameSessionEndsAtOnce()
    {
        Session s;
        auto first = s.start({QStringLiteral("-logfile")});
        // The second start must come after the first one holds the lock, or the two could race.
        // The log file is taken as the sign for that.
        QTRY_VERIFY_WITH_TIMEOUT(!s.logFiles().isEmpty(), 20000);

        QElapsedTimer timer;
        timer.start();
        auto second = s.start({QStringLiteral("-logfile")});
        QVERIFY(second->waitForFinished(10000));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        qInfo("second start ended after %lld ms", static_cast<long long>(timer.elapsed()));
        // Still one file: the second start had -logfile as well, yet it must end before it opens a
        // log of its own.
        QCOMPARE(s.logFiles().size(), 1);
        QVERIFY(second->readAllStandardError().isEmpty()); // writes nothing at all

        // Another isolated session runs beside the first.
        Session other;
        auto third = other.start({});
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(other.iniFile()), 20000);
        // The pause gives a wrongly detected second instance time to end. It also runs the event
        // loop, through which QProcess learns of an exit; state() could otherwise still report
        // Running.
        QTest::qWait(500);
        QCOMPARE(third->state(), QProcess::Running);
        QCOMPARE(first->state(), QProcess::Running);
        QCOMPARE(terminate(*third), 0);
        QCOMPARE(terminate(*first), 0);
    }

    void bothMediaInIniEndsWithUsbOff()
    {
        Session s;
        // The program has not run yet, so the test has to create the settings folder itself.
        QDir().mkpath(QFileInfo(s.iniFile()).absolutePath());
        {
            // The inner block closes the file, which flushes it to disk before the program starts
            // and reads it.
            QFile f(s.iniFile());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("[config_main]\ngeneral.app.usb_transfer_enabled=1\ngeneral.app.com_transfer_enabled=1\n");
        }
        auto p = s.start({});
        // The prepared file has no lang_index, so finding it proves that the program has rewritten
        // the settings. The USB value is then checked in that output: it went in as 1 and must
        // come out as 0, since both media cannot stay on together.
        QTRY_VERIFY_WITH_TIMEOUT(readAll(s.iniFile()).contains("lang_index=3"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(readAll(s.iniFile()).contains("usb_transfer_enabled=0"), 20000);
        QCOMPARE(terminate(*p), 0);
    }

    void terminatedWhileStarting()
    {
        // SIGTERM right when the settings are written (inside the start,
        // before the event loop runs) still ends through the normal path.
        Session s;
        auto p = s.start({QStringLiteral("-logfile")});
        // The time limit ends the loop when the settings file never appears. Sleeping half a
        // millisecond at a time keeps the gap between the file's creation and the signal short,
        // which is what places the signal inside the start.
        QElapsedTimer t;
        t.start();
        while (!QFile::exists(s.iniFile()) && t.elapsed() < 20000)
            QThread::usleep(500);
        QCOMPARE(terminate(*p), 0);
        QTRY_COMPARE_WITH_TIMEOUT(s.logFiles().size(), 1, 5000);
        // The closing tags show that the log was finished in the regular way and not cut off by
        // the signal.
        QVERIFY(readAll(s.logFiles().first()).endsWith("</table></body></html>"));
    }

    void noDisplayEndsWithMessage()
    {
        Session s;
        auto p = s.start({}, false);
        QVERIFY(p->waitForFinished(20000));
        // Qt aborts the process when it finds no usable platform, which would count as a crash. A
        // normal exit with the program's own message shows that the missing display was noticed
        // before that.
        QCOMPARE(p->exitStatus(), QProcess::NormalExit);
        QVERIFY(p->readAllStandardError().contains("needs a graphical session"));
    }

    void oneShotRunsBesideTheTrayWithoutDisplay()
    {
        Session s;
        auto tray = s.start({});
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(s.iniFile()), 20000);
        // The one-shot shares the session of the running tray, and so its lock folder, but gets no
        // display. Neither may stop it.
        auto oneShot = s.start({QStringLiteral("-disableAutorunDrive=E:")}, false);
        QVERIFY(oneShot->waitForFinished(20000));
        QCOMPARE(oneShot->exitStatus(), QProcess::NormalExit);
        QCOMPARE(oneShot->exitCode(), 0);
        // An ordinary second start also exits with 0 but writes nothing. This line proves that the
        // one-shot really started up.
        QVERIFY(oneShot->readAllStandardError().contains("Main Manager initialized..."));
        QCOMPARE(terminate(*tray), 0);
    }

    void helpAndVersion_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("expected"); // texts the output must hold
        const QStringList help{QStringLiteral("Usage: zaduzevov-ozirudo"),
                               QStringLiteral("-console"),
                               QStringLiteral("-logfile"),
                               QStringLiteral("-dump"),
                               QStringLiteral("-disableAutorunDrive[=E:]"),
                               QStringLiteral("--version")};
        // The trailing newline is part of the expected text, so anything appended to the version
        // line would fail the row.
        const QStringList version{QStringLiteral("Zaduzevov Ozirudo 1.0.0.29 (build 1508311220)\n")};
        QTest::newRow("--help") << QStringList{QStringLiteral("--help")} << help;
        QTest::newRow("-h") << QStringList{QStringLiteral("-h")} << help;
        // Covers two rules at once: the option is recognised in capitals, and it need not be the
        // first argument.
        QTest::newRow("--HELP after -console")
            << QStringList{QStringLiteral("-console"), QStringLiteral("--HELP")} << help;
        // A request for help never runs the one-shot command.
        QTest::newRow("help beside the one-shot")
            << QStringList{QStringLiteral("-disableAutorunDrive=E:"), QStringLiteral("--help")} << help;
        QTest::newRow("--version") << QStringList{QStringLiteral("--version")} << version;
        QTest::newRow("-v") << QStringList{QStringLiteral("-v")} << version;
    }

    void helpAndVersion()
    {
        QFETCH(QStringList, args);
        QFETCH(QStringList, expected);
        // No display at all: both are answered before one is needed.
        Session s;
        auto p = s.start(args, false);
        QVERIFY(p->waitForFinished(20000));
        QCOMPARE(p->exitStatus(), QProcess::NormalExit);
        QCOMPARE(p->exitCode(), 0);
        const QString out = QString::fromLocal8Bit(p->readAllStandardOutput());
        // On a failure the whole output is printed, since the missing text alone would not show
        // what came instead.
        for (const QString& text : expected)
            QVERIFY2(out.contains(text), qPrintable(out));
        QVERIFY2(p->readAllStandardError().isEmpty(), "nothing started: no log line, no message");
        // No settings file may exist afterwards: the question has to be answered before the
        // program sets up its configuration.
        QVERIFY(!QFile::exists(s.iniFile()));
    }

    void versionBesideRunningTray()
    {
        // The tray holds the instance lock; a second start with --version
        // still answers instead of ending silently.
        Session s;
        auto tray = s.start({});
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(s.iniFile()), 20000);
        auto v = s.start({QStringLiteral("--version")});
        QVERIFY(v->waitForFinished(20000));
        QCOMPARE(v->exitCode(), 0);
        // The exit code cannot decide this test, because a start that finds the lock taken also
        // returns 0. The text on standard output does.
        QVERIFY(v->readAllStandardOutput().startsWith("Zaduzevov Ozirudo 1.0.0.29"));
        QCOMPARE(tray->state(), QProcess::Running);
        QCOMPARE(terminate(*tray), 0);
    }

    void platformChoice_data()
    {
        // Environment as "NAME=value" entries; the platform chosen; the note
        // that a Wayland session has no XWayland.
        QTest::addColumn<QStringList>("environment");
        // An empty value means that no platform is forced: Qt's default or the user's own setting
        // stays in effect.
        QTest::addColumn<QByteArray>("platform");
        QTest::addColumn<bool>("waylandWithoutX");
        const QString x = QStringLiteral("DISPLAY=:1");
        QTest::newRow("X11 session") << QStringList{x, QStringLiteral("XDG_SESSION_TYPE=x11")} << QByteArray() << false;
        QTest::newRow("no session type, X only") << QStringList{x} << QByteArray() << false;
        // This row and the next two show that either sign of Wayland, the session type or the
        // compositor socket, is enough to select xcb as long as DISPLAY is set.
        QTest::newRow("Wayland session with XWayland")
            << QStringList{x, QStringLiteral("XDG_SESSION_TYPE=wayland"), QStringLiteral("WAYLAND_DISPLAY=wayland-0")}
            << QByteArray("xcb") << false;
        QTest::newRow("session type only")
            << QStringList{x, QStringLiteral("XDG_SESSION_TYPE=wayland")} << QByteArray("xcb") << false;
        QTest::newRow("compositor socket only")
            << QStringList{x, QStringLiteral("WAYLAND_DISPLAY=wayland-0")} << QByteArray("xcb") << false;
        QTest::newRow("user chose wayland")
            << QStringList{x, QStringLiteral("XDG_SESSION_TYPE=wayland"), QStringLiteral("QT_QPA_PLATFORM=wayland")}
            << QByteArray() << false;
        QTest::newRow("user chose offscreen")
            << QStringList{QStringLiteral("WAYLAND_DISPLAY=wayland-0"), QStringLiteral("QT_QPA_PLATFORM=offscreen")}
            << QByteArray() << false;
        QTest::newRow("Wayland without XWayland")
            << QStringList{QStringLiteral("XDG_SESSION_TYPE=wayland"), QStringLiteral("WAYLAND_DISPLAY=wayland-0")}
            << QByteArray() << true;
        // DISPLAY is present here but has no value. Testing for its presence alone would wrongly
        // select xcb.
        QTest::newRow("empty DISPLAY is no XWayland")
            << QStringList{QStringLiteral("DISPLAY="), QStringLiteral("WAYLAND_DISPLAY=wayland-0")} << QByteArray()
            << true;
    }

    void platformChoice()
    {
        QFETCH(QStringList, environment);
        QFETCH(QByteArray, platform);
        QFETCH(bool, waylandWithoutX);
        // Built from nothing, not from the system environment, so the desktop running the tests
        // cannot influence the choice.
        QProcessEnvironment e;
        // The name is the text before the first "=", the value everything after it, further "="
        // included. "DISPLAY=" therefore inserts DISPLAY with an empty value, which differs from
        // leaving it out.
        for (const QString& entry : environment)
            e.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
        const SessionPlatform choice = choosePlatform(e);
        QCOMPARE(choice.platform, platform);
        QCOMPARE(choice.waylandWithoutX, waylandWithoutX);
        // The GL integration is switched off unless the user chose one (also
        // an empty choice is the user's).
        QCOMPARE(choice.glIntegration, QByteArray("none"));
        e.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), QString());
        QCOMPARE(choosePlatform(e).glIntegration, QByteArray());
    }

    // On X the running program maps no GL driver (Qt's GL integration pulls
    // in the GL stack otherwise); a user's own choice of integration is kept.
    void noGlStackOnX()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
            QFAIL("Xvfb is not installed");
        // Declared outside the loop so that both runs use the same server and it outlives their
        // processes.
        XServer x;
        QVERIFY(x.start(QStringLiteral("640x480x24")));
        // The user's choice runs first: how long Qt takes to load the
        // integration there bounds how long the other run must be watched.
        qint64 loadedAfterMs = 0;
        for (const bool userChoice : {true, false}) {
            // A new session for each run: with a shared one, the ini file of the first run would
            // satisfy the wait in the second at once.
            Session s;
            QProcessEnvironment e = s.env(false);
            e.insert(QStringLiteral("DISPLAY"), x.display());
            if (userChoice)
                e.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("xcb_glx"));
            QProcess p;
            p.setProcessEnvironment(e);
            QElapsedTimer clock;
            clock.start();
            p.start(QString::fromLatin1(kProgram), QStringList());
            QVERIFY(p.waitForStarted());
            // On Linux this file lists what the process has mapped, shared libraries included. The
            // process id is valid because the start has been waited for.
            const QString mapsFile = QStringLiteral("/proc/%1/maps").arg(p.processId());
            if (userChoice) {
                QTRY_VERIFY_WITH_TIMEOUT(readAll(mapsFile).contains("glx-integration"), 20000);
                loadedAfterMs = clock.elapsed();
            } else {
                QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(s.iniFile()), 20000);
                // Watches until twice the measured load time plus one second has passed since the
                // start. With 400 ms measured and 700 ms gone, that is 2 * 400 + 1000 - 700 = 1100
                // ms more; once the time is over, it waits 0.
                QTest::qWait(int(std::max<qint64>(0, 2 * loadedAfterMs + 1000 - clock.elapsed())));
                const QByteArray maps = readAll(mapsFile);
                // Guards the negative checks below: an empty or unreadable map would contain no GL
                // library either and would let them pass.
                QVERIFY(maps.contains("libQt5Gui"));
                // Qt's own libraries link the GL dispatch libraries; the weight
                // is the integration, the driver and the compiler behind it.
                QVERIFY2(!maps.contains("glx-integration") && !maps.contains("_dri.so") && !maps.contains("libLLVM"),
                         "the GL stack is mapped");
            }
            QCOMPARE(terminate(p), 0);
        }
    }

    void waylandSessionRunsOnXWayland_data()
    {
        QTest::addColumn<QString>("userPlatform"); // QT_QPA_PLATFORM as the user set it
        QTest::addColumn<bool>("runs");
        // The whole program in a Wayland session (not GNOME, where Qt itself
        // would stay on X) whose compositor is absent: it runs on the X server.
        QTest::newRow("no platform chosen: XWayland") << QString() << true;
        // The user's own choice stays: the Wayland platform cannot start here
        // (no compositor), so the program ends.
        QTest::newRow("user chose wayland") << QStringLiteral("wayland") << false;
    }

    void waylandSessionRunsOnXWayland()
    {
        QFETCH(QString, userPlatform);
        QFETCH(bool, runs);
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
            QFAIL("Xvfb is not installed");
        XServer x;
        QVERIFY(x.start(QStringLiteral("640x480x24")));
        Session s;
        QTemporaryDir noPorts;
        // Begins without any display setting, so the entries below fully describe the simulated
        // Wayland session.
        QProcessEnvironment e = s.env(false);
        e.insert(QStringLiteral("ZO_COM_PORT_DIR"), noPorts.path());
        e.insert(QStringLiteral("DISPLAY"), x.display());
        e.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
        e.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"));
        e.insert(QStringLiteral("XDG_SESSION_DESKTOP"), QStringLiteral("KDE"));
        // No compositor serves this name, so an attempt to use the Wayland platform has to fail,
        // while DISPLAY leads to a working server.
        e.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-zo-absent"));
        if (!userPlatform.isEmpty())
            e.insert(QStringLiteral("QT_QPA_PLATFORM"), userPlatform);
        QProcess p;
        p.setProcessEnvironment(e);
        p.start(QString::fromLatin1(kProgram), QStringList());
        QVERIFY(p.waitForStarted());
        if (runs) {
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(s.iniFile()), 20000);
            // The settings file shows that the start got far enough; the pause and the state check
            // show that the program then stays up.
            QTest::qWait(300);
            QCOMPARE(p.state(), QProcess::Running);
            QCOMPARE(terminate(p), 0);
        } else {
            QVERIFY(p.waitForFinished(20000));
            // The program ended before it wrote settings, so the failure belongs to the platform
            // start and not to a later step.
            QVERIFY(!QFile::exists(s.iniFile()));
            QVERIFY(QString::fromLocal8Bit(p.readAllStandardError())
                        .contains(QStringLiteral("wayland"), Qt::CaseInsensitive));
        }
    }

    void consoleLinesAppearOnceInColour()
    {
        // The program runs on a pseudo-terminal, as from a command prompt.
        Session s;
        QProcess p;
        p.setProcessEnvironment(s.env());
        // timeout sends SIGTERM after 4 seconds, and --preserve-status makes it return the
        // program's exit code in place of its own 124. The quotes keep a path with spaces in one
        // piece for the shell.
        const QString cmd =
            QStringLiteral("timeout --preserve-status -s TERM 4 '%1' -console").arg(QString::fromLatin1(kProgram));
        // script supplies the pseudo-terminal. Its -e passes on the exit code of the command, so
        // the 0 checked below comes from the program itself.
        p.start(QStringLiteral("script"), {QStringLiteral("-qfec"), cmd, QStringLiteral("/dev/null")});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 0);
        const QByteArray out = p.readAllStandardOutput();
        // A terminal merges standard and error output, so a line written to both would be counted
        // twice here.
        QCOMPARE(out.count("Main Manager initialized..."), 1);
        // The escape sequences select bright white (97) for information and bright yellow (93) for
        // warnings.
        QVERIFY2(out.contains("\x1b[0;97m[I]: Main Manager initialized..."), out.constData());
        QVERIFY(out.contains("\x1b[0;93m[W]: Client version : 1.0.0.29, client build 1508311220"));
    }
};

// The test itself needs no display, just the event loop of a core application for the timed waits
// and process signals.
QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
