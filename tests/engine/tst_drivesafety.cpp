// What the drive may be given and what may be taken from it: the copy plan
// (names and sizes FAT cannot hold, names that differ only in case, links and
// special files, the size limit inside folders), the bounds on an arriving
// package, the paste check of pasted locations, and the meta file's
// replace-in-one-step write.
#include "engine/copy/copyplan.h"
#include "engine/drivestore.h"
#include "engine/paste/packagecheck.h"
#include "engine/paste/pastesafety.h"
#include "testsupport/files.h"
#include "testsupport/images.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QLocalServer>
#include <QTemporaryDir>
#include <QtTest>

using testsupport::readAll;
using testsupport::writeFile;

namespace {
const QString kStorage = QStringLiteral("STORE");

bool existing(const QString& path)
{
    return QFileInfo::exists(path);
}

} // namespace

class TestDriveSafety : public QObject {
    Q_OBJECT
private slots:
    void namesTheDriveCannotHold_data();
    void namesTheDriveCannotHold();
    void planNamesEveryProblemAndLeavesOutSpecials();
    void packageBounds();
    void pastedLocations();
    void storageFolderMustBeReal();
    void metaFileIsReplacedWhole();
};

void TestDriveSafety::namesTheDriveCannotHold_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("fits");
    QTest::newRow("plain") << QStringLiteral("Report 2024 (final).txt") << true;
    QTest::newRow("unicode") << QStringLiteral("Grüße – 日本.txt") << true;
    QTest::newRow("255 units") << QString(255, QLatin1Char('a')) << true;
    QTest::newRow("256 units") << QString(256, QLatin1Char('a')) << false;
    QTest::newRow("colon") << QStringLiteral("a:b.txt") << false;
    QTest::newRow("star") << QStringLiteral("a*.txt") << false;
    QTest::newRow("question") << QStringLiteral("a?.txt") << false;
    QTest::newRow("quote") << QStringLiteral("a\".txt") << false;
    QTest::newRow("less") << QStringLiteral("a<.txt") << false;
    QTest::newRow("greater") << QStringLiteral("a>.txt") << false;
    QTest::newRow("pipe") << QStringLiteral("a|.txt") << false;
    QTest::newRow("backslash") << QStringLiteral("a\\b.txt") << false;
    QTest::newRow("control") << QStringLiteral("a\tb.txt") << false;
    QTest::newRow("trailing dot") << QStringLiteral("notes.") << false;
    QTest::newRow("trailing space") << QStringLiteral("notes ") << false;
    QTest::newRow("leading dot") << QStringLiteral(".profile") << true;
}

void TestDriveSafety::namesTheDriveCannotHold()
{
    QFETCH(QString, name);
    QFETCH(bool, fits);
    QCOMPARE(CopyPlan::nameProblem(name).isEmpty(), fits);
    QVERIFY(CopyPlan::sizeProblem(CopyPlan::kMaxFileSize).isEmpty());
    QVERIFY(!CopyPlan::sizeProblem(CopyPlan::kMaxFileSize + 1).isEmpty());
}

