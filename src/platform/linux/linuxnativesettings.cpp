// The registry-like store on Linux: INI files below the user's configuration
// folder (HKEY_CURRENT_USER) and the machine's (/etc/xdg, the rest).
#include "platform/nativesettings.h"
#include "platform/platform.h"

#include <QStandardPaths>

std::unique_ptr<NativeSettings> NativeSettings::create()
{
    const QString sim = Platform::environment().registryDir;
    if (!sim.isEmpty())
        return createRooted(sim);
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return createIni(config + QLatin1String("/Norvale/registry"), QStringLiteral("/etc/xdg/Norvale/registry"));
}
