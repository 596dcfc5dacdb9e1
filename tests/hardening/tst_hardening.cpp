// The engine against hostile input and bad timing on a simulated drive:
// crafted URL packages that try to point out of the storage folder, drive
// write faults, a storm of clipboard changes during a large file copy and a
// drive that comes and goes quickly.
//
// Sizes are small for CI; bench/storm.sh runs the copy storm with 1,000
// changes and a 1 GiB file (ZO_STORM_CHANGES, ZO_STORM_BIG_MB).
#include "engine/clipboardpackage.h"
#include "engine/virtualclipboardfile.h"
#include "frame/cqtconfigmgr.h"
#include "frame/cqtserializer.h"
#include "platform/usbbus.h"
#include "testsupport/copywait.h"
#include "testsupport/enginesession.h"
#include "testsupport/images.h"
#include "testsupport/pastewait.h"
#include "testsupport/tempenv.h"

#include <QClipboard>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMimeData>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using namespace ClipboardPackage;
using VCF = VirtualClipboardFile;
using namespace testsupport;

namespace {
const int kWaitMs = 20000;

// Relative path and size of every file below `dir`.
QMap<QString, qint64> tree(const QString& dir)
{
    QMap<QString, qint64> out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        out.insert(QDir(dir).relativeFilePath(p), QFileInfo(p).size());
    }
    return out;
}

int envInt(const char* name, int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok && v > 0 ? v : fallback;
}

// Makes a directory write-protected the way a drive with its write
// protection on is: without write permission, or, for the superuser whom
// permissions do not stop, as a read-only bind mount of itself. Undone when
// it goes out of scope.
class WriteProtection {
public:
    explicit WriteProtection(const QString& dir) : m_dir(dir) {}
    ~WriteProtection() { lift(); }
    // True when writing below the directory fails now.
    bool apply()
    {
        QFile::setPermissions(m_dir, QFile::ReadOwner | QFile::ExeOwner);
        if (!canWrite())
            return true;
        QFile::setPermissions(m_dir, kWritable);
        const QStringList args{QStringLiteral("-o"), QStringLiteral("bind,ro"), m_dir, m_dir};
        m_mounted = QProcess::execute(QStringLiteral("mount"), args) == 0;
        return m_mounted && !canWrite();
    }
    void lift()
    {
        if (m_mounted)
            m_mounted = QProcess::execute(QStringLiteral("umount"), {m_dir}) != 0;
        QFile::setPermissions(m_dir, kWritable);
    }

private:
    static constexpr QFile::Permissions kWritable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    bool canWrite() const
    {
        const QString probe = m_dir + QStringLiteral("/.write-probe");
        QFile f(probe);
        const bool ok = f.open(QIODevice::WriteOnly);
        f.close();
        QFile::remove(probe);
        return ok;
    }
    QString m_dir;
    bool m_mounted = false;
};

// A URL package holding the stored URLs as given (raw bytes, Base64 each).
QByteArray urlPackage(const QList<QByteArray>& stored)
{
    QJsonArray list;
    for (const QByteArray& u : stored)
        list.append(QString::fromLatin1(u.toBase64()));
    QJsonObject pkg;
    pkg.insert(KEY_FORMATS, QJsonArray{URL_FORMAT});
    pkg.insert(KEY_DATA, QJsonArray{list});
    return stamp(pkg, newGuid());
}
} // namespace

class TestHardening : public QObject {
    Q_OBJECT
public:
    static void initMain();

private slots:
    void initTestCase();
    void init();
    void pastedPathsStayInStorage_data();
    void pastedPathsStayInStorage();
    void driveWriteFaults_data();
    void driveWriteFaults();
    void metaLinkIsNeverWrittenThrough();
    void hostilePackagesAreRefusedQuickly_data();
    void hostilePackagesAreRefusedQuickly();
    void storageFolderLinkPastesNothing();
    void readerNeverSeesAPartialPackage();
    void driveRemovedDuringFileCopy();
    void failedFileIsNotReportedAsWritten();
    void clipboardStormDuringCopy();
    void driveFlapStorm_data();
    void driveFlapStorm();
    void dataStreamValuesInIniFiles_data();
    void dataStreamValuesInIniFiles();
    void settingsWithDataStreamDoNotCrash();

private:
    TempEnv env;
};

void TestHardening::initMain()
{
    isolateEngineFromMachine();
}

void TestHardening::initTestCase()
{
    QVERIFY(env.isValid());
    env.useConfigDir();
    CQTConfigMgr::instance().init();
}

void TestHardening::init()
{
    resetEnginePrefs();
}