void TestDriveSafety::planNamesEveryProblemAndLeavesOutSpecials()
{
    QTemporaryDir src;
    const QString top = src.path() + QStringLiteral("/photos");
    QVERIFY(writeFile(top + QStringLiteral("/Report.txt"), "1"));
    QVERIFY(writeFile(top + QStringLiteral("/report.txt"), "2"));
    QVERIFY(writeFile(top + QStringLiteral("/a:b.txt"), "3"));
    // Names the drive cannot hold come from a file system that can (Linux);
    // on one that cannot (Windows) these sources cannot exist.
    const QStringList made = QDir(top).entryList(QDir::Files);
    if (!made.contains(QStringLiteral("a:b.txt")) || !made.contains(QStringLiteral("Report.txt")) ||
        !made.contains(QStringLiteral("report.txt")))
        QSKIP("this file system cannot hold the source names of this case");
    QVERIFY(writeFile(top + QStringLiteral("/sub/ok.txt"), "4"));
    QVERIFY(writeFile(top + QStringLiteral("/sub/big.bin"), QByteArray(2000, 'x')));
    QVERIFY(QFile::link(top + QStringLiteral("/sub/ok.txt"), top + QStringLiteral("/sub/link.txt")));
    QLocalServer socketFile; // a special file inside the folder
    QVERIFY(socketFile.listen(top + QStringLiteral("/sub/sock")));
    // A 5 GiB file without its blocks.
    QFile huge(src.path() + QStringLiteral("/huge.iso"));
    QVERIFY(huge.open(QIODevice::WriteOnly) && huge.resize(qint64(5) << 30));
    huge.close();

    // The size limit: a folder's own size counts as 0.
    const auto filter = [](const QString& path) {
        const QFileInfo info(path);
        return info.isDir() || (info.exists() && info.size() < 1000);
    };
    // Every problem is named, not only the first; the trailing separator
    // does not hide the folder's name.
    CopyPlan::Plan plan = CopyPlan::build({top + QLatin1Char('/'), src.path() + QStringLiteral("/huge.iso")},
                                          [](const QString& p) { return existing(p); });
    QCOMPARE(plan.unfit.size(), 3);
    QVERIFY(plan.unfit.filter(QStringLiteral("a:b.txt")).size() == 1);
    QVERIFY(plan.unfit.filter(QStringLiteral("huge.iso")).size() == 1);
    QVERIFY(plan.unfit.filter(QStringLiteral("Report.txt")).size() == 1); // named as the clash of report.txt
    QCOMPARE(plan.tops, (QStringList{top, src.path() + QStringLiteral("/huge.iso")}));

    // Without the unfit entries: folders before their files, links and the
    // socket left out, the size limit applied inside the folder.
    QVERIFY(QFile::remove(top + QStringLiteral("/report.txt")));
    QVERIFY(QFile::remove(top + QStringLiteral("/a:b.txt")));
    plan = CopyPlan::build({top}, filter);
    QVERIFY2(plan.unfit.isEmpty(), qPrintable(plan.unfit.join(QLatin1Char('\n'))));
    QStringList relatives;
    for (const CopyPlan::Entry& e : plan.entries)
        relatives.append(e.relative + (e.isDir ? QStringLiteral("/") : QString()));
    QCOMPARE(relatives, (QStringList{QStringLiteral("photos/"), QStringLiteral("photos/Report.txt"),
                                     QStringLiteral("photos/sub/"), QStringLiteral("photos/sub/ok.txt")}));
    QCOMPARE(plan.totalBytes, qint64(2));
    QStringList leftOut = plan.leftOut;
    leftOut.sort();
    QCOMPARE(leftOut, (QStringList{top + QStringLiteral("/sub/big.bin"), top + QStringLiteral("/sub/link.txt"),
                                   top + QStringLiteral("/sub/sock")}));

    // Two selected files of one name (from two folders) would land on one
    // another; a refused selection is reported apart.
    QVERIFY(writeFile(src.path() + QStringLiteral("/x/Same.txt"), "x"));
    QVERIFY(writeFile(src.path() + QStringLiteral("/y/same.TXT"), "y"));
    plan = CopyPlan::build({src.path() + QStringLiteral("/x/Same.txt"), src.path() + QStringLiteral("/y/same.TXT"),
                            src.path() + QStringLiteral("/missing")},
                           [](const QString& p) { return existing(p); });
    QCOMPARE(plan.unfit.size(), 1);
    QCOMPARE(plan.refusedTops, QStringList{src.path() + QStringLiteral("/missing")});
}

void TestDriveSafety::packageBounds()
{
    QJsonArray formats, data;
    for (int i = 0; i < PackageCheck::kMaxFormats; ++i) {
        formats.append(QStringLiteral("f%1").arg(i));
        data.append(QStringLiteral("eA=="));
    }
    QJsonObject pkg{{QStringLiteral("formats"), formats}, {QStringLiteral("data"), data}};
    QVERIFY(PackageCheck::problem(pkg).isEmpty());
    formats.append(QStringLiteral("one more"));
    pkg.insert(QStringLiteral("formats"), formats);
    QVERIFY(!PackageCheck::problem(pkg).isEmpty());

    QVERIFY(PackageCheck::imageProblem(testsupport::pngAnnouncing(7680, 4320)).isEmpty());
    QVERIFY(PackageCheck::imageProblem(testsupport::pngAnnouncing(16384, 8192)).isEmpty());
    QVERIFY(!PackageCheck::imageProblem(testsupport::pngAnnouncing(20000, 20000)).isEmpty());
    QVERIFY(!PackageCheck::imageProblem(testsupport::pngAnnouncing(40000, 10)).isEmpty());
    QVERIFY(!PackageCheck::imageProblem(QByteArray("no image at all")).isEmpty());
}

