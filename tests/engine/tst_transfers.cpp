// What crossed and which way it may cross: the transfer record of a copy and
// its paste, the file hashes carried in a file package and checked on paste,
// and the direction policy set machine-wide.
#include "engine/clipboardpackage.h"
#include "engine/copy/receiverbounds.h"
#include "engine/fileallowance.h"
#include "engine/paste/filehashes.h"
#include "engine/paste/packageunpacker.h"
#include "engine/virtualclipboardfile.h"
#include "frame/cqtconfigmgr.h"
#include "testsupport/copywait.h"
#include "testsupport/enginesession.h"
#include "testsupport/pastewait.h"
#include "testsupport/tempenv.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QtTest>

using namespace ClipboardPackage;
using VCF = VirtualClipboardFile;
using namespace testsupport;

namespace {
// Upper limit for the polling waits. They end as soon as their condition holds, so a long limit
// costs time only when a test fails.
const int kWaitMs = 15000;

QString sha256Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// 131 is odd, so each run of 256 bytes holds every byte value once, and another seed shifts the
// sequence. Content made twice with the same arguments is equal, which lets tests restore a file
// and compare hashes without keeping a copy.
QByteArray pattern(int size, int seed)
{
    QByteArray b(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        b[i] = char((i * 131 + seed) & 0xff);
    return b;
}

// The file path of each record entry mapped to its hash.
QMap<QString, QString> filesOf(const QJsonObject& line)
{
    QMap<QString, QString> out;
    for (const QJsonValue& v : line.value(QStringLiteral("files")).toArray())
        out.insert(v.toObject().value(QStringLiteral("path")).toString(),
                   v.toObject().value(QStringLiteral("sha256")).toString());
    return out;
}

// A sparse file of `mib` MiB in `dir`: quick to make, long to copy (empty
// when it cannot be made).
QString sparseFile(const QTemporaryDir& dir, qint64 mib)
{
    QFile f(dir.path() + QStringLiteral("/large.bin"));
    // resize() sets the length without writing data; mib << 20 turns MiB into bytes, so 512 gives
    // 536870912.
    if (!f.open(QIODevice::WriteOnly) || !f.resize(mib << 20))
        return QString();
    return f.fileName();
}

// Writes the machine-wide direction as an administrator does ("" removes it).
void setMachineDirection(const QString& value)
{
    const QString file = qEnvironmentVariable("ZO_REGISTRY_DIR") +
                         QStringLiteral("/HKEY_LOCAL_MACHINE/SOFTWARE/Norvale/Zaduzevov Ozirudo.ini");
    // The result of the removal is ignored, as cleanup() calls this also after tests that set no
    // policy. QFile::remove() does not take away a folder, so unreadablePolicyWritesNothing()
    // clears up its own.
    if (value.isEmpty())
        QFile::remove(file);
    else
        writeFile(file, "[General]\nTransferDirection=" + value.toLatin1() + "\n");
}
} // namespace

// A Session plays one machine with its own engine, drive and record; a drive is a folder that
// moves between sessions by renaming. A copy is push() on the clipboard, which returns while files
// may still be copying, and a paste is pasteAndWait(). The clipboard, the preferences and the
// machine-wide policy file are shared by the whole process, so init() resets the preferences and
// cleanup() removes the policy around each test and data row.
class TestTransfers : public QObject {
    Q_OBJECT
public:
    // Qt Test calls initMain() before it creates the application object, so the isolation is in
    // place before the application or an engine starts.
    static void initMain() { isolateEngineFromMachine(); }

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void filePackageRecordedAndVerified();
    void packageWithoutHashesPastesUnverified();
    void changedOrDeletedFilesNeverPaste();
    void hashMembers_data();
    void hashMembers();
    void sendOnlyPastesNothing();
    void receiveOnlyWritesNothing();
    void receiveOnlyTellsNothingOfMedia();
    void recordTroubleNeverStopsATransfer();
    void unreadablePolicyWritesNothing_data();
    void unreadablePolicyWritesNothing();
    void policyStopsARunningCopy();
    void clipboardChangesThatAreNoNewCopyLeaveTheCopyRunning();
    void refusedCopiesLeaveTheRunningCopy();
    void textPackageHandsOverNoFiles_data();
    void textPackageHandsOverNoFiles();
    void senderRefusesWhatAReceiverWould_data();
    void senderRefusesWhatAReceiverWould();

private:
    // A copies `tops` (below `src`) to the drive; the drive moves to B.
    void copyFilesToB(Session& a, Session& b, const QStringList& tops);
    TempEnv env;
    QTemporaryDir src;
};

void TestTransfers::initTestCase()
{
    QVERIFY(env.isValid());
    env.useConfigDir();
    CQTConfigMgr::instance().init();
    // The lengths of these files, 5, 300000 and 7 bytes, and their contents come back in the
    // expected sizes and hashes of later tests.
    QVERIFY(writeFile(src.path() + QStringLiteral("/docs/a.txt"), "alpha"));
    QVERIFY(writeFile(src.path() + QStringLiteral("/docs/deep/b.bin"), pattern(300000, 1)));
    QVERIFY(writeFile(src.path() + QStringLiteral("/c.txt"), "charlie"));
}

void TestTransfers::init()
{
    resetEnginePrefs();
}

void TestTransfers::cleanup()
{
    setMachineDirection(QString());
}

// QVERIFY leaves only the function it stands in, so after a failure here the test would carry on
// with a half-made state. Callers must check QTest::currentTestFailed() before they go on.
void TestTransfers::copyFilesToB(Session& a, Session& b, const QStringList& tops)
{
    QVERIFY(a.startWithDrive(kWaitMs));
    b.start();
    // B's watcher has to be attached before the drive is moved, so that B sees it arrive.
    QTRY_VERIFY_WITH_TIMEOUT(b.engine->usbWatcher()->isAttached(), kWaitMs);
    QStringList paths;
    for (const QString& t : tops)
        paths << src.path() + QLatin1Char('/') + t;
    setClipboardFiles(paths);
    QVERIFY(push(a.engine.get(), clipboard()));
    // push() has only begun the copy. Moving the drive before the written status would carry off a
    // folder whose files or package are still being written.
    QTRY_VERIFY_WITH_TIMEOUT(a.sawStatus(VCF::MEDIA_USB_WRITTEN), kWaitMs);
    // Both engines share this process's preferences: B has not seen it yet.
    writePref(prefs().lastUsbDataGuid, QStringLiteral("0000"));
    // The rename makes the drive vanish from A and appear at B in one step, with its contents
    // complete.
    QVERIFY(QDir().rename(a.drivePath(), b.drivePath()));
    QTRY_VERIFY_WITH_TIMEOUT(b.sawStatus(VCF::MEDIA_USB_NEW_DATA), kWaitMs);
}

void TestTransfers::filePackageRecordedAndVerified()
{
    Session a, b;
    copyFilesToB(a, b, {QStringLiteral("docs"), QStringLiteral("c.txt")});
    if (QTest::currentTestFailed())
        return;
    const QByteArray meta = readAll(b.metaPath());
    const QJsonObject package = QJsonDocument::fromJson(meta).object();
    // keys() is sorted, so this also shows that the hash member comes last by name; the byte
    // comparison below depends on that.
    QCOMPARE(package.keys(), (QStringList{KEY_GUID, KEY_DATA, KEY_FORMATS, FileHashes::KEY_SHA256}));
    // A reader of the three members alone: their bytes come first, as they
    // would without the hashes, and they paste.
    QJsonObject three = package;
    three.remove(FileHashes::KEY_SHA256);
    // chopped(1) takes off the closing brace. What is left must be the start of the real meta
    // file, followed by a comma and then the hash member, so the first three members are byte for
    // byte the same with or without hashes.
    QVERIFY(meta.startsWith(serialize(three).chopped(1) + ','));
    FileAllowance noFilter;
    QMimeData peer;
    QVERIFY(PackageUnpacker::unpack(three, b.root(), noFilter, &peer));
    QCOMPARE(peer.urls().size(), 2);

    // A changed file on the drive is left out with its item, and named.
    const QString stamp = QDir(b.storage()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).value(0);
    const QString changed = stamp + QStringLiteral("/docs/deep/b.bin");
    QByteArray bytes = readAll(b.storage() + QLatin1Char('/') + changed);
    // Flips the lowest bit of one byte. The length stays 300000, so neither name nor size gives
    // the change away, only the hash.
    bytes[1000] = char(bytes.at(1000) ^ 1);
    QVERIFY(writeFile(b.storage() + QLatin1Char('/') + changed, bytes));
    b.messages->clear();
    QVERIFY(pasteAndWait(*b.engine, clipboard()));
    // docs is dropped whole although docs/a.txt is intact: the copied item is the unit, and one
    // bad file in it is enough. c.txt is an item of its own and still pastes.
    QCOMPARE(clipboard()->mimeData()->urls(),
             QList<QUrl>{QUrl::fromLocalFile(b.storage() + QLatin1Char('/') + stamp + QStringLiteral("/c.txt"))});
    QCOMPARE(b.messages->count(), 1);
    QVERIFY2(b.messageTexts().first().contains(changed), qPrintable(b.messageTexts().first()));

    const QList<QJsonObject> sent = recordLines(a.recordPath());
    const QList<QJsonObject> received = recordLines(b.recordPath());
    QCOMPARE(sent.size(), 1);
    QCOMPARE(received.size(), 1);
    const QString guid = package.value(KEY_GUID).toString();
    QCOMPARE(sent.first().value(QStringLiteral("guid")).toString(), guid);
    QCOMPARE(received.first().value(QStringLiteral("guid")).toString(), guid);
    // A's record keeps the hash b.bin had when it was copied, so the expected value is computed
    // from the pattern first written, not from the changed bytes on the drive.
    QMap<QString, QString> expected{{stamp + QStringLiteral("/docs/a.txt"), sha256Hex("alpha")},
                                    {stamp + QStringLiteral("/docs/deep/b.bin"), sha256Hex(pattern(300000, 1))},
                                    {stamp + QStringLiteral("/c.txt"), sha256Hex("charlie")}};
    QCOMPARE(filesOf(sent.first()), expected);
    QCOMPARE(sent.first().value(QStringLiteral("size")).toInt(), 5 + 300000 + 7);
    const QJsonObject got = received.first();
    QCOMPARE(got.value(QStringLiteral("direction")).toString(), QStringLiteral("received"));
    QVERIFY(got.value(QStringLiteral("verified")).toBool());
    QCOMPARE(filesOf(got), (QMap<QString, QString>{{stamp + QStringLiteral("/c.txt"), sha256Hex("charlie")}}));
    // 7 is the length of "charlie": the received line counts what was pasted, while the sent one
    // has 5 + 300000 + 7 = 300012.
    QCOMPARE(got.value(QStringLiteral("size")).toInt(), 7);
    // A paste that leaves something out is still recorded as received, and the reason member
    // carries the path that failed.
    QVERIFY(got.value(QStringLiteral("reason")).toString().contains(QStringLiteral("integrity mismatch: ") + changed));

    // Unchanged, both records agree on everything.
    QVERIFY(writeFile(b.storage() + QLatin1Char('/') + changed, pattern(300000, 1)));
    // Puts back a guid other than this package's, so the same package counts as new for the second
    // paste.
    writePref(prefs().lastUsbDataGuid, QStringLiteral("0000"));
    QVERIFY(pasteAndWait(*b.engine, clipboard()));
    QCOMPARE(clipboard()->mimeData()->urls().size(), 2);
    const QJsonObject again = recordLines(b.recordPath()).last();
    // The other members are not compared because they differ: the time, the direction, and
    // verified, which a sent line does not have.
    for (const char* key : {"guid", "size", "files", "formats", "medium"})
        QCOMPARE(again.value(QLatin1String(key)), sent.first().value(QLatin1String(key)));
    QVERIFY(!again.contains(QStringLiteral("reason")));
}

void TestTransfers::packageWithoutHashesPastesUnverified()
{
    Session a, b;
    copyFilesToB(a, b, {QStringLiteral("docs")});
    if (QTest::currentTestFailed())
        return;
    QJsonObject package = QJsonDocument::fromJson(readAll(b.metaPath())).object();
    package.remove(FileHashes::KEY_SHA256);
    QVERIFY(writeFile(b.metaPath(), serialize(package)));
    QVERIFY(pasteAndWait(*b.engine, clipboard()));
    QCOMPARE(clipboard()->mimeData()->urls().size(), 1);
    const QJsonObject got = recordLines(b.recordPath()).value(0);
    QCOMPARE(got.value(QStringLiteral("direction")).toString(), QStringLiteral("received"));
    // Compared with QJsonValue(false) rather than through toBool(), which would also give false if
    // the member were absent.
    QCOMPARE(got.value(QStringLiteral("verified")), QJsonValue(false));
    QCOMPARE(filesOf(got).size(), 2);
    // The receiver hashes the files itself, so the record has hashes even though there was nothing
    // to check them against.
    QVERIFY(filesOf(got).values().contains(sha256Hex("alpha")));
}

// One file changed and another deleted on the drive: neither item pastes,
// both are named. A member that gains an absolute path and an entry for a
// location the package does not hold refuses the package whole.
void TestTransfers::changedOrDeletedFilesNeverPaste()
{
    Session a, b;
    copyFilesToB(a, b, {QStringLiteral("docs"), QStringLiteral("c.txt")});
    if (QTest::currentTestFailed())
        return;
    const QString stamp = QDir(b.storage()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).value(0);
    const QString changed = stamp + QStringLiteral("/docs/a.txt");
    const QString deleted = stamp + QStringLiteral("/c.txt");
    QVERIFY(writeFile(b.storage() + QLatin1Char('/') + changed, "alphA"));
    QVERIFY(QFile::remove(b.storage() + QLatin1Char('/') + deleted));
    // A known text shows that a refused paste leaves the clipboard as it was.
    setClipboardText(QStringLiteral("sentinel"));
    b.messages->clear();
    QVERIFY(!pasteAndWait(*b.engine, clipboard()));
    QCOMPARE(clipboard()->text(), QStringLiteral("sentinel"));
    QCOMPARE(b.messages->count(), 1);
    for (const QString& name : {changed, deleted})
        QVERIFY2(b.messageTexts().first().contains(name), qPrintable(b.messageTexts().first()));
    QJsonObject line = recordLines(b.recordPath()).last();
    QCOMPARE(line.value(QStringLiteral("direction")).toString(), QStringLiteral("refused"));

    // Both files are put back first, so the refusal that follows can come only from the altered
    // hash member.
    QVERIFY(writeFile(b.storage() + QLatin1Char('/') + changed, "alpha"));
    QVERIFY(writeFile(b.storage() + QLatin1Char('/') + deleted, "charlie"));
    QJsonObject package = QJsonDocument::fromJson(readAll(b.metaPath())).object();
    QJsonObject member = package.value(FileHashes::KEY_SHA256).toObject();
    QString docsUrl;
    // The member's keys are stored URLs in base64, so the one for docs is found by decoding each
    // and looking at its end.
    for (const QString& key : member.keys())
        if (QByteArray::fromBase64(key.toLatin1()).endsWith("/docs"))
            docsUrl = key;
    QVERIFY(!docsUrl.isEmpty());
    QJsonArray docs = member.value(docsUrl).toArray();
    docs.append(QJsonObject{{QStringLiteral("path"), QStringLiteral("/etc/passwd")},
                            {QStringLiteral("sha256"), sha256Hex("x")}});
    member.insert(docsUrl, docs);
    // The absolute path alone would make docs uncheckable and leave c.txt to paste, as the
    // "absolute path" row of hashMembers() shows. This key matches no location in the package, and
    // that refuses the package whole.
    member.insert(QStringLiteral("<img src=x onerror=alert(1)>"), QJsonArray());
    package.insert(FileHashes::KEY_SHA256, member);
    QVERIFY(writeFile(b.metaPath(), serialize(package)));
    writePref(prefs().lastUsbDataGuid, QStringLiteral("0000"));
    b.messages->clear();
    QVERIFY(!pasteAndWait(*b.engine, clipboard()));
    QCOMPARE(clipboard()->text(), QStringLiteral("sentinel"));
    QCOMPARE(b.messages->count(), 1);
    QVERIFY2(b.messageTexts().first().contains(QStringLiteral("not well-formed")),
             qPrintable(b.messageTexts().first()));
    line = recordLines(b.recordPath()).last();
    QCOMPARE(line.value(QStringLiteral("direction")).toString(), QStringLiteral("refused"));
    QVERIFY(line.value(QStringLiteral("reason")).toString().contains(QStringLiteral("<img src=x")));
}

void TestTransfers::hashMembers_data()
{
    QTest::addColumn<QByteArray>("member"); // JSON; U1 and U2 stand for the two stored URLs
    QTest::addColumn<bool>("refused");
    QTest::addColumn<bool>("keepDocs"); // the item "docs" pastes ("c.txt" always does unless refused)
    QTest::addColumn<QStringList>("mismatched");
    const QByteArray a = sha256Hex("alpha").toLatin1();
    const QByteArray b = sha256Hex("bravo").toLatin1();
    const QByteArray c = sha256Hex("charlie").toLatin1();
    const QByteArray good = "{\"U1\":[{\"path\":\"docs/a.txt\",\"sha256\":\"" + a +
                            "\"},{\"path\":\"docs/sub/b.txt\",\"sha256\":\"" + b +
                            "\"}],\"U2\":[{\"path\":\"c.txt\",\"sha256\":\"" + c + "\"}]}";
    // Finishes a member: it follows the closing bracket of U1's list, adds a correct entry for
    // c.txt and closes the object. In rows built with it, c.txt is therefore in order and the
    // trouble lies in docs.
    const QByteArray u2 = ",\"U2\":[{\"path\":\"c.txt\",\"sha256\":\"" + c + "\"}]}";
    // Builds a member whose U1 list has a correct docs/a.txt and a second entry of the caller's
    // choice. With docs/sub/b.txt and c, for example, b.txt gets the hash of "charlie" and the
    // docs item fails.
    const auto one = [&](const QByteArray& path, const QByteArray& hash) -> QByteArray {
        return "{\"U1\":[{\"path\":\"docs/a.txt\",\"sha256\":\"" + a + "\"},{\"path\":\"" + path + "\",\"sha256\":\"" +
               hash + "\"}]" + u2;
    };
    const QByteArray withB = "{\"U1\":[{\"path\":\"docs/a.txt\",\"sha256\":\"" + a +
                             "\"},{\"path\":\"docs/sub/b.txt\",\"sha256\":\"" + b + "\"},";
    QByteArray thousands = "{\"U1\":[";
    for (int i = 0; i < 5000; ++i)
        thousands += "{\"path\":\"docs/f" + QByteArray::number(i) + "\",\"sha256\":\"" + a + "\"},";
    thousands.chop(1);
    thousands += "]" + u2;
    const QStringList none;
    const QStringList bChanged{QStringLiteral("stamp/docs/sub/b.txt")};

    QTest::newRow("well-formed") << good << false << true << none;
    QTest::newRow("a hash that does not match") << one("docs/sub/b.txt", c) << false << false << bChanged;
    // A file that is in the item but not named counts as mismatched too; otherwise a file added on
    // the drive would paste unnoticed.
    QTest::newRow("a file it does not name")
        << QByteArray("{\"U1\":[{\"path\":\"docs/a.txt\",\"sha256\":\"" + a + "\"}]" + u2) << false << false
        << bChanged;
    QTest::newRow("a file named but deleted from the drive")
        << QByteArray(withB + "{\"path\":\"docs/gone.txt\",\"sha256\":\"" + c + "\"}]" + u2) << false << false
        << QStringList{QStringLiteral("stamp/docs/gone.txt")};
    // The expected list is left empty because hashMembers() checks this row by count: 5000 named
    // files that do not exist, plus a.txt and sub/b.txt, which are on the drive but not named,
    // make 5002.
    QTest::newRow("thousands of entries beyond the files") << thousands << false << false << QStringList();
    // Entries that cannot belong to the item: the item cannot be checked.
    QTest::newRow("path with ..") << one("docs/../../../etc/passwd", b) << false << false << none;
    QTest::newRow("absolute path") << one("/etc/passwd", b) << false << false << none;
    // Four backslashes in the source are two in the JSON text and one once parsed, so the path
    // tried is docs\sub\b.txt.
    QTest::newRow("backslash") << one("docs\\\\sub\\\\b.txt", b) << false << false << none;
    // The hash is right for c.txt, but the path does not lie in docs, so it cannot stand in that
    // item's list.
    QTest::newRow("path of another item") << one("c.txt", c) << false << false << none;
    QTest::newRow("the same path twice") << one("docs/a.txt", a) << false << false << none;
    QTest::newRow("no entry for the item")
        << QByteArray("{\"U2\":[{\"path\":\"c.txt\",\"sha256\":\"" + c + "\"}]}") << false << false << none;
    // Not well-formed as a whole: the package is refused.
    QTest::newRow("not an object") << QByteArray("[1,2]") << true << false << none;
    QTest::newRow("entry of the wrong shape") << QByteArray("{\"U1\":[\"docs/a.txt\"]}") << true << false << none;
    QTest::newRow("list of the wrong shape") << QByteArray("{\"U1\":{\"docs/a.txt\":\"x\"}}") << true << false << none;
    QTest::newRow("hash too short") << one("docs/sub/b.txt", b.left(63)) << true << false << none;
    // The digits are the same and only the case differs: hashes are taken in lower case, as
    // sha256Hex() writes them.
    QTest::newRow("hash in upper case") << one("docs/sub/b.txt", b.toUpper()) << true << false << none;
    // chopped(1) drops the closing brace of the good member so that one more key can be added. Its
    // list is empty, yet the unknown key alone is enough to refuse.
    QTest::newRow("location not in the package")
        << QByteArray(good.chopped(1) + ",\"<b>x</b>\":[]}") << true << false << none;
}

// The hash member against a small storage folder: stamp/docs/{a.txt,
// sub/b.txt} and stamp/c.txt. Each item is checked on its own; a member that
// is not well-formed refuses everything.
void TestTransfers::hashMembers()
{
    QFETCH(QByteArray, member);
    QFETCH(bool, refused);
    QFETCH(bool, keepDocs);
    QFETCH(QStringList, mismatched);
    QTemporaryDir storage;
    QVERIFY(writeFile(storage.path() + QStringLiteral("/stamp/docs/a.txt"), "alpha"));
    QVERIFY(writeFile(storage.path() + QStringLiteral("/stamp/docs/sub/b.txt"), "bravo"));
    QVERIFY(writeFile(storage.path() + QStringLiteral("/stamp/c.txt"), "charlie"));
    // The temporary folder may be reached through a link. The canonical path is used for both the
    // items and the storage root, so that they share one prefix.
    const QString real = QFileInfo(storage.path()).canonicalFilePath();
    // Builds a location as the package stores it: a file URL with an escaped {DRIVE_LETTER} in
    // place of the drive, in base64.
    const auto stored = [](const char* name) {
        return QString::fromLatin1(
            QByteArray(QByteArray("file:///%7BDRIVE_LETTER%7D/S/stamp/") + QByteArray(name)).toBase64());
    };
    const QString u1 = stored("docs");
    const QString u2 = stored("c.txt");
    // The quotes are part of the search, so only a whole key is replaced. Base64 text needs no
    // escaping inside a JSON string.
    member.replace("\"U1\"", "\"" + u1.toLatin1() + "\"").replace("\"U2\"", "\"" + u2.toLatin1() + "\"");
    const QJsonDocument parsed = QJsonDocument::fromJson(member);
    // Guards the rows themselves: a typing slip in the JSON would parse to nothing, and the row
    // would test something other than its name says.
    QVERIFY(!parsed.isNull());
    // An array is passed on as an array, so the row that is not an object reaches check() in that
    // shape.
    const QJsonObject package{
        {KEY_FORMATS, QJsonArray{URL_FORMAT}},
        {KEY_DATA, QJsonArray{QJsonArray{u1, u2}}},
        {FileHashes::KEY_SHA256, parsed.isObject() ? QJsonValue(parsed.object()) : QJsonValue(parsed.array())}};
    const QList<FileHashes::Item> items{{u1, real + QStringLiteral("/stamp/docs")},
                                        {u2, real + QStringLiteral("/stamp/c.txt")}};
    const FileHashes::Outcome out = FileHashes::check(items, package, real);
    QCOMPARE(out.refused, refused);
    QCOMPARE(out.problem.isEmpty(), !refused);
    // keep runs parallel to items, docs first and then c.txt. c.txt is intact and correctly listed
    // in the rows that are not refused, so it is dropped only with the whole package.
    QCOMPARE(out.keep, (QList<bool>{keepDocs, !refused}));
    if (refused) {
        QVERIFY(out.files.isEmpty());
        return;
    }
    QVERIFY(out.verified);
    if (QByteArray(QTest::currentDataTag()) == "thousands of entries beyond the files")
        QCOMPARE(out.mismatched.size(), 5000 + 2);
    else
        QCOMPARE(out.mismatched, mismatched);
    // An item is left out either for its files or as uncheckable, and named.
    QCOMPARE(out.uncheckable.size(), (keepDocs || !out.mismatched.isEmpty()) ? 0 : 1);
    // An uncheckable item is named with more text in brackets after its path, hence the open
    // bracket in the expected start.
    if (!out.uncheckable.isEmpty())
        QVERIFY2(out.uncheckable.first().startsWith(QStringLiteral("stamp/docs (")),
                 qPrintable(out.uncheckable.first()));
    // The files of the kept items, each with its real hash.
    QMap<QString, QString> files;
    for (const TransferFile& f : out.files)
        files.insert(f.path, f.sha256);
    QCOMPARE(files.value(QStringLiteral("stamp/c.txt")), sha256Hex("charlie"));
    // The three files are a.txt, sub/b.txt and c.txt. When docs is dropped only c.txt is left:
    // nothing of docs is listed, not even a file whose hash matched.
    QCOMPARE(files.size(), keepDocs ? 3 : 1);
}

void TestTransfers::sendOnlyPastesNothing()
{
    setMachineDirection(QStringLiteral("1"));
    Session s;
    QMimeData text;
    text.setText(QStringLiteral("from the other side"));
    QJsonObject package;
    packFormats(package, text.formats(), &text);
    const QString guid = newGuid();
    const QByteArray meta = stamp(package, guid);
    s.start();
    QTRY_VERIFY_WITH_TIMEOUT(s.engine->usbWatcher()->isAttached(), kWaitMs);
    // The package is written in a folder beside the drive's place and then renamed into it, so the
    // watcher finds a complete package at once.
    QVERIFY(writeFile(s.bus.path() + QStringLiteral("/stage/") + QLatin1String(driveDirName()) + QLatin1Char('/') +
                          META_FILE_NAME,
                      meta));
    QVERIFY(QDir().rename(s.bus.path() + QStringLiteral("/stage/") + QLatin1String(driveDirName()), s.drivePath()));
    QTRY_VERIFY_WITH_TIMEOUT(s.sawStatus(VCF::MEDIA_USB_NEW_DATA), kWaitMs);

    for (int i = 0; i < 2; ++i) { // a second look records nothing new
        QVERIFY(!pasteAndWait(*s.engine, clipboard()));
        QCOMPARE(clipboard()->text(), QStringLiteral("sentinel"));
    }
    QCOMPARE(readAll(s.metaPath()), meta);
    // The refused package's guid is not stored as seen, which leaves it to be pasted once the
    // policy allows.
    QCOMPARE(readPref(prefs().lastUsbDataGuid), QStringLiteral("0000"));
    QList<QJsonObject> lines = recordLines(s.recordPath());
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.first().value(QStringLiteral("direction")).toString(), QStringLiteral("refused"));
    QCOMPARE(lines.first().value(QStringLiteral("reason")).toString(), QStringLiteral("direction policy"));
    QCOMPARE(lines.first().value(QStringLiteral("guid")).toString(), guid);

