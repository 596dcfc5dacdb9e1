/*
 * Stores registry-like values in INI files, one file per key path, under one root folder for the
 * current user's hive and another for the rest. Each operation first turns the key path into a
 * file name through fileForKey(), and an empty name means the path is refused. Ordinary reads and
 * writes then go through a QSettings object made for that call, so nothing is cached here between
 * calls. The strict lookup instead opens the file itself and parses its text line by line, so that
 * damage or ambiguity is reported rather than read as a missing value.
 */
#include "platform/nativesettings.h"
#include "platform/safefiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace {

const char kDefaultValueName[] = "Default";
const char kGeneralGroup[] = "General";
const char kCannotLook[] = "%1 cannot be looked at";
const char kTooLarge[] = "%1 is larger than %2 bytes";
const char kNotText[] = "%1 is not a text file";
const char kBadLine[] = "line %1 of %2 is neither a group, a value nor a comment";
const char kTwice[] = "%1 holds %2 twice";
const char kOtherCase[] = "%1 holds %2 under another letter case";
const qint64 kMaxKeyFileBytes = 64 * 1024;

using Lookup = NativeSettings::Lookup;

Lookup unreadable(const QString& problem)
{
    Lookup out;
    out.state = Lookup::Unreadable;
    out.problem = problem;
    return out;
}

// Control characters other than tab, CR and LF are refused, a zero byte included. Decoding
// replaces malformed UTF-8 with U+FFFD, so encoding the result again yields different bytes and
// the comparison fails.
bool isText(const QByteArray& bytes)
{
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 && c != '\t' && c != '\r' && c != '\n')
            return false;
    }
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

// `name` among the values of the group [General] (or before any group) of an
// INI text, read strictly: every line must be a group, a value or a comment.
Lookup parseStrictly(QByteArray bytes, const QString& file, const QString& name)
{
    // A byte order mark, as some editors write one, is not part of the text.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    if (!isText(bytes))
        return unreadable(QString::fromLatin1(kNotText).arg(file));
    Lookup out;
    QString group = QString::fromLatin1(kGeneralGroup);
    const QList<QByteArray> lines = bytes.split('\n');
    // The loop runs to the last line even after a match, because a later duplicate or malformed
    // line must still turn the result into Unreadable. Trimming also takes off the CR of a CRLF
    // line end.
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = QString::fromUtf8(lines.at(i)).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            group = line.mid(1, line.size() - 2).trimmed();
            continue;
        }
        const int eq = line.indexOf(QLatin1Char('='));
        // Refuses both a line without "=" (-1) and one with an empty key (0), as in "=1". The
        // check comes before the group test, so a bad line in an unrelated group fails the lookup
        // too.
        if (eq <= 0)
            return unreadable(QString::fromLatin1(kBadLine).arg(i + 1).arg(file));
        const QString key = line.left(eq).trimmed();
        const bool generalGroup = group.compare(QLatin1String(kGeneralGroup), Qt::CaseInsensitive) == 0;
        // Compares without regard to case so that a near match gets as far as the exact test
        // below. Looking for "NoRun", a line "norun=1" is reported instead of being skipped as
        // another value.
        if (!generalGroup || key.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        if (group != QLatin1String(kGeneralGroup) || key != name)
            return unreadable(QString::fromLatin1(kOtherCase).arg(file, name));
        if (out.state == Lookup::Found)
            return unreadable(QString::fromLatin1(kTwice).arg(file, name));
        QString value = line.mid(eq + 1).trimmed();
        // The size test keeps a lone quote from counting as both the opening and the closing one.
        // One outer pair is removed, so "a b" in quotes becomes a b.
        if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
            value = value.mid(1, value.size() - 2);
        // The state, not the text, says that the value exists: "Name=" is Found with an empty
        // text. Values stay text here, so "Name=1" gives the string "1".
        out.state = Lookup::Found;
        out.value = value;
    }
    return out;
}

// Keeps one INI file per key path below a root folder per hive.
class IniNativeSettings : public NativeSettings {
public:
    IniNativeSettings(QString userRoot, QString machineRoot)
        : m_userRoot(std::move(userRoot)), m_machineRoot(std::move(machineRoot))
    {
    }

