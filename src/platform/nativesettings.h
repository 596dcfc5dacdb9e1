#pragma once
#include <QString>
#include <QVariant>
#include <memory>

// Registry-like store of named values under key paths such as
// "HKEY_LOCAL_MACHINE\SOFTWARE\...\Explorer". The unnamed default value of a
// key is the name "" (stored as "Default").
class NativeSettings {
public:
    virtual ~NativeSettings() = default;
    virtual bool contains(const QString& keyPath, const QString& name) const = 0;
    // An invalid QVariant when the value is missing.
    virtual QVariant value(const QString& keyPath, const QString& name) const = 0;
    // False when the value could not be stored (no write access).
    virtual bool setValue(const QString& keyPath, const QString& name, const QVariant& value) = 0;
    virtual bool remove(const QString& keyPath, const QString& name) = 0;
    // A value looked up strictly, for values that must not be lost quietly
    // (an administrator's policy): Missing when nothing holds it, Unreadable
    // (with `problem`) when the key is there but cannot be read or parsed,
    // or holds the name only under another letter case. Never waits on a
    // FIFO or a device put in place of the key.
    struct Lookup {
        enum State { Missing, Found, Unreadable };
        State state = Missing;
        QVariant value;
        QString problem;
    };
    virtual Lookup lookup(const QString& keyPath, const QString& name) const;
    // Names of the sub keys directly below keyPath.
    virtual QStringList childKeys(const QString& keyPath) const = 0;
    // The file that holds keyPath (for diagnostics and tests).
    virtual QString fileForKey(const QString& keyPath) const = 0;

    // The store chosen by the environment: ZO_REGISTRY_DIR when set, else the
    // system's: the registry on Windows, the per-user and machine-wide
    // folders of the Linux desktop on Linux.
    static std::unique_ptr<NativeSettings> create();
    // A store rooted at `rootDir` (one sub folder per hive).
    static std::unique_ptr<NativeSettings> createRooted(const QString& rootDir);
    // A store of INI files: HKEY_CURRENT_USER below `userRoot`, every other
    // hive below `machineRoot`.
    static std::unique_ptr<NativeSettings> createIni(const QString& userRoot, const QString& machineRoot);
};
