// The engine with a real clipboard and simulated drives: packages written by
// one engine and read by another with a different drive root, the media
// status, the copy jobs and the refusal of bad packages.
#include "comhandler/comhandler.h"
#include "engine/clipboardpackage.h"
#include "engine/paste/filehashes.h"
#include "engine/paste/packagecheck.h"
#include "engine/virtualclipboardfile.h"
#include "frame/cqtconfigmgr.h"
#include "platform/usbbus.h"
#include "testsupport/copywait.h"
#include "testsupport/enginesession.h"
#include "testsupport/pastewait.h"
#include "testsupport/tempenv.h"

#include <QClipboard>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMimeData>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using namespace ClipboardPackage;
using VCF = VirtualClipboardFile;
using namespace testsupport;

namespace {
const int kWaitMs = 15000;

QByteArray pattern(int size, int seed)
{
    QByteArray b(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        b[i] = char((i * 31 + seed) & 0xff);
    return b;
}

// Relative paths and contents of every file below `dir`.
QMap<QString, QByteArray> tree(const QString& dir)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        out.insert(QDir(dir).relativeFilePath(p), readAll(p));
    }
    return out;
}

} // namespace

class TestEngine : public QObject {
    Q_OBJECT
public:
    static void initMain();

private slots:
    void initTestCase();
    void init();
    void startStatusFollowsTheDrive_data();
    void startStatusFollowsTheDrive();
    void driveTakesPrecedenceOverSerial();
    void generalPackageRoundTrip();
    void imagePackageRoundTrip();
    void filePackageRoundTrip();
    void copyBranchesAndMessages();
    void fileCopyFailures();
    void abortedJobNeverDeletesNewerFiles();
    void serialSizeRule_data();
    void serialSizeRule();
    void serialStatusTable();
    void serialPaste();
    void serialTransfersShowTheirProgress();
    void badMetaFiles_data();
    void badMetaFiles();
    void pastedUrlsMustStayInStorage_data();
    void pastedUrlsMustStayInStorage();
    void packageBoundsRefuseBeforeAnyWork();
    void serialWriteFailureIsToldAndRecorded();
    void imageOverTheBoundsIsNotWritten();
    void packageOverTheMetaBoundIsNotWritten();

private:
    // A drive session started with the drive plugged in and seen.
    void startWithDrive(Session& s);
    // Starts the session, then lets the drive arrive with `meta` as its meta
    // file (a package found at start-up is not announced as new data).
    void arriveWithMeta(Session& s, const QByteArray& meta);
    TempEnv env;
};

void TestEngine::initMain()
{
    isolateEngineFromMachine();
}

void TestEngine::initTestCase()
{
    QVERIFY(env.isValid());
    env.useConfigDir();
    CQTConfigMgr::instance().init();
}

void TestEngine::init()
{
    resetEnginePrefs();
}

void TestEngine::startWithDrive(Session& s)
{
    QVERIFY(s.startWithDrive(kWaitMs));
}

void TestEngine::arriveWithMeta(Session& s, const QByteArray& meta)
{
    s.start();
    QTRY_VERIFY_WITH_TIMEOUT(s.engine->usbWatcher()->isAttached(), kWaitMs);
    const QString staged = s.bus.path() + QStringLiteral("/stage/") + QLatin1String(driveDirName());
    QVERIFY(writeFile(staged + QLatin1Char('/') + META_FILE_NAME, meta));
    QVERIFY(QDir().rename(staged, s.drivePath()));
    QTRY_VERIFY_WITH_TIMEOUT(s.sawStatus(VCF::MEDIA_USB_NEW_DATA), kWaitMs);
}

void TestEngine::startStatusFollowsTheDrive_data()
{
    QTest::addColumn<int>("metaSize"); // -1: no meta file
    QTest::addColumn<int>("expected");
    QTest::newRow("no meta file") << -1 << int(VCF::MEDIA_USB_PRESENT);
    QTest::newRow("empty meta file") << 0 << int(VCF::MEDIA_USB_PRESENT);
    QTest::newRow("meta file with data") << 10 << int(VCF::MEDIA_USB_NEW_DATA);
}

void TestEngine::startStatusFollowsTheDrive()
{
    QFETCH(int, metaSize);
    QFETCH(int, expected);
    Session s;
    s.start();
    // Started without the drive (serial disabled): no status at all.
    QTRY_VERIFY_WITH_TIMEOUT(s.engine->usbWatcher()->isAttached(), kWaitMs);
    QTest::qWait(200);
    QVERIFY(s.status->isEmpty());
    QVERIFY(!s.engine->isUsbPresent());

    // The drive arrives with (or without) a package on it.
    QDir().mkpath(s.bus.path() + QStringLiteral("/stage"));
    const QString staged = s.bus.path() + QStringLiteral("/stage/") + QLatin1String(driveDirName());
    QDir().mkpath(staged);
    if (metaSize >= 0)
        QVERIFY(writeFile(staged + QLatin1Char('/') + META_FILE_NAME, QByteArray(metaSize, 'x')));
    QVERIFY(QDir().rename(staged, s.drivePath()));
    QTRY_COMPARE_WITH_TIMEOUT(s.statuses(), QList<int>{expected}, kWaitMs);

    // It leaves: no medium (serial disabled), then comes back.
    QVERIFY(QDir().rename(s.drivePath(), staged));
    QTRY_COMPARE_WITH_TIMEOUT(s.statuses(), (QList<int>{expected, VCF::MEDIA_NONE}), kWaitMs);
    QVERIFY(!s.engine->isUsbPresent());
    QVERIFY(QDir().rename(staged, s.drivePath()));
    QTRY_COMPARE_WITH_TIMEOUT(s.statuses(), (QList<int>{expected, VCF::MEDIA_NONE, expected}), kWaitMs);

    // restartMedia with the drive disabled: no medium.
    writePref(prefs().usbTransferEnabled, 0);
    s.engine->restartMedia();
    QCOMPARE(s.statuses().last(), int(VCF::MEDIA_NONE));
    QVERIFY(!s.engine->isUsbPresent());
}