    QString fileForKey(const QString& keyPath) const override
    {
        // Empty parts are dropped, so doubled or trailing backslashes do not change the file.
        // "HKEY_CURRENT_USER\Software\App" becomes
        // "<userRoot>/HKEY_CURRENT_USER/Software/App.ini".
        QStringList parts = keyPath.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
        if (parts.isEmpty())
            return QString();
        for (const QString& p : parts) {
            // A key path never climbs out of its hive.
            if (p == QLatin1String(".") || p == QLatin1String("..") || p.contains(QLatin1Char('/')))
                return QString();
        }
        // Upper case serves the choice of root only; the path below keeps the caller's spelling,
        // which matters where file names are case-sensitive.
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

    Lookup lookup(const QString& keyPath, const QString& name) const override
    {
        const QString file = fileForKey(keyPath);
        if (file.isEmpty())
            return Lookup();
        // Only a missing entry counts as a missing value. A link, folder or device goes on to
        // openToRead(), whose refusal becomes Unreadable, so a link leading nowhere is reported as
        // well.
        switch (SafeFiles::kindOf(file)) {
        case SafeFiles::Kind::Missing: return Lookup();
        case SafeFiles::Kind::Unknown: return unreadable(QString::fromLatin1(kCannotLook).arg(file));
        default: break;
        }
        // An administrator may keep the file elsewhere behind a link; it
        // must lead to a regular file.
        QFile f;
        QString why;
        if (!SafeFiles::openToRead(&f, file, true, &why))
            return unreadable(why);
        // Asks for one byte above the limit to tell a full file from an oversized one: 65536 bytes
        // pass, 65537 do not.
        const QByteArray bytes = f.read(kMaxKeyFileBytes + 1);
        if (bytes.size() > kMaxKeyFileBytes)
            return unreadable(QString::fromLatin1(kTooLarge).arg(file).arg(kMaxKeyFileBytes));
        return parseStrictly(bytes, file, valueKey(name));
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
        // Writes now, so that status() covers the write; left to the destructor, a failure would
        // come after the result was returned.
        s.sync();
        return s.status() == QSettings::NoError;
    }

    bool remove(const QString& keyPath, const QString& name) override
    {
        const QString file = fileForKey(keyPath);
        // A value that cannot be there counts as removed, and no file is created for it.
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
        // Cuts the four characters of ".ini": sub keys of "Software.ini" lie in the folder
        // "Software". The key needs no file of its own to have sub keys.
        QDir dir(file.left(file.size() - 4)); // the folder beside "<key>.ini"
        QStringList out;
        const auto entries = dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo& fi : entries) {
            const QString n = fi.isDir() ? fi.fileName() : fi.completeBaseName();
            // A sub key with both a file and a folder, "App.ini" and "App", is listed once.
            if ((fi.isDir() || fi.suffix() == QLatin1String("ini")) && !out.contains(n))
                out << n;
        }
        return out;
    }

private:
    // Maps the unnamed value to a real INI key, so the names "" and "Default" reach the same
    // entry.
    static QString valueKey(const QString& name)
    {
        return name.isEmpty() ? QString::fromLatin1(kDefaultValueName) : name;
    }

    QString m_userRoot;
    QString m_machineRoot;
};

} // namespace

// Fallback for stores without a strict reader: it rests on value() alone and therefore never
// reports Unreadable.
NativeSettings::Lookup NativeSettings::lookup(const QString& keyPath, const QString& name) const
{
    Lookup out;
    out.value = value(keyPath, name);
    if (out.value.isValid())
        out.state = Lookup::Found;
    return out;
}

std::unique_ptr<NativeSettings> NativeSettings::createRooted(const QString& rootDir)
{
    // One root can serve both because the hive name stays the first folder of each path.
    return std::make_unique<IniNativeSettings>(rootDir, rootDir);
}

std::unique_ptr<NativeSettings> NativeSettings::createIni(const QString& userRoot, const QString& machineRoot)
{
    return std::make_unique<IniNativeSettings>(userRoot, machineRoot);
}
