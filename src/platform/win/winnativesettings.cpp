// The registry itself, through QSettings in native format: a key path
// "HKEY_LOCAL_MACHINE\SOFTWARE\..." opens that key; the unnamed default
// value is Qt's "Default". ZO_REGISTRY_DIR puts the INI simulation in its
// place.
#include "platform/nativesettings.h"
#include "platform/platform.h"

#include "platform/win/winerror.h"

#include <QSettings>

#include <windows.h>

namespace {

const char kDefaultValueName[] = "Default";
const char kCannotOpenKey[] = "the key %1 cannot be opened (%2)";
const char kCannotReadValue[] = "the value %1 of %2 cannot be read (%3)";

// The hive and the path below it of "HKEY_LOCAL_MACHINE\SOFTWARE\...".
bool splitKey(const QString& keyPath, HKEY* hive, std::wstring* subKey)
{
    // Splits at the first backslash: "HKEY_CURRENT_USER\Software\X" gives the hive and
    // "Software\X". A path without a backslash gives an empty subKey, which stands for the hive
    // itself. The root matches in any letter case; for another root both outputs stay untouched.
    const int slash = keyPath.indexOf(QLatin1Char('\\'));
    const QString root = (slash < 0 ? keyPath : keyPath.left(slash)).toUpper();
    if (root == QLatin1String("HKEY_LOCAL_MACHINE"))
        *hive = HKEY_LOCAL_MACHINE;
    else if (root == QLatin1String("HKEY_CURRENT_USER"))
        *hive = HKEY_CURRENT_USER;
    else
        return false;
    *subKey = slash < 0 ? std::wstring() : keyPath.mid(slash + 1).toStdWString();
    return true;
}

// Holds no state: each call opens its key anew from the full path, so no registry handle outlives
// a call.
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

    // A key or value that is there but cannot be read (no permission) is
    // told apart from one that is missing, so that an administrator's value
    // never silently counts as absent.
    Lookup lookup(const QString& keyPath, const QString& name) const override
    {
        Lookup out;
        HKEY hive = nullptr;
        std::wstring subKey;
        // Only the two hives that splitKey knows are examined directly; other paths take the base
        // class's lookup.
        if (!splitKey(keyPath, &hive, &subKey))
            return NativeSettings::lookup(keyPath, name);
        HKEY key = nullptr;
        const LONG opened = RegOpenKeyExW(hive, subKey.c_str(), 0, KEY_QUERY_VALUE, &key);
        // A missing key is no error: the result goes back as constructed, with no problem text.
        if (opened == ERROR_FILE_NOT_FOUND)
            return out;
        if (opened != ERROR_SUCCESS) {
            out.state = Lookup::Unreadable;
            out.problem = QString::fromLatin1(kCannotOpenKey).arg(keyPath, WinError::text(DWORD(opened)));
            return out;
        }
        // The registry calls know the default value by an empty name, so the name is passed as it
        // is, without the mapping of valueName() that QSettings needs.
        const std::wstring valueW = name.toStdWString();
        // With no buffers given, this asks only whether the value exists and may be read; its data
        // is fetched further down.
        const LONG queried = RegQueryValueExW(key, valueW.c_str(), nullptr, nullptr, nullptr, nullptr);
        // Closed before the result is judged, so that none of the returns below leaks the handle.
        RegCloseKey(key);
        if (queried == ERROR_FILE_NOT_FOUND)
            return out;
        if (queried != ERROR_SUCCESS) {
            out.state = Lookup::Unreadable;
            out.problem = QString::fromLatin1(kCannotReadValue).arg(name, keyPath, WinError::text(DWORD(queried)));
            return out;
        }
        out.state = Lookup::Found;
        // The data comes through value(), so a found value has the same QVariant conversion as a
        // direct read.
        out.value = value(keyPath, name);
        return out;
    }

    bool setValue(const QString& keyPath, const QString& name, const QVariant& value) override
    {
        QSettings key(keyPath, QSettings::NativeFormat);
        if (!key.isWritable())
            return false;
        key.setValue(valueName(name), value);
        // The status is read only after sync(), so that it covers the writing as well.
        key.sync();
        return key.status() == QSettings::NoError;
    }

    bool remove(const QString& keyPath, const QString& name) override
    {
        QSettings key(keyPath, QSettings::NativeFormat);
        // A value that is not there counts as removed. This test comes before the one for write
        // access, so a read-only key without the value still gives true.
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
        // QSettings calls subkeys groups: these are the names of the direct subkeys, not of the
        // values.
        return key.childGroups();
    }

    // No file stands behind a registry key, so the key path itself is the answer.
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
    // A non-empty registryDir selects the simulation, and the real registry is then not touched
    // through this object.
    if (!sim.isEmpty())
        return createRooted(sim);
    return std::make_unique<RegistrySettings>();
}
