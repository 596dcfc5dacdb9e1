// The paste off the GUI thread: a verified package of a gigabyte and one
// folder named fifty times are checked and hashed on the paste's thread,
// pastes follow each other in order, the end of the engine stops a check
// under way (also with a stalled copy and a silent serial port: one deadline
// for all; a copy from a file system that stopped answering is left to end
// alone), and the clipboard bridge tells only of real pastes.
#include "comhandler/comhandler.h"
#include "engine/clipboardbridge.h"
#include "engine/clipboardpackage.h"
#include "engine/paste/filehashes.h"
#include "engine/virtualclipboardfile.h"
#include "frame/cqtconfigmgr.h"
#include "frame/guithreadguard.h"
#include "frame/leftthreads.h"
#include "platform/pty.h"
#include "platform/sha256.h"
#include "testsupport/copywait.h"
#include "testsupport/enginesession.h"
#include "testsupport/fatimage.h"
#include "testsupport/guigap.h"
#include "testsupport/packages.h"
#include "testsupport/pastewait.h"
#include "testsupport/tempenv.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMimeData>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

using namespace ClipboardPackage;
using VCF = VirtualClipboardFile;
using namespace testsupport;

namespace {
const int kWaitMs = 15000;
// Well below the bound of the paste worker's join (2 s).
const qint64 kMaxJoinWaitMs = 1000;
const qint64 kGigabyte = qint64(1) << 30;
const int kFolderFiles = 2000;
const int kNamings = 50;
// The engine's end, all workers together (its deadline is 3 s).
const qint64 kMaxEndMs = 3500;

// SHA-256 of `size` zero bytes (a sparse file's content), in lower-case hex.
QString zerosDigest(qint64 size)
{
    const QByteArray block(1 << 20, '\0');
    Sha256 hash;
    for (qint64 done = 0; done < size; done += block.size())
        hash.add(block.constData(), qMin<qint64>(block.size(), size - done));
    return hash.hexResult();
}

QByteArray textPackage(const QString& text, const QString& guid = newGuid())
{
    QMimeData src;
    src.setText(text);
    QJsonObject pkg;
    packFormats(pkg, src.formats(), &src);
    return stamp(pkg, guid);
}

QString sha256Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}
} // namespace

class TestPasteWorker : public QObject {
    Q_OBJECT
public:
    static void initMain();

private slots:
    void initTestCase();
    void init();
    void verifiedGigabyteCheckedOffTheGuiThread();
    void folderNamedFiftyTimesCheckedOffTheGuiThread();
    void pastesFollowInOrder();
    void endOfEngineStopsTheCheck();
    void endWithEveryWorkerBusy();
    void endWithStalledSource();
    void bridgeTellsOnlyRealPastes();
    void bridgeHoldsOverASerialFlood();

private:
    void arriveWithMeta(Session& s, const QByteArray& meta);
    // Puts a sparse file of a gigabyte at t/big.bin in the storage folder
    // and returns the verified package naming it (`digest`: the hash it
    // names, its real one when empty).
    QByteArray gigabytePackage(const Session& s, QString digest = QString());
    TempEnv env;
};

void TestPasteWorker::initMain()
{
    isolateEngineFromMachine();
}

void TestPasteWorker::initTestCase()
{
    QVERIFY(env.isValid());
    env.useConfigDir();
    CQTConfigMgr::instance().init();
}

void TestPasteWorker::init()
{
    resetEnginePrefs();
}

void TestPasteWorker::arriveWithMeta(Session& s, const QByteArray& meta)
{
    s.start();
    QTRY_VERIFY_WITH_TIMEOUT(s.engine->usbWatcher()->isAttached(), kWaitMs);
    const QString staged = s.bus.path() + QStringLiteral("/stage/") + QLatin1String(driveDirName());
    QVERIFY(writeFile(staged + QLatin1Char('/') + META_FILE_NAME, meta));
    QVERIFY(QDir().rename(staged, s.drivePath()));
    QTRY_VERIFY_WITH_TIMEOUT(s.sawStatus(VCF::MEDIA_USB_NEW_DATA), kWaitMs);
}