    // The package was not hidden: once the policy allows it, it pastes.
    setMachineDirection(QStringLiteral("0"));
    QVERIFY(pasteAndWait(*s.engine, clipboard()));
    QCOMPARE(clipboard()->text(), QStringLiteral("from the other side"));
    lines = recordLines(s.recordPath());
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.last().value(QStringLiteral("direction")).toString(), QStringLiteral("received"));
}

void TestTransfers::receiveOnlyWritesNothing()
{
    setMachineDirection(QStringLiteral("2"));
    Session s;
    QVERIFY(s.startWithDrive(kWaitMs));
    setClipboardText(QStringLiteral("stays here"));
    QVERIFY(!push(s.engine.get(), clipboard()));
    setClipboardFiles({src.path() + QStringLiteral("/c.txt")});
    QVERIFY(!push(s.engine.get(), clipboard()));
    // There is nothing to poll for when the point is that nothing happens; the pause gives a late
    // write time to show.
    QTest::qWait(300);
    QVERIFY(QDir(s.drivePath()).isEmpty());
    QVERIFY(!s.sawStatus(VCF::MEDIA_USB_WRITTEN));
    // Refused sends leave no line, not even a record file, unlike the refused pastes in
    // sendOnlyPastesNothing().
    QVERIFY(!QFile::exists(s.recordPath()));

    // The user's own preference "off" holds when no machine-wide value is set.
    setMachineDirection(QString());
    writePref(prefs().transferDirection, 3);
    setClipboardText(QStringLiteral("still here"));
    QVERIFY(!push(s.engine.get(), clipboard()));
    QVERIFY(QDir(s.drivePath()).isEmpty());
    writePref(prefs().transferDirection, 0);
    setClipboardText(QStringLiteral("now it goes"));
    QVERIFY(push(s.engine.get(), clipboard()));
    QVERIFY(QFile::exists(s.metaPath()));
    // One line, for the copy that went through; the three refused ones before it added none.
    QCOMPARE(recordLines(s.recordPath()).size(), 1);
}