void TestHardening::pastedPathsStayInStorage_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<bool>("mayKeep"); // false: must be refused; true: only must stay inside
    const QByteArray st = "file:///{DRIVE_LETTER}" + STORAGE_FOLDER_NAME.toLatin1() + "/2015_10_31_17_05_09/";
    QTest::newRow("percent-encoded dot-dot") << st + "%2e%2e/%2E%2E/%2e%2e/secret.txt" << false;
    QTest::newRow("percent-encoded slashes and dot-dot") << st + "..%2f..%2f..%2fsecret.txt" << true;
    QTest::newRow("double-encoded dot-dot") << st + "%252e%252e/%252e%252e/secret.txt" << true;
    QTest::newRow("backslash dot-dot") << st + "..\\..\\..\\secret.txt" << false;
    QTest::newRow("overlong UTF-8 dots") << st + "%C0%AE%C0%AE/%C0%AE%C0%AE/secret.txt" << true;
    QTest::newRow("absolute path") << QByteArray("file:///etc/passwd") << false;
    QTest::newRow("absolute path after the placeholder") << QByteArray("file:///{DRIVE_LETTER}/etc/passwd") << false;
    QTest::newRow("windows path") << QByteArray("file:///C:/Windows/win.ini") << false;
    QTest::newRow("other scheme") << "https://example.org/{DRIVE_LETTER}" + STORAGE_FOLDER_NAME.toLatin1() + "/x"
                                  << false;
    QTest::newRow("network host") << "file://evil/{DRIVE_LETTER}" + STORAGE_FOLDER_NAME.toLatin1() + "/x" << true;
    QTest::newRow("placeholder in the middle")
        << "file:///tmp/{DRIVE_LETTER}" + STORAGE_FOLDER_NAME.toLatin1() + "/x" << false;
    QTest::newRow("placeholder twice") << st + "{DRIVE_LETTER}report.pdf" << false;
    QTest::newRow("link to a folder outside") << st + "out/secret.txt" << false;
    QTest::newRow("link to a file outside") << st + "secret.txt" << false;
    QTest::newRow("link to beside the storage") << st + "beside.txt" << false;
    QTest::newRow("link up to the storage folder") << st + "up" << false;
    QTest::newRow("very long path") << st + QByteArray("d/").repeated(3000) + "x.txt" << true;
    QTest::newRow("very long name") << st + QByteArray(70000, 'n') << true;
    QTest::newRow("invalid UTF-8") << st + "\xff\xfe\xc0\xaf..\xc0\xaf.txt" << true;
    QTest::newRow("NUL byte then dot-dot") << st + "report.pdf%00/../../../x" << false;
    QTest::newRow("storage folder itself") << "file:///{DRIVE_LETTER}" + STORAGE_FOLDER_NAME.toLatin1() << false;
}

void TestHardening::pastedPathsStayInStorage()
{
    QFETCH(QByteArray, stored);
    QFETCH(bool, mayKeep);
    Session s;
    QVERIFY(s.startWithDrive(kWaitMs));
    // The storage folder holds files, and links that lead out of it.
    const QString stamped = s.storage() + QStringLiteral("/2015_10_31_17_05_09");
    QTemporaryDir outside;
    QVERIFY(writeFile(stamped + QStringLiteral("/report.pdf"), "pdf"));
    QVERIFY(writeFile(outside.path() + QStringLiteral("/secret.txt"), "outside"));
    QVERIFY(writeFile(s.root() + QStringLiteral("secret.txt"), "beside"));
    QVERIFY(QFile::link(outside.path(), stamped + QStringLiteral("/out")));
    QVERIFY(QFile::link(outside.path() + QStringLiteral("/secret.txt"), stamped + QStringLiteral("/secret.txt")));
    QVERIFY(QFile::link(s.root() + QStringLiteral("secret.txt"), stamped + QStringLiteral("/beside.txt")));
    QVERIFY(QFile::link(QStringLiteral(".."), stamped + QStringLiteral("/up")));

    const QByteArray good =
        "file:///{DRIVE_LETTER}" + STORAGE_FOLDER_NAME.toLatin1() + "/2015_10_31_17_05_09/report.pdf";
    QVERIFY(writeFile(s.metaPath(), urlPackage({stored, good})));
    QVERIFY(pasteAndWait(*s.engine, clipboard()));
    const QList<QUrl> urls = clipboard()->mimeData()->urls();
    QVERIFY(!urls.isEmpty());
    QCOMPARE(urls.last(), QUrl::fromLocalFile(stamped + QStringLiteral("/report.pdf")));
    if (!mayKeep)
        QCOMPARE(urls.size(), 1);
    const QString canonicalStorage = QFileInfo(s.storage()).canonicalFilePath() + QLatin1Char('/');
    for (const QUrl& u : urls) {
        QVERIFY2(u.isLocalFile(), qPrintable(u.toString()));
        const QString path = u.toLocalFile();
        QVERIFY2(QDir::cleanPath(path).startsWith(s.storage() + QLatin1Char('/')), qPrintable(path));
        QVERIFY2(!path.split(QLatin1Char('/')).contains(QStringLiteral("..")), qPrintable(path));
        const QFileInfo info(path);
        if (info.exists())
            QVERIFY2(info.canonicalFilePath().startsWith(canonicalStorage), qPrintable(info.canonicalFilePath()));
    }
}

