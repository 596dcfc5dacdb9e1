// Process-level services: user identity, session, data folder and
// termination signals.
#include "platform/platform.h"

#include <QDir>
#include <QObject>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Platform {

unsigned int userId()
{
    return static_cast<unsigned int>(::getuid());
}

// Looks the user up in the passwd database. The decimal uid stands in when the lookup fails, finds
// no entry or needs more than the 4096 bytes of buf.
QString userName()
{
    struct passwd pw {};
    struct passwd* result = nullptr;
    char buf[4096];
    // getpwuid_r also returns 0 when the uid has no entry, and then only the null result tells.
    // pw_name points into buf, so it is converted before returning.
    if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &result) == 0 && result && result->pw_name)
        return QString::fromLocal8Bit(result->pw_name);
    return QString::number(::getuid());
}

// The NUL between the two values keeps them apart: ":0" with no Wayland display differs from no X
// display with ":0".
QString sessionName()
{
    return qEnvironmentVariable("DISPLAY") + QLatin1Char('\0') + qEnvironmentVariable("WAYLAND_DISPLAY");
}

QString appDataFolder()
{
    const QString base = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored, as if it were unset.
    if (!base.isEmpty() && QDir::isAbsolutePath(base))
        return QDir::cleanPath(base);
    return QDir::cleanPath(QDir::homePath() + QStringLiteral("/.local/share"));
}

bool closeWindowByTitle(const QString&)
{
    // The X11 and Wayland desktops give a program no such request of its own.
    return false;
}

namespace {
// The handler writes to [1] and the notifier reads from [0]. A negative [0] means that the pair
// does not exist yet.
int g_signalPipe[2] = {-1, -1};

extern "C" void onTerminationSignal(int)
{
    const char c = 1;
    // Only async-signal-safe work here: wake the event loop through the pipe.
    [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &c, 1);
}
} // namespace

void installTerminationHandler(QObject* context, std::function<void()> onSignal)
{
    if (g_signalPipe[0] < 0) {
        // Non-blocking on both ends: the handler cannot hang on a full buffer, and the draining
        // loop ends once nothing is left.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signalPipe) != 0)
            return;
    }
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [onSignal = std::move(onSignal)] {
        char buf[16];
        // Emptied before the callback, since leftover bytes would activate the notifier again.
        // Signals that arrive close together may thus give a single onSignal call.
        while (::read(g_signalPipe[0], buf, sizeof buf) > 0) {
        }
        onSignal();
    });
    struct sigaction sa {};
    sa.sa_handler = onTerminationSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGHUP, &sa, nullptr);
}

} // namespace Platform