void TestDriveSafety::pastedLocations()
{
    QTemporaryDir drive, outside;
    const QString storage = drive.path() + QLatin1Char('/') + kStorage;
    QVERIFY(writeFile(storage + QStringLiteral("/s/doc.txt"), "doc"));
    QVERIFY(writeFile(storage + QStringLiteral("/s/tools/setup.exe"), "MZ"));
    QVERIFY(writeFile(storage + QStringLiteral("/s/tools/readme.txt"), "r"));
    QVERIFY(writeFile(storage + QStringLiteral("/s/clean/a.txt"), "a"));
    QVERIFY(writeFile(storage + QStringLiteral("/s/linked/a.txt"), "a"));
    QVERIFY(QFile::link(outside.path(), storage + QStringLiteral("/s/linked/out")));
    QVERIFY(QFile::link(outside.path() + QStringLiteral("/secret"), storage + QStringLiteral("/s/escape.txt")));
    QVERIFY(writeFile(outside.path() + QStringLiteral("/secret"), "secret"));
    const QString real = PasteSafety::realStorageFolder(drive.path() + QLatin1Char('/'), kStorage);
    QCOMPARE(real, QFileInfo(storage).canonicalFilePath());
    const auto noExe = [](const QString& p) { return !p.endsWith(QStringLiteral(".exe")); };

    // Where QFile::link makes a shortcut file rather than a link (Windows),
    // the cases of links have no link to refuse.
    const bool realLinks = QFileInfo(storage + QStringLiteral("/s/escape.txt")).isSymLink() &&
                           QFileInfo(storage + QStringLiteral("/s/escape.txt")).isFile();

    struct Case {
        const char* path;
        bool allowed;
        int blocked;
        bool link;
    } cases[] = {
        {"/s/doc.txt", true, 0, false},          {"/s/clean", true, 0, false},      {"/s/tools", false, 1, false},
        {"/s/linked", false, 0, true},           {"/s/escape.txt", false, 0, true}, {"/s/missing.txt", false, 0, false},
        {"/s/tools/setup.exe", false, 1, false},
    };
    for (const Case& c : cases) {
        if (c.link && !realLinks) {
            qInfo("%s: no link on this file system", c.path);
            continue;
        }
        const PasteSafety::Verdict v = PasteSafety::check(storage + QLatin1String(c.path), real, noExe);
        QVERIFY2(v.allowed == c.allowed, c.path);
        QVERIFY2(v.blocked.size() == c.blocked, c.path);
        QVERIFY2(v.allowed || !v.reason.isEmpty(), c.path);
    }
}

void TestDriveSafety::storageFolderMustBeReal()
{
    QTemporaryDir drive, home;
    const QString root = drive.path() + QLatin1Char('/');
    QVERIFY(PasteSafety::realStorageFolder(root, kStorage).isEmpty()); // missing
    QVERIFY(QFile::link(QStringLiteral("/"), root + kStorage));
    QVERIFY(PasteSafety::realStorageFolder(root, kStorage).isEmpty()); // a link to /
    QVERIFY(QFile::remove(root + kStorage));
    QVERIFY(QFile::link(home.path(), root + kStorage));
    QVERIFY(PasteSafety::realStorageFolder(root, kStorage).isEmpty()); // a link to a home folder
    QVERIFY(QFile::remove(root + kStorage));
    QVERIFY(writeFile(root + kStorage, "a file"));
    QVERIFY(PasteSafety::realStorageFolder(root, kStorage).isEmpty()); // no folder
}

void TestDriveSafety::metaFileIsReplacedWhole()
{
    QTemporaryDir drive;
    const QString meta = drive.path() + QStringLiteral("/meta");
    // The old file is longer than the new one: nothing of it remains.
    QVERIFY(writeFile(meta, QByteArray(5000, 'o')));
    QString error;
    QVERIFY(DriveStore::writeMeta(meta, "{\"data\":[\"", "SPLICE", "\"]}", &error));
    QCOMPARE(readAll(meta), QByteArray("{\"data\":[\"SPLICE\"]}"));
    QVERIFY(!QFileInfo::exists(meta + QStringLiteral(".tmp")));
    QByteArray bytes;
    QCOMPARE(DriveStore::readMeta(meta, &bytes), DriveStore::READ_OK);
    QCOMPARE(bytes, QByteArray("{\"data\":[\"SPLICE\"]}"));

    // A meta file that cannot be replaced (a folder in its place): the error
    // is told and no temporary file stays behind.
    const QString blocked = drive.path() + QStringLiteral("/blocked");
    QVERIFY(QDir().mkpath(blocked + QStringLiteral("/x")));
    QVERIFY(!DriveStore::writeMeta(blocked, "new", QByteArray(), QByteArray(), &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!QFileInfo::exists(blocked + QStringLiteral(".tmp")));
    QVERIFY(!DriveStore::removeMeta(blocked));

    // Too large to read: refused without reading it.
    QFile big(meta);
    QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(DriveStore::kMaxMetaFileSize + 1));
    big.close();
    QCOMPARE(DriveStore::readMeta(meta, &bytes), DriveStore::READ_TOO_LARGE);
    QVERIFY(DriveStore::removeMeta(meta));
    QVERIFY(!QFileInfo::exists(meta));
}

QTEST_GUILESS_MAIN(TestDriveSafety)
#include "tst_drivesafety.moc"