// The policy is read off the GUI thread; a machine that may not send is not
// told of missing media for copies it would not make, and once sending is
// allowed again the copy after the next one is told.
void TestTransfers::receiveOnlyTellsNothingOfMedia()
{
    setMachineDirection(QStringLiteral("2"));
    // The message about missing media must be switched on, or the silence checked below would
    // prove nothing.
    writePref(prefs().showMsgNoMedia, 1);
    Session s;
    s.start();
    QTest::qWait(1500); // started, the policy read on the copy thread
    s.messages->clear();
    setClipboardText(QStringLiteral("no medium and no right to send"));
    QVERIFY(!push(s.engine.get(), clipboard()));
    QTest::qWait(300);
    QVERIFY2(s.messages->isEmpty(), qPrintable(s.messageTexts().join(QLatin1Char('|'))));

    setMachineDirection(QString());
    setClipboardText(QStringLiteral("the policy is read again"));
    QVERIFY(!push(s.engine.get(), clipboard()));
    QTest::qWait(300);
    // Whatever the copy above reported is discarded, since it may still have been judged by the
    // earlier policy; the next copy is the one that must be told.
    s.messages->clear();
    setClipboardText(QStringLiteral("told"));
    QVERIFY(!push(s.engine.get(), clipboard()));
    QTRY_COMPARE_WITH_TIMEOUT(s.messages->count(), 1, kWaitMs);
    QVERIFY2(s.messageTexts().first().contains(QStringLiteral("no available media")),
             qPrintable(s.messageTexts().first()));
}