QByteArray TestPasteWorker::gigabytePackage(const Session& s, QString digest)
{
    QFile big(s.bus.path() + QStringLiteral("/stage/") + QLatin1String(driveDirName()) + QLatin1Char('/') +
              STORAGE_FOLDER_NAME + QStringLiteral("/t/big.bin"));
    QDir().mkpath(QFileInfo(big).absolutePath());
    if (!big.open(QIODevice::WriteOnly) || !big.resize(kGigabyte))
        return QByteArray();
    big.close();
    const QString url = storageUrl(QStringLiteral("t/big.bin"));
    const QJsonObject entry{{QStringLiteral("path"), QStringLiteral("big.bin")},
                            {FileHashes::KEY_SHA256, digest.isEmpty() ? zerosDigest(kGigabyte) : digest}};
    return urlPackage({url}, QJsonObject{{storedText(url), QJsonArray{entry}}});
}

// The figures of the GUI thread's gaps: bench/bench_guigap.
void TestPasteWorker::verifiedGigabyteCheckedOffTheGuiThread()
{
    Session s;
    const QByteArray meta = gigabytePackage(s);
    if (meta.isEmpty())
        QSKIP("the file system holds no sparse file of a gigabyte");
    arriveWithMeta(s, meta);
    const GuiThread::Watch watch;
    QVERIFY(pasteAndWait(*s.engine, clipboard()));
    QCOMPARE(watch.calls("hashing a pasted file"), 1);
    QVERIFY2(watch.offences().isEmpty(), qPrintable(watch.offences().join(QStringLiteral(", "))));
    QCOMPARE(clipboard()->mimeData()->urls(),
             QList<QUrl>{QUrl::fromLocalFile(s.storage() + QStringLiteral("/t/big.bin"))});
    const QJsonObject line = recordLines(s.recordPath()).value(0);
    QCOMPARE(line.value(QStringLiteral("direction")).toString(), QStringLiteral("received"));
    QCOMPARE(line.value(QStringLiteral("verified")), QJsonValue(true));
    QCOMPARE(line.value(QStringLiteral("size")).toDouble(), double(kGigabyte));
}

// Fifty spellings of one folder of 2,000 files ("t/dir", "t/./dir", ...),
// each with its own hash entries: the folder is known by its real path
// before anything walks it, so it is checked, read and pasted once.
void TestPasteWorker::folderNamedFiftyTimesCheckedOffTheGuiThread()
{
    Session s;
    const QString staged = s.bus.path() + QStringLiteral("/stage/") + QLatin1String(driveDirName()) + QLatin1Char('/') +
                           STORAGE_FOLDER_NAME + QStringLiteral("/t/dir/");
    QJsonArray entries;
    for (int i = 0; i < kFolderFiles; ++i) {
        const QString name = QStringLiteral("f%1.txt").arg(i, 4, 10, QLatin1Char('0'));
        const QByteArray content = "file " + QByteArray::number(i);
        QVERIFY(writeFile(staged + name, content));
        entries.append(QJsonObject{{QStringLiteral("path"), QString(QStringLiteral("dir/") + name)},
                                   {FileHashes::KEY_SHA256, sha256Hex(content)}});
    }
    QStringList urls;
    QJsonObject member;
    for (int i = 0; i < kNamings; ++i) {
        urls << storageUrl(QStringLiteral("t/") + QStringLiteral("./").repeated(i) + QStringLiteral("dir"));
        member.insert(storedText(urls.last()), entries);
    }
    arriveWithMeta(s, urlPackage(urls, member));
    const GuiThread::Watch watch;
    QVERIFY(pasteAndWait(*s.engine, clipboard()));
    // Each file is hashed once, on the paste's thread.
    QCOMPARE(watch.calls("hashing a pasted file"), kFolderFiles);
    QVERIFY2(watch.offences().isEmpty(), qPrintable(watch.offences().join(QStringLiteral(", "))));
    const QList<QUrl> got = clipboard()->mimeData()->urls();
    QCOMPARE(got.size(), 1);
    for (const QUrl& u : got)
        QCOMPARE(QDir::cleanPath(u.toLocalFile()), s.storage() + QStringLiteral("/t/dir"));
    const QJsonObject line = recordLines(s.recordPath()).value(0);
    QCOMPARE(line.value(QStringLiteral("direction")).toString(), QStringLiteral("received"));
    QCOMPARE(line.value(QStringLiteral("verified")), QJsonValue(true));
}