void TestEngine::driveTakesPrecedenceOverSerial()
{
    writePref(prefs().comTransferEnabled, 1);
    Session s;
    startWithDrive(s);
    COMHandler* com = COMHandler::instance();
    QVERIFY(com);
    // The serial service was not started: its states do not reach the engine.
    QCOMPARE(s.statuses(), QList<int>{VCF::MEDIA_USB_PRESENT});
    emit com->comDeviceEvent(COM_ERROR);
    QVERIFY(s.messages->isEmpty());

    // The drive leaves: the serial service starts (no port here, so it
    // reports an error) and its states count.
    const QString staged = s.bus.path() + QStringLiteral("/stage/") + QLatin1String(driveDirName());
    QDir().mkpath(s.bus.path() + QStringLiteral("/stage"));
    QVERIFY(QDir().rename(s.drivePath(), staged));
    QTRY_VERIFY_WITH_TIMEOUT(s.sawStatus(VCF::MEDIA_NONE), kWaitMs);
    emit com->comDeviceEvent(COM_PRESENT);
    QCOMPARE(s.statuses().last(), int(VCF::MEDIA_COM_PRESENT));
    QVERIFY(s.engine->isComPresent());

    // The drive comes back: the serial service stops.
    QVERIFY(QDir().rename(staged, s.drivePath()));
    QTRY_COMPARE_WITH_TIMEOUT(s.statuses().last(), int(VCF::MEDIA_USB_PRESENT), kWaitMs);
    QVERIFY(!s.engine->isComPresent());
    const int count = s.status->count();
    emit com->comDeviceEvent(COM_NEW_DATA);
    QCOMPARE(s.status->count(), count);
}

void TestEngine::generalPackageRoundTrip()
{
    Session a, b;
    startWithDrive(a);
    b.start();
    QTRY_VERIFY_WITH_TIMEOUT(b.engine->usbWatcher()->isAttached(), kWaitMs); // b's drive service is up, without a drive

    auto* mime = new QMimeData;
    mime->setText(QStringLiteral("hello ä"));
    mime->setHtml(QStringLiteral("<b>hello</b>"));
    mime->setData(QStringLiteral("application/x-zo-test"), pattern(300, 7));
    clipboard()->setMimeData(mime);
    a.status->clear();
    QVERIFY(push(a.engine.get(), clipboard()));
    QCOMPARE(a.statuses(), QList<int>{VCF::MEDIA_USB_WRITTEN});

    const QJsonObject written = QJsonDocument::fromJson(readAll(a.metaPath())).object();
    const QString guid = written.value(KEY_GUID).toString();
    QCOMPARE(guid.size(), 38);
    QCOMPARE(readPref(prefs().lastUsbDataGuid), guid);
    QCOMPARE(formatsOf(written).at(0).toString(), MULTIPLE_FORMAT);

    // The drive moves to the other computer, which has seen no package yet.
    writePref(prefs().lastUsbDataGuid, QStringLiteral("0000"));
    QVERIFY(QDir().rename(a.drivePath(), b.drivePath()));
    QTRY_VERIFY_WITH_TIMEOUT(b.sawStatus(VCF::MEDIA_USB_NEW_DATA), kWaitMs);
    setClipboardText(QStringLiteral("before paste"));
    QVERIFY(pasteAndWait(*b.engine, clipboard()));

    const QMimeData* pasted = clipboard()->mimeData();
    QVERIFY(pasted->formats().contains(OWN_MARKER_FORMAT));
    QVERIFY(!pasted->formats().contains(MULTIPLE_FORMAT)); // the general marker is no content
    QCOMPARE(pasted->text(), QStringLiteral("hello ä"));
    QCOMPARE(pasted->html(), QStringLiteral("<b>hello</b>"));
    // Text and images cross; another program's format stays behind.
    QVERIFY(!pasted->formats().contains(QStringLiteral("application/x-zo-test")));
    QCOMPARE(readPref(prefs().lastUsbDataGuid), guid);

    // No copy back: the pasted content carries the marker.
    const QByteArray metaBefore = readAll(b.metaPath());
    b.status->clear();
    QVERIFY(!push(b.engine.get(), clipboard()));
    QCOMPARE(readAll(b.metaPath()), metaBefore);
    QVERIFY(b.status->isEmpty());

    // The same package is not pasted twice.
    setClipboardText(QStringLiteral("after paste"));
    QVERIFY(!pasteAndWait(*b.engine, clipboard()));
    QCOMPARE(clipboard()->text(), QStringLiteral("after paste"));
}