void TestTransfers::recordTroubleNeverStopsATransfer()
{
    Session s;
    // A line torn by a crash: told once when the engine starts.
    QVERIFY(writeFile(s.recordPath(), "{\"time\":\"2026-01-01T00:00:00.000Z\",\"direc"));
    QVERIFY(s.startWithDrive(kWaitMs));
    QTRY_COMPARE_WITH_TIMEOUT(s.messages->count(), 1, kWaitMs);
    // The engine ended the torn line with a line feed when it started, so that later entries begin
    // on a line of their own.
    QVERIFY(readAll(s.recordPath()).endsWith('\n'));

    // A record that cannot be written: the copy still reaches the drive, and
    // the user is told once.
    QVERIFY(QFile::remove(s.recordPath()));
    QVERIFY(QDir(QFileInfo(s.recordPath()).path()).removeRecursively());
    QVERIFY(writeFile(QFileInfo(s.recordPath()).path(), "a file where the folder should be"));
    s.messages->clear();
    for (const char* text : {"one", "two"}) {
        setClipboardText(QLatin1String(text));
        QVERIFY(push(s.engine.get(), clipboard()));
        QCOMPARE(QJsonDocument::fromJson(readAll(s.metaPath())).object().value(KEY_FORMATS).toArray().size(), 2);
    }
    QCOMPARE(s.count(VCF::MEDIA_USB_WRITTEN), 2);
    QCOMPARE(s.messages->count(), 1);
    QCOMPARE(s.messages->first().at(0).toInt(), int(VCF::MSG_WARNING));
}

