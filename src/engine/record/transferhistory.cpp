#include "engine/record/transferhistory.h"
#include "platform/safefiles.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <functional>
#include <initializer_list>
#include <limits>
#include <utility>

namespace {

const int kChunkBytes = 64 * 1024;

const char kTime[] = "time";
const char kDirection[] = "direction";
const char kMedium[] = "medium";
const char kGuid[] = "guid";
const char kFormats[] = "formats";
const char kSize[] = "size";
const char kFiles[] = "files";
const char kPath[] = "path";
const char kSha256[] = "sha256";
const char kReason[] = "reason";
const char kVerified[] = "verified";

const char kSent[] = "sent";
const char kReceived[] = "received";
const char kRefused[] = "refused";
const char kDrive[] = "drive";
const char kSerial[] = "serial";

QString member(const QJsonObject& o, const char* name)
{
    return o.value(QLatin1String(name)).toString();
}

// A byte count: a number of bytes, 0 for anything else (not a number, below
// zero); one beyond the range of qint64 is held at its largest value, as the
// conversion of such a double to an integer is undefined.
qint64 byteCount(const QJsonValue& value)
{
    const double d = value.toDouble();
    if (!(d > 0))
        return 0;
    if (d >= 9223372036854775807.0)
        return std::numeric_limits<qint64>::max();
    return static_cast<qint64>(d);
}

// The strings of a JSON array; members of another type are left out.
QStringList strings(const QJsonValue& value)
{
    QStringList out;
    const QJsonArray array = value.toArray();
    for (const QJsonValue v : array)
        if (v.isString())
            out << v.toString();
    return out;
}

QList<TransferFile> files(const QJsonValue& value)
{
    QList<TransferFile> out;
    const QJsonArray array = value.toArray();
    for (const QJsonValue v : array) {
        const QJsonObject o = v.toObject();
        const QJsonValue path = o.value(QLatin1String(kPath));
        if (!path.isString())
            continue;
        TransferFile file;
        file.path = path.toString();
        file.size = byteCount(o.value(QLatin1String(kSize)));
        file.sha256 = member(o, kSha256);
        out << file;
    }
    return out;
}

// The enumerator whose name is `text`; false when there is none.
template <class E>
bool fromName(const QString& text, std::initializer_list<std::pair<const char*, E>> names, E* out)
{
    for (const auto& n : names)
        if (text == QLatin1String(n.first)) {
            *out = n.second;
            return true;
        }
    return false;
}

// Hands the lines of `file` to `take`, last line first, until `take`
// returns false or `scanBytes` from the end have been read. A line longer
// than `lineBytes` is dropped as it is read; a line cut by the scan bound
// is dropped too. Empty lines are not handed over.
class BackwardLines {
public:
    BackwardLines(QIODevice& file, const TransferHistory::Limits& limits) : m_file(file), m_limits(limits) {}

    void run(const std::function<bool(const QByteArray&)>& take)
    {
        m_take = take;
        qint64 pos = m_file.size();
        const qint64 stop = qMax<qint64>(0, pos - m_limits.scanBytes);
        while (pos > stop && !m_done) {
            const qint64 n = qMin<qint64>(kChunkBytes, pos - stop);
            pos -= n;
            if (!m_file.seek(pos))
                return;
            const QByteArray chunk = m_file.read(n);
            if (chunk.size() != n)
                return;
            splitChunk(chunk);
        }
        if (pos == 0 && !m_done)
            finishLine();
    }

private:
    void splitChunk(const QByteArray& chunk)
    {
        int end = chunk.size();
        for (int i = end - 1; i >= 0 && !m_done; --i) {
            if (chunk.at(i) != '\n')
                continue;
            addPart(chunk.mid(i + 1, end - i - 1));
            finishLine();
            end = i;
        }
        if (!m_done)
            addPart(chunk.left(end));
    }

    void addPart(const QByteArray& part)
    {
        if (m_overlong || part.isEmpty())
            return;
        m_partBytes += part.size();
        if (m_partBytes > m_limits.lineBytes) {
            m_overlong = true;
            m_parts.clear();
            return;
        }
        m_parts.prepend(part);
    }

    void finishLine()
    {
        if (!m_overlong && !m_parts.isEmpty() && !m_take(m_parts.join()))
            m_done = true;
        m_parts.clear();
        m_partBytes = 0;
        m_overlong = false;
    }

    QIODevice& m_file;
    const TransferHistory::Limits& m_limits;
    std::function<bool(const QByteArray&)> m_take;
    QList<QByteArray> m_parts; // the line being gathered, oldest part first
    qint64 m_partBytes = 0;
    bool m_overlong = false;
    bool m_done = false;
};

} // namespace

bool TransferHistory::parseLine(const QByteArray& line, TransferEntry* out)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    const QJsonObject o = doc.object();
    TransferEntry e;
    e.time = QDateTime::fromString(member(o, kTime), Qt::ISODateWithMs);
    if (!e.time.isValid() ||
        !fromName(
            member(o, kDirection),
            {{kSent, TransferEntry::SENT}, {kReceived, TransferEntry::RECEIVED}, {kRefused, TransferEntry::REFUSED}},
            &e.direction) ||
        !fromName(member(o, kMedium), {{kDrive, TransferEntry::DRIVE}, {kSerial, TransferEntry::SERIAL}}, &e.medium))
        return false;
    e.time = e.time.toUTC();
    e.guid = member(o, kGuid);
    e.formats = strings(o.value(QLatin1String(kFormats)));
    e.size = byteCount(o.value(QLatin1String(kSize)));
    const QJsonValue fileList = o.value(QLatin1String(kFiles));
    e.isFilePackage = fileList.isArray();
    e.files = files(fileList);
    e.verified = o.value(QLatin1String(kVerified)).toBool();
    e.reason = member(o, kReason);
    *out = e;
    return true;
}

bool TransferHistory::passes(const TransferEntry& entry, Filter filter)
{
    switch (filter) {
    case Filter::All: return true;
    case Filter::Sent: return entry.direction == TransferEntry::SENT;
    case Filter::Received: return entry.direction == TransferEntry::RECEIVED;
    case Filter::Refused: return entry.direction == TransferEntry::REFUSED;
    }
    return false;
}

QVector<TransferEntry> TransferHistory::read(const QString& path, Filter filter)
{
    return read(path, filter, Limits());
}

QVector<TransferEntry> TransferHistory::read(const QString& path, Filter filter, const Limits& limits)
{
    // Never through a link, never blocked by a FIFO put in its place. A
    // missing or unreadable file has no entries.
    QFile current;
    QFile older;
    QList<QIODevice*> files;
    if (SafeFiles::openToRead(&current, path, false))
        files << &current;
    if (SafeFiles::openToRead(&older, TransferRecord::olderPath(path), false))
        files << &older;
    return read(files, filter, limits);
}

QVector<TransferEntry> TransferHistory::read(const QList<QIODevice*>& files, Filter filter, const Limits& limits)
{
    QVector<TransferEntry> out;
    for (QIODevice* file : files) {
        if (out.size() >= limits.entries)
            break;
        BackwardLines(*file, limits).run([&](const QByteArray& line) {
            TransferEntry entry;
            if (parseLine(line, &entry) && passes(entry, filter))
                out.append(entry);
            return out.size() < limits.entries;
        });
    }
    return out;
}
