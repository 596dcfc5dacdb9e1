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
unsigned int userId();
QString userName();

// Installs handlers so that SIGTERM, SIGINT and SIGHUP call `onSignal` on the
// thread of `context` through its event loop (never inside the signal handler).
void installTerminationHandler(QObject* context, std::function<void()> onSignal);

} // namespace Platform
