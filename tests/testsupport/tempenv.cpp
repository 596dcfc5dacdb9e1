#include "testsupport/tempenv.h"

#include <QDir>
#include <QFile>
#include <QSettings>

TempEnv::TempEnv()
{
    QDir().mkpath(configDir());
}

void TempEnv::useConfigDir() const
{
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, configDir());
}

QString TempEnv::userIniFile() const
{
    return configDir() + QStringLiteral("/Norvale/Zaduzevov Ozirudo.ini");
}

void TempEnv::useSimulatedMachine() const
{
    const QString registry = m_dir.path() + QStringLiteral("/registry");
    for (const QString& d : {busDir(), portDir(), registry})
        QDir().mkpath(d);
    qputenv("ZO_USB_SIM_DIR", busDir().toLocal8Bit());
    qputenv("ZO_COM_PORT_DIR", portDir().toLocal8Bit());
    qputenv("ZO_REGISTRY_DIR", registry.toLocal8Bit());
    // The transfer record of the engine goes into the folder as well.
    qputenv("XDG_DATA_HOME", (m_dir.path() + QStringLiteral("/data")).toLocal8Bit());
    // The desktop's session bus stays out of reach (its notifications would
    // show the test's messages on the developer's screen): a test that wants
    // a notification service starts a private bus of its own.
    const QString runtime = m_dir.path() + QStringLiteral("/run");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
}