void TestTransfers::unreadablePolicyWritesNothing_data()
{
    QTest::addColumn<QByteArray>("kind");
    QTest::newRow("a folder") << QByteArray("folder");
    QTest::newRow("binary garbage") << QByteArray("garbage");
}

// The machine-wide policy is there but cannot be read: nothing is written,
// whatever the user chose, and the user is told once.
void TestTransfers::unreadablePolicyWritesNothing()
{
    QFETCH(QByteArray, kind);
    const QString file = qEnvironmentVariable("ZO_REGISTRY_DIR") +
                         QStringLiteral("/HKEY_LOCAL_MACHINE/SOFTWARE/Norvale/Zaduzevov Ozirudo.ini");
    // The length of the garbage is given because its first byte is NUL; without it the array would
    // be empty.
    if (kind == "folder")
        QVERIFY(QDir().mkpath(file));
    else
        QVERIFY(writeFile(file, QByteArray("\0\x01\xff\xfeTransferDirection=0\n\x80", 24)));
    // The user allows both ways, so if the policy were ignored the copies would go through and the
    // test would fail.
    writePref(prefs().transferDirection, 0);
    // Removed however the test ends: a policy left behind turns every later
    // test's transfers off.
    const auto removePolicy = qScopeGuard([&file] {
        // One row plants a folder and the other a file, so both ways of removing are tried.
        QDir(file).removeRecursively();
        QFile::remove(file);
    });
    // Declared after the guard and so destroyed before the guard runs: the session is gone by the
    // time the policy is removed.
    Session s;
    QVERIFY(s.startWithDrive(kWaitMs));
    for (int i = 0; i < 2; ++i) {
        setClipboardText(QStringLiteral("must not leave"));
        QVERIFY(!push(s.engine.get(), clipboard()));
    }
    QTest::qWait(300);
    QVERIFY(QDir(s.drivePath()).isEmpty());
    QVERIFY(!s.sawStatus(VCF::MEDIA_USB_WRITTEN));
    // Told once, from the engine's start on (the policy is read then).
    const QStringList told = s.messageTexts().filter(QStringLiteral("cannot be read"));
    // Only the messages about the policy are counted: one for the start and both copies together.
    QVERIFY2(told.size() == 1, qPrintable(s.messageTexts().join(QLatin1Char('|'))));
}

