// Fuzz target: the hash member of an arrived file package, read and checked
// against the pasted files. Byte 0 chooses which of four stored locations
// the package names (a file, a folder, a file with a space, the folder named
// a second way), bit 7 a package without the member; the rest is the JSON value of the member (it may also end
// the object and add members of its own, "data" among them). The files lie
// in a temporary storage folder.
//
// Checked on every input: the package's bounds are judged as counted here;
// a member read whole names only locations of the package, holds digests of
// the right form and paths inside their item; a member that is not
// well-formed refuses every item, a missing one keeps every item unverified;
// an item is kept only when the member names exactly its files with their
// real digests, and one left out is said why; the files of the kept items
// carry their real digests and paths inside the storage folder.
#include "engine/clipboardpackage.h"
#include "engine/paste/filehashes.h"
#include "engine/paste/packagecheck.h"
#include "fuzzsupport.h"
#include "platform/sha256.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QTemporaryDir>
#include <cstdint>

using namespace ClipboardPackage;

namespace {
struct Fixture {
    QTemporaryDir base;
    QString storage;                // canonical
    QStringList urls;               // the four stored locations
    QHash<QString, QString> itemOf; // stored URL -> canonical path
    // canonical item path -> path relative to the item's folder -> digest
    QHash<QString, QHash<QString, QString>> filesOf;
};
Fixture* fx = nullptr;

void addFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        FuzzSupport::fail("set-up", path);
}

QString storedUrl(const QString& relative)
{
    const QString url = URL_PREFIX + DRIVE_PLACEHOLDER + QLatin1Char('/') + STORAGE_FOLDER_NAME +
                        QStringLiteral("/2015_10_31_17_05_09/") + relative;
    return QString::fromLatin1(url.toUtf8().toBase64());
}

void addItem(const QString& relative, const QString& canonical, const QStringList& files)
{
    const QString url = storedUrl(relative);
    fx->urls.append(url);
    fx->itemOf.insert(url, canonical);
    const QDir folder(QFileInfo(canonical).path());
    for (const QString& f : files)
        fx->filesOf[canonical].insert(folder.relativeFilePath(f), Sha256::ofFile(f));
}

void setUp()
{
    const QString stamped =
        fx->base.path() + QLatin1Char('/') + STORAGE_FOLDER_NAME + QStringLiteral("/2015_10_31_17_05_09");
    addFile(stamped + QStringLiteral("/a.txt"), "alpha");
    addFile(stamped + QStringLiteral("/b b.txt"), "");
    addFile(stamped + QStringLiteral("/dir/x.txt"), "x");
    addFile(stamped + QStringLiteral("/dir/sub/y.txt"), "alpha");
    addFile(stamped + QStringLiteral("/dir/.hidden"), "h");
    fx->storage = QFileInfo(fx->base.path() + QLatin1Char('/') + STORAGE_FOLDER_NAME).canonicalFilePath();
    const QString items = fx->storage + QStringLiteral("/2015_10_31_17_05_09");
    const QString dir = items + QStringLiteral("/dir");
    const QStringList dirFiles{dir + QStringLiteral("/.hidden"), dir + QStringLiteral("/sub/y.txt"),
                               dir + QStringLiteral("/x.txt")};
    addItem(QStringLiteral("a.txt"), items + QStringLiteral("/a.txt"), {items + QStringLiteral("/a.txt")});
    addItem(QStringLiteral("dir"), dir, dirFiles);
    addItem(QStringLiteral("b%20b.txt"), items + QStringLiteral("/b b.txt"), {items + QStringLiteral("/b b.txt")});
    addItem(QStringLiteral("./dir"), dir, dirFiles);
}

// The package: the member as given, "formats" and "data" added unless the
// input set them.
bool packageOf(quint8 mode, const QByteArray& member, QJsonObject* out)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson("{\"sha256\":" + member + '}', &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    *out = doc.object();
    // Bit 7: a package without the member.
    if (mode & 0x80)
        out->remove(FileHashes::KEY_SHA256);
    QJsonArray urls;
    for (int i = 0; i < fx->urls.size(); ++i) {
        if (mode & (1 << i))
            urls.append(fx->urls.at(i));
    }
    if (!out->contains(KEY_FORMATS))
        out->insert(KEY_FORMATS, QJsonArray{URL_FORMAT});
    if (!out->contains(KEY_DATA))
        out->insert(KEY_DATA, QJsonArray{urls});
    return true;
}

void checkBounds(const QJsonObject& package, bool refused)
{
    QSet<QString> distinct;
    for (const QJsonValue v : dataOf(package).at(0).toArray())
        distinct.insert(v.toString());
    const bool over = formatsOf(package).size() > PackageCheck::kMaxFormats ||
                      dataOf(package).size() > PackageCheck::kMaxFormats || distinct.size() > PackageCheck::kMaxUrls;
    if (over != refused)
        FuzzSupport::fail("package bounds", QStringLiteral("refused: %1").arg(refused));
}

