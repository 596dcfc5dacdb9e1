/*
 * Builds the hash member on the copy side and, on the paste side, hashes the pasted files and
 * compares them with it. A check first parses the member, then lists, hashes and compares the
 * files of one item after another; the lists and digests are shared between the items of that
 * paste. An ill-formed member or a stop refuses all items, while a missing entry, an unusable path
 * or a differing file drops just the item concerned. Without a member the files are still hashed,
 * but nothing is compared. The bounds are a separate walk that the check does not start itself.
 */
#include "engine/paste/filehashes.h"
#include "engine/clipboardpackage.h"
#include "frame/guithreadguard.h"
#include "platform/sha256.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

using namespace ClipboardPackage;

namespace FileHashes {

const QString KEY_SHA256 = QStringLiteral("sha256");

namespace {
const QString kPath = QStringLiteral("path");
const char kNotObject[] = "the hash member is not an object";
const char kUnknownUrl[] = "the hash member names a location that is not in the package: %1";
const char kBadShape[] = "the hash member has the wrong shape";
const char kBadDigest[] = "the hash member holds a hash of the wrong form";
const char kTooMany[] = "the hash member holds too many entries";
const char kBadPath[] = "its hash entry names a path outside the item: %1";
const char kTwice[] = "its hash entry names a path twice: %1";
const char kNoEntry[] = "the hash member holds no entry for it";
const char kUncheckable[] = "%1 (%2)";
const char kTooManyFiles[] = "the package asks to check more than %1 files";
const char kTooManyBytes[] = "the package asks to check more than %1 GiB";
// Cuts text taken from the package before it goes into a message, so a very long path or URL
// cannot swell it.
const int kMaxShown = 200;

// Name of the item a stored URL text points at: the last part of its path.
QString itemName(const QString& storedUrl)
{
    const QUrl url(QString::fromUtf8(QByteArray::fromBase64(storedUrl.toLatin1())), QUrl::TolerantMode);
    const QString path = url.path(QUrl::FullyDecoded);
    // Both separators count: "/x/docs" and "\x\docs" both give "docs". A path that ends in a
    // separator gives an empty name, which isItemPath then refuses.
    return path.section(QRegularExpression(QStringLiteral("[/\\\\]")), -1);
}

// A path below the item's folder: relative, '/'-separated, without empty,
// "." or ".." parts, starting with the item's own name.
bool isItemPath(const QString& path, const QString& name)
{
    // A backslash or colon is refused outright, since on Windows either can change which file a
    // path means.
    if (path.isEmpty() || name.isEmpty() || path.contains(QLatin1Char('\\')) || path.contains(QLatin1Char(':')))
        return false;
    // With the name "docs", "docs/a.txt" passes, while "docs2/a.txt", "/docs/a.txt" (its first
    // part is empty), "docs//a.txt" and "docs/../a.txt" do not.
    const QStringList parts = path.split(QLatin1Char('/'));
    if (parts.first() != name)
        return false;
    for (const QString& p : parts) {
        if (p.isEmpty() || p == QLatin1String(".") || p == QLatin1String(".."))
            return false;
    }
    return true;
}

bool fail(QString* problem, const QString& why)
{
    *problem = why;
    return false;
}

// The entries of one item. False when their shape is wrong (the member is
// then not well-formed); a path that cannot belong to the item only makes
// the item uncheckable.
bool parseEntries(const QJsonValue& value, const QString& name, ItemDigests* out, int* count, QString* problem)
{
    if (!value.isArray())
        return fail(problem, QString::fromLatin1(kBadShape));
    // `count` runs on over all items, so the limit holds for the member as a whole, and it is
    // tested before the entries of this list are read.
    const QJsonArray list = value.toArray();
    *count += list.size();
    if (*count > kMaxEntries)
        return fail(problem, QString::fromLatin1(kTooMany));
    for (const QJsonValue& e : list) {
        const QJsonObject o = e.toObject();
        // Exactly the two known keys: an entry with a further one is of the wrong shape.
        if (!e.isObject() || !o.value(kPath).isString() || !o.value(KEY_SHA256).isString() || o.size() != 2)
            return fail(problem, QString::fromLatin1(kBadShape));
        const QString path = o.value(kPath).toString();
        const QString digest = o.value(KEY_SHA256).toString();
        if (!Sha256::isDigest(digest))
            return fail(problem, QString::fromLatin1(kBadDigest));
        // The first unusable path settles the item, but the loop goes on: a later entry of wrong
        // shape or with a bad digest must still fail the whole member.
        if (!out->unusable.isEmpty())
            continue;
        if (!isItemPath(path, name))
            out->unusable = QString::fromLatin1(kBadPath).arg(path.left(kMaxShown));
        else if (out->digests.contains(path))
            out->unusable = QString::fromLatin1(kTwice).arg(path.left(kMaxShown));
        else
            out->digests.insert(path, digest);
    }
    return true;
}
} // namespace

QJsonObject member(const QStringList& storedUrls, const QList<TransferFile>& files)
{
    QJsonObject out;
    for (const QString& url : storedUrls) {
        const QString name = itemName(url);
        // The slash keeps neighbours apart: for the item "doc", "doc/a.txt" belongs to it and
        // "doc2/a.txt" does not.
        const QString prefix = name + QLatin1Char('/');
        QJsonArray list;
        for (const TransferFile& f : files) {
            if (f.path == name || f.path.startsWith(prefix))
                list.append(QJsonObject{{kPath, f.path}, {KEY_SHA256, f.sha256}});
        }
        // Inserted even when the list is empty, as for an empty folder: a URL without an entry
        // would make its item uncheckable on paste.
        out.insert(url, list);
    }
    return out;
}

// Parses the package and serialises it again, replacing a hash member that is already there. Bytes
// that are no JSON object would give a package holding the member alone.
QByteArray withMember(const QByteArray& package, const QJsonObject& member)
{
    QJsonObject object = QJsonDocument::fromJson(package).object();
    object.insert(KEY_SHA256, member);
    return serialize(object);
}

bool parse(const QJsonObject& package, Expected* out, QString* problem)
{
    // Cleared first because check tells a missing member from an ill-formed one by this text
    // alone.
    problem->clear();
    out->clear();
    if (!package.contains(KEY_SHA256))
        return false;
    const QJsonValue value = package.value(KEY_SHA256);
    if (!value.isObject())
        return fail(problem, QString::fromLatin1(kNotObject));
    // Keys are compared as the stored Base64 text, not as decoded URLs. A stored URL that the
    // member leaves out is no error here; check reports it for its item.
    QSet<QString> stored;
    for (const QJsonValue v : dataOf(package).at(0).toArray())
        stored.insert(v.toString());
    const QJsonObject member = value.toObject();
    int count = 0;
    for (auto it = member.begin(); it != member.end(); ++it) {
        if (!stored.contains(it.key()))
            return fail(problem, QString::fromLatin1(kUnknownUrl).arg(it.key().left(kMaxShown)));
        ItemDigests entries;
        if (!parseEntries(it.value(), itemName(it.key()), &entries, &count, problem))
            return false;
        out->insert(it.key(), entries);
    }
    return true;
}

// Adds up file counts and sizes without reading contents, so it costs far less than the hashing.
// Overlapping items are counted again for each item, though PasteHashes would read their files
// once.
QString boundsProblem(const QList<Item>& items)
{
    qint64 files = 0;
    qint64 bytes = 0;
    // Returns false as soon as a limit is passed, which ends the walk of a large folder early. The
    // totals are then just above the limit, enough for countProblem to name it.
    const auto add = [&files, &bytes](qint64 size) {
        ++files;
        bytes += size;
        return files <= kMaxCheckedFiles && bytes <= kMaxCheckedBytes;
    };
    for (const Item& item : items) {
        const QFileInfo info(item.canonicalPath);
        bool within = true;
        if (info.isFile()) {
            within = add(info.size());
        } else {
            // The same filters as in PasteHashes::filesOf: if they differed, the files counted
            // here would not be the files hashed later.
            QDirIterator it(item.canonicalPath, QDir::Files | QDir::Hidden | QDir::System,
                            QDirIterator::Subdirectories);
            while (within && it.hasNext()) {
                it.next();
                within = add(it.fileInfo().size());
            }
        }
        const QString problem = countProblem(files, bytes);
        if (!problem.isEmpty())
            return problem;
    }
    return QString();
}

// A total equal to the limit still passes. The shift by 30 turns bytes into GiB for the message:
// 2147483648 bytes give 2.
QString countProblem(qint64 files, qint64 bytes)
{
    if (files > kMaxCheckedFiles)
        return QString::fromLatin1(kTooManyFiles).arg(kMaxCheckedFiles);
    if (bytes > kMaxCheckedBytes)
        return QString::fromLatin1(kTooManyBytes).arg(kMaxCheckedBytes >> 30);
    return QString();
}

namespace {
// Read size of the hashing: large enough that the system reads ahead in
// long runs, small enough that a stop is seen at once.
constexpr qint64 kReadSize = qint64(1) << 20;

// What one paste has walked and hashed, by real path: a file that several
// items reach (one folder named in several ways) is walked and read once.
class PasteHashes {
public:
    explicit PasteHashes(const std::atomic<bool>* stop) : m_stop(stop) {}

