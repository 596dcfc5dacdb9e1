// The trust boundary against a hostile drive, one table per rule: which
// names a copy writes and a paste takes (as Windows would resolve them),
// what of the drive is cleared without reaching through a link, and a
// copy to a drive whose storage folder is a link to the user's own files.
#include "engine/clipboardpackage.h"
#include "engine/drivetree.h"
#include "engine/fileallowance.h"
#include "engine/paste/localcopy.h"
#include "engine/paste/packagecheck.h"
#include "engine/paste/packageunpacker.h"
#include "engine/portablename.h"
#include "engine/virtualclipboardfile.h"
#include "frame/cqtconfigmgr.h"
#include "platform/paths.h"
#include "platform/sha256.h"
#include "testsupport/copywait.h"
#include "testsupport/enginesession.h"
#include "testsupport/files.h"
#include "testsupport/packages.h"
#include "testsupport/tempenv.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QMimeData>
#include <QTemporaryDir>
#include <QtTest>

using namespace ClipboardPackage;
using namespace testsupport;
using VCF = VirtualClipboardFile;

namespace {
const int kWaitMs = 30000;

QString storedUrl(const QString& relative)
{
    return storedText(storageUrl(relative));
}

// Whether a link can be made here (a file system without links cannot
// show what the rule guards against; on Windows QFile::link makes a
// shortcut, an ordinary file).
bool canLink(const QString& dir)
{
    const QString probe = dir + QStringLiteral("/.probe-link");
    const bool made = QFile::link(dir, probe) && PlatformPaths::isLink(probe);
    QFile::remove(probe);
    return made;
}
} // namespace

class TestBoundary : public QObject {
    Q_OBJECT
public:
    static void initMain();

private slots:
    void initTestCase();
    void membersNamedTwice_data();
    void membersNamedTwice();
    void namesAsWindowsResolvesThem_data();
    void namesAsWindowsResolvesThem();
    void pasteRefusesNamesWindowsWouldChange();
    void oneLocationSpelledManyWaysIsWalkedOnce();
    void pastedFilesFromALocalCopy();
    void clearingNeverReachesThroughALink();
    void linkedStorageFolderIsReplacedNotCleared();

private:
    TempEnv env;
};

void TestBoundary::initMain()
{
    isolateEngineFromMachine();
}

void TestBoundary::initTestCase()
{
    QVERIFY(env.isValid());
    env.useConfigDir();
    CQTConfigMgr::instance().init();
}

void TestBoundary::membersNamedTwice_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("twice"); // null: none
    QTest::newRow("distinct") << QByteArray(R"({"a":1,"b":{"a":2},"c":[{"a":3},{"a":4}]})") << QString();
    QTest::newRow("top level") << QByteArray(R"({"sha256":{},"x":1,"sha256":{}})") << QStringLiteral("sha256");
    QTest::newRow("spelled with an escape") << QByteArray(R"({"GUID":"1","G\u0055ID":"2"})") << QStringLiteral("GUID");
    QTest::newRow("inside a member") << QByteArray(R"({"sha256":{"u":[],"v":[],"u":[1]}})") << QStringLiteral("u");
    QTest::newRow("empty names") << QByteArray(R"({"":1,"":2})") << QStringLiteral("");
    QTest::newRow("a name inside a string value") << QByteArray(R"({"a":"\",\"a\":","b":["a","a"]})") << QString();
    QTest::newRow("same name in sibling objects") << QByteArray(R"([{"a":1},{"a":2}])") << QString();
}

void TestBoundary::membersNamedTwice()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, twice);
    QString found;
    QCOMPARE(PackageCheck::duplicateMember(json, &found), !twice.isNull());
    QCOMPARE(found, twice.isNull() ? QString() : twice);
}

