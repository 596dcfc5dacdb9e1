#include "platform/nativesettings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace {

const char kDefaultValueName[] = "Default";

// Keeps one INI file per key path below a root folder per hive.
class IniNativeSettings : public NativeSettings {
public:
    IniNativeSettings(QString userRoot, QString machineRoot)
        : m_userRoot(std::move(userRoot)), m_machineRoot(std::move(machineRoot))
    {
    }

    QString fileForKey(const QString& keyPath) const override
    {
        QStringList parts = keyPath.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
        if (parts.isEmpty())
            return QString();
        for (const QString& p : parts) {
            // A key path never climbs out of its hive.
            if (p == QLatin1String(".") || p == QLatin1String("..") || p.contains(QLatin1Char('/')))
                return QString();
        }
        const QString hive = parts.first().toUpper();
        const QString& root = (hive == QLatin1String("HKEY_CURRENT_USER")) ? m_userRoot : m_machineRoot;
        return root + QLatin1Char('/') + parts.join(QLatin1Char('/')) + QLatin1String(".ini");
    }

    bool contains(const QString& keyPath, const QString& name) const override
    {
        const QString file = fileForKey(keyPath);
        if (file.isEmpty() || !QFileInfo::exists(file))
            return false;
        QSettings s(file, QSettings::IniFormat);
        return s.contains(valueKey(name));
    }

    QVariant value(const QString& keyPath, const QString& name) const override
    {
        const QString file = fileForKey(keyPath);
        if (file.isEmpty() || !QFileInfo::exists(file))
            return QVariant();
        QSettings s(file, QSettings::IniFormat);
        return s.value(valueKey(name));
    }

    bool setValue(const QString& keyPath, const QString& name, const QVariant& value) override
    {
        const QString file = fileForKey(keyPath);
        if (file.isEmpty())
            return false;
        if (!QDir().mkpath(QFileInfo(file).absolutePath()))
            return false;
        QSettings s(file, QSettings::IniFormat);
        s.setValue(valueKey(name), value);
        s.sync();
        return s.status() == QSettings::NoError;
    }

    bool remove(const QString& keyPath, const QString& name) override
    {
        const QString file = fileForKey(keyPath);
        if (file.isEmpty() || !QFileInfo::exists(file))
            return true;
        QSettings s(file, QSettings::IniFormat);
        s.remove(valueKey(name));
        s.sync();
        return s.status() == QSettings::NoError;
    }

    QStringList childKeys(const QString& keyPath) const override
    {
        const QString file = fileForKey(keyPath);
        if (file.isEmpty())
            return {};
        QDir dir(file.left(file.size() - 4)); // the folder beside "<key>.ini"
        QStringList out;
        const auto entries = dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo& fi : entries) {
            const QString n = fi.isDir() ? fi.fileName() : fi.completeBaseName();
            if ((fi.isDir() || fi.suffix() == QLatin1String("ini")) && !out.contains(n))
                out << n;
        }
        return out;
    }

private:
    static QString valueKey(const QString& name)
    {
        return name.isEmpty() ? QString::fromLatin1(kDefaultValueName) : name;
    }

    QString m_userRoot;
    QString m_machineRoot;
};

} // namespace

std::unique_ptr<NativeSettings> NativeSettings::createRooted(const QString& rootDir)
{
    return std::make_unique<IniNativeSettings>(rootDir, rootDir);
}

std::unique_ptr<NativeSettings> NativeSettings::createIni(const QString& userRoot, const QString& machineRoot)
{
    return std::make_unique<IniNativeSettings>(userRoot, machineRoot);
}
