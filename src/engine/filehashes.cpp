/*
 * Writes SHA-256 digests of the copied files into a clipboard package and compares them with the
 * files on the drive afterwards. member groups the digests by stored URL and withMember adds them
 * to the package; check reads them back through parse, lists and hashes the files, and decides
 * item by item what to keep. Absent or malformed hashes are not a mismatch: check then keeps every
 * item, leaves the outcome unverified and, for malformed ones, gives the reason.
 */
#include "engine/filehashes.h"
#include "engine/clipboardpackage.h"
#include "platform/sha256.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

using namespace ClipboardPackage;

namespace FileHashes {

// Used at two levels: as the name of the whole member in the package and as the digest field of
// each entry.
const QString KEY_SHA256 = QStringLiteral("sha256");

namespace {
const QString kPath = QStringLiteral("path");
const char kNotObject[] = "the hash member is not an object";
const char kUnknownUrl[] = "the hash member names a location that is not in the package";
const char kBadShape[] = "the hash member has the wrong shape";
const char kBadDigest[] = "the hash member holds a hash of the wrong form";
const char kBadPath[] = "the hash member holds a path outside its item: %1";
const char kTooMany[] = "the hash member holds too many entries";
const char kMoreThanFiles[] = "the hash member names more files than the package holds";

// Name of the item a stored URL text points at: the last part of its path.
QString itemName(const QString& storedUrl)
{
    const QUrl url(QString::fromUtf8(QByteArray::fromBase64(storedUrl.toLatin1())), QUrl::TolerantMode);
    const QString path = url.path(QUrl::FullyDecoded);
    return path.section(QRegularExpression(QStringLiteral("[/\\\\]")), -1);
}

// A path below the item's folder: relative, '/'-separated, without empty,
// "." or ".." parts, starting with the item's own name.
bool isItemPath(const QString& path, const QString& name)
{
    if (path.isEmpty() || name.isEmpty() || path.contains(QLatin1Char('\\')) || path.contains(QLatin1Char(':')))
        return false;
    // For the item "Photos", "Photos/a.jpg" passes; "/Photos/a.jpg" fails on its empty first part
    // and "Photos/../x" on the "..". An item that is a single file has just its name as path.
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

bool parseEntries(const QJsonValue& value, const QString& name, QHash<QString, QString>* out, int* count,
                  QString* problem)
{
    if (!value.isArray())
        return fail(problem, QString::fromLatin1(kBadShape));
    const QJsonArray list = value.toArray();
    *count += list.size();
    // The count runs on over all items of the package, so the bound holds for their sum and is
    // tested before the entries of this list are read.
    if (*count > kMaxEntries)
        return fail(problem, QString::fromLatin1(kTooMany));
    for (const QJsonValue& e : list) {
        const QJsonObject o = e.toObject();
        // toObject gives an empty object for any other type, so reading ahead of this test does no
        // harm. Exactly two fields are accepted; an extra one makes the shape wrong.
        if (!e.isObject() || !o.value(kPath).isString() || !o.value(KEY_SHA256).isString() || o.size() != 2)
            return fail(problem, QString::fromLatin1(kBadShape));
        const QString path = o.value(kPath).toString();
        const QString digest = o.value(KEY_SHA256).toString();
        if (!Sha256::isDigest(digest))
            return fail(problem, QString::fromLatin1(kBadDigest));
        // A repeated path is refused because insert would silently replace the first digest. The
        // message quotes at most 200 characters of the path.
        if (!isItemPath(path, name) || out->contains(path))
            return fail(problem, QString::fromLatin1(kBadPath).arg(path.left(200)));
        out->insert(path, digest);
    }
    return true;
}

// Every file of an item (the item itself when it is a file).
QStringList filesOf(const QString& canonicalPath)
{
    if (QFileInfo(canonicalPath).isFile())
        return QStringList{canonicalPath};
    QStringList out;
    // Folders reached through a symbolic link are not entered, since FollowSymlinks is not given.
    QDirIterator it(canonicalPath, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out.append(it.next());
    // The directory order varies between file systems; sorting gives the results a fixed order.
    out.sort();
    return out;
}
} // namespace

QJsonObject member(const QStringList& storedUrls, const QList<TransferFile>& files)
{
    QJsonObject out;
    for (const QString& url : storedUrls) {
        const QString name = itemName(url);
        // The slash keeps "Photos2/a.jpg" out of the item "Photos".
        const QString prefix = name + QLatin1Char('/');
        QJsonArray list;
        for (const TransferFile& f : files) {
            if (f.path == name || f.path.startsWith(prefix))
                list.append(QJsonObject{{kPath, f.path}, {KEY_SHA256, f.sha256}});
        }
        // An item without files still gets an empty list, which parse accepts.
        out.insert(url, list);
    }
    return out;
}

QByteArray withMember(const QByteArray& package, const QJsonObject& member)
{
    // The package must be a JSON object: other input parses as an empty one, and the result would
    // hold the hashes alone. An earlier hash member is replaced.
    QJsonObject object = QJsonDocument::fromJson(package).object();
    object.insert(KEY_SHA256, member);
    return serialize(object);
}

bool parse(const QJsonObject& package, Expected* out, QString* problem)
{
    problem->clear();
    out->clear();
    // False with an empty problem means that the package has no hashes; false with a text means
    // that they cannot be used.
    if (!package.contains(KEY_SHA256))
        return false;
    const QJsonValue value = package.value(KEY_SHA256);
    if (!value.isObject())
        return fail(problem, QString::fromLatin1(kNotObject));
    QSet<QString> stored;
    for (const QJsonValue& v : dataOf(package).at(0).toArray())
        stored.insert(v.toString());
    const QJsonObject member = value.toObject();
    int count = 0;
    for (auto it = member.begin(); it != member.end(); ++it) {
        if (!stored.contains(it.key()))
            return fail(problem, QString::fromLatin1(kUnknownUrl));
        QHash<QString, QString> entries;
        // Items read before the failure stay in out, so a caller must go by the return value and
        // not by what out holds.
        if (!parseEntries(it.value(), itemName(it.key()), &entries, &count, problem))
            return false;
        out->insert(it.key(), entries);
    }
    return true;
}

Outcome check(const QList<Item>& items, const QJsonObject& package, const QString& canonicalStorage)
{
    Outcome outcome;
    Expected expected;
    bool usable = parse(package, &expected, &outcome.ignoredBecause);
    const QDir storage(canonicalStorage);

    QList<QStringList> files;
    int found = 0;
    int named = 0;
    for (const Item& item : items) {
        files.append(filesOf(item.canonicalPath));
        found += files.last().size();
        named += expected.value(item.storedUrl).size();
    }
    // All files are listed first, so this test costs no hashing. With 5 names and 3 files the
    // hashes are dropped as a whole and nothing is reported as mismatched.
    if (usable && named > found) {
        usable = false;
        outcome.ignoredBecause = QString::fromLatin1(kMoreThanFiles);
    }
    for (int i = 0; i < items.size(); ++i) {
        // Entries are relative to the item's parent folder, results to the storage. For storage
        // /m/s and item /m/s/1/Photos, a file is looked up as "Photos/a.jpg" and reported as
        // "1/Photos/a.jpg".
        const QDir folder(QFileInfo(items.at(i).canonicalPath).path());
        QHash<QString, QString> want = expected.value(items.at(i).storedUrl);
        QList<TransferFile> itemFiles;
        bool keep = true;
        for (const QString& file : qAsConst(files.at(i))) {
            TransferFile f{storage.relativeFilePath(file), 0, QString()};
            // Hashed even when there is nothing to compare with, as the outcome carries the digest
            // and size of each kept file.
            f.sha256 = Sha256::ofFile(file, &f.size);
            // take returns an empty string for a file that was not named, which would equal an
            // empty digest; the isEmpty test keeps that from passing as a match. Names taken here
            // leave want, so what remains was not found.
            if (usable && (f.sha256.isEmpty() || want.take(folder.relativeFilePath(file)) != f.sha256)) {
                outcome.mismatched.append(f.path);
                keep = false;
            }
            itemFiles.append(f);
        }
        if (usable) {
            // Named but no longer on the drive.
            for (auto it = want.cbegin(); it != want.cend(); ++it) {
                outcome.mismatched.append(storage.relativeFilePath(folder.filePath(it.key())));
                keep = false;
            }
        }
        // One flag per item, in the order of items; the files of a refused item are left out as a
        // whole.
        outcome.keep.append(keep);
        if (keep)
            outcome.files.append(itemFiles);
    }
    // Tells that the hashes were compared, not that they matched: mismatched can hold paths while
    // this is true.
    outcome.verified = usable;
    return outcome;
}

} // namespace FileHashes