void TestEngine::imagePackageRoundTrip()
{
    Session a, b;
    startWithDrive(a);
    b.start();
    QTRY_VERIFY_WITH_TIMEOUT(b.engine->usbWatcher()->isAttached(), kWaitMs);

    QImage image(64, 48, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter(&image).fillRect(8, 8, 20, 30, QColor(200, 30, 90));
    auto* mime = new QMimeData;
    mime->setImageData(image);
    mime->setText(QStringLiteral("caption"));
    clipboard()->setMimeData(mime);
    a.status->clear();
    QVERIFY(push(a.engine.get(), clipboard()));
    QCOMPARE(a.statuses(), QList<int>{VCF::MEDIA_USB_WRITTEN});
    // Byte for byte what the package functions and the JSON writer give.
    const QByteArray written = readAll(a.metaPath());
    QJsonObject expected;
    packImage(expected, clipboard()->mimeData()->formats(), clipboard()->mimeData());
    QCOMPARE(written, stamp(expected, QJsonDocument::fromJson(written).object().value(KEY_GUID).toString()));
    QCOMPARE(kindOf(QJsonDocument::fromJson(written).object()), KIND_IMAGE);

    writePref(prefs().lastUsbDataGuid, QStringLiteral("0000"));
    QVERIFY(QDir().rename(a.drivePath(), b.drivePath()));
    QTRY_VERIFY_WITH_TIMEOUT(b.sawStatus(VCF::MEDIA_USB_NEW_DATA), kWaitMs);
    QVERIFY(pasteAndWait(*b.engine, clipboard()));
    const QMimeData* pasted = clipboard()->mimeData();
    QVERIFY(pasted->hasImage());
    QVERIFY(pasted->formats().contains(OWN_MARKER_FORMAT));
    const QImage back = qvariant_cast<QImage>(pasted->imageData()).convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(back, image);
    // A read of PNG gets the package's own bytes, not a new encoding.
    const QJsonObject package = QJsonDocument::fromJson(written).object();
    QCOMPARE(pasted->data(QStringLiteral("image/png")),
             QByteArray::fromBase64(dataOf(package).at(0).toString().toLatin1()));
    // Only the image comes back, not the other formats stored with it.
    QVERIFY(!pasted->hasText());
}

void TestEngine::filePackageRoundTrip()
{
    Session a, b;
    startWithDrive(a);
    b.start();
    QTRY_VERIFY_WITH_TIMEOUT(b.engine->usbWatcher()->isAttached(), kWaitMs);

    QTemporaryDir src;
    const QByteArray small = pattern(65792, 1); // one-call copy
    const QByteArray big = pattern(65793, 2);   // two blocks
    const QByteArray large = pattern(400000, 3);
    QVERIFY(writeFile(src.path() + QStringLiteral("/a b.txt"), small));
    QVERIFY(writeFile(src.path() + QStringLiteral("/big.dat"), big));
    QVERIFY(writeFile(src.path() + QStringLiteral("/folder/inner/deep.dat"), large));
    QVERIFY(writeFile(src.path() + QStringLiteral("/folder/note.txt"), "note"));
    QVERIFY(writeFile(src.path() + QStringLiteral("/folder/.hidden"), "hidden"));
    QVERIFY(writeFile(src.path() + QStringLiteral("/tool.exe"), "MZ"));
    QVERIFY(writeFile(src.path() + QStringLiteral("/tools/setup.exe"), "MZ"));
    QVERIFY(writeFile(src.path() + QStringLiteral("/tools/readme.txt"), "readme"));
    for (const char* name : {"/huge.iso", "/folder/inner/huge.iso"}) {
        QFile tooBig(src.path() + QLatin1String(name));
        QVERIFY(tooBig.open(QIODevice::WriteOnly) && tooBig.resize(6291456));
    }

    auto* mime = new QMimeData;
    // The folder's URL ends with a slash: it is still stored as the folder.
    mime->setUrls({QUrl::fromLocalFile(src.path() + QStringLiteral("/a b.txt")),
                   QUrl::fromLocalFile(src.path() + QStringLiteral("/big.dat")),
                   QUrl::fromLocalFile(src.path() + QStringLiteral("/huge.iso")),
                   QUrl::fromLocalFile(src.path() + QStringLiteral("/folder/")),
                   QUrl::fromLocalFile(src.path() + QStringLiteral("/tool.exe")),
                   QUrl::fromLocalFile(src.path() + QStringLiteral("/tools"))});
    clipboard()->setMimeData(mime);
    QSignalSpy writeStarted(a.engine.get(), &VCF::startDriveWrite);
    a.status->clear();
    a.messages->clear();
    QVERIFY(push(a.engine.get(), clipboard()));
    QCOMPARE(writeStarted.count(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(a.statuses(), QList<int>{VCF::MEDIA_USB_WRITTEN}, kWaitMs);
    // A selected file over the size limit is left out silently; one inside a
    // copied folder is checked the same way, and named.
    QCOMPARE(a.messageTexts(),
             QStringList{QStringLiteral("1:Not copied (links, special files or files over the size limit): ") +
                         src.path() + QStringLiteral("/folder/inner/huge.iso")});

    const QStringList stamps = QDir(a.root() + STORAGE_FOLDER_NAME).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(stamps.size(), 1);
    const QString stamped = a.root() + STORAGE_FOLDER_NAME + QLatin1Char('/') + stamps.first();
    QMap<QString, QByteArray> expected;
    expected.insert(QStringLiteral("a b.txt"), small);
    expected.insert(QStringLiteral("big.dat"), big);
    expected.insert(QStringLiteral("folder/inner/deep.dat"), large);
    expected.insert(QStringLiteral("folder/note.txt"), "note");
    expected.insert(QStringLiteral("tool.exe"), "MZ");
    expected.insert(QStringLiteral("tools/readme.txt"), "readme");
    expected.insert(QStringLiteral("tools/setup.exe"), "MZ");
    QCOMPARE(tree(stamped), expected);
    const QJsonObject written = QJsonDocument::fromJson(readAll(a.metaPath())).object();
    QVERIFY(
        storedUrls(written).at(2).path().endsWith(QStringLiteral("/") + stamps.first() + QStringLiteral("/folder")));

    // Paste on the other computer with executables refused.
    writePref(prefs().disablePasteBin, 1);
    writePref(prefs().lastUsbDataGuid, QStringLiteral("0000"));
    QVERIFY(QDir().rename(a.drivePath(), b.drivePath()));
    QTRY_VERIFY_WITH_TIMEOUT(b.sawStatus(VCF::MEDIA_USB_NEW_DATA), kWaitMs);
    QVERIFY(pasteAndWait(*b.engine, clipboard()));
    const QMimeData* pasted = clipboard()->mimeData();
    QVERIFY(pasted->formats().contains(OWN_MARKER_FORMAT));
    const QString bStamped = b.root() + STORAGE_FOLDER_NAME + QLatin1Char('/') + stamps.first() + QLatin1Char('/');
    const QList<QUrl> expectedUrls{QUrl::fromLocalFile(bStamped + QStringLiteral("a b.txt")),
                                   QUrl::fromLocalFile(bStamped + QStringLiteral("big.dat")),
                                   QUrl::fromLocalFile(bStamped + QStringLiteral("folder"))};
    QCOMPARE(pasted->urls(), expectedUrls);
    QCOMPARE(readAll(pasted->urls().at(1).toLocalFile()), big);

    // A package of executables only: nothing pasted, the GUID is recorded.
    QVERIFY(QDir().rename(b.drivePath(), a.drivePath()));
    QTRY_VERIFY_WITH_TIMEOUT(a.engine->isUsbPresent(), kWaitMs);
    auto* exeOnly = new QMimeData;
    exeOnly->setUrls({QUrl::fromLocalFile(src.path() + QStringLiteral("/tool.exe"))});
    clipboard()->setMimeData(exeOnly);
    a.status->clear();
    QVERIFY(push(a.engine.get(), clipboard()));
    QTRY_VERIFY_WITH_TIMEOUT(a.sawStatus(VCF::MEDIA_USB_WRITTEN), kWaitMs);
    const QString exeGuid = QJsonDocument::fromJson(readAll(a.metaPath())).object().value(KEY_GUID).toString();
    writePref(prefs().lastUsbDataGuid, QStringLiteral("0000"));
    setClipboardText(QStringLiteral("kept"));
    b.status->clear();
    QVERIFY(QDir().rename(a.drivePath(), b.drivePath()));
    QTRY_VERIFY_WITH_TIMEOUT(b.sawStatus(VCF::MEDIA_USB_NEW_DATA), kWaitMs);
    QVERIFY(!pasteAndWait(*b.engine, clipboard()));
    QCOMPARE(clipboard()->text(), QStringLiteral("kept"));
    QCOMPARE(readPref(prefs().lastUsbDataGuid), exeGuid);
}

void TestEngine::copyBranchesAndMessages()
{
    Session s;
    s.start();
    // Serial enabled but no port: no medium for copying.
    setClipboardText(QStringLiteral("x"));
    QVERIFY(!push(s.engine.get(), clipboard()));
    QCOMPARE(s.messageTexts(), QStringList{QStringLiteral("1:There is no available media for copying data")});
    writePref(prefs().showMsgNoMedia, 0);
    QVERIFY(!push(s.engine.get(), clipboard()));
    QCOMPARE(s.messages->count(), 1);

    // Serial medium only: images and files are refused with their messages.
    writePref(prefs().comTransferEnabled, 1);
    writePref(prefs().usbTransferEnabled, 0);
    s.engine->onCOMStateChange(COM_PRESENT);
    QVERIFY(s.engine->isComPresent());
    s.messages->clear();
    auto* img = new QMimeData;
    img->setImageData(QImage(4, 4, QImage::Format_RGB32));
    clipboard()->setMimeData(img);
    QVERIFY(!push(s.engine.get(), clipboard()));
    auto* files = new QMimeData;
    files->setUrls({QUrl::fromLocalFile(env.path())});
    clipboard()->setMimeData(files);
    QVERIFY(!push(s.engine.get(), clipboard()));
    QCOMPARE(s.messageTexts(), (QStringList{QStringLiteral("1:Image data cannot be copied to COM device"),
                                            QStringLiteral("1:Files can be copied only through USB device")}));

    // Own marker: refused before anything else.
    auto* own = new QMimeData;
    own->setText(QStringLiteral("pasted"));
    own->setData(OWN_MARKER_FORMAT, QByteArray());
    clipboard()->setMimeData(own);
    s.messages->clear();
    QVERIFY(!push(s.engine.get(), clipboard()));
    QVERIFY(s.messages->isEmpty());

    // Drive present: a single web link goes as plain text and reports no
    // written state; the meta file is written.
    writePref(prefs().usbTransferEnabled, 1);
    writePref(prefs().comTransferEnabled, 0);
    s.plugDrive();
    s.engine->restartMedia();
    QTRY_VERIFY_WITH_TIMEOUT(s.engine->isUsbPresent(), kWaitMs);
    auto* link = new QMimeData;
    link->setUrls({QUrl(QStringLiteral("https://example.org/page?q=1"))});
    clipboard()->setMimeData(link);
    s.status->clear();
    QVERIFY(push(s.engine.get(), clipboard()));
    QVERIFY(!s.sawStatus(VCF::MEDIA_USB_WRITTEN));
    const QJsonObject pkg = QJsonDocument::fromJson(readAll(s.metaPath())).object();
    QCOMPARE(formatsOf(pkg), (QJsonArray{MULTIPLE_FORMAT, PLAIN_TEXT_FORMAT}));
    QCOMPARE(dataBytes(pkg, 1), QByteArray("https://example.org/page?q=1"));
    QVERIFY(!QFileInfo::exists(s.root() + STORAGE_FOLDER_NAME));

    // An emptied clipboard (its owner exited) leaves the waiting package alone.
    const QByteArray waiting = readAll(s.metaPath());
    clipboard()->setMimeData(new QMimeData);
    s.status->clear();
    QVERIFY(!push(s.engine.get(), clipboard()));
    QCOMPARE(readAll(s.metaPath()), waiting);
    QVERIFY(s.status->isEmpty());
}

void TestEngine::fileCopyFailures()
{
    Session s;
    startWithDrive(s);
    QTemporaryDir src;
    QFile big(src.path() + QStringLiteral("/big.iso"));
    QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(6291456));
    big.close();
    QVERIFY(writeFile(src.path() + QStringLiteral("/ok.txt"), "ok"));

    // Every file refused: the message names the last refused path.
    auto* mime = new QMimeData;
    mime->setUrls({QUrl::fromLocalFile(src.path() + QStringLiteral("/missing.txt")),
                   QUrl::fromLocalFile(src.path() + QStringLiteral("/big.iso"))});
    clipboard()->setMimeData(mime);
    s.messages->clear();
    QVERIFY(!push(s.engine.get(), clipboard()));
    QCOMPARE(s.messageTexts(),
             QStringList{QStringLiteral("2:File copy operation failed; file %1 is not allowed for copy")
                             .arg(src.path() + QStringLiteral("/big.iso"))});
    QVERIFY(!QFileInfo::exists(s.metaPath()));

    // The storage folder cannot be made: reported as write-protected.
    QVERIFY(writeFile(s.root() + STORAGE_FOLDER_NAME, "blocking file"));
    auto* ok = new QMimeData;
    ok->setUrls({QUrl::fromLocalFile(src.path() + QStringLiteral("/ok.txt"))});
    clipboard()->setMimeData(ok);
    s.messages->clear();
    QVERIFY(!push(s.engine.get(), clipboard()));
    QCOMPARE(s.messageTexts(),
             QStringList{QStringLiteral(
                 "2:File copy operation failed; Write operation failed on USB device (write protected? )")});
    QVERIFY(!QFileInfo::exists(s.metaPath()));

    // The meta file cannot be written: error message, GUID not recorded.
    QVERIFY(QFile::remove(s.root() + STORAGE_FOLDER_NAME));
    QVERIFY(QDir().mkpath(s.metaPath())); // a folder in the meta file's place
    setClipboardText(QStringLiteral("text"));
    s.messages->clear();
    QVERIFY(!push(s.engine.get(), clipboard()));
    QCOMPARE(s.messageTexts(), QStringList{QStringLiteral("2:Cannot write META data to USB device")});
    QCOMPARE(readPref(prefs().lastUsbDataGuid), QStringLiteral("0000"));

    // Files whose package cannot be written: the started job never reports
    // the written state.
    auto* files = new QMimeData;
    files->setUrls({QUrl::fromLocalFile(src.path() + QStringLiteral("/ok.txt"))});
    clipboard()->setMimeData(files);
    s.messages->clear();
    s.status->clear();
    QSignalSpy jobStarted(s.engine.get(), &VCF::startDriveWrite);
    QVERIFY(!push(s.engine.get(), clipboard()));
    QCOMPARE(jobStarted.count(), 0); // found before anything is copied
    QCOMPARE(s.messageTexts(), QStringList{QStringLiteral("2:Cannot write META data to USB device")});
    QTest::qWait(1500); // the job has ended by now
    QVERIFY(!s.sawStatus(VCF::MEDIA_USB_WRITTEN));
}

void TestEngine::abortedJobNeverDeletesNewerFiles()
{
    Session s;
    startWithDrive(s);
    QTemporaryDir src;
    // A first job with a large file, replaced at once by a second job.
    QFile large(src.path() + QStringLiteral("/large.bin"));
    QVERIFY(large.open(QIODevice::WriteOnly));
    const QByteArray chunk = pattern(1 << 20, 9);
    for (int i = 0; i < 48; ++i)
        QVERIFY(large.write(chunk) == chunk.size());
    large.close();
    QVERIFY(writeFile(src.path() + QStringLiteral("/second.txt"), "second job"));

    auto* first = new QMimeData;
    first->setUrls({QUrl::fromLocalFile(src.path() + QStringLiteral("/large.bin"))});
    writePref(prefs().maxFileSizeToCopy, 100);
    clipboard()->setMimeData(first);
    QVERIFY(push(s.engine.get(), clipboard()));
    auto* second = new QMimeData;
    second->setUrls({QUrl::fromLocalFile(src.path() + QStringLiteral("/second.txt"))});
    clipboard()->setMimeData(second);
    s.status->clear();
    QVERIFY(push(s.engine.get(), clipboard()));
    QCOMPARE(s.engine->currentCopyJobId(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(s.sawStatus(VCF::MEDIA_USB_WRITTEN), kWaitMs);
    QTest::qWait(500); // the first job's end has been handled too

    const QStringList stamps = QDir(s.root() + STORAGE_FOLDER_NAME).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(stamps.size(), 1);
    const QString stamped = s.root() + STORAGE_FOLDER_NAME + QLatin1Char('/') + stamps.first() + QLatin1Char('/');
    QCOMPARE(readAll(stamped + QStringLiteral("second.txt")), QByteArray("second job"));

    // An aborted older job that ends late: with the latest job's folder (two
    // jobs in one second) nothing is removed; with its own folder, it is.
    QVERIFY(QMetaObject::invokeMethod(s.engine.get(), "onWorkerFinished", Q_ARG(int, 1), Q_ARG(bool, true),
                                      Q_ARG(QString, stamped)));
    QCOMPARE(readAll(stamped + QStringLiteral("second.txt")), QByteArray("second job"));
    const QString older = s.root() + STORAGE_FOLDER_NAME + QStringLiteral("/2000_01_01_00_00_00/");
    QVERIFY(writeFile(older + QStringLiteral("partial.bin"), "partial"));
    QVERIFY(QMetaObject::invokeMethod(s.engine.get(), "onWorkerFinished", Q_ARG(int, 1), Q_ARG(bool, true),
                                      Q_ARG(QString, older)));
    QVERIFY(!QFileInfo::exists(older));
    QCOMPARE(readAll(stamped + QStringLiteral("second.txt")), QByteArray("second job"));
    // The latest job ending normally reports the written state; a newer
    // job's predecessor ending normally does nothing.
    s.status->clear();
    QVERIFY(QMetaObject::invokeMethod(s.engine.get(), "onWorkerFinished", Q_ARG(int, 1), Q_ARG(bool, false),
                                      Q_ARG(QString, stamped)));
    QVERIFY(s.status->isEmpty());
    QVERIFY(QMetaObject::invokeMethod(s.engine.get(), "onWorkerFinished", Q_ARG(int, 2), Q_ARG(bool, false),
                                      Q_ARG(QString, stamped)));
    // The package is written on the copy thread; the status comes queued
    // (after any the first call would have caused).
    QTRY_COMPARE_WITH_TIMEOUT(s.statuses(), QList<int>{VCF::MEDIA_USB_WRITTEN}, kWaitMs);
}

void TestEngine::serialSizeRule_data()
{
    QTest::addColumn<int>("fullSize");  // wanted size of the whole package
    QTest::addColumn<int>("textBytes"); // plain text length
    QTest::addColumn<bool>("sendable");
    QTest::addColumn<bool>("reduced");
    QTest::newRow("6094 passes") << 6094 << 10 << true << false;
    QTest::newRow("6095 passes") << 6095 << 10 << true << false;
    QTest::newRow("6096 is reduced to text") << 6096 << 10 << true << true;
    QTest::newRow("big package, small text") << 20000 << 10 << true << true;
    QTest::newRow("reduced still too big") << 20000 << 4500 << false << true;
}

void TestEngine::serialSizeRule()
{
    QFETCH(int, fullSize);
    QFETCH(int, textBytes);
    QFETCH(bool, sendable);
    QFETCH(bool, reduced);
    const int limit = 6096;
    QMimeData mime;
    mime.setText(QString(textBytes, QLatin1Char('t')));
    // Tune the package to the wanted size with the length of one format name.
    auto build = [&](int padding) {
        QMimeData* m = &mime;
        const QString name = QStringLiteral("application/x-pad-") + QString(padding, QLatin1Char('p'));
        const QStringList formats{QStringLiteral("text/plain"), name};
        m->setData(name, QByteArray("z"));
        QJsonObject pkg;
        packFormats(pkg, formats, m);
        m->removeFormat(name);
        return pkg;
    };
    QJsonObject probe = build(0);
    const int base = stamp(probe, newGuid()).size();
    QVERIFY(fullSize >= base);
    mime.setData(QStringLiteral("application/x-pad-") + QString(fullSize - base, QLatin1Char('p')), "z");
    QJsonObject pkg;
    packFormats(pkg, mime.formats(), &mime);
    const QString guid = newGuid();
    QByteArray bytes = stamp(pkg, guid);
    QCOMPARE(bytes.size(), fullSize);

    QCOMPARE(VCF::fitForSerial(pkg, &mime, limit, &bytes), sendable);
    QCOMPARE(pkg.value(KEY_GUID).toString(), guid);
    QCOMPARE(QJsonDocument::fromJson(bytes).object(), pkg);
    if (reduced) {
        QCOMPARE(formatsOf(pkg), (QJsonArray{MULTIPLE_FORMAT, PLAIN_TEXT_FORMAT}));
        QCOMPARE(dataBytes(pkg, 1), QByteArray(textBytes, 't'));
    } else {
        QCOMPARE(bytes.size(), fullSize);
        QCOMPARE(formatsOf(pkg).size(), 3);
    }
    QCOMPARE(bytes.size() < limit, sendable);
}

// What the serial handler tells of its transfers comes out of the engine as
// the progress text: for a fetch and for a write, cleared at the end.
void TestEngine::serialTransfersShowTheirProgress()
{
    Session s;
    s.start();
    QSignalSpy shown(s.engine.get(), &VCF::progressChanged);
    COMHandler* serial = COMHandler::instance();
    QVERIFY(serial);
    emit serial->transferProgress(false, 0, 40);
    emit serial->transferProgress(false, 12, 40);
    QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 1, kWaitMs);
    QCOMPARE(shown.last().at(0).toString(), QStringLiteral("Reading from the device: chunk 12 of 40 (30 %)"));
    emit serial->transferEnded();
    QCOMPARE(shown.size(), 2);
    QCOMPARE(shown.last().at(0).toString(), QString());
    emit serial->transferProgress(true, 0, 4);
    emit serial->transferProgress(true, 3, 4);
    QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 3, kWaitMs);
    QCOMPARE(shown.last().at(0).toString(), QStringLiteral("Copying to the device: chunk 3 of 4 (75 %)"));
    emit serial->transferEnded();
    QCOMPARE(shown.last().at(0).toString(), QString());
}

void TestEngine::serialStatusTable()
{
    writePref(prefs().usbTransferEnabled, 0);
    writePref(prefs().comTransferEnabled, 1);
    Session s;
    s.start(); // the states below are fed before the engine's own start
    auto feed = [&](COM_STATE_TYPE state) { s.engine->onCOMStateChange(state); };
    const QString err = QStringLiteral("2:COM port has an error");
    const QString corrupted = QStringLiteral("2:Data has been corrupted during Copy-Paste operation");

    feed(COM_PRESENT);
    feed(COM_PRESENT);
    feed(COM_NEW_DATA);
    feed(COM_DATA_WRITTEN); // recorded silently after new data
    QCOMPARE(s.statuses(), (QList<int>{VCF::MEDIA_COM_PRESENT, VCF::MEDIA_COM_NEW_DATA}));
    QCOMPARE(s.engine->currentStatus(), int(VCF::MEDIA_COM_WRITTEN));
    feed(COM_PRESENT);
    feed(COM_DATA_FAILED);
    feed(COM_DATA_FAILED);
    QCOMPARE(s.messageTexts(), QStringList{corrupted});
    QVERIFY(s.engine->isComPresent());
    feed(COM_ERROR);
    QVERIFY(!s.engine->isComPresent());
    feed(COM_NOT_FOUND);
    feed(COM_CLOSED);
    QCOMPARE(s.statuses(), (QList<int>{VCF::MEDIA_COM_PRESENT, VCF::MEDIA_COM_NEW_DATA, VCF::MEDIA_COM_PRESENT,
                                       VCF::MEDIA_DATA_CORRUPTED, VCF::MEDIA_NONE}));
    QCOMPARE(s.messageTexts(), (QStringList{corrupted, err, err}));
    writePref(prefs().showMsgComError, 0);
    feed(COM_ERROR);
    QCOMPARE(s.messages->count(), 3);
    feed(static_cast<COM_STATE_TYPE>(9));
    QCOMPARE(s.statuses().size(), 5);
    feed(COM_DATA_WRITTEN);
    QCOMPARE(s.statuses().last(), int(VCF::MEDIA_COM_WRITTEN));

    // Serial states do not count while the drive is usable and enabled.
    writePref(prefs().usbTransferEnabled, 1);
    s.plugDrive();
    QTRY_VERIFY_WITH_TIMEOUT(s.engine->isUsbPresent() || s.sawStatus(VCF::MEDIA_USB_PRESENT), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(s.statuses().last(), int(VCF::MEDIA_USB_PRESENT), kWaitMs);
    const int count = s.status->count();
    feed(COM_NEW_DATA);
    feed(COM_ERROR);
    QCOMPARE(s.status->count(), count);
}

void TestEngine::serialPaste()
{
    writePref(prefs().usbTransferEnabled, 0);
    Session s;
    s.start();
    COMHandler* com = COMHandler::instance();
    QVERIFY(com);
    setClipboardText(QStringLiteral("kept"));
    // Nothing received yet.
    QVERIFY(!pasteAndWait(*s.engine, clipboard()));

    auto receive = [&](const QByteArray& bytes) {
        com->onComState(COM_NEW_DATA, QStringLiteral("{00000000-0000-0000-0000-000000000001}"), bytes);
    };
    // A buffer of zeros is no JSON.
    receive(QByteArray(48, '\0'));
    QVERIFY(!pasteAndWait(*s.engine, clipboard()));
    QCOMPARE(clipboard()->text(), QStringLiteral("kept"));

    // A URL package has no drive to point into: refused.
    QJsonObject urls;
    urls.insert(KEY_FORMATS, QJsonArray{URL_FORMAT});
    urls.insert(KEY_DATA, QJsonArray{QJsonArray{
                              QString::fromLatin1(QByteArray("file:///%7BDRIVE_LETTER%7Dx/y.txt").toBase64())}});
    receive(stamp(urls, newGuid()) + QByteArray(20, '\0'));
    QVERIFY(!pasteAndWait(*s.engine, clipboard()));
    QCOMPARE(clipboard()->text(), QStringLiteral("kept"));

    // A general package followed by the block fill pastes.
    QMimeData src;
    src.setText(QStringLiteral("over the wire"));
    QJsonObject general;
    packFormats(general, src.formats(), &src);
    receive(stamp(general, newGuid()) + QByteArray(47, '\0'));
    QVERIFY(pasteAndWait(*s.engine, clipboard()));
    QCOMPARE(clipboard()->text(), QStringLiteral("over the wire"));
    QVERIFY(clipboard()->mimeData()->formats().contains(OWN_MARKER_FORMAT));
    // The serial source has no GUID check of its own: the handler passes on
    // only new packages.
    QVERIFY(pasteAndWait(*s.engine, clipboard()));
}

void TestEngine::badMetaFiles_data()
{
    QTest::addColumn<QByteArray>("meta");
    QTest::addColumn<bool>("pasted");
    QTest::addColumn<QString>("text");    // clipboard text afterwards
    QTest::addColumn<int>("logType");     // QtMsgType of the expected log line, -1 none
    QTest::addColumn<QString>("logLine"); // regular expression
    const QByteArray guid = "\"GUID\":\"{11111111-2222-3333-4444-555555555555}\"";
    const QString parse = QStringLiteral("cannot PARSE JSON data; file : ");
    const QString emptyList = QStringLiteral("translatedURLListWithDriveLetter list is empty !");
    const QString sentinel = QStringLiteral("sentinel");
    QTest::newRow("not JSON") << QByteArray("this is { not json") << false << sentinel << int(QtCriticalMsg) << parse;
    QTest::newRow("empty object, no formats") << QByteArray("{}") << false << sentinel << -1 << QString();
    QTest::newRow("JSON array") << QByteArray("[1,2,3]") << false << sentinel << -1 << QString();
    QTest::newRow("members of the wrong type")
        << QByteArray("{\"formats\":\"text/plain\",\"data\":5," + guid + "}") << false << sentinel << -1 << QString();
    QTest::newRow("GUID a number") << QByteArray("{\"formats\":[],\"data\":[],\"GUID\":5}") << false << sentinel << -1
                                   << QString();
    QTest::newRow("invalid Base64 salvaged")
        << QByteArray("{\"formats\":[\"MULTIPLE_FORMAT\",\"text/plain\"],\"data\":[\"\",\"aGk*!\"]," + guid + "}")
        << true << QStringLiteral("hi") << -1 << QString();
    // Nothing with data to paste: the clipboard stays as it was.
    const QString nothing = QStringLiteral("the package carries no content");
    QTest::newRow("missing data entry")
        << QByteArray("{\"formats\":[\"MULTIPLE_FORMAT\",\"text/plain\"],\"data\":[\"\"]," + guid + "}") << false
        << sentinel << int(QtWarningMsg) << nothing;
    QTest::newRow("general marker alone")
        << QByteArray("{\"formats\":[\"MULTIPLE_FORMAT\"],\"data\":[\"\"]," + guid + "}") << false << sentinel
        << int(QtWarningMsg) << nothing;
    QTest::newRow("image that does not decode")
        << QByteArray("{\"formats\":[\"IMAGE_FORMAT\"],\"data\":[\"bm90IGFuIGltYWdl\"]," + guid + "}") << false
        << sentinel << int(QtWarningMsg) << nothing;
    QTest::newRow("image without data")
        << QByteArray("{\"formats\":[\"IMAGE_FORMAT\",\"text/plain\"],\"data\":[\"\",\"aGk=\"]," + guid + "}") << false
        << sentinel << int(QtWarningMsg) << nothing;
    QTest::newRow("file list hidden in a general package")
        << QByteArray("{\"formats\":[\"MULTIPLE_FORMAT\",\"text/uri-list\",\"text/plain\"],\"data\":[\"\",\"" +
                      QByteArray("file:///etc/passwd\r\n").toBase64() + "\",\"" + QByteArray("hi").toBase64() + "\"]," +
                      guid + "}")
        << true << QStringLiteral("hi") << int(QtWarningMsg)
        << QStringLiteral("format text/uri-list is not a text or image format");
    // Two readers could take two different packages from it.
    QTest::newRow("a member named twice")
        << QByteArray("{\"formats\":[\"MULTIPLE_FORMAT\",\"text/plain\"],\"data\":[\"\",\"aGk=\"],\"d\\u0061ta\":[\"\","
                      "\"ZXZpbA==\"]," +
                      guid + "}")
        << false << sentinel << int(QtWarningMsg) << QStringLiteral("names its member data twice");
    QTest::newRow("URL list of garbage")
        << QByteArray("{\"formats\":[\"URL_FORMAT\"],\"data\":[[\"@@@\",\"bm9uc2Vuc2U=\",5]]," + guid + "}") << false
        << sentinel << int(QtWarningMsg) << emptyList;
    QTest::newRow("URL data not an array") << QByteArray("{\"formats\":[\"URL_FORMAT\"],\"data\":[\"x\"]," + guid + "}")
                                           << false << sentinel << int(QtWarningMsg) << emptyList;
}

void TestEngine::badMetaFiles()
{
    QFETCH(QByteArray, meta);
    QFETCH(bool, pasted);
    QFETCH(QString, text);
    QFETCH(int, logType);
    QFETCH(QString, logLine);
    Session s;
    arriveWithMeta(s, meta);
    if (logType >= 0)
        QTest::ignoreMessage(QtMsgType(logType), QRegularExpression(QRegularExpression::escape(logLine)));
    QCOMPARE(pasteAndWait(*s.engine, clipboard()), pasted);
    QCOMPARE(clipboard()->text(), text);
    QCOMPARE(clipboard()->mimeData()->formats().contains(OWN_MARKER_FORMAT), pasted);
    QVERIFY(!clipboard()->mimeData()->hasUrls());
    QCOMPARE(readAll(s.metaPath()), meta); // the drive stays as it was
    // A package that is not well-formed is told, not only logged.
    if (logLine == QLatin1String("cannot PARSE JSON data; file : ") || logLine.contains(QLatin1String("twice")))
        QTRY_VERIFY_WITH_TIMEOUT(s.messageTexts().join(QLatin1Char('|')).contains(QLatin1String("not well-formed")),
                                 kWaitMs);
}

void TestEngine::pastedUrlsMustStayInStorage_data()
{
    QTest::addColumn<QString>("storedUrl");
    QTest::addColumn<bool>("kept");
    const QString st =
        QStringLiteral("file:///{DRIVE_LETTER}") + STORAGE_FOLDER_NAME + QStringLiteral("/2015_10_31_17_05_09/");
    QTest::newRow("inside") << st + QStringLiteral("report.pdf") << true;
    QTest::newRow("inside, encoded braces")
        << QStringLiteral("file:///%7BDRIVE_LETTER%7D") + STORAGE_FOLDER_NAME + QStringLiteral("/s/a%20b.txt") << true;
    QTest::newRow("dot-dot out of the drive") << st + QStringLiteral("../../../../etc/passwd") << false;
    QTest::newRow("dot-dot staying inside") << st + QStringLiteral("../2015_10_31_17_05_09/report.pdf") << false;
    QTest::newRow("no placeholder") << QStringLiteral("file:///etc/passwd") << false;
    QTest::newRow("placeholder later in the path")
        << QStringLiteral("file:///tmp/{DRIVE_LETTER}") + STORAGE_FOLDER_NAME + QStringLiteral("/x") << false;
    QTest::newRow("drive root, not storage") << QStringLiteral("file:///{DRIVE_LETTER}secret.txt") << false;
    QTest::newRow("storage folder itself") << QStringLiteral("file:///{DRIVE_LETTER}") + STORAGE_FOLDER_NAME << false;
    QTest::newRow("other absolute path after placeholder")
        << QStringLiteral("file:///{DRIVE_LETTER}/etc/passwd") << false;
    QTest::newRow("other scheme") << QStringLiteral("https://example.org/{DRIVE_LETTER}") + STORAGE_FOLDER_NAME +
                                         QStringLiteral("/x")
                                  << false;
    QTest::newRow("windows drive path") << QStringLiteral("file:///C:/Windows/system32/cmd.exe") << false;
}

void TestEngine::pastedUrlsMustStayInStorage()
{
    QFETCH(QString, storedUrl);
    QFETCH(bool, kept);
    Session s;
    const QString good = QStringLiteral("file:///{DRIVE_LETTER}") + STORAGE_FOLDER_NAME + QStringLiteral("/t/good.txt");
    // Two URLs: the one under test and a good one, so that the package
    // pastes whenever the good one is kept.
    QJsonObject pkg;
    pkg.insert(KEY_FORMATS, QJsonArray{URL_FORMAT});
    pkg.insert(KEY_DATA, QJsonArray{QJsonArray{QString::fromLatin1(storedUrl.toUtf8().toBase64()),
                                               QString::fromLatin1(good.toUtf8().toBase64())}});
    arriveWithMeta(s, stamp(pkg, newGuid()));
    // Only what exists on the drive can be pasted.
    for (const char* name : {"/t/good.txt", "/2015_10_31_17_05_09/report.pdf", "/s/a b.txt"})
        QVERIFY(writeFile(s.storage() + QLatin1String(name), "content"));
    QVERIFY(pasteAndWait(*s.engine, clipboard()));
    const QList<QUrl> urls = clipboard()->mimeData()->urls();
    QCOMPARE(urls.size(), kept ? 2 : 1);
    QCOMPARE(urls.last(), QUrl::fromLocalFile(s.root() + STORAGE_FOLDER_NAME + QStringLiteral("/t/good.txt")));
    for (const QUrl& u : urls)
        QVERIFY(u.toLocalFile().startsWith(s.root() + STORAGE_FOLDER_NAME + QLatin1Char('/')));
}

void TestEngine::packageBoundsRefuseBeforeAnyWork()
{
    Session s;
    arriveWithMeta(s, "{}");
    // The drive stays; each case puts its own meta file on it.
    const auto put = [&s](const QByteArray& meta) { QVERIFY(writeFile(s.metaPath(), meta)); };
    QClipboard* cb = clipboard();
    cb->setText(QStringLiteral("sentinel"));
    const QString before = readPref(prefs().lastUsbDataGuid);
    const auto urlPackage = [](const QStringList& stored) {
        QJsonArray list;
        for (const QString& u : stored)
            list.append(QString::fromLatin1(u.toUtf8().toBase64()));
        QJsonObject pkg{{KEY_FORMATS, QJsonArray{URL_FORMAT}}, {KEY_DATA, QJsonArray{list}}};
        return stamp(pkg, newGuid());
    };
    const QString base = QStringLiteral("file:///{DRIVE_LETTER}") + STORAGE_FOLDER_NAME + QStringLiteral("/t/");

    // A GUID that is not in the registry form reaches neither the settings
    // nor the record.
    QJsonObject text{{KEY_FORMATS, QJsonArray{MULTIPLE_FORMAT, PLAIN_TEXT_FORMAT}},
                     {KEY_DATA, QJsonArray{QString(), QStringLiteral("aGk=")}}};
    for (const QString& guid :
         {QString(200000, QLatin1Char('A')), QStringLiteral("{11111111-2222-3333-4444-55555555555}"),
          QStringLiteral("{11111111-2222-3333-4444-5555555555550}")}) {
        put(stamp(text, guid));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("GUID is not in the registry form")));
        QVERIFY(!pasteAndWait(*s.engine, cb));
        QCOMPARE(cb->text(), QStringLiteral("sentinel"));
        QCOMPARE(readPref(prefs().lastUsbDataGuid), before);
        QVERIFY(!QFileInfo::exists(s.recordPath()));
    }

    // One folder named fifty times is pasted (and checked) once.
    for (int i = 0; i < 20; ++i)
        QVERIFY(writeFile(s.storage() + QStringLiteral("/t/dir/f%1").arg(i), "content"));
    put(urlPackage(QStringList(QVector<QString>(50, base + QStringLiteral("dir")).toList())));
    QVERIFY(pasteAndWait(*s.engine, cb));
    QCOMPARE(cb->mimeData()->urls(), QList<QUrl>{QUrl::fromLocalFile(s.storage() + QStringLiteral("/t/dir"))});

    // More distinct locations than taken: refused whole.
    QStringList many;
    for (int i = 0; i <= PackageCheck::kMaxUrls; ++i)
        many << base + QString::number(i);
    put(urlPackage(many));
    cb->setText(QStringLiteral("sentinel"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("more than 10000 distinct locations")));
    QVERIFY(!pasteAndWait(*s.engine, cb));
    QCOMPARE(cb->text(), QStringLiteral("sentinel"));

    // More bytes than one paste checks: refused with a message, nothing
    // hashed (hashing this sparse file would not end within the test).
    QFile huge(s.storage() + QStringLiteral("/t/huge.bin"));
    QVERIFY(huge.open(QIODevice::WriteOnly));
    if (!huge.resize(FileHashes::kMaxCheckedBytes + 1))
        QSKIP("the file system holds no sparse file of this size");
    huge.close();
    put(urlPackage({base + QStringLiteral("huge.bin")}));
    s.messages->clear();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("more than 128 GiB")));
    QVERIFY(!pasteAndWait(*s.engine, cb));
    QCOMPARE(cb->text(), QStringLiteral("sentinel"));
    QCOMPARE(s.messageTexts(),
             QStringList{QStringLiteral("1:Not pasted: the package asks to check more than 128 GiB")});
    QVERIFY(huge.remove());
}