// A policy that forbids sending while a copy of files runs stops the copy:
// its files go from the drive, no package is written, the user is told.
void TestTransfers::policyStopsARunningCopy()
{
    Session s;
    QVERIFY(s.startWithDrive(kWaitMs));
    QTemporaryDir big;
    // Large enough that the copy is still running when the policy changes a moment later. The size
    // preference is raised below so that it does not hold the file back.
    const QString large = sparseFile(big, 512);
    QVERIFY(!large.isEmpty());
    writePref(prefs().maxFileSizeToCopy, 1000);
    setClipboardFiles({large});
    s.messages->clear();
    QVERIFY(push(s.engine.get(), clipboard()));
    setMachineDirection(QStringLiteral("2"));
    QTRY_VERIFY_WITH_TIMEOUT(s.engine->currentCopyJobId() > 0 && !s.messages->isEmpty(), kWaitMs);
    QVERIFY2(s.messageTexts().first().contains(QStringLiteral("copy to the drive was stopped")),
             qPrintable(s.messageTexts().join(QLatin1Char('|'))));
    const QString storage = s.root() + STORAGE_FOLDER_NAME;
    // The folder made for this copy may go only after the message has come, so its removal is
    // polled for.
    QTRY_VERIFY_WITH_TIMEOUT(QDir(storage).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty(), kWaitMs);
    QTest::qWait(300);
    QVERIFY(!QFile::exists(s.metaPath()));
    QVERIFY(!s.sawStatus(VCF::MEDIA_USB_WRITTEN));
    const QJsonObject line = recordLines(s.recordPath()).value(0);
    QCOMPARE(line.value(QStringLiteral("direction")).toString(), QStringLiteral("refused"));
    QCOMPARE(line.value(QStringLiteral("reason")).toString(), QStringLiteral("direction policy"));
}

