#include "frame/cqtserializer.h"
#include "frame/cqtlog.h"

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

const char kRejected[] = "Config Manager : %s holds a value the program never writes (binary data stream); "
                         "file moved to %s, default preferences used";

int digitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads the escape sequence after a backslash at `i` of `line`, up to `n`
// (the settings reader's rules) into `element`; returns the index after it.
// An unknown escaped character is skipped; an escaped line end (with the
// other half of a "\r\n" or "\n\r" pair) continues the value.
int readEscape(const QByteArray& line, int i, int n, QString* element)
{
    static const char simple[][2] = {{'a', '\a'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'},  {'r', '\r'}, {'t', '\t'},
                                     {'v', '\v'}, {'"', '"'},  {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
    const char e = line.at(i++);
    if (e == '\n' || e == '\r') {
        if (i < n && (line.at(i) == '\n' || line.at(i) == '\r') && line.at(i) != e)
            ++i;
        return i;
    }
    for (const auto& code : simple) {
        if (e == code[0]) {
            *element += QLatin1Char(code[1]);
            return i;
        }
    }
    if (e != 'x' && (e < '0' || e > '7'))
        return i;
    const int base = e == 'x' ? 16 : 8;
    uint value = e == 'x' ? 0 : uint(e - '0');
    int digits = 0;
    while (i < n) {
        const int d = digitValue(line.at(i));
        if (d < 0 || d >= base)
            break;
        value = (value * uint(base) + uint(d)) & 0xFFFFu;
        ++i;
        ++digits;
    }
    if (e != 'x' || digits > 0)
        *element += QChar(ushort(value));
    return i;
}

// The value of one INI line (bytes `from` to `n`), unescaped the way the
// settings reader does it; true when one of its comma-separated elements
// starts with the data-stream tag.
bool valueHoldsDataStream(const QByteArray& line, int from, int n)
{
    static const QString tag = QStringLiteral("@Variant(");
    QString element;
    bool quoted = false;
    bool skipSpaces = true; // at the start, after a comma, after a closing quote
    for (int i = from; i < n;) {
        const char c = line.at(i);
        if (skipSpaces && (c == ' ' || c == '\t')) {
            ++i;
            continue;
        }
        skipSpaces = false;
        if (c == '\\') {
            if (++i >= n)
                break;
            i = readEscape(line, i, n, &element);
            continue;
        }
        if (c == '"') {
            quoted = !quoted;
            skipSpaces = !quoted;
        } else if (c == ',' && !quoted) {
            if (element.startsWith(tag))
                return true;
            element.clear();
            skipSpaces = true;
        } else {
            element += QLatin1Char(c);
        }
        ++i;
    }
    return element.startsWith(tag);
}

// Splits `data` into lines from `start` as the settings reader does: a line
// feed or carriage return inside quotes or after a backslash does not end
// a line, and a ';' outside quotes ends it (a comment follows up to the
// line end). Sets the end of the line's text and its first '=' outside
// quotes (-1 when none); returns where the line's terminator is.
int readIniLine(const QByteArray& data, int start, int* end, int* equals)
{
    const int n = data.size();
    bool quoted = false;
    *equals = -1;
    int i = start;
    for (; i < n; ++i) {
        const char c = data.at(i);
        if (c == '\\') {
            ++i; // the escaped byte; a line end pair counts as one
            if (i + 1 < n && (data.at(i) == '\n' || data.at(i) == '\r') &&
                (data.at(i + 1) == '\n' || data.at(i + 1) == '\r') && data.at(i) != data.at(i + 1))
                ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == '=' && !quoted && *equals < 0) {
            *equals = i;
        } else if ((c == '\n' || c == '\r') && !quoted) {
            break;
        } else if (c == ';' && !quoted) {
            *end = i;
            while (i < n && data.at(i) != '\n' && data.at(i) != '\r')
                ++i;
            return i;
        }
    }
    *end = qMin(i, n);
    return i;
}
} // namespace

QString INISerializer::rejectedName(const QString& fileName)
{
    return fileName + QStringLiteral(".rejected");
}

bool INISerializer::holdsDataStream(const QByteArray& ini)
{
    for (int pos = 0; pos < ini.size();) {
        int end = 0;
        int equals = -1;
        const int next = readIniLine(ini, pos, &end, &equals);
        if (equals >= 0 && valueHoldsDataStream(ini, equals + 1, end))
            return true;
        pos = next + 1;
    }
    return false;
}

CQTAbstractSerializer::~CQTAbstractSerializer() = default;
int CQTAbstractSerializer::readGroup(const QString&, const QString&, QStringList*, QList<QVariant>*)
{
    return 0;
}
int CQTAbstractSerializer::reserved(const QString&, const QString&)
{
    return 0;
}
int CQTAbstractSerializer::writeValue(const QString&, const QString&, const QString&, const QVariant&)
{
    return -1;
}
QVariant CQTAbstractSerializer::readValue(const QString&, const QString&, const QString&)
{
    return QVariant();
}
bool CQTAbstractSerializer::hasGroup(const CQTGroupDescriptor*)
{
    return false;
}
void CQTAbstractSerializer::removeGroup(const CQTGroupDescriptor*, const QStringList&) {}
bool CQTAbstractSerializer::commit()
{
    return true;
}

INISerializer::INISerializer()
{
    m_settings = new QSettings(QSettings::IniFormat, QSettings::UserScope, QCoreApplication::organizationName(),
                               QCoreApplication::applicationName());
    const QString file = m_settings->fileName();
    QFile raw(file);
    if (raw.open(QIODevice::ReadOnly) && holdsDataStream(raw.readAll())) {
        // Reading it would decode the stream: the file is kept aside for
        // the user and the store starts from the defaults.
        raw.close();
        delete m_settings;
        const QString rejected = rejectedName(file);
        QFile::remove(rejected);
        QFile::rename(file, rejected);
        LOG_ERROR(kRejected, qPrintable(file), qPrintable(rejected));
        m_settings = new QSettings(QSettings::IniFormat, QSettings::UserScope, QCoreApplication::organizationName(),
                                   QCoreApplication::applicationName());
    }
    raw.close();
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

bool INISerializer::commit()
{
    if (!m_settings)
        return false;
    m_settings->sync();
    if (m_settings->status() != QSettings::NoError)
        return false;
    const QString file = m_settings->fileName();
    if (QFile::exists(file)) {
        const QString backup = backupName(file);
        QFile::remove(backup);
        QFile::copy(file, backup);
    }
    return true;
}