void TestHardening::driveWriteFaults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("read-only drive") << QStringLiteral("read-only");
    QTest::newRow("meta file is a folder") << QStringLiteral("meta folder");
}

// A drive that refuses the package: the user is told, no GUID is recorded,
// the local side is left as it was, and the next copy works once the drive
// is fine again.
void TestHardening::driveWriteFaults()
{
    QFETCH(QString, fault);
    Session s;
    QVERIFY(s.startWithDrive(kWaitMs));
    QTemporaryDir src;
    QVERIFY(writeFile(src.path() + QStringLiteral("/doc.txt"), "local file"));

    WriteProtection protection(s.drivePath());
    if (fault == QLatin1String("read-only")) {
        if (!protection.apply())
            QSKIP("the drive stays writable: the superuser cannot make a read-only mount here");
    } else {
        QVERIFY(QDir().mkpath(s.metaPath()));
        // A folder in the meta file's place is no package to paste either.
        QVERIFY(!pasteAndWait(*s.engine, clipboard()));
        QCOMPARE(clipboard()->text(), QStringLiteral("sentinel"));
    }

    setClipboardText(QStringLiteral("to the drive"));
    s.messages->clear();
    QVERIFY(!push(s.engine.get(), clipboard()));
    QCOMPARE(s.messageTexts(), QStringList{QStringLiteral("2:Cannot write META data to USB device")});
    QCOMPARE(readPref(prefs().lastUsbDataGuid), QStringLiteral("0000"));
    QCOMPARE(s.count(VCF::MEDIA_USB_WRITTEN), 0);
    QCOMPARE(clipboard()->text(), QStringLiteral("to the drive")); // the local clipboard is untouched

    if (fault == QLatin1String("read-only")) {
        // Files: the storage folder cannot be made.
        setClipboardFiles({src.path() + QStringLiteral("/doc.txt")});
        s.messages->clear();
        QVERIFY(!push(s.engine.get(), clipboard()));
        QCOMPARE(s.messageTexts(),
                 QStringList{QStringLiteral(
                     "2:File copy operation failed; Write operation failed on USB device (write protected? )")});
        protection.lift();
    } else {
        QVERIFY(QFile::remove(s.metaPath()) || QDir(s.metaPath()).removeRecursively());
    }
    QCOMPARE(readAll(src.path() + QStringLiteral("/doc.txt")), QByteArray("local file"));
    QCOMPARE(QDir(src.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("doc.txt")});

    // The program goes on.
    setClipboardText(QStringLiteral("fine again"));
    QVERIFY(push(s.engine.get(), clipboard()));
    QVERIFY(readAll(s.metaPath()).contains(QByteArray("fine again").toBase64()));
    QCOMPARE(s.count(VCF::MEDIA_USB_WRITTEN), 1);
}

void TestHardening::hostilePackagesAreRefusedQuickly_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("100,000 formats") << QStringLiteral("formats");
    QTest::newRow("200 MB of JSON") << QStringLiteral("size");
    QTest::newRow("20000 x 20000 image") << QStringLiteral("image");
}