void checkParse(const QJsonObject& package, bool read, const FileHashes::Expected& expected, const QString& problem)
{
    if (!read) {
        if (problem.isEmpty() == package.contains(FileHashes::KEY_SHA256))
            FuzzSupport::fail("parse", QStringLiteral("a member neither read nor refused: %1").arg(problem));
        return;
    }
    QSet<QString> stored;
    for (const QJsonValue v : dataOf(package).at(0).toArray())
        stored.insert(v.toString());
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        if (!stored.contains(it.key()))
            FuzzSupport::fail("parse", QStringLiteral("a location the package does not hold"));
        for (auto d = it->digests.cbegin(); d != it->digests.cend(); ++d) {
            const QStringList parts = d.key().split(QLatin1Char('/'));
            if (!Sha256::isDigest(d.value()) || parts.contains(QStringLiteral("..")) || parts.contains(QString()) ||
                d.key().contains(QLatin1Char('\\')))
                FuzzSupport::fail("parse", QStringLiteral("an entry taken: %1").arg(d.key()));
        }
    }
}

// An item kept against the member: the member named exactly its files, each
// with its real digest.
void checkKeptItem(const FileHashes::ItemDigests& want, const QString& canonical)
{
    const QHash<QString, QString>& real = fx->filesOf.value(canonical);
    if (!want.unusable.isEmpty() || want.digests != real)
        FuzzSupport::fail("kept item",
                          QStringLiteral("its files are not the ones the member names: %1").arg(canonical));
}

void checkOutcome(const QList<FileHashes::Item>& items, const FileHashes::Outcome& outcome, bool read,
                  const FileHashes::Expected& expected)
{
    if (outcome.keep.size() != items.size())
        FuzzSupport::fail("check",
                          QStringLiteral("%1 verdicts for %2 items").arg(outcome.keep.size()).arg(items.size()));
    if (outcome.refused != !outcome.problem.isEmpty() || outcome.stopped)
        FuzzSupport::fail("check", QStringLiteral("refused %1 for %2").arg(outcome.refused).arg(outcome.problem));
    if (outcome.refused && (outcome.keep.contains(true) || !outcome.files.isEmpty() || outcome.verified))
        FuzzSupport::fail("check", QStringLiteral("a refused member kept something"));
    if (outcome.refused)
        return;
    if (outcome.verified != read)
        FuzzSupport::fail("check", QStringLiteral("verified %1 with a member read %2").arg(outcome.verified).arg(read));
    int lost = 0;
    for (int i = 0; i < items.size(); ++i) {
        if (!read && !outcome.keep.at(i))
            FuzzSupport::fail("check", QStringLiteral("an item left out without a member"));
        if (read && outcome.keep.at(i))
            checkKeptItem(expected.value(items.at(i).storedUrl), items.at(i).canonicalPath);
        lost += outcome.keep.at(i) ? 0 : 1;
    }
    if (lost > 0 && outcome.mismatched.isEmpty() && outcome.uncheckable.isEmpty())
        FuzzSupport::fail("check", QStringLiteral("items left out without a reason"));
    for (const TransferFile& f : outcome.files) {
        const QString full = fx->storage + QLatin1Char('/') + f.path;
        if (f.path.startsWith(QLatin1Char('/')) || f.path.split(QLatin1Char('/')).contains(QStringLiteral("..")) ||
            Sha256::ofFile(full) != f.sha256)
            FuzzSupport::fail("check", QStringLiteral("a kept file: %1 %2").arg(f.path, f.sha256));
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzSupport::silenceLogs();
    static QCoreApplication app(*argc, *argv);
    fx = new Fixture;
    setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    QJsonObject package;
    if (!packageOf(data[0], QByteArray(reinterpret_cast<const char*>(data + 1), int(size - 1)), &package))
        return 0;
    const bool refused = !PackageCheck::problem(package).isEmpty();
    checkBounds(package, refused);
    if (refused)
        return 0;
    FileHashes::Expected expected;
    QString problem;
    const bool read = FileHashes::parse(package, &expected, &problem);
    checkParse(package, read, expected, problem);

    QList<FileHashes::Item> items;
    for (const QJsonValue v : dataOf(package).at(0).toArray()) {
        const auto it = fx->itemOf.constFind(v.toString());
        if (it != fx->itemOf.cend())
            items.append({it.key(), it.value()});
    }
    const FileHashes::Outcome outcome = FileHashes::check(items, package, fx->storage);
    checkOutcome(items, outcome, read, expected);
    return 0;
}
