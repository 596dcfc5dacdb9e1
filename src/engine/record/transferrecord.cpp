#include "engine/record/transferrecord.h"
#include "platform/durability.h"
#include "platform/platform.h"
#include "platform/safefiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>

namespace {
const char kRecordSubPath[] = "/Norvale/Zaduzevov Ozirudo/transfers.jsonl";
const char kOlderSuffix[] = ".1";
const char kCannotMakeFolder[] = "cannot create the folder %1";
const char kShortWrite[] = "the line was not written whole: %1";
const char kNotRegular[] = "%1 is a link or not a regular file; nothing is written to it";

const int kMaxGuidChars = 64;

const char* const kDirections[] = {"sent", "received", "refused"};
const char* const kMedia[] = {"drive", "serial"};

QString fileError(const QFile& file)
{
    return file.errorString();
}

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// The record and its older file are regular files or missing: a link (to
// another file of the user's, planted by someone else) or a FIFO is never
// written through, read or renamed.
bool isPlainOrMissing(const QString& path, QString* error)
{
    const SafeFiles::Kind kind = SafeFiles::kindOf(path);
    if (kind == SafeFiles::Kind::Missing || kind == SafeFiles::Kind::Regular)
        return true;
    setError(error, QString::fromLatin1(kNotRegular).arg(path));
    return false;
}

// The last byte of an open file, or '\n' for an empty one.
bool lastByte(QFile& file, char* byte)
{
    const qint64 size = file.size();
    if (size <= 0) {
        *byte = '\n';
        return true;
    }
    return file.seek(size - 1) && file.getChar(byte);
}
} // namespace

QString TransferRecord::defaultPath()
{
    return Platform::appDataFolder() + QLatin1String(kRecordSubPath);
}

QString TransferRecord::olderPath(const QString& path)
{
    return path + QLatin1String(kOlderSuffix);
}

namespace {
// The record is appended to from more than one thread (the copy thread
// records what it wrote, the paste worker what it pasted): one writer at a time, so that two lines never
// both rotate the file or interleave.
QMutex& writerLock()
{
    static QMutex lock;
    return lock;
}

// The line with the first `listed` files of the entry.
QByteArray lineWith(const TransferEntry& entry, int listed)
{
    const QDateTime time = entry.time.isValid() ? entry.time : QDateTime::currentDateTimeUtc();
    QJsonObject line{
        {QStringLiteral("time"), time.toUTC().toString(Qt::ISODateWithMs)},
        {QStringLiteral("direction"), QLatin1String(kDirections[entry.direction])},
        {QStringLiteral("medium"), QLatin1String(kMedia[entry.medium])},
        {QStringLiteral("guid"), entry.guid.left(kMaxGuidChars)},
        {QStringLiteral("formats"), QJsonArray::fromStringList(entry.formats)},
        {QStringLiteral("size"), double(entry.size)},
    };
    if (entry.isFilePackage) {
        QJsonArray files;
        for (int i = 0; i < listed; ++i) {
            const TransferFile& f = entry.files.at(i);
            files.append(QJsonObject{{QStringLiteral("path"), f.path},
                                     {QStringLiteral("size"), double(f.size)},
                                     {QStringLiteral("sha256"), f.sha256}});
        }
        line.insert(QStringLiteral("files"), files);
        if (listed < entry.files.size())
            line.insert(QStringLiteral("files_not_listed"), entry.files.size() - listed);
        if (entry.direction != TransferEntry::SENT)
            line.insert(QStringLiteral("verified"), entry.verified);
    }
    if (!entry.reason.isEmpty())
        line.insert(QStringLiteral("reason"), entry.reason);
    return QJsonDocument(line).toJson(QJsonDocument::Compact);
}
} // namespace

QByteArray TransferRecord::toLine(const TransferEntry& entry)
{
    int listed = entry.isFilePackage ? entry.files.size() : 0;
    QByteArray line = lineWith(entry, listed);
    // Fewer files until the line fits; each try keeps the share that fit.
    while (line.size() > TransferRecord::kMaxLineBytes && listed > 0) {
        const int fitting = int(qint64(listed) * (TransferRecord::kMaxLineBytes - 4096) / line.size());
        listed = qMax(0, qMin(fitting, listed - 1));
        line = lineWith(entry, listed);
    }
    return line;
}

TransferRecord::TransferRecord(const QString& path) : m_path(path) {}

bool TransferRecord::rotateIfFull(qint64 lineSize, qint64 maxBytes, QString* error)
{
    const qint64 size = QFileInfo(m_path).size();
    if (maxBytes <= 0 || size <= 0 || size + lineSize <= maxBytes)
        return true;
    QString why;
    if (!Durability::replaceFile(m_path, olderPath(m_path), &why) ||
        !Durability::syncFolder(QFileInfo(m_path).absolutePath(), &why)) {
        setError(error, why);
        return false;
    }
    return true;
}

bool TransferRecord::append(TransferEntry entry, qint64 maxBytes, QString* error)
{
    if (!entry.time.isValid())
        entry.time = QDateTime::currentDateTimeUtc();
    const QByteArray line = toLine(entry) + '\n';
    QMutexLocker lock(&writerLock());
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!QDir().mkpath(folder)) {
        setError(error, QString::fromLatin1(kCannotMakeFolder).arg(folder));
        return false;
    }
    if (!isPlainOrMissing(m_path, error) || !isPlainOrMissing(olderPath(m_path), error) ||
        !rotateIfFull(line.size(), maxBytes, error))
        return false;
    const bool created = SafeFiles::kindOf(m_path) == SafeFiles::Kind::Missing;
    QFile file;
    if (!SafeFiles::openToAppend(&file, m_path, error))
        return false;
    // A line torn by a crash is ended first: the new line never joins it.
    char last = '\n';
    if (!lastByte(file, &last)) {
        setError(error, fileError(file));
        return false;
    }
    const QByteArray bytes = last == '\n' ? line : '\n' + line;
    if (file.write(bytes) != bytes.size()) {
        setError(error, QString::fromLatin1(kShortWrite).arg(fileError(file)));
        return false;
    }
    QString why;
    if (!Durability::syncOpenFile(file, &why) || (created && !Durability::syncFolder(folder, &why))) {
        setError(error, why);
        return false;
    }
    return true;
}

TransferRecord::TailState TransferRecord::endTornLine(QString* error)
{
    QMutexLocker lock(&writerLock());
    if (SafeFiles::kindOf(m_path) == SafeFiles::Kind::Missing)
        return TAIL_WHOLE;
    if (!isPlainOrMissing(m_path, error))
        return TAIL_UNREADABLE;
    QFile file;
    char last = '\n';
    if (!SafeFiles::openToAppend(&file, m_path, error))
        return TAIL_UNREADABLE;
    if (!lastByte(file, &last)) {
        setError(error, fileError(file));
        return TAIL_UNREADABLE;
    }
    if (last == '\n')
        return TAIL_WHOLE;
    QString why;
    if (!file.putChar('\n') || !Durability::syncOpenFile(file, &why))
        setError(error, why.isEmpty() ? fileError(file) : why);
    return TAIL_TORN;
}