// A package that would cost too much is refused within a second or two
// without decoding it, the clipboard stays as it was, and the good package
// that follows is pasted.
void TestHardening::hostilePackagesAreRefusedQuickly()
{
    QFETCH(QString, kind);
    Session s;
    QVERIFY(s.startWithDrive(kWaitMs));
    if (kind == QLatin1String("formats")) {
        QByteArray json = "{\"formats\":[\"MULTIPLE_FORMAT\"";
        QByteArray data = "],\"data\":[\"\"";
        // Room for all of it at once: appending a built string reserves only
        // what it needs, which would copy the whole text at every step.
        json.reserve(1 << 21);
        data.reserve(1 << 20);
        for (int i = 0; i < 100000; ++i) {
            json += ",\"f" + QByteArray::number(i) + "\"";
            data += ",\"eA==\"";
        }
        QVERIFY(writeFile(s.metaPath(), json + data + "],\"GUID\":\"{AAAAAAAA-0000-0000-0000-000000000001}\"}"));
    } else if (kind == QLatin1String("size")) {
        // A valid package of 200 MB (a text of Base64 "A"s): its size alone
        // refuses it, else it would paste.
        QFile meta(s.metaPath());
        QVERIFY(meta.open(QIODevice::WriteOnly));
        QVERIFY(meta.write("{\"formats\":[\"MULTIPLE_FORMAT\",\"text/plain\"],\"data\":[\"\",\"") > 0);
        const QByteArray run(1 << 20, 'A');
        for (int i = 0; i < 200; ++i)
            QCOMPARE(meta.write(run), qint64(run.size()));
        QVERIFY(meta.write("\"],\"GUID\":\"{AAAAAAAA-0000-0000-0000-000000000002}\"}") > 0);
    } else {
        const QByteArray png = testsupport::pngAnnouncing(20000, 20000);
        QJsonObject pkg{{KEY_FORMATS, QJsonArray{IMAGE_FORMAT}},
                        {KEY_DATA, QJsonArray{QString::fromLatin1(png.toBase64())}}};
        QVERIFY(writeFile(s.metaPath(), stamp(pkg, newGuid())));
    }
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!pasteAndWait(*s.engine, clipboard()));
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(clipboard()->text(), QStringLiteral("sentinel"));

    auto* good = new QMimeData;
    good->setText(QStringLiteral("good package"));
    QJsonObject pkg;
    packFormats(pkg, {QStringLiteral("text/plain")}, good);
    delete good;
    QVERIFY(writeFile(s.metaPath() + QStringLiteral(".new"), stamp(pkg, newGuid())));
    QFile::remove(s.metaPath());
    QVERIFY(QFile::rename(s.metaPath() + QStringLiteral(".new"), s.metaPath()));
    QVERIFY(pasteAndWait(*s.engine, clipboard()));
    QCOMPARE(clipboard()->text(), QStringLiteral("good package"));
}

// A drive whose storage folder is a link to / pastes nothing, however well
// its package names files below it.
void TestHardening::storageFolderLinkPastesNothing()
{
    Session s;
    QVERIFY(s.startWithDrive(kWaitMs));
    QVERIFY(QFile::link(QStringLiteral("/"), s.storage()));
    const QByteArray etc = "file:///{DRIVE_LETTER}" + STORAGE_FOLDER_NAME.toLatin1() + "/etc/passwd";
    const QByteArray tmp = "file:///{DRIVE_LETTER}" + STORAGE_FOLDER_NAME.toLatin1() + "/tmp";
    QVERIFY(writeFile(s.metaPath(), urlPackage({etc, tmp})));
    QVERIFY(!pasteAndWait(*s.engine, clipboard()));
    QCOMPARE(clipboard()->text(), QStringLiteral("sentinel"));
    QVERIFY(!clipboard()->mimeData()->hasUrls());
}

// While a folder of many files is copied to the drive, a reader of the meta
// file never finds a package whose files are not all there and whole.
void TestHardening::readerNeverSeesAPartialPackage()
{
    const int files = envInt("ZO_POLL_FILES", 300);
    const int totalMb = envInt("ZO_POLL_MB", 40);
    writePref(prefs().maxFileSizeToCopy, totalMb);
    Session s;
    QVERIFY(s.startWithDrive(kWaitMs));
    QTemporaryDir src;
    const QString folder = src.path() + QStringLiteral("/album");
    const qint64 each = (qint64(totalMb) << 20) / files;
    QMap<QString, qint64> expected;
    for (int i = 0; i < files; ++i) {
        const QString name = QStringLiteral("photo_%1.jpg").arg(i, 3, 10, QLatin1Char('0'));
        QVERIFY(writeFile(folder + QLatin1Char('/') + name, QByteArray(int(each), char('a' + i % 26))));
        expected.insert(name, each);
    }
    // An older package is on the drive; it goes before the new storage.
    setClipboardText(QStringLiteral("older"));
    QVERIFY(push(s.engine.get(), clipboard()));

    setClipboardFiles({folder});
    QVERIFY(push(s.engine.get(), clipboard()));
    // True when the drive holds the folder's package; then its files must
    // all be there and whole.
    const auto holdsWholePackage = [&s, &expected]() -> bool {
        const QJsonObject pkg = QJsonDocument::fromJson(readAll(s.metaPath())).object();
        if (kindOf(pkg) != KIND_URL)
            return false;
        const QList<QUrl> urls = storedUrls(pkg);
        const QString copied = urls.isEmpty() ? QString() : fromVirtualUrl(urls.first(), s.root()).toLocalFile();
        QMap<QString, qint64> found;
        for (const QString& name : QDir(copied).entryList(QDir::Files))
            found.insert(name, QFileInfo(copied + QLatin1Char('/') + name).size());
        if (found != expected)
            qWarning("a package whose files are not whole: %d of %d files", int(found.size()), int(expected.size()));
        return found == expected;
    };
    QElapsedTimer clock;
    clock.start();
    while (s.count(VCF::MEDIA_USB_WRITTEN) < 2 && clock.elapsed() < 120000) {
        const QByteArray meta = readAll(s.metaPath());
        if (!meta.isEmpty() && !meta.contains(QByteArray("older").toBase64()))
            QVERIFY(holdsWholePackage());
        QTest::qWait(10);
    }
    QCOMPARE(s.count(VCF::MEDIA_USB_WRITTEN), 2);
    QVERIFY(holdsWholePackage());
}

