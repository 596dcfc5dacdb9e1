#include "frame/cqtlog.h"
#include "frame/leftthreads.h"
#include "frame/winconsolelog.h"
#include "main/mainmgr.h"
#include "main/sessionplatform.h"
#include "main/singleappchannel.h"
#include "main/startup.h"
#include "platform/instancelock.h"
#include "platform/platform.h"
#include "ui/mainwindow.h"

#include <QApplication>
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

namespace {
const char kWakeUp[] = "Wake up!";
const char kAnotherInstance[] = "Another instance of %1 is running. Exiting...";
const char kLockNotSafe[] = "Zaduzevov Ozirudo cannot start: its single-instance lock would not be safe (%s).\n";
const char kNoDisplay[] = "Zaduzevov Ozirudo is a tray program and needs a graphical session: "
                          "neither DISPLAY nor WAYLAND_DISPLAY is set.\n";

QStringList rawArguments(int argc, char** argv)
{
    QStringList list;
    for (int i = 0; i < argc; ++i)
        list << QString::fromLocal8Bit(argv[i]);
    return list;
}

const char kUsage[] = "Usage: zaduzevov-ozirudo [option]...\n"
                      "Shares the clipboard between two computers that have no network between them,\n"
                      "through one USB device attached to both (a virtual drive or a serial port).\n"
                      "Runs as a tray program; a second start in the same session ends at once.\n"
                      "\n"
                      "Options:\n"
                      "  -console                   log to the terminal the program was started from\n"
                      "  -logfile                   log to an HTML file \"Zaduzevov Ozirudo__yyMMdd_hhmmss_log.html\"\n"
                      "                             in the temporary folder\n"
                      "  -dump                      log the serial blocks sent and received\n"
                      "  -disableAutorunDrive[=E:]  switch autorun off for the virtual drive (or the drive given)\n"
                      "                             and exit; needs administrator rights, no display and no tray\n"
                      "  --help                     print this help and exit\n"
                      "  --version                  print the version and exit\n"
                      "\n"
                      "-console, -logfile and -dump may be written in any letter case.\n"
#if defined(Q_OS_WIN)
                      "Settings: %APPDATA%\\Norvale\\Zaduzevov Ozirudo.ini (group config_main).\n";
#else
                      "Settings: $XDG_CONFIG_HOME/Norvale/Zaduzevov Ozirudo.ini (group config_main).\n"
                      "In a Wayland session the program runs on XWayland (DISPLAY must be set).\n";
#endif

// True when one of the arguments after the program path is one of `names`
// (compared case-insensitively, as the other options are).
bool hasArgument(const QStringList& arguments, std::initializer_list<const char*> names)
{
    for (int i = 1; i < arguments.size(); ++i) {
        for (const char* name : names) {
            if (arguments.at(i).compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                return true;
        }
    }
    return false;
}

#if defined(Q_OS_WIN)
// A Windows session always has its desktop: no display to choose or check.
void preferXWaylandInWaylandSession() {}

bool haveDisplay()
{
    return true;
}
#else
const char kWaylandWithoutX[] =
    "Zaduzevov Ozirudo: this Wayland session has no XWayland (DISPLAY is not set); clipboard\n"
    "changes of other programs are seen only while a window of this program has the focus.\n";

// Starts on XWayland in a Wayland session that has it, and without the GL
// integration (see SessionPlatform).
void preferXWaylandInWaylandSession()
{
    const SessionPlatform choice = choosePlatform(QProcessEnvironment::systemEnvironment());
    if (choice.waylandWithoutX)
        std::fputs(kWaylandWithoutX, stderr);
    if (!choice.platform.isEmpty())
        qputenv("QT_QPA_PLATFORM", choice.platform);
    if (!choice.glIntegration.isEmpty())
        qputenv("QT_XCB_GL_INTEGRATION", choice.glIntegration);
}

bool haveDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}
#endif
} // namespace

int main(int argc, char** argv)
{
    const QStringList arguments = rawArguments(argc, argv);
    // Help and version are answered before anything else: no lock, no
    // display, no one-shot command.
    if (hasArgument(arguments, {"--help", "-help", "-h", "-?"})) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (hasArgument(arguments, {"--version", "-version", "-v"})) {
        std::printf("%s %s (build %s)\n", kAppName, ZO_VERSION, ZO_BUILD);
        return 0;
    }

    // The one-shot autorun switch runs elevated while the tray instance holds
    // the instance lock, and without a display: it is recognised first and
    // needs no GUI.
    const int oneShot = findDisableAutorunArgument(arguments);
    if (oneShot >= 0) {
        QCoreApplication app(argc, argv);
        return runDisableAutorunOneShot(arguments.at(oneShot));
    }

    std::unique_ptr<InstanceLock> lock = InstanceLock::create();
    const int lockResult = lock->acquire(QString::fromLatin1(kInstanceMutexName));
    if (lockResult == InstanceLock::LOCK_INVALID_OWNER) {
        const QByteArray why = lock->problem().toLocal8Bit();
        std::fprintf(stderr, kLockNotSafe, why.constData());
        return 1;
    }
    if (lockResult == InstanceLock::LOCK_ALREADY_EXISTS || lockResult == InstanceLock::LOCK_ACCESS_DENIED)
        return 0;

    if (!haveDisplay()) {
        std::fputs(kNoDisplay, stderr);
        return 1;
    }

    preferXWaylandInWaylandSession();
    QApplication app(argc, argv);
    // Termination signals end the event loop the same way Quit does. They are
    // taken over before anything is written, so a signal during the start
    // waits for the event loop instead of killing the program half-way.
    Platform::installTerminationHandler(&app, [] { QCoreApplication::exit(0); });
    SingleAppChannel channel(QString::fromLatin1(kAppName));
    if (channel.sendMessage(QString::fromLatin1(kWakeUp), 5000)) {
        const QString text =
            QString::fromLatin1(kAnotherInstance).arg(QString::fromLatin1(kAppName), 0, QLatin1Char(' '));
        const QByteArray bytes = text.toLocal8Bit();
        LOG_WARNING("%s", bytes.constData());
        return 0;
    }
    channel.listen();

    QApplication::setQuitOnLastWindowClosed(false);
    auto* window = new MainWindow();
    window->hide();
    mainMgr::init();

    const int result = app.exec();
    lock->release();
    delete window;
    WinConsoleLog::instance().close();
    if (LeftThreads::running() > 0) {
        // A worker is still held by a stalled file system or device. It
        // must not run on while the application and the static objects are
        // destroyed: the process ends here, and its end ends that thread.
        std::fflush(nullptr);
        std::_Exit(result);
    }
    return result;
}