void TestTransfers::clipboardChangesThatAreNoNewCopyLeaveTheCopyRunning()
{
    Session s;
    QVERIFY(s.startWithDrive(kWaitMs));
    QTemporaryDir big;
    const QString large = sparseFile(big, 64);
    QVERIFY(!large.isEmpty());
    writePref(prefs().maxFileSizeToCopy, 1000);
    setClipboardFiles({large});
    s.messages->clear();
    QVERIFY(push(s.engine.get(), clipboard()));
    // The id identifies the running copy; it is compared at the end to show that no offer below
    // started another.
    const int job = s.engine->currentCopyJobId();
    QVERIFY(job > 0);
    // The job's end is handed back through the event loop, which does not
    // run before these offers: the copy is still under way for each.
    clipboard()->clear();
    QVERIFY(!push(s.engine.get(), clipboard())); // the owner ended
    auto* own = new QMimeData;
    own->setText(QStringLiteral("pasted here"));
    // The marker has no content; its presence alone tells the engine that the data is its own.
    own->setData(OWN_MARKER_FORMAT, QByteArray());
    clipboard()->setMimeData(own);
    QVERIFY(!push(s.engine.get(), clipboard())); // our own paste
    setClipboardFiles({large});
    QVERIFY(!push(s.engine.get(), clipboard())); // a clipboard manager's offer
    QCOMPARE(s.engine->currentCopyJobId(), job);
    QTRY_VERIFY_WITH_TIMEOUT(s.sawStatus(VCF::MEDIA_USB_WRITTEN), kWaitMs);
    const QList<QUrl> urls = storedUrls(QJsonDocument::fromJson(readAll(s.metaPath())).object());
    QCOMPARE(urls.size(), 1);
    QVERIFY(urls.first().path().endsWith(QStringLiteral("/large.bin")));
    QVERIFY(s.messages->isEmpty());
}

// Copies refused on the copy thread (nothing to copy; the direction policy)
// never replace the copy under way: offered again, its selection is still
// the one being copied; a policy that forbids sending stops it only through
// its own watch, told and recorded.
void TestTransfers::refusedCopiesLeaveTheRunningCopy()
{
    Session s;
    QVERIFY(s.startWithDrive(kWaitMs));
    QTemporaryDir big;
    const QString large = sparseFile(big, 512);
    QVERIFY(!large.isEmpty());
    writePref(prefs().maxFileSizeToCopy, 1000);
    setClipboardFiles({large});
    QVERIFY(push(s.engine.get(), clipboard()));
    const int job = s.engine->currentCopyJobId();
    QVERIFY(job > 0);
    setClipboardFiles({big.path() + QStringLiteral("/gone.bin")});
    QVERIFY(!push(s.engine.get(), clipboard())); // nothing to copy
    setClipboardFiles({large});
    // Had the refused copy replaced the remembered selection, this offer would look new and start
    // a second copy; push() returning false shows that it did not.
    QVERIFY(!push(s.engine.get(), clipboard())); // the same selection again
    QCOMPARE(s.engine->currentCopyJobId(), job);

    s.messages->clear();
    setMachineDirection(QStringLiteral("2"));
    setClipboardText(QStringLiteral("stays here"));
    QVERIFY(!push(s.engine.get(), clipboard()));
    // The copy under way is stopped by the policy's watch, not replaced.
    QTRY_VERIFY_WITH_TIMEOUT(!s.messages->isEmpty(), kWaitMs);
    QVERIFY2(s.messageTexts().first().contains(QStringLiteral("copy to the drive was stopped")),
             qPrintable(s.messageTexts().join(QLatin1Char('|'))));
    // One line although two copies were denied: the stopped file copy is recorded and the refused
    // text is not, as the URL_FORMAT below confirms.
    QTRY_COMPARE_WITH_TIMEOUT(recordLines(s.recordPath()).size(), 1, kWaitMs);
    const QJsonObject line = recordLines(s.recordPath()).first();
    QCOMPARE(line.value(QStringLiteral("direction")).toString(), QStringLiteral("refused"));
    QCOMPARE(line.value(QStringLiteral("reason")).toString(), QStringLiteral("direction policy"));
    QCOMPARE(line.value(QStringLiteral("formats")).toArray(), QJsonArray{URL_FORMAT});
    QTest::qWait(300);
    QVERIFY(!QFile::exists(s.metaPath()));
    QVERIFY(!s.sawStatus(VCF::MEDIA_USB_WRITTEN));
}