// A link in the meta file's place (a drive formatted with links) is replaced
// by the package, never written through.
void TestHardening::metaLinkIsNeverWrittenThrough()
{
    Session s;
    QVERIFY(s.startWithDrive(kWaitMs));
    QTemporaryDir home;
    const QString victim = home.path() + QStringLiteral("/.profile");
    QVERIFY(writeFile(victim, "keep me"));
    QVERIFY(QFile::link(victim, s.metaPath()));
    QVERIFY(QFile::link(victim, s.metaPath() + QStringLiteral(".tmp")));
    setClipboardText(QStringLiteral("to the drive"));
    QVERIFY(push(s.engine.get(), clipboard()));
    QCOMPARE(readAll(victim), QByteArray("keep me"));
    QVERIFY(!QFileInfo(s.metaPath()).isSymLink());
    QVERIFY(readAll(s.metaPath()).contains(QByteArray("to the drive").toBase64()));
}

// The drive leaves while a large file is copied onto it: no crash, the job
// ends, the source is untouched, the status follows the drive, and copying
// works again once it is back.
void TestHardening::driveRemovedDuringFileCopy()
{
    writePref(prefs().maxFileSizeToCopy, 64);
    Session s;
    QVERIFY(s.startWithDrive(kWaitMs));
    QTemporaryDir src;
    const QString big = src.path() + QStringLiteral("/big.bin");
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (int i = 0; i < block.size(); ++i)
        block[i] = char(i * 7);
    {
        QFile f(big);
        QVERIFY(f.open(QIODevice::WriteOnly));
        for (int i = 0; i < 48; ++i)
            QCOMPARE(f.write(block), qint64(block.size()));
    }
    setClipboardFiles({big});
    QVERIFY(push(s.engine.get(), clipboard()));
    QTRY_VERIFY_WITH_TIMEOUT(!tree(s.storage()).isEmpty(), kWaitMs);

    // Pulled out (the folder moves away, as to the other computer).
    const QString away = s.bus.path() + QStringLiteral("/away");
    QVERIFY(QDir().mkpath(away));
    QVERIFY(QDir().rename(s.drivePath(), away + QLatin1Char('/') + QLatin1String(driveDirName())));
    QTRY_VERIFY_WITH_TIMEOUT(!s.engine->isUsbPresent(), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(s.lastStatus(), int(VCF::MEDIA_NONE), kWaitMs);
    // The sender reports a failure; the drive that left carries no package
    // (the other computer pastes nothing of the partial copy). A copy whose
    // files were all written just before the removal was seen fails on its
    // package instead.
    const QStringList failures{
        QStringLiteral("2:File copy operation failed; the USB device was removed before the copy was complete"),
        QStringLiteral("2:Cannot write META data to USB device")};
    QTRY_VERIFY_WITH_TIMEOUT(s.messageTexts().contains(failures.at(0)) || s.messageTexts().contains(failures.at(1)),
                             kWaitMs);
    QTest::qWait(500);
    QCOMPARE(s.count(VCF::MEDIA_USB_WRITTEN), 0);
    QVERIFY(!QFileInfo::exists(away + QLatin1Char('/') + QLatin1String(driveDirName()) + QLatin1Char('/') +
                               META_FILE_NAME));
    QCOMPARE(QFileInfo(big).size(), qint64(48) << 20);
    QCOMPARE(QDir(src.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("big.bin")});

    // Back: present again, and a new copy goes through.
    QVERIFY(QDir().rename(away + QLatin1Char('/') + QLatin1String(driveDirName()), s.drivePath()));
    QTRY_VERIFY_WITH_TIMEOUT(s.engine->isUsbPresent(), kWaitMs);
    const QString small = src.path() + QStringLiteral("/small.txt");
    QVERIFY(writeFile(small, "small"));
    const int written = s.count(VCF::MEDIA_USB_WRITTEN);
    setClipboardFiles({small});
    QVERIFY(push(s.engine.get(), clipboard()));
    QTRY_VERIFY_WITH_TIMEOUT(s.count(VCF::MEDIA_USB_WRITTEN) > written, kWaitMs);
    const QMap<QString, qint64> files = tree(s.storage());
    QCOMPARE(files.size(), 1);
    QVERIFY(files.firstKey().endsWith(QLatin1String("/small.txt")));
    s.engine.reset(); // every job thread ends
}

// A file that cannot be copied to the drive: the copy is reported as
// failed with the file's name, never as written, and no package points at
// its files.
void TestHardening::failedFileIsNotReportedAsWritten()
{
    writePref(prefs().maxFileSizeToCopy, 64);
    Session s;
    QVERIFY(s.startWithDrive(kWaitMs));
    QTemporaryDir src;
    // A folder and a file of the same name would land on one another: found
    // before anything is copied.
    QVERIFY(writeFile(src.path() + QStringLiteral("/a/x.txt/inner.txt"), "inner"));
    QVERIFY(writeFile(src.path() + QStringLiteral("/x.txt"), "file"));
    setClipboardFiles({src.path() + QStringLiteral("/a/x.txt"), src.path() + QStringLiteral("/x.txt")});
    s.messages->clear();
    QVERIFY(!push(s.engine.get(), clipboard()));
    QCOMPARE(s.messages->count(), 1);
    QVERIFY2(s.messageTexts().first().startsWith(QStringLiteral("2:Nothing was copied: the USB drive cannot hold ") +
                                                 src.path() + QStringLiteral("/x.txt")),
             qPrintable(s.messageTexts().first()));
    QVERIFY(!QFileInfo::exists(s.storage()));

    // A file that vanishes while a large one before it is copied cannot be
    // copied (small files go first: both are large).
    QVERIFY(writeFile(src.path() + QStringLiteral("/big.bin"), QByteArray(48 << 20, 'b')));
    QVERIFY(writeFile(src.path() + QStringLiteral("/x.bin"), QByteArray(8 << 20, 'x')));
    setClipboardFiles({src.path() + QStringLiteral("/big.bin"), src.path() + QStringLiteral("/x.bin")});
    s.messages->clear();
    QVERIFY(push(s.engine.get(), clipboard()));
    QVERIFY(QFile::remove(src.path() + QStringLiteral("/x.bin")));
    const QString expected =
        QStringLiteral("2:File copy operation failed; file %1 could not be copied to the USB device")
            .arg(src.path() + QStringLiteral("/x.bin"));
    QTRY_COMPARE_WITH_TIMEOUT(s.messageTexts(), QStringList{expected}, kWaitMs);
    QTest::qWait(300);
    QCOMPARE(s.count(VCF::MEDIA_USB_WRITTEN), 0);
    QVERIFY(!QFileInfo::exists(s.metaPath()));
    QVERIFY(tree(s.storage()).isEmpty());

    // The next copy that goes through whole is reported as written.
    QVERIFY(writeFile(src.path() + QStringLiteral("/x.txt"), "file"));
    setClipboardFiles({src.path() + QStringLiteral("/x.txt")});
    QVERIFY(push(s.engine.get(), clipboard()));
    QTRY_COMPARE_WITH_TIMEOUT(s.count(VCF::MEDIA_USB_WRITTEN), 1, kWaitMs);
    QCOMPARE(s.messages->count(), 1);
}

// Many clipboard changes while a large file is copied: a job is stopped
// unless it ended whole before a newer copy was taken, only such jobs and
// texts are reported as written, every job thread ends, and the storage
// folder ends with the last job's files only, whole.
void TestHardening::clipboardStormDuringCopy()
{
    const int changes = envInt("ZO_STORM_CHANGES", 200);
    const int bigMb = envInt("ZO_STORM_BIG_MB", 16);
    writePref(prefs().maxFileSizeToCopy, bigMb + 1);
    Session s;
    QVERIFY(s.startWithDrive(kWaitMs));
    QTemporaryDir src;
    const QString big = src.path() + QStringLiteral("/big.iso");
    {
        QFile f(big);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.resize(qint64(bigMb) << 20)); // sparse
    }
    QStringList smalls;
    for (int i = 0; i < 10; ++i) {
        smalls << src.path() + QStringLiteral("/s%1.txt").arg(i);
        QVERIFY(writeFile(smalls.last(), QByteArray(100 + i * 1000, char('a' + i))));
    }

    QElapsedTimer clock;
    clock.start();
    QStringList last;
    int texts = 0;
    QSignalSpy ended(s.engine.get(), &VCF::copyEnded);
    QVector<int> ids; // the latest copy after each push
    for (int i = 0; i < changes; ++i) {
        if (i % 10 == 9 && i != changes - 1) {
            setClipboardText(QStringLiteral("text %1").arg(i)); // stops the job, starts none
            ++texts;
        } else {
            last = i % 3 == 0 ? QStringList{big, smalls.at(i % 10)} : QStringList{smalls.at(i % 10), big};
            setClipboardFiles(last);
        }
        QVERIFY(push(s.engine.get(), clipboard()));
        ids << s.engine->latestCopyId();
        if (i % 50 == 0 && i != changes - 1)
            QCoreApplication::processEvents(); // let finished jobs report now and then
    }
    const qint64 stormMs = clock.elapsed();
    const int jobs = s.writes->count();
    QVERIFY(jobs > changes / 2);
    QCOMPARE(s.engine->currentCopyJobId(), jobs);

    // Texts report the written state at once. A job reports it only when it
    // ended whole before a newer copy took its place (copies are taken in
    // turn on the writer's thread): often on a fast machine, now and then on
    // a slow one, and at the end for the last.
    const auto endOf = [&ended](int id) { return testsupport::copyEnd(ended, id); };
    QTRY_VERIFY_WITH_TIMEOUT(endOf(ids.last()) >= 0, 120000 + bigMb * 200);
    QCOMPARE(endOf(ids.last()), 1);
    QTest::qWait(500);
    QSet<int> seen;
    int whole = 0;
    int newestEnded = 0;
    for (int j = 0; j < ended.size(); ++j) {
        const int id = ended.at(j).at(0).toInt();
        QVERIFY2(!seen.contains(id), qPrintable(QStringLiteral("copy %1 ended twice").arg(id)));
        seen.insert(id);
        if (ended.at(j).at(1).toBool()) {
            ++whole;
            QVERIFY2(
                id > newestEnded,
                qPrintable(QStringLiteral("copy %1 ended whole after copy %2 had ended").arg(id).arg(newestEnded)));
        }
        newestEnded = qMax(newestEnded, id);
    }
    QCOMPARE(seen, QSet<int>(ids.cbegin(), ids.cend())); // every copy ended, once
    QVERIFY2(whole > texts, qPrintable(QStringLiteral("%1 whole, %2 texts").arg(whole).arg(texts)));
    QCOMPARE(s.count(VCF::MEDIA_USB_WRITTEN), whole);
    clock.restart();
    s.engine.reset(); // waits for every job thread
    const qint64 endMs = clock.elapsed();
    qInfo("storm: %d changes, %d jobs in %lld ms; engine ended in %lld ms", changes, jobs,
          static_cast<long long>(stormMs), static_cast<long long>(endMs));

    const QMap<QString, qint64> files = tree(s.storage());
    QCOMPARE(files.size(), 2);
    QStringList names;
    QString folder;
    for (auto it = files.begin(); it != files.end(); ++it) {
        const QStringList parts = it.key().split(QLatin1Char('/'));
        QCOMPARE(parts.size(), 2); // <stamp>/<name>
        folder = parts.first();
        names << parts.last();
        QCOMPARE(it.value(), QFileInfo(src.path() + QLatin1Char('/') + parts.last()).size());
    }
    QStringList expected;
    for (const QString& p : qAsConst(last))
        expected << QFileInfo(p).fileName();
    names.sort();
    expected.sort();
    QCOMPARE(names, expected);
    QCOMPARE(
        readAll(s.storage() + QLatin1Char('/') + folder + QLatin1Char('/') + QFileInfo(last.last()).fileName()).size(),
        int(QFileInfo(last.last()).size()));
}

