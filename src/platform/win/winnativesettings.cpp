// The registry itself, through QSettings in native format: a key path
// "HKEY_LOCAL_MACHINE\SOFTWARE\..." opens that key; the unnamed default
// value is Qt's "Default". ZO_REGISTRY_DIR puts the INI simulation in its
// place.
#include "platform/nativesettings.h"
#include "platform/platform.h"

#include <QSettings>

namespace {

const char kDefaultValueName[] = "Default";

class RegistrySettings : public NativeSettings {
public:
    bool contains(const QString& keyPath, const QString& name) const override
    {
        QSettings key(keyPath, QSettings::NativeFormat);
        return key.contains(valueName(name));
    }

    QVariant value(const QString& keyPath, const QString& name) const override
    {
        QSettings key(keyPath, QSettings::NativeFormat);
        return key.value(valueName(name));
    }

    bool setValue(const QString& keyPath, const QString& name, const QVariant& value) override
    {
        QSettings key(keyPath, QSettings::NativeFormat);
        if (!key.isWritable())
            return false;
        key.setValue(valueName(name), value);
        key.sync();
        return key.status() == QSettings::NoError;
    }

    bool remove(const QString& keyPath, const QString& name) override
    {
        QSettings key(keyPath, QSettings::NativeFormat);
        if (!key.contains(valueName(name)))
            return true;
        if (!key.isWritable())
            return false;
        key.remove(valueName(name));
        key.sync();
        return key.status() == QSettings::NoError;
    }

    QStringList childKeys(const QString& keyPath) const override
    {
        QSettings key(keyPath, QSettings::NativeFormat);
        return key.childGroups();
    }

    QString fileForKey(const QString& keyPath) const override { return keyPath; }

private:
    // The unnamed default value is Qt's "Default".
    static QString valueName(const QString& name)
    {
        return name.isEmpty() ? QString::fromLatin1(kDefaultValueName) : name;
    }
};

} // namespace

std::unique_ptr<NativeSettings> NativeSettings::create()
{
    const QString sim = Platform::environment().registryDir;
    if (!sim.isEmpty())
        return createRooted(sim);
    return std::make_unique<RegistrySettings>();
}
