#pragma once
// Entry point of the platform layer: which implementation serves each
// operating-system service, decided once from the environment at start-up.
#include <QString>
#include <functional>

class QObject;

namespace Platform {

// The simulation switches, read once on first use. An empty text means the
// real Linux implementation serves that service.
struct Environment {
    QString usbSimDir;   // ZO_USB_SIM_DIR: simulated USB bus
    QString comPortDir;  // ZO_COM_PORT_DIR: simulated "Ports" device class
    QString registryDir; // ZO_REGISTRY_DIR: root of the native settings store
    QString shellLog;    // ZO_SHELL_LOG: record elevated starts instead of running them
};

const Environment& environment();

// Numeric user id and login name of the current process (for per-user names).
// On Windows the id is the relative id that ends the user's SID.
unsigned int userId();
QString userName();

// Names the graphical session this process runs in, for names that must
// differ between two sessions of one user: the X and Wayland displays on
// Linux, the session id on Windows.
QString sessionName();

// The user's folder for the program's own data (not settings): on Linux
// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share; on Windows
// the user's local application data folder. No trailing separator.
QString appDataFolder();

// Asks the top-level window titled `title` of this session to close, as a
// click on its close button would (Windows: WM_CLOSE). False when no such
// window is found or the system has no such request.
bool closeWindowByTitle(const QString& title);

// Installs handlers so that a request to end the program calls `onSignal` on
// the thread of `context` through its event loop (never inside the handler):
// SIGTERM, SIGINT and SIGHUP on Linux; on Windows the console's control
// events (Ctrl+C, close, log-off, shut-down) and the end of the session.
void installTerminationHandler(QObject* context, std::function<void()> onSignal);

} // namespace Platform