void TestHardening::driveFlapStorm_data()
{
    QTest::addColumn<bool>("presentAtEnd");
    QTest::newRow("ends present") << true;
    QTest::newRow("ends absent") << false;
}

// 100 arrivals and removals in about 10 s: no crash, and the final state
// matches the final presence of the drive.
void TestHardening::driveFlapStorm()
{
    QFETCH(bool, presentAtEnd);
    Session s;
    QVERIFY(s.startWithDrive(kWaitMs));
    const QString away = s.bus.path() + QStringLiteral("/away");
    QVERIFY(QDir().mkpath(away));
    const QString parked = away + QLatin1Char('/') + QLatin1String(driveDirName());
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 100; ++i) {
        QVERIFY(QDir().rename(s.drivePath(), parked));
        QTest::qWait(i % 7 == 0 ? 5 : 48);
        QVERIFY(QDir().rename(parked, s.drivePath()));
        QTest::qWait(i % 5 == 0 ? 3 : 48);
    }
    if (!presentAtEnd)
        QVERIFY(QDir().rename(s.drivePath(), parked));
    qInfo("100 removals and arrivals in %lld ms", static_cast<long long>(clock.elapsed()));
    const int expected = presentAtEnd ? int(VCF::MEDIA_USB_PRESENT) : int(VCF::MEDIA_NONE);
    QTRY_VERIFY_WITH_TIMEOUT(s.engine->isUsbPresent() == presentAtEnd && s.lastStatus() == expected, kWaitMs);
    QTest::qWait(1500); // late events change nothing
    QCOMPARE(s.engine->isUsbPresent(), presentAtEnd);
    QCOMPARE(s.lastStatus(), expected);
    QCOMPARE(s.engine->currentStatus(), expected);
    // Still usable.
    setClipboardText(QStringLiteral("after the storm"));
    QCOMPARE(push(s.engine.get(), clipboard()), presentAtEnd);
}