void TestBoundary::namesAsWindowsResolvesThem_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("kept");
    QTest::newRow("plain") << QStringLiteral("evil.exe") << true;
    QTest::newRow("trailing dot") << QStringLiteral("evil.exe.") << false;
    QTest::newRow("trailing dots and spaces") << QStringLiteral("evil.exe. . ") << false;
    QTest::newRow("data stream") << QStringLiteral("evil.exe::$DATA") << false;
    QTest::newRow("alternate stream") << QStringLiteral("notes.txt:hidden") << false;
    QTest::newRow("console") << QStringLiteral("CON") << false;
    QTest::newRow("console with extension") << QStringLiteral("con.txt") << false;
    QTest::newRow("console, space before the dot") << QStringLiteral("con .txt") << false;
    QTest::newRow("null device, two extensions") << QStringLiteral("nul.tar.gz") << false;
    QTest::newRow("aux source") << QStringLiteral("aux.c") << false;
    QTest::newRow("printer") << QStringLiteral("Prn") << false;
    QTest::newRow("serial port") << QStringLiteral("COM1.log") << false;
    QTest::newRow("serial port, superscript digit") << QStringLiteral("com\u00B9") << false;
    QTest::newRow("parallel port") << QStringLiteral("lpt9") << false;
    QTest::newRow("console input") << QStringLiteral("CONIN$") << false;
    QTest::newRow("console output") << QStringLiteral("conout$.txt") << false;
    QTest::newRow("dot-dot") << QStringLiteral("..") << false;
    QTest::newRow("a name that only starts like a device") << QStringLiteral("console.txt") << true;
    QTest::newRow("com without a digit") << QStringLiteral("comx.txt") << true;
    QTest::newRow("com with two digits") << QStringLiteral("com10") << true;
    QTest::newRow("device name after the dot") << QStringLiteral("readme.con") << true;
    QTest::newRow("leading dot") << QStringLiteral(".profile") << true;
    QTest::newRow("delete character") << QStringLiteral("a\u007Fb") << false;
}

void TestBoundary::namesAsWindowsResolvesThem()
{
    QFETCH(QString, name);
    QFETCH(bool, kept);
    const QString why = PortableName::problem(name);
    QVERIFY2(why.isEmpty() == kept, qPrintable(why));
    // The same rule holds for every component of a path.
    QCOMPARE(PortableName::pathProblem(QStringLiteral("stamp/") + name + QStringLiteral("/inner.txt")).isEmpty(), kept);
}

// What the drive holds under a name Windows resolves to another file is
// left out on either platform, named with its reason; the good item pastes.
void TestBoundary::pasteRefusesNamesWindowsWouldChange()
{
    QTemporaryDir drive;
    const QString storage = drive.path() + QLatin1Char('/') + STORAGE_FOLDER_NAME + QStringLiteral("/t/");
    const QStringList names{QStringLiteral("good.txt"), QStringLiteral("evil.exe."), QStringLiteral("con.txt"),
                            QStringLiteral("dir")};
    // Such names exist on the drive when another system wrote them; where
    // this system cannot make them (Windows opens a device for "con.txt"),
    // the case cannot be set up here.
    for (const QString& name : names)
        writeFile(storage + name + (name == QLatin1String("dir") ? QStringLiteral("/aux.c") : QString()), "x");
    const QStringList made = QDir(storage).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    if (!made.contains(QStringLiteral("evil.exe.")) || !made.contains(QStringLiteral("con.txt")) ||
        !QDir(storage + QStringLiteral("dir")).entryList(QDir::Files).contains(QStringLiteral("aux.c")))
        QSKIP("this file system cannot hold names with a trailing dot or device names");
    QJsonArray urls;
    for (const QString& name : names)
        urls.append(storedUrl(QStringLiteral("t/") + name));
    const QJsonObject pkg{{KEY_FORMATS, QJsonArray{URL_FORMAT}}, {KEY_DATA, QJsonArray{urls}}};
    FileAllowance noFilter;
    PackageUnpacker::Content content;
    PackageUnpacker::PasteReport report;
    QVERIFY(PackageUnpacker::unpack(pkg, drive.path() + QLatin1Char('/'), noFilter, &content, &report));
    QCOMPARE(content.urls, QList<QUrl>{QUrl::fromLocalFile(storage + QStringLiteral("good.txt"))});
    QCOMPARE(report.refused.size(), 3);
    const QString told = PackageUnpacker::warningText(report);
    for (const char* shown : {"evil.exe.", "con.txt", "aux.c", "reserved for a device", "ends with a dot"})
        QVERIFY2(told.contains(QLatin1String(shown)), qPrintable(told));
    QVERIFY2(!told.contains(QLatin1String("changed or damaged")), qPrintable(told));
}