// Three pastes asked at once all end, one after the other: the first takes
// the package, the two after it find its GUID taken.
void TestPasteWorker::pastesFollowInOrder()
{
    Session s;
    arriveWithMeta(s, textPackage(QStringLiteral("first")));
    QSignalSpy finished(s.engine.get(), &VCF::pasteFinished);
    for (int i = 0; i < 3; ++i)
        s.engine->pullData(clipboard());
    QCOMPARE(s.engine->pastesPending(), 3);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 3, kWaitMs);
    QCOMPARE(s.engine->pastesPending(), 0);
    const QList<QVariant> pasted{true, true};
    const QList<QVariant> skipped{true, false};
    QCOMPARE(QList<QList<QVariant>>(finished), (QList<QList<QVariant>>{pasted, skipped, skipped}));
    QCOMPARE(clipboard()->text(), QStringLiteral("first"));
    QCOMPARE(recordLines(s.recordPath()).size(), 1);
}

// The engine goes while a gigabyte is hashed: the check stops between two
// blocks, nothing is recorded or pasted, and the package is not taken (it is
// offered again at the next start).
void TestPasteWorker::endOfEngineStopsTheCheck()
{
    Session s;
    const QByteArray meta = gigabytePackage(s, QString(64, QLatin1Char('0')));
    if (meta.isEmpty())
        QSKIP("the file system holds no sparse file of a gigabyte");
    arriveWithMeta(s, meta);
    s.engine->pullData(clipboard());
    QTest::qWait(100);
    // The stop is seen between two blocks: the GUI thread does not wait
    // for the rest of the gigabyte, nor for the bound of the join.
    GuiGapMeter meter;
    meter.start();
    s.engine.reset();
    meter.stop();
    QVERIFY2(meter.longestGapMs() < kMaxJoinWaitMs, qPrintable(QString::number(meter.longestGapMs())));
    const auto untouched = [&s] {
        QCOMPARE(clipboard()->text(), QStringLiteral("sentinel"));
        QCOMPARE(readPref(prefs().lastUsbDataGuid), QStringLiteral("0000"));
        QVERIFY(recordLines(s.recordPath()).isEmpty());
    };
    untouched();
    // A worker that went on alone would record its outcome within this.
    QTest::qWait(3000);
    untouched();
}

// A paste open on a file of the drive: its descriptor names the file.
bool fileIsOpen(const QString& name)
{
    const QFileInfoList fds = QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System | QDir::Files);
    for (const QFileInfo& fd : fds) {
        if (fd.symLinkTarget().endsWith(name))
            return true;
    }
    return false;
}

// Quit while a copy of a large file runs, a paste hashes a gigabyte and the
// serial detection probes a port that never answers: the engine ends within
// its one deadline, and the drive holds no package that points at files the
// copy did not write whole.
void TestPasteWorker::endWithEveryWorkerBusy()
{
    QString error;
    std::unique_ptr<Pty> silent = Pty::create(&error);
    QVERIFY2(silent, qPrintable(error));
    const QString port = qEnvironmentVariable("ZO_COM_PORT_DIR") + QStringLiteral("/COM7");
    QFile::remove(port);
    QVERIFY(QFile::link(silent->slavePath(), port));

    Session s;
    QVERIFY(s.startWithDrive(kWaitMs));
    // The package of a gigabyte is on the drive and its paste hashes it.
    const QByteArray meta = gigabytePackage(s, QString(64, QLatin1Char('0')));
    if (meta.isEmpty())
        QSKIP("the file system holds no sparse file of a gigabyte");
    const QString staged = s.bus.path() + QStringLiteral("/stage/") + QLatin1String(driveDirName());
    QVERIFY(QDir().mkpath(s.storage() + QStringLiteral("/t")));
    QVERIFY(QFile::rename(staged + QLatin1Char('/') + STORAGE_FOLDER_NAME + QStringLiteral("/t/big.bin"),
                          s.storage() + QStringLiteral("/t/big.bin")));
    QVERIFY(writeFile(s.metaPath(), meta));
    s.engine->pullData(clipboard());
    QTRY_VERIFY_WITH_TIMEOUT(fileIsOpen(QStringLiteral("/t/big.bin")), kWaitMs);

    // A copy of a file of 3 GiB (sparse: read fast, written whole).
    QTemporaryDir src;
    QFile large(src.path() + QStringLiteral("/large.bin"));
    QVERIFY(large.open(QIODevice::WriteOnly) && large.resize(qint64(3) << 30));
    large.close();
    setClipboardText(QStringLiteral("between"));
    QVERIFY(push(s.engine.get(), clipboard()));
    writePref(prefs().maxFileSizeToCopy, 5000);
    setClipboardFiles({large.fileName()});
    QVERIFY(push(s.engine.get(), clipboard()));
    QVERIFY(COMHandler::instance());
    COMHandler::instance()->requestOpen();
    QTRY_VERIFY_WITH_TIMEOUT(COMHandler::instance()->isDetecting(), kWaitMs);
    QTest::qWait(200);

    QElapsedTimer clock;
    clock.start();
    s.engine.reset();
    const qint64 endMs = clock.elapsed();
    qInfo("the engine ended in %lld ms with every worker busy", static_cast<long long>(endMs));
    QVERIFY2(endMs < kMaxEndMs, qPrintable(QStringLiteral("%1 ms").arg(endMs)));
    // No package names a file the copy did not finish.
    if (QFileInfo::exists(s.metaPath())) {
        const QJsonObject left = QJsonDocument::fromJson(readAll(s.metaPath())).object();
        QVERIFY(kindOf(left) != KIND_URL);
    }
}