void TestHardening::dataStreamValuesInIniFiles_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<bool>("held");
    QTest::newRow("plain values") << QByteArray("[config_main]\ngeneral.app.com_VID=0624\nx=1, 2\n") << false;
    QTest::newRow("escaped at sign as written") << QByteArray("[a]\nk=@@Variant(\\0\\0)\n") << false;
    QTest::newRow("at sign inside a text") << QByteArray("[a]\nk=x@Variant(y)\n") << false;
    QTest::newRow("byte array") << QByteArray("[a]\nk=@ByteArray(abc)\n") << false;
    QTest::newRow("variant") << QByteArray("[a]\nk=@Variant(\\0\\0\\0\\x7f)\n") << true;
    QTest::newRow("variant after spaces") << QByteArray("[a]\nk =  \t@Variant(x)\n") << true;
    QTest::newRow("variant quoted") << QByteArray("[a]\nk=\"@Variant(x)\"\n") << true;
    QTest::newRow("variant after an empty quote") << QByteArray("[a]\nk=\"\"  @Variant(x)\n") << true;
    QTest::newRow("variant in a list") << QByteArray("[a]\nk=a, @Variant(x)\n") << true;
    QTest::newRow("hex escaped at sign") << QByteArray("[a]\nk=\\x40Variant(x)\n") << true;
    QTest::newRow("octal escaped at sign") << QByteArray("[a]\nk=\\100Variant(x)\n") << true;
    QTest::newRow("continued line") << QByteArray("[a]\nk=@Var\\\niant(x)\n") << true;
    QTest::newRow("carriage returns") << QByteArray("[a]\r\nk=@Variant(x)\r\n") << true;
    // The settings reader goes on past a line end inside quotes, takes the
    // first '=' outside quotes and reads a ';' outside quotes as a comment.
    QTest::newRow("quotes over a line end") << QByteArray("[a]\nk=\"x\n\", @Variant(x)\n") << true;
    QTest::newRow("equals sign in a quoted key") << QByteArray("[a]\n\"k=x\"=@Variant(y)\n") << true;
    QTest::newRow("comment line") << QByteArray("[a]\n;k=@Variant(x)\n") << false;
}

