#pragma once
// A D-Bus daemon of its own for a test, with the mock services the test
// starts on it (python3-dbusmock or a Python mock script). Everything it
// started ends with the object.
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <vector>

class PrivateBus {
public:
    // Which bus the daemon stands in for: the mocks are started as services
    // of that bus, and addressVariable() names the variable a client reads
    // to find it.
    enum class Kind { Session, System };

    explicit PrivateBus(Kind kind = Kind::Session);
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    ~PrivateBus();

    // Starts dbus-daemon with a configuration of its own (listening in a
    // temporary folder, everything allowed); true once it told its address.
    bool start();
    // Starts dbus-daemon with the policy of the system's own bus
    // configuration `systemConfig` (who may own and call what), listening in
    // a temporary folder instead of the system bus's socket, with no service
    // activation, running as the caller; true once it told its address.
    bool startWithSystemPolicy(const QString& systemConfig = QStringLiteral("/usr/share/dbus-1/system.conf"));
    // The daemon's address ("unix:path=...,guid=..."), empty before start().
    QString address() const { return m_address; }
    // DBUS_SESSION_BUS_ADDRESS or DBUS_SYSTEM_BUS_ADDRESS.
    QByteArray addressVariable() const;
    // Sets addressVariable() in this process. QtDBus keeps the first
    // connection to each standard bus for the process's life: export before
    // the code under test first uses that bus.
    void exportAddress() const;
    // The environment for a child process that should use this bus.
    QProcessEnvironment processEnvironment() const;

    // Starts `python3 -m dbusmock` with `args` (for example
    // {"--template", "notification_daemon"}) on this bus; true once
    // `serviceName` is owned on the bus.
    bool startMock(const QStringList& args, const QString& serviceName, int timeoutMs = 20000);
    // Starts a Python script (Debian's python3) with `args`; the same wait.
    bool startScript(const QString& script, const QStringList& args, const QString& serviceName, int timeoutMs = 20000);
    // Ends every mock started so far (their names leave the bus).
    void stopMocks();
    // True while `serviceName` is owned on the bus.
    bool hasService(const QString& serviceName) const;
    // What the mocks wrote to stdout and stderr (for a failure message).
    QString mockOutput() const;

    void stop();

private:
    bool startDaemon(const QByteArray& config);
    bool startPython(const QStringList& args, const QString& serviceName, int timeoutMs);

    Kind m_kind;
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    QString m_connectionName;
    std::vector<std::unique_ptr<QProcess>> m_mocks;
};
