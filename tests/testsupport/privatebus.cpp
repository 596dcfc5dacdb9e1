/*
 * Runs a dbus-daemon as a child process, and Python services as further children on that bus. Both
 * public ways to start it build a configuration text and pass it to startDaemon, which launches
 * the daemon, reads its address and opens a named QtDBus connection. The service starters need
 * that address, and hasService asks over that connection, so the daemon has to come first. stop
 * goes backwards: services, connection, daemon.
 */
#include "testsupport/privatebus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

namespace {

// %1 is the bus type and %2 a folder. With unix:dir the daemon picks the socket's name in that
// folder itself, so the address is known only from what it prints.
const char kConfig[] = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>%1</type>
  <listen>unix:dir=%2</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Asks politely first and kills after 5 s, so one stubborn process can hold the caller for about
// 10 s. A process that is not running returns at once.
void endProcess(QProcess* p)
{
    if (p->state() == QProcess::NotRunning)
        return;
    p->terminate();
    if (!p->waitForFinished(5000)) {
        p->kill();
        p->waitForFinished(5000);
    }
}

} // namespace

PrivateBus::PrivateBus(Kind kind) : m_kind(kind) {}

PrivateBus::~PrivateBus()
{
    stop();
}

QByteArray PrivateBus::addressVariable() const
{
    return m_kind == Kind::System ? QByteArrayLiteral("DBUS_SYSTEM_BUS_ADDRESS")
                                  : QByteArrayLiteral("DBUS_SESSION_BUS_ADDRESS");
}

void PrivateBus::exportAddress() const
{
    qputenv(addressVariable().constData(), m_address.toUtf8());
}

// Works on a copy, so a child finds the bus without exportAddress having changed this process.
QProcessEnvironment PrivateBus::processEnvironment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(addressVariable()), m_address);
    return env;
}

bool PrivateBus::start()
{
    const QString type = m_kind == Kind::System ? QStringLiteral("system") : QStringLiteral("session");
    return startDaemon(QString::fromLatin1(kConfig).arg(type, m_dir.path()).toUtf8());
}

bool PrivateBus::startWithSystemPolicy(const QString& systemConfig)
{
    QFile file(systemConfig);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QString config = QString::fromUtf8(file.readAll());
    // Its own socket; no fork, pid file, syslog, user switch or activation
    // (the test starts the services itself).
    config.replace(QRegularExpression(QStringLiteral("<listen>[^<]*</listen>")),
                   QStringLiteral("<listen>unix:path=%1/system_bus_socket</listen>").arg(m_dir.path()));
    config.remove(QRegularExpression(QStringLiteral("<(fork|syslog|standard_system_servicedirs)\\s*/>")));
    // The \1 makes the closing tag match the opening one, so each element goes together with its
    // text.
    config.remove(QRegularExpression(QStringLiteral("<(user|pidfile|servicehelper)>[^<]*</\\1>")));
    // Folders named relative to the configuration's own folder.
    const QString base = QFileInfo(systemConfig).absolutePath();
    // The edited text is saved in another folder, where relative names would no longer resolve.
    // With the default file, "system.d" becomes "/usr/share/dbus-1/system.d"; the lookahead leaves
    // absolute paths alone.
    config.replace(QRegularExpression(QStringLiteral("<includedir>(?!/)")),
                   QStringLiteral("<includedir>%1/").arg(base));
    // System services drop to users of their own (polkitd) and must still
    // reach the socket, as they reach the system bus's.
    const QFileDevice::Permissions open = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                          QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                          QFileDevice::ExeOther;
    if (!m_dir.isValid() || !QFile::setPermissions(m_dir.path(), open))
        return false;
    return startDaemon(config.toUtf8());
}

bool PrivateBus::startDaemon(const QByteArray& configText)
{
    if (!m_dir.isValid())
        return false;
    const QString configPath = m_dir.path() + QStringLiteral("/bus.conf");
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly) || config.write(configText) != configText.size())
        return false;
    // Closing flushes the text to disk before the daemon reads it.
    config.close();
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--config-file=") + configPath, QStringLiteral("--print-address"),
                    QStringLiteral("--nofork"), QStringLiteral("--nopidfile")});
    if (!m_daemon.waitForStarted(10000))
        return false;
    QElapsedTimer t;
    t.start();
    // Waits for a whole line, so that a partly written address is not taken. A daemon that exits
    // early ends the wait before the 15 s are over.
    while (!m_daemon.canReadLine() && t.elapsed() < 15000 && m_daemon.state() == QProcess::Running)
        m_daemon.waitForReadyRead(500);
    m_address = QString::fromUtf8(m_daemon.readLine().trimmed());
    if (m_address.isEmpty())
        return false;
    // QtDBus keeps connections by name for the whole process; the UUID keeps several buses in one
    // test program apart.
    m_connectionName = QStringLiteral("privatebus-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    return QDBusConnection::connectToBus(m_address, m_connectionName).isConnected();
}

bool PrivateBus::hasService(const QString& serviceName) const
{
    if (m_connectionName.isEmpty())
        return false;
    QDBusConnectionInterface* bus = QDBusConnection(m_connectionName).interface();
    return bus && bus->isServiceRegistered(serviceName).value();
}

bool PrivateBus::startMock(const QStringList& args, const QString& serviceName, int timeoutMs)
{
    const QString busOption = m_kind == Kind::System ? QStringLiteral("--system") : QStringLiteral("--session");
    return startPython(QStringList{QStringLiteral("-m"), QStringLiteral("dbusmock"), busOption} + args, serviceName,
                       timeoutMs);
}

bool PrivateBus::startScript(const QString& script, const QStringList& args, const QString& serviceName, int timeoutMs)
{
    return startPython(QStringList{script} + args, serviceName, timeoutMs);
}

bool PrivateBus::startPython(const QStringList& args, const QString& serviceName, int timeoutMs)
{
    if (m_address.isEmpty())
        return false;
    auto proc = std::make_unique<QProcess>();
    proc->setProcessEnvironment(processEnvironment());
    // One channel for both streams lets mockOutput read stdout and stderr with a single readAll.
    proc->setProcessChannelMode(QProcess::MergedChannels);
    proc->start(QStringLiteral("/usr/bin/python3"), args);
    if (!proc->waitForStarted(10000))
        return false;
    // The pointer stays valid after the move, since only ownership passes to m_mocks. A service
    // that fails to appear stays in that list too, so its output can still be read.
    QProcess* started = proc.get();
    m_mocks.push_back(std::move(proc));
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        if (hasService(serviceName))
            return true;
        if (started->state() == QProcess::NotRunning)
            return false;
        // Serves as the pause between two looks at the bus, cut short when output arrives.
        started->waitForReadyRead(50);
    }
    return false;
}

// The ended processes stay in the list, so mockOutput still works until stop clears it.
void PrivateBus::stopMocks()
{
    for (const auto& p : m_mocks)
        endProcess(p.get());
}

QString PrivateBus::mockOutput() const
{
    QString out;
    // readAll consumes the output: a second call returns only what came since.
    for (const auto& p : m_mocks)
        out += QString::fromUtf8(p->readAll());
    return out;
}

void PrivateBus::stop()
{
    stopMocks();
    m_mocks.clear();
    if (!m_connectionName.isEmpty()) {
        QDBusConnection::disconnectFromBus(m_connectionName);
        m_connectionName.clear();
    }
    endProcess(&m_daemon);
    m_address.clear();
}