void TestEngine::serialWriteFailureIsToldAndRecorded()
{
    writePref(prefs().usbTransferEnabled, 0);
    writePref(prefs().comTransferEnabled, 1);
    Session s;
    s.start();
    // The device is reported present, but no port is open to write to.
    s.engine->onCOMStateChange(COM_PRESENT);
    QVERIFY(s.engine->isComPresent());
    setClipboardText(QStringLiteral("over the wire"));
    s.messages->clear();
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("COM Handler is invalid")));
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("NOT sent to the COM device")));
    QVERIFY(!push(s.engine.get(), clipboard()));
    QCOMPARE(s.messageTexts(), QStringList{QStringLiteral(
                                   "2:Clipboard data was not sent to the COM device: the serial port is not open")});
    QVERIFY(!s.sawStatus(VCF::MEDIA_COM_WRITTEN));
    const QList<QByteArray> lines = readAll(s.recordPath()).split('\n');
    const QJsonObject line = QJsonDocument::fromJson(lines.first()).object();
    QCOMPARE(line.value(QStringLiteral("direction")).toString(), QStringLiteral("refused"));
    QCOMPARE(line.value(QStringLiteral("medium")).toString(), QStringLiteral("serial"));
    QCOMPARE(line.value(QStringLiteral("reason")).toString(), QStringLiteral("not sent: the serial port is not open"));
    writePref(prefs().usbTransferEnabled, 1);
}