    // The flag may be set from another thread while the hashing runs. A null pointer means the
    // paste cannot be stopped.
    bool stopped() const { return m_stop && m_stop->load(); }

    // Every file of an item (the item itself when it is a file), sorted.
    QStringList filesOf(const QString& canonicalPath)
    {
        const auto known = m_files.constFind(canonicalPath);
        if (known != m_files.cend())
            return *known;
        QStringList out;
        if (QFileInfo(canonicalPath).isFile()) {
            out.append(canonicalPath);
        } else {
            QDirIterator it(canonicalPath, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
            while (it.hasNext())
                out.append(it.next());
            // The directory walk promises no order; sorting gives the same order of results on
            // every run.
            out.sort();
        }
        m_files.insert(canonicalPath, out);
        return out;
    }

    // The file's digest in lower-case hex and its size; empty when it
    // cannot be read whole (or the paste stops).
    TransferFile digest(const QString& file)
    {
        const auto known = m_digests.constFind(file);
        if (known != m_digests.cend())
            return *known;
        TransferFile f;
        f.sha256 = read(file, &f.size);
        // A stop leaves an empty digest that says nothing about the file, so it is not remembered.
        // A file that could not be read is remembered as such and not tried again.
        if (!stopped())
            m_digests.insert(file, f);
        return f;
    }

private:
    QString read(const QString& path, qint64* size)
    {
        GuiThread::assertNotOn("hashing a pasted file");
        QFile file(path);
        // Unbuffered, as the reads already come in large blocks and a second buffer in QFile would
        // only add a copy.
        if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            return QString();
        // Made at the first file and used again for the later ones, so a folder of many small
        // files does not allocate 1 MiB for each.
        if (m_buffer.isEmpty())
            m_buffer = QByteArray(int(kReadSize), Qt::Uninitialized);
        Sha256 hash;
        qint64 total = 0;
        qint64 got = 0;
        while ((got = file.read(m_buffer.data(), kReadSize)) > 0) {
            if (stopped())
                return QString();
            hash.add(m_buffer.constData(), got);
            total += got;
        }
        // The read gives 0 at the end of the file and a negative value on an error. After an error
        // the hash covers only a part of the file and must not be returned.
        if (got < 0)
            return QString();
        *size = total;
        return hash.hexResult();
    }

    const std::atomic<bool>* m_stop;
    QByteArray m_buffer;
    QHash<QString, QStringList> m_files;
    // These entries carry digest and size but no path; checkItem sets the path on its own copy.
    QHash<QString, TransferFile> m_digests;
};

// Checks one item's files against its digests; false when one of them
// differs, cannot be read, is not named or is named but missing.
bool checkItem(const QStringList& files, const QDir& folder, const QDir& storage, QHash<QString, QString> want,
               bool withMember, PasteHashes* hashes, QList<TransferFile>* hashed, QStringList* mismatched)
{
    bool whole = true;
    for (const QString& file : files) {
        // This false does not mean a mismatch: check looks at stopped() before it uses the result.
        if (hashes->stopped())
            return false;
        TransferFile f = hashes->digest(file);
        f.path = storage.relativeFilePath(file);
        // `want` is a copy, so taking entries out leaves the parsed member intact. A path that is
        // not named yields an empty text, which differs from any real digest; the empty digest of
        // an unreadable file is tested first, or the two would count as equal.
        if (withMember && (f.sha256.isEmpty() || want.take(folder.relativeFilePath(file)) != f.sha256)) {
            mismatched->append(f.path);
            whole = false;
        }
        hashed->append(f);
    }
    if (!withMember)
        return true;
    // Named but no longer on the drive.
    QStringList missing;
    // What is left was named without being matched. A hash has no fixed order, hence the sort
    // below.
    for (auto it = want.cbegin(); it != want.cend(); ++it)
        missing.append(storage.relativeFilePath(folder.filePath(it.key())));
    missing.sort();
    mismatched->append(missing);
    return whole && missing.isEmpty();
}

// Keeps one false for each item, so that `keep` still lines up with the items by index. The other
// fields, such as the problem text, stay as they were.
Outcome refusedWhole(Outcome outcome, int items)
{
    outcome.keep.clear();
    outcome.files.clear();
    for (int i = 0; i < items; ++i)
        outcome.keep.append(false);
    return outcome;
}
} // namespace

Outcome check(const QList<Item>& items, const QJsonObject& package, const QString& canonicalStorage,
              const std::atomic<bool>* stop)
{
    Outcome outcome;
    Expected expected;
    const bool withMember = parse(package, &expected, &outcome.problem);
    // A missing member also makes parse return false, but with no problem text, and then the paste
    // goes on unverified.
    if (!outcome.problem.isEmpty()) {
        outcome.refused = true;
        return refusedWhole(outcome, items.size());
    }
    const QDir storage(canonicalStorage);
    PasteHashes hashes(stop);
    for (const Item& item : items) {
        // The folder that holds the item, because paths in the member begin with the item's own
        // name: for the item "/s/docs", the file "/s/docs/a.txt" is looked up as "docs/a.txt".
        const QDir folder(QFileInfo(item.canonicalPath).path());
        const auto entry = expected.constFind(item.storedUrl);
        QString unusable;
        // Also guards the use of `entry` below: with a member present, an item without an entry
        // gets a reason here and never reaches the line that reads its digests.
        if (withMember)
            unusable = entry == expected.cend() ? QString::fromLatin1(kNoEntry) : entry->unusable;
        if (!unusable.isEmpty()) {
            outcome.uncheckable.append(
                QString::fromLatin1(kUncheckable).arg(storage.relativeFilePath(item.canonicalPath), unusable));
            outcome.keep.append(false);
            continue;
        }
        QList<TransferFile> itemFiles;
        const bool keep = checkItem(hashes.filesOf(item.canonicalPath), folder, storage,
                                    withMember ? entry->digests : QHash<QString, QString>(), withMember, &hashes,
                                    &itemFiles, &outcome.mismatched);
        // Must come before `keep` is used: a stop makes checkItem return false, which would
        // otherwise pass for a damaged item.
        if (hashes.stopped()) {
            outcome.stopped = true;
            return refusedWhole(outcome, items.size());
        }
        outcome.keep.append(keep);
        if (keep)
            outcome.files.append(itemFiles);
    }
    // Says that a well-formed member was used, not that all items were kept; `keep` tells that for
    // each item.
    outcome.verified = withMember;
    return outcome;
}

} // namespace FileHashes
