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