// A text package crosses as text and images only: every spelling of a file
// list, and any other format, is dropped; a file list is told.
void TestTransfers::textPackageHandsOverNoFiles_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("dropped");
    // Dropped means that the format does not reach the receiving side's data, told that a warning
    // naming it is produced as well. No row is told without being dropped.
    QTest::addColumn<bool>("told");
    const QByteArray files = "file:///home/alice/secret.txt\r\n";
    QTest::newRow("KDE URI list") << QStringLiteral("application/x-kde4-urilist") << files << true << false;
    QTest::newRow("GNOME copied files") << QStringLiteral("x-special/gnome-copied-files")
                                        << QByteArray("copy\nfile:///etc/passwd") << true << false;
    QTest::newRow("MATE copied files") << QStringLiteral("x-special/mate-copied-files")
                                       << QByteArray("cut\nfile:///etc/passwd") << true << false;
    QTest::newRow("Mozilla URL") << QStringLiteral("text/x-moz-url") << QByteArray("f\0i\0l\0e\0:\0", 10) << true
                                 << false;
    QTest::newRow("URI list with a file URL, upper case")
        << QStringLiteral("text/uri-list") << QByteArray("# list\r\nhttps://a.example/\r\n FILE:///etc/passwd\r\n")
        << true << false;
    QTest::newRow("URI list behind a byte-order mark")
        << QStringLiteral("text/uri-list") << QByteArray("\xEF\xBB\xBF") + files << true << false;
    // Even without a file URL the list is dropped: text/uri-list is not among the formats a text
    // package may hand over.
    QTest::newRow("URI list of web links")
        << QStringLiteral("text/uri-list") << QByteArray("https://a.example/\r\n") << true << false;
    QTest::newRow("shell file name") << QStringLiteral("FileNameW") << QByteArray("C\0:\0\\\0", 6) << true << false;
    QTest::newRow("shell file name, ANSI") << QStringLiteral("FileName") << QByteArray("C:\\x") << true << false;
    QTest::newRow("shell file descriptors")
        << QStringLiteral("FileGroupDescriptorW") << QByteArray(600, '\1') << true << false;
    QTest::newRow("shell file contents") << QStringLiteral("FileContents") << QByteArray("MZ") << true << false;
    QTest::newRow("shell file list through the MIME layer")
        << QStringLiteral("application/x-qt-windows-mime;value=\"FileNameW\"") << QByteArray("C\0:\0", 4) << true
        << false;
    // text/plain alone passes; with a parameter of this kind the format is dropped, although its
    // content is harmless text.
    QTest::newRow("plain text with a parameter")
        << QStringLiteral("text/plain;foo=bar") << QByteArray("x") << true << false;
    QTest::newRow("Nautilus cut as text")
        << QStringLiteral("text/plain;charset=utf-8")
        << QByteArray("x-special/nautilus-clipboard\ncut\nfile:///etc/passwd\n") << true << true;
    QTest::newRow("Nautilus copy as plain text")
        << QStringLiteral("text/plain") << QByteArray("x-special/nautilus-clipboard\r\ncopy\nfile:///x\n") << true
        << true;
    QTest::newRow("Nautilus cut as compound text")
        << QStringLiteral("COMPOUND_TEXT") << QByteArray("  x-special/nautilus-clipboard\ncut\nfile:///x\n") << true
        << true;
    // FF FE and eleven two-byte characters make 24 bytes, which read "x-special/n". The marker is
    // thus recognised in UTF-16 and from its beginning alone.
    QTest::newRow("Nautilus cut as UTF-16 behind a byte-order mark")
        << QStringLiteral("UTF8_STRING") << QByteArray("\xFF\xFEx\0-\0s\0p\0e\0c\0i\0a\0l\0/\0n\0", 24) << true << true;
    // Here the marker follows other words, so it is ordinary text and the format is kept.
    QTest::newRow("text naming the line later")
        << QStringLiteral("text/plain") << QByteArray("see x-special/nautilus-clipboard\n") << false << false;
    QTest::newRow("X11 text") << QStringLiteral("UTF8_STRING") << QByteArray("hello") << false << false;
    QTest::newRow("Windows HTML") << QStringLiteral("HTML Format") << QByteArray("Version:0.9") << false << false;
    QTest::newRow("Windows rich text") << QStringLiteral("Rich Text Format") << QByteArray("{\\rtf1}") << false
                                       << false;
    QTest::newRow("PNG bytes") << QStringLiteral("image/png") << QByteArray("\x89PNG") << false << false;
}

void TestTransfers::textPackageHandsOverNoFiles()
{
    QFETCH(QString, format);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, dropped);
    QFETCH(bool, told);
    const QString html = QStringLiteral("text/html");
    // text/html goes along in each package as a control: it must survive whatever happens to the
    // format under test. Formats and data match by position, and the first slot, MULTIPLE_FORMAT,
    // has no data.
    QJsonObject pkg{{KEY_FORMATS, QJsonArray{MULTIPLE_FORMAT, format, html}},
                    {KEY_DATA, QJsonArray{QString(), QString::fromLatin1(bytes.toBase64()),
                                          QString::fromLatin1(QByteArray("<b>hi</b>").toBase64())}}};
    FileAllowance noFilter;
    QMimeData mime;
    PackageUnpacker::PasteReport report;
    // Must be set before unpack(): the test fails if the expected warning does not come, and the
    // pattern tells the two reasons for dropping apart.
    if (dropped)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(told ? QStringLiteral("carries file locations")
                                                                   : QStringLiteral("not a text or image format")));
    QVERIFY(PackageUnpacker::unpack(pkg, QString(), noFilter, &mime, &report));
    QCOMPARE(mime.data(html), QByteArray("<b>hi</b>"));
    QCOMPARE(mime.hasFormat(format), !dropped);
    // A told format is in both lists, leftOut and refused; the others that are dropped are only in
    // leftOut.
    QCOMPARE(report.leftOut.size(), dropped ? 1 : 0);
    QCOMPARE(report.refused.size(), told ? 1 : 0);
    QCOMPARE(PackageUnpacker::warningText(report).contains(format), told);
}

// The sender judges a copy by the receiver's bounds before writing it: the
// meta file's size and the files and bytes one paste checks.
void TestTransfers::senderRefusesWhatAReceiverWould_data()
{
    QTest::addColumn<qint64>("metaBytes");
    QTest::addColumn<qint64>("files");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("message"); // empty: taken
    const qint64 meta = qint64(128) << 20;
    const qint64 gib128 = qint64(128) << 30;
    // Every value sits exactly on its bound, so the bounds themselves are allowed; each later row
    // goes one over in a single value.
    QTest::newRow("within every bound") << meta << qint64(100000) << gib128 << QString();
    QTest::newRow("meta file one byte over")
        << meta + 1 << qint64(1) << qint64(1)
        << QStringLiteral("The clipboard is too large to copy: its package would be 134217729 bytes, and a "
                          "receiver reads at most 134217728 bytes");
    QTest::newRow("one file too many")
        << qint64(1000) << qint64(100001) << qint64(0)
        << QStringLiteral("The clipboard is too large to copy: the package asks to check more than 100000 files, "
                          "more than a receiver checks");
    QTest::newRow("one byte too many")
        << qint64(1000) << qint64(2) << gib128 + 1
        << QStringLiteral("The clipboard is too large to copy: the package asks to check more than 128 GiB, more "
                          "than a receiver checks");
}

void TestTransfers::senderRefusesWhatAReceiverWould()
{
    QFETCH(qint64, metaBytes);
    QFETCH(qint64, files);
    QFETCH(qint64, bytes);
    QFETCH(QString, message);
    // Refusals are expected to log this warning. It is not announced for the accepted row, because
    // an expected message that does not come fails the test.
    if (!message.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("NOT written")));
    ReceiverBounds::Refusal refusal;
    // Two checks meet here: countProblem() judges the files and bytes and hands its result to
    // fits(), which also judges the size of the meta file.
    const bool taken = ReceiverBounds::fits(metaBytes, FileHashes::countProblem(files, bytes), &refusal);
    QCOMPARE(taken, message.isEmpty());
    QCOMPARE(refusal.message, message);
    QCOMPARE(refusal.reason.startsWith(QStringLiteral("size limit: ")), !message.isEmpty());
}

// These tests use the clipboard, which needs a GUI application, so the guiless main would not do
// here.
QTEST_MAIN(TestTransfers)
#include "tst_transfers.moc"