// One folder named many ways is one location: walked, checked and pasted
// once, not once per spelling.
void TestBoundary::oneLocationSpelledManyWaysIsWalkedOnce()
{
    QTemporaryDir drive;
    const QString storage = drive.path() + QLatin1Char('/') + STORAGE_FOLDER_NAME;
    for (int i = 0; i < 50; ++i)
        QVERIFY(writeFile(storage + QStringLiteral("/t/dir/f%1.txt").arg(i), "x"));
    QJsonArray urls;
    for (const char* spelling : {"t/dir", "t/dir/", "t/./dir", "t//dir", "t/dir/.", "./t/dir", "t/%64ir"})
        urls.append(storedUrl(QLatin1String(spelling)));
    const QJsonObject pkg{{KEY_FORMATS, QJsonArray{URL_FORMAT}}, {KEY_DATA, QJsonArray{urls}}};
    FileAllowance noFilter;
    PackageUnpacker::Content content;
    PackageUnpacker::PasteReport report;
    QVERIFY(PackageUnpacker::unpack(pkg, drive.path() + QLatin1Char('/'), noFilter, &content, &report));
    QCOMPARE(content.urls.size(), 1);
    QCOMPARE(QFileInfo(content.urls.first().toLocalFile()).canonicalFilePath(),
             QFileInfo(storage + QStringLiteral("/t/dir")).canonicalFilePath());
    QVERIFY2(report.refused.isEmpty(), qPrintable(report.refused.join(QLatin1Char('|'))));
}

// With the local copy on, the clipboard names a copy on this computer, made
// from the checked files; a file whose bytes differ from its checked hash
// when it is copied is left out.
void TestBoundary::pastedFilesFromALocalCopy()
{
    QTemporaryDir drive;
    const QString storage = drive.path() + QLatin1Char('/') + STORAGE_FOLDER_NAME;
    QVERIFY(writeFile(storage + QStringLiteral("/t/report.pdf"), "report"));
    QVERIFY(writeFile(storage + QStringLiteral("/t/dir/a.txt"), "a"));
    QVERIFY(writeFile(storage + QStringLiteral("/t/dir/sub/b.txt"), "b"));
    const QString guid = QStringLiteral("{11111111-2222-3333-4444-555555555555}");
    const QJsonObject pkg{{KEY_FORMATS, QJsonArray{URL_FORMAT}},
                          {KEY_DATA, QJsonArray{QJsonArray{storedUrl(QStringLiteral("t/report.pdf")),
                                                           storedUrl(QStringLiteral("t/dir"))}}},
                          {KEY_GUID, guid}};
    FileAllowance noFilter;
    PackageUnpacker::Content content;
    PackageUnpacker::PasteReport report;
    QVERIFY(PackageUnpacker::unpack(pkg, drive.path() + QLatin1Char('/'), noFilter, &content, &report, nullptr, true));
    const QString copies = LocalCopy::folder() + QStringLiteral("/11111111-2222-3333-4444-555555555555/t/");
    QCOMPARE(content.urls, (QList<QUrl>{QUrl::fromLocalFile(copies + QStringLiteral("report.pdf")),
                                        QUrl::fromLocalFile(copies + QStringLiteral("dir"))}));
    QCOMPARE(readAll(copies + QStringLiteral("report.pdf")), QByteArray("report"));
    QCOMPARE(readAll(copies + QStringLiteral("dir/sub/b.txt")), QByteArray("b"));
    // Private to the user (where the system keeps owner and mode bits; on
    // Windows the user's data folder is private by its access list).
    if (QFileInfo(LocalCopy::folder()).ownerId() != uint(-2))
        QCOMPARE(QFile::permissions(LocalCopy::folder()) & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
                 QFileDevice::Permissions());

    // A file changed since its check: its item is left out, the other taken;
    // the previous paste's copies are gone.
    const QList<TransferFile> checked{
        {QStringLiteral("t/report.pdf"), 6, QString(64, QLatin1Char('0'))},
        {QStringLiteral("t/dir/a.txt"), 1, Sha256::ofFile(storage + QStringLiteral("/t/dir/a.txt"))},
        {QStringLiteral("t/dir/sub/b.txt"), 1, Sha256::ofFile(storage + QStringLiteral("/t/dir/sub/b.txt"))}};
    const LocalCopy::Outcome outcome =
        LocalCopy::take({QUrl::fromLocalFile(storage + QStringLiteral("/t/report.pdf")),
                         QUrl::fromLocalFile(storage + QStringLiteral("/t/dir"))},
                        QFileInfo(storage).canonicalFilePath(), QStringLiteral("second"), checked);
    QCOMPARE(outcome.changed, QStringList{QStringLiteral("t/report.pdf")});
    QCOMPARE(outcome.urls.size(), 1);
    QVERIFY(!QFileInfo::exists(LocalCopy::folder() + QStringLiteral("/second/t/report.pdf")));
    QVERIFY(!QFileInfo::exists(copies));
}