// Stops and resumes one process. A shell started before any file of the
// stalled file system is open sends the signals: a process started while
// one is open hangs in its start (its copy of that descriptor is closed as
// it runs its program, and the close waits for the stopped daemon).
class ProcessSignaller {
public:
    explicit ProcessSignaller(qint64 pid)
    {
        m_shell.start(QStringLiteral("sh"),
                      {QStringLiteral("-c"), QStringLiteral("while read s; do kill -$s %1; echo $?; done").arg(pid)});
    }
    // Resumes the process whatever the test did.
    ~ProcessSignaller()
    {
        send("CONT");
        m_shell.closeWriteChannel();
        m_shell.waitForFinished(5000);
    }
    bool send(const char* name)
    {
        m_shell.write(QByteArray(name) + '\n');
        while (!m_shell.canReadLine()) {
            if (!m_shell.waitForReadyRead(5000))
                return false;
        }
        return m_shell.readLine().trimmed() == "0";
    }

private:
    QProcess m_shell;
};

// Size of the first file named `name` below `folder` (-1: none).
qint64 sizeBelow(const QString& folder, const QString& name)
{
    QDirIterator it(folder, {name}, QDir::Files, QDirIterator::Subdirectories);
    return it.hasNext() ? QFileInfo(it.next()).size() : -1;
}

// Quit while a copy reads from a file system that stopped answering (its
// FUSE daemon is stopped: the read waits in the kernel, where no flag
// reaches it): the engine ends within its deadline and leaves that thread
// to end alone; the drive holds no package, then or after the file system
// answers again and the left thread ends on its own.
void TestPasteWorker::endWithStalledSource()
{
    FatImage fat;
    const FatImage::Status status = fat.create(qint64(64) << 20);
    if (status == FatImage::Unavailable)
        QSKIP(qPrintable(fat.reason()));
    QVERIFY2(status == FatImage::Mounted, qPrintable(fat.reason()));
    const QString source = fat.mountPoint() + QStringLiteral("/stalled.bin");
    QVERIFY(writeFile(source, QByteArray(24 << 20, 'x')));
    // Mounted again: the kernel's cache holds none of the file, every read
    // of it goes to fusefat.
    QVERIFY2(fat.unmount(), qPrintable(fat.reason()));
    QVERIFY2(fat.mount() == FatImage::Mounted, qPrintable(fat.reason()));
    const qint64 daemon = fat.daemonPid();
    QVERIFY(daemon > 0);
    // Whatever happens below, fusefat runs again before the image is
    // unmounted (the image's own end falls back to a lazy unmount).
    ProcessSignaller daemonSignals(daemon);

    Session s;
    QVERIFY(s.startWithDrive(kWaitMs));
    writePref(prefs().maxFileSizeToCopy, 5000);
    setClipboardFiles({source});
    QVERIFY(push(s.engine.get(), clipboard()));
    const QString canonical = QFileInfo(source).canonicalFilePath();
    QVERIFY(QTest::qWaitFor([&] { return fileIsOpen(canonical); }, kWaitMs));
    QVERIFY(daemonSignals.send("STOP"));
    // The copy stands still: its reads wait for fusefat.
    QTest::qWait(300);
    const qint64 copied = sizeBelow(s.storage(), QStringLiteral("stalled.bin"));
    QTest::qWait(300);
    QCOMPARE(sizeBelow(s.storage(), QStringLiteral("stalled.bin")), copied);
    QVERIFY(copied < (24 << 20));

    const int leftBefore = LeftThreads::running();
    QElapsedTimer clock;
    clock.start();
    s.engine.reset();
    const qint64 endMs = clock.elapsed();
    qInfo("the engine ended in %lld ms with a copy held by a stalled source", static_cast<long long>(endMs));
    QVERIFY2(endMs < kMaxEndMs, qPrintable(QStringLiteral("%1 ms").arg(endMs)));
    QVERIFY(!QFileInfo::exists(s.metaPath()));
    QCOMPARE(LeftThreads::running(), leftBefore + 1);

    // The file system answers again: the left thread sees its stop and
    // ends, its thread object goes, and still no package is written.
    QVERIFY(daemonSignals.send("CONT"));
    QTRY_COMPARE_WITH_TIMEOUT(LeftThreads::running(), leftBefore, kWaitMs);
    QTest::qWait(200);
    QVERIFY(!QFileInfo::exists(s.metaPath()));
    QVERIFY2(fat.unmount(), qPrintable(fat.reason()));
}