void TestHardening::dataStreamValuesInIniFiles()
{
    QFETCH(QByteArray, ini);
    QFETCH(bool, held);
    QCOMPARE(INISerializer::holdsDataStream(ini), held);
}

// A user file whose value announces a list of billions of entries: the
// store starts from the defaults and keeps the file aside, instead of
// exhausting memory while it loads.
void TestHardening::settingsWithDataStreamDoNotCrash()
{
    QTemporaryDir dir;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
    const QString user = dir.path() + QStringLiteral("/Norvale/Zaduzevov Ozirudo.ini");
    const QByteArray bad = "[config_main]\ngeneral.app.com_VID=1234\n"
                           "general.app.max_file_size_tocopy=@Variant(\\0\\0\\0\\xb\\xb7\\xb7\\xb7\\xb7)\n";
    QVERIFY(writeFile(user, bad));
    {
        CQTConfigMgr store;
        QCOMPARE(store.init(), 0);
        QCOMPARE(store.prefs().comVID, QStringLiteral("0624")); // the default
        QCOMPARE(store.prefs().maxFileSizeToCopy, 5);
    }
    QCOMPARE(readAll(INISerializer::rejectedName(user)), bad);
    QVERIFY(!readAll(user).contains("@Variant"));
    env.useConfigDir();
}

QTEST_MAIN(TestHardening)
#include "tst_hardening.moc"
