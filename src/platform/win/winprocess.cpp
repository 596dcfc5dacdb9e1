// Process-level services on Windows: user identity, session, data folder and
// the requests to end the program (console control events and the end of
// the session).
#include "platform/platform.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QStandardPaths>

#include <windows.h>

namespace Platform {

unsigned int userId()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return 0;
    unsigned int rid = 0;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    QByteArray buffer(int(size), Qt::Uninitialized);
    if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
        const UCHAR count = *GetSidSubAuthorityCount(sid);
        if (count > 0)
            rid = *GetSidSubAuthority(sid, count - 1u);
    }
    CloseHandle(token);
    return rid;
}

QString userName()
{
    wchar_t name[257] = {};
    DWORD size = 257;
    if (GetUserNameW(name, &size) && size > 0)
        return QString::fromWCharArray(name, int(size) - 1);
    return QString::number(userId());
}

QString sessionName()
{
    DWORD session = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &session))
        return QString();
    return QString::number(session);
}

QString appDataFolder()
{
    // The user's local application data folder (%LOCALAPPDATA%): the
    // program's records stay on this computer, they do not roam.
    return QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
}

bool closeWindowByTitle(const QString& title)
{
    const std::wstring wide = title.toStdWString();
    HWND window = FindWindowW(nullptr, wide.c_str());
    return window && PostMessageW(window, WM_CLOSE, 0, 0);
}

namespace {

struct TerminationTarget {
    QPointer<QObject> context;
    std::function<void()> onRequest;
    HANDLE done = nullptr; // set when the request was carried out
};

TerminationTarget& target()
{
    static TerminationTarget t;
    return t;
}

void requestTermination()
{
    TerminationTarget& t = target();
    if (!t.context)
        return;
    QMetaObject::invokeMethod(
        t.context,
        [] {
            if (target().onRequest)
                target().onRequest();
        },
        Qt::QueuedConnection);
}

// Runs on a thread the system starts for the event. For a close, log-off or
// shut-down the process ends when this returns, so it gives the event loop
// a moment to end the program first.
BOOL WINAPI onConsoleControl(DWORD event)
{
    requestTermination();
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        WaitForSingleObject(target().done, 4000);
    return TRUE;
}

// The end of the session reaches the program's top-level windows as
// WM_ENDSESSION; the process ends when the message has been answered.
class EndSessionFilter : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& eventType, void* message, long*) override
    {
        if (eventType != "windows_generic_MSG")
            return false;
        const MSG* msg = static_cast<const MSG*>(message);
        if (msg->message == WM_ENDSESSION && msg->wParam && !m_seen) {
            m_seen = true;
            if (target().onRequest)
                target().onRequest();
        }
        return false;
    }

private:
    bool m_seen = false;
};

} // namespace

void installTerminationHandler(QObject* context, std::function<void()> onSignal)
{
    TerminationTarget& t = target();
    t.context = context;
    t.onRequest = std::move(onSignal);
    if (!t.done)
        t.done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
    if (QCoreApplication* app = QCoreApplication::instance()) {
        static EndSessionFilter filter;
        app->installNativeEventFilter(&filter);
        QObject::connect(app, &QCoreApplication::aboutToQuit, [] {
            if (target().done)
                SetEvent(target().done);
        });
    }
}

} // namespace Platform