// The bridge pastes what arrives and tells `pasted` only when the
// clipboard received content.
void TestPasteWorker::bridgeTellsOnlyRealPastes()
{
    Session s;
    s.start();
    ClipboardBridge bridge(clipboard());
    bridge.attach(s.engine.get());
    QSignalSpy pasted(&bridge, &ClipboardBridge::pasted);
    QSignalSpy finished(s.engine.get(), &VCF::pasteFinished);
    QTRY_VERIFY_WITH_TIMEOUT(s.engine->usbWatcher()->isAttached(), kWaitMs);
    const QString staged = s.bus.path() + QStringLiteral("/stage/") + QLatin1String(driveDirName());
    const auto arrive = [&](const QByteArray& meta) {
        QVERIFY(writeFile(staged + QLatin1Char('/') + META_FILE_NAME, meta));
        QVERIFY(QDir().rename(staged, s.drivePath()));
    };
    arrive(textPackage(QStringLiteral("from the drive")));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kWaitMs);
    QCOMPARE(QList<QList<QVariant>>(pasted), QList<QList<QVariant>>{{true}});
    QCOMPARE(clipboard()->text(), QStringLiteral("from the drive"));

    // The drive leaves and comes back with a package whose GUID is refused.
    QVERIFY(QDir().rename(s.drivePath(), staged));
    QTRY_VERIFY_WITH_TIMEOUT(!s.engine->isUsbPresent(), kWaitMs);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("GUID is not in the registry form")));
    arrive(textPackage(QStringLiteral("refused"), QStringLiteral("{not-a-guid}")));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, kWaitMs);
    QCOMPARE(finished.last(), (QList<QVariant>{true, false}));
    QCOMPARE(pasted.count(), 1);
    QCOMPARE(clipboard()->text(), QStringLiteral("from the drive"));
}

// A serial device offering a new package at every poll: a burst is pasted,
// the rest held over (the newest pasted later), and the user told once.
void TestPasteWorker::bridgeHoldsOverASerialFlood()
{
    Session s;
    s.start();
    ClipboardBridge bridge(clipboard());
    bridge.attach(s.engine.get());
    QSignalSpy told(&bridge, &ClipboardBridge::customMessage);
    QSignalSpy finished(s.engine.get(), &VCF::pasteFinished);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("the newest is pasted in")));
    // No serial data behind the announcements: each paste that runs ends
    // at once, saying so.
    const QRegularExpression empty(QStringLiteral("cannot read data from COMM"));
    for (int i = 0; i < ClipboardBridge::kSerialBurst; ++i)
        QTest::ignoreMessage(QtCriticalMsg, empty);
    for (int i = 0; i < ClipboardBridge::kSerialBurst + 3; ++i)
        emit s.engine->packageArrived(false);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), ClipboardBridge::kSerialBurst, kWaitMs);
    QCOMPARE(told.count(), 1);
    QVERIFY(told.first().at(1).toString().contains(QStringLiteral("faster than")));
    // Packages from the drive are not held by it.
    QTest::ignoreMessage(QtCriticalMsg, empty);
    emit s.engine->packageArrived(true);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), ClipboardBridge::kSerialBurst + 1, kWaitMs);
}

QTEST_MAIN(TestPasteWorker)
#include "tst_pasteworker.moc"
