#include "frame/cqtlog.h"
#include "frame/winconsolelog.h"
#include "main/mainmgr.h"
#include "main/singleappchannel.h"
#include "main/startup.h"
#include "platform/InstanceLock.h"
#include "platform/Platform.h"
#include "ui/mainwindow.h"

#include <QApplication>
#include <QCoreApplication>
#include <cstdio>

namespace {
const char kWakeUp[] = "Wake up!";
const char kAnotherInstance[] = "Another instance of %1 is running. Exiting...";
const char kNoDisplay[] =
    "Zaduzevov Ozirudo is a tray program and needs a graphical session: "
    "neither DISPLAY nor WAYLAND_DISPLAY is set.\n";

QStringList rawArguments(int argc, char** argv)
{
    QStringList list;
    for (int i = 0; i < argc; ++i)
        list << QString::fromLocal8Bit(argv[i]);
    return list;
}

bool haveDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}
} // namespace

int main(int argc, char** argv)
{
    // The one-shot autorun switch runs elevated while the tray instance holds
    // the instance lock, and without a display: it is recognised first and
    // needs no GUI.
    const QStringList arguments = rawArguments(argc, argv);
    const int oneShot = findDisableAutorunArgument(arguments);
    if (oneShot >= 0) {
        QCoreApplication app(argc, argv);
        return runDisableAutorunOneShot(arguments.at(oneShot));
    }

    std::unique_ptr<InstanceLock> lock = InstanceLock::create();
    const int lockResult = lock->acquire(QString::fromLatin1(kInstanceMutexName));
    if (lockResult == InstanceLock::LOCK_ALREADY_EXISTS || lockResult == InstanceLock::LOCK_ACCESS_DENIED)
        return 0;

    if (!haveDisplay()) {
        std::fputs(kNoDisplay, stderr);
        return 1;
    }

    QApplication app(argc, argv);
    SingleAppChannel channel(QString::fromLatin1(kAppName));
    if (channel.sendMessage(QString::fromLatin1(kWakeUp), 5000)) {
        const QString text = QString::fromLatin1(kAnotherInstance).arg(QString::fromLatin1(kAppName), 0, QLatin1Char(' '));
        const QByteArray bytes = text.toLocal8Bit();
        LOG_WARNING("%s", bytes.constData());
        return 0;
    }
    channel.listen();

    QApplication::setQuitOnLastWindowClosed(false);
    auto* window = new MainWindow();
    window->hide();
    mainMgr::init();

    // Termination signals end the event loop the same way Quit does.
    Platform::installTerminationHandler(&app, [] { QCoreApplication::exit(0); });

    const int result = app.exec();
    lock->release();
    delete window;
    WinConsoleLog::instance().close();
    return result;
}