// A link on the drive, at the folder cleared or anywhere inside it, is
// removed as a link: what it leads to stays whole.
void TestBoundary::clearingNeverReachesThroughALink()
{
    QTemporaryDir tmp;
    if (!canLink(tmp.path()))
        QSKIP("links cannot be made on this file system");
    const QString mine = tmp.path() + QStringLiteral("/mine");
    QVERIFY(writeFile(mine + QStringLiteral("/thesis.tex"), "years of work"));
    QVERIFY(writeFile(mine + QStringLiteral("/sub/data.csv"), "1,2"));
    const QString store = tmp.path() + QStringLiteral("/drive/store");
    QVERIFY(writeFile(store + QStringLiteral("/old/file.txt"), "old"));
    QVERIFY(QFile::link(mine, store + QStringLiteral("/old/to-mine")));
    QVERIFY(QFile::link(mine + QStringLiteral("/thesis.tex"), store + QStringLiteral("/to-thesis")));
    QVERIFY(QFile::link(tmp.path() + QStringLiteral("/nowhere"), store + QStringLiteral("/dangling")));

    QVERIFY(DriveTree::remove(store));
    QVERIFY(!QFileInfo::exists(store) && !QFileInfo(store).isSymLink());
    QCOMPARE(readAll(mine + QStringLiteral("/thesis.tex")), QByteArray("years of work"));
    QCOMPARE(readAll(mine + QStringLiteral("/sub/data.csv")), QByteArray("1,2"));

    // The folder itself a link: the link goes, the folder it names stays.
    const QString linked = tmp.path() + QStringLiteral("/drive/linked");
    QVERIFY(QFile::link(mine, linked));
    QVERIFY(DriveTree::remove(linked));
    QVERIFY(!QFileInfo(linked).isSymLink());
    QCOMPARE(readAll(mine + QStringLiteral("/thesis.tex")), QByteArray("years of work"));

    // Made a real folder in place of a link; a real folder is kept as it is.
    QVERIFY(QFile::link(mine, linked));
    bool wasLink = false;
    QVERIFY(DriveTree::makeRealFolder(linked, &wasLink));
    QVERIFY(wasLink);
    QVERIFY(!PlatformPaths::isLink(linked) && QFileInfo(linked).isDir());
    QVERIFY(QDir(linked).isEmpty());
    QVERIFY(QFileInfo::exists(mine + QStringLiteral("/sub/data.csv")));
    QVERIFY(!PlatformPaths::removeLink(linked)); // not a link: nothing removed
    QVERIFY(QFileInfo(linked).isDir());
}

// The drive's storage folder is a link to a folder of the user's: a copy
// of one file replaces the link by a real folder and never touches the
// user's files.
void TestBoundary::linkedStorageFolderIsReplacedNotCleared()
{
    resetEnginePrefs();
    Session s;
    QVERIFY(s.startWithDrive(kWaitMs));
    QTemporaryDir home;
    if (!canLink(home.path()))
        QSKIP("links cannot be made on this file system");
    const QString mine = home.path() + QStringLiteral("/Documents");
    QVERIFY(writeFile(mine + QStringLiteral("/thesis.tex"), "years of work"));
    QVERIFY(writeFile(mine + QStringLiteral("/photos/2024.jpg"), "jpeg"));
    const QString storage = s.root() + STORAGE_FOLDER_NAME;
    QDir(storage).removeRecursively();
    QVERIFY(QFile::link(mine, storage));

    QVERIFY(writeFile(home.path() + QStringLiteral("/copy/new.txt"), "new"));
    setClipboardFiles({home.path() + QStringLiteral("/copy/new.txt")});
    s.status->clear();
    QVERIFY(push(s.engine.get(), clipboard()));
    QTRY_VERIFY_WITH_TIMEOUT(s.sawStatus(VCF::MEDIA_USB_WRITTEN), kWaitMs);

    QCOMPARE(readAll(mine + QStringLiteral("/thesis.tex")), QByteArray("years of work"));
    QCOMPARE(readAll(mine + QStringLiteral("/photos/2024.jpg")), QByteArray("jpeg"));
    QCOMPARE(QDir(mine).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             (QStringList{QStringLiteral("photos"), QStringLiteral("thesis.tex")}));
    QVERIFY(!QFileInfo(storage).isSymLink() && QFileInfo(storage).isDir());
    const QStringList stamps = QDir(storage).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(stamps.size(), 1);
    QCOMPARE(readAll(storage + QLatin1Char('/') + stamps.first() + QStringLiteral("/new.txt")), QByteArray("new"));
}

QTEST_MAIN(TestBoundary)
#include "tst_boundary.moc"
