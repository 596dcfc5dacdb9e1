#include "frame/cqtserializer.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>

namespace {
QString groupName(const QString& section, const QString& subsection)
{
    return QStringLiteral("%1_%2").arg(section, subsection);
}
QString fullKey(const QString& section, const QString& subsection, const QString& key)
{
    return QStringLiteral("%1_%2/%3").arg(section, subsection, key);
}
} // namespace

CQTAbstractSerializer::~CQTAbstractSerializer() = default;
int CQTAbstractSerializer::readGroup(const QString&, const QString&, QStringList*, QList<QVariant>*) { return 0; }
int CQTAbstractSerializer::reserved(const QString&, const QString&) { return 0; }
int CQTAbstractSerializer::writeValue(const QString&, const QString&, const QString&, const QVariant&) { return -1; }
QVariant CQTAbstractSerializer::readValue(const QString&, const QString&, const QString&) { return QVariant(); }
bool CQTAbstractSerializer::hasGroup(const CQTGroupDescriptor*) { return false; }
void CQTAbstractSerializer::removeGroup(const CQTGroupDescriptor*, const QStringList&) {}
void CQTAbstractSerializer::commit() {}

INISerializer::INISerializer()
{
    m_settings = new QSettings(QSettings::IniFormat, QSettings::UserScope, QCoreApplication::organizationName(),
                               QCoreApplication::applicationName());
    const QString file = m_settings->fileName();
    const QString backup = backupName(file);
    // A copy never overwrites: an existing backup is left as it is.
    if (QFile::exists(file) && !QFile::exists(backup))
        QFile::copy(file, backup);
}

INISerializer::~INISerializer()
{
    if (m_settings) {
        commit();
        QFile::remove(backupName(m_settings->fileName()));
    }
    delete m_settings;
}

QString INISerializer::backupName(const QString& fileName)
{
    return fileName + QStringLiteral(".bak");
}

QString INISerializer::fileName() const
{
    return m_settings ? m_settings->fileName() : QString();
}

int INISerializer::readGroup(const QString& section, const QString& subsection, QStringList* keys,
                             QList<QVariant>* values)
{
    if (!m_settings || !keys || !values)
        return -1;
    const QString prefix = groupName(section, subsection) + QLatin1Char('/');
    const QStringList all = m_settings->allKeys();
    for (const QString& k : all) {
        if (!k.startsWith(prefix))
            continue;
        keys->append(k.mid(prefix.size()));
        values->append(m_settings->value(k));
    }
    return 0;
}

int INISerializer::writeValue(const QString& section, const QString& subsection, const QString& key,
                              const QVariant& value)
{
    if (!m_settings)
        return -1;
    m_settings->setValue(fullKey(section, subsection, key), value);
    return 0;
}

QVariant INISerializer::readValue(const QString& section, const QString& subsection, const QString& key)
{
    if (!m_settings)
        return QVariant();
    return m_settings->value(fullKey(section, subsection, key));
}

bool INISerializer::hasGroup(const CQTGroupDescriptor* group)
{
    if (!m_settings || !group)
        return false;
    return m_settings->childGroups().contains(groupName(group->section, group->subsection));
}

void INISerializer::removeGroup(const CQTGroupDescriptor* group, const QStringList& keys)
{
    if (!m_settings || !group || keys.isEmpty())
        return;
    m_settings->remove(groupName(group->section, group->subsection));
}

void INISerializer::commit()
{
    if (!m_settings)
        return;
    m_settings->sync();
    const QString file = m_settings->fileName();
    if (QFile::exists(file)) {
        const QString backup = backupName(file);
        QFile::remove(backup);
        QFile::copy(file, backup);
    }
}
