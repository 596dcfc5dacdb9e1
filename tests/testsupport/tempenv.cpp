#include "testsupport/tempenv.h"

#include <QDir>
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
}