void TestEngine::imageOverTheBoundsIsNotWritten()
{
    Session s;
    startWithDrive(s);
    // Longer on a side than a receiver takes (small in memory).
    QImage wide(32768, 1, QImage::Format_RGB32);
    wide.fill(Qt::red);
    clipboard()->setImage(wide);
    s.messages->clear();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("cannot be copied")));
    QVERIFY(!push(s.engine.get(), clipboard()));
    QCOMPARE(s.messageTexts(), QStringList{QStringLiteral("1:The image is 32768 x 1 pixels and cannot be copied "
                                                          "(at most 134217728 pixels, 32767 on a side)")});
    QVERIFY(!QFileInfo::exists(s.metaPath()));
}

// A receiver reads a meta file of at most 128 MiB: a larger package is
// refused before anything is written, told and recorded, and the package on
// the drive stays.
void TestEngine::packageOverTheMetaBoundIsNotWritten()
{
    Session s;
    startWithDrive(s);
    setClipboardText(QStringLiteral("waiting"));
    QVERIFY(push(s.engine.get(), clipboard()));
    const QByteArray waiting = readAll(s.metaPath());
    // Its Base64 text alone is over the bound.
    const qint64 bytes = (qint64(128) << 20) / 4 * 3 + 1;
    auto* mime = new QMimeData;
    mime->setData(QStringLiteral("text/html"), QByteArray(int(bytes), 'h'));
    clipboard()->setMimeData(mime);
    s.messages->clear();
    s.status->clear();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("more than a receiver reads")));
    QVERIFY(!push(s.engine.get(), clipboard()));
    QCOMPARE(s.messageTexts(), QStringList{QStringLiteral("1:The clipboard is too large to copy: its package would be "
                                                          "134217732 bytes, and a receiver reads at most 134217728 "
                                                          "bytes")});
    QCOMPARE(readAll(s.metaPath()), waiting);
    QVERIFY(s.status->isEmpty());
    const QList<QByteArray> lines = readAll(s.recordPath()).trimmed().split('\n');
    const QJsonObject line = QJsonDocument::fromJson(lines.last()).object();
    QCOMPARE(line.value(QStringLiteral("direction")).toString(), QStringLiteral("refused"));
    QCOMPARE(line.value(QStringLiteral("reason")).toString(),
             QStringLiteral("size limit: 134217732 bytes, the limit is 134217728"));
    setClipboardText(QStringLiteral("sentinel"));
}

QTEST_MAIN(TestEngine)
#include "tst_engine.moc"
