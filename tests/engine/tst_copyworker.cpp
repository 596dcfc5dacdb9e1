// The file copy worker on its own thread: exact copies around the block
// size, folders, the abort between blocks, and the engine's end while a job
// is still copying.
#include "engine/copy/copyworker.h"
#include "engine/virtualclipboardfile.h"
#include "frame/cqtconfigmgr.h"
#include "platform/usbbus.h"
#include "testsupport/copywait.h"
#include "testsupport/files.h"
#include "testsupport/tempenv.h"

#include <QClipboard>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

namespace {
using testsupport::pattern;
using testsupport::readAll;
using testsupport::writeFile;
// Runs one job on the thread the engine would give it: the end is
// reported by a queued connection to an object of this thread. Returns the
// arguments of `finished`.
QList<QVariant> runJob(const QStringList& sources, const QString& target, std::shared_ptr<std::atomic<bool>> flag,
                       bool abortRightAway = false, bool* workerDeleted = nullptr, bool syncEachFile = false,
                       QList<TransferFile>* hashed = nullptr, std::function<bool()> sendGate = nullptr,
                       int* refusals = nullptr)
{
    auto* worker = new CopyWorker(sources, target, 7, flag);
    worker->setSyncEachFile(syncEachFile);
    if (sendGate)
        worker->setSendGate(std::move(sendGate));
    QObject receiver;
    QList<QVariant> result;
    if (refusals) {
        QObject::connect(
            worker, &CopyWorker::sendingRefused, &receiver, [refusals](int) { ++*refusals; }, Qt::QueuedConnection);
    }
    if (hashed) {
        QObject::connect(
            worker, &CopyWorker::filesHashed, &receiver,
            [hashed](int, const QList<TransferFile>& files) { *hashed = files; }, Qt::QueuedConnection);
    }
    QObject::connect(
        worker, &CopyWorker::finished, &receiver,
        [&result](int id, bool aborted, const QString& root) {
            result = {id, aborted, root};
        },
        Qt::QueuedConnection);
    bool deleted = false;
    QObject::connect(
        worker, &QObject::destroyed, &receiver, [&deleted] { deleted = true; }, Qt::QueuedConnection);
    QThread* thread = CopyWorker::prepareThread(worker);
    thread->start();
    if (abortRightAway)
        flag->store(true);
    QElapsedTimer clock;
    clock.start();
    while (result.isEmpty() && clock.elapsed() < 60000)
        QTest::qWait(10);
    thread->wait();
    delete thread;
    QCoreApplication::processEvents();
    if (workerDeleted)
        *workerDeleted = deleted;
    return result;
}
} // namespace

class TestCopyWorker : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void copiesExactly_data();
    void copiesExactly();
    void hashesEveryFileOfAJob();
    void copiesFoldersAndSkipsHidden();
    void neverCopiesTheTargetIntoItself();
    void abortStopsBetweenBlocks();
    void closedSendGateStopsBeforeTheNextWrite();
    void engineEndStopsRunningJob();

private:
    TempEnv env;
};

void TestCopyWorker::initTestCase()
{
    QVERIFY(env.isValid());
    env.useConfigDir();
    CQTConfigMgr::instance().init();
    qRegisterMetaType<QList<TransferFile>>("QList<TransferFile>");
}

void TestCopyWorker::copiesExactly_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("syncEachFile"); // as on kernels whose file-system flush misses failures
    // The drive on another file system than the source: a large file is then
    // copied through the program's buffers instead of inside the system.
    QTest::addColumn<bool>("otherFileSystem");
    QTest::newRow("empty") << qint64(0) << false << false;
    QTest::newRow("one byte") << qint64(1) << false << false;
    QTest::newRow("block size, one call") << CopyWorker::BLOCK_SIZE << false << false;
    QTest::newRow("block size + 1, two blocks") << CopyWorker::BLOCK_SIZE + 1 << false << false;
    QTest::newRow("exactly two blocks") << 2 * CopyWorker::BLOCK_SIZE << false << false;
    QTest::newRow("many blocks") << 37 * CopyWorker::BLOCK_SIZE + 5 << false << false;
    // Around the chunk a read takes: above one chunk, a file on the same
    // file system is copied inside the system and hashed on another thread
    // from the target read back.
    QTest::newRow("chunk - 1") << CopyWorker::COPY_CHUNK - 1 << false << false;
    QTest::newRow("one chunk") << CopyWorker::COPY_CHUNK << false << false;
    QTest::newRow("chunk + 1") << CopyWorker::COPY_CHUNK + 1 << false << false;
    QTest::newRow("three chunks + 5") << 3 * CopyWorker::COPY_CHUNK + 5 << false << false;
    QTest::newRow("one call, flushed on its own") << CopyWorker::BLOCK_SIZE << true << false;
    QTest::newRow("many blocks, flushed on its own") << 37 * CopyWorker::BLOCK_SIZE + 5 << true << false;
    QTest::newRow("three chunks + 5, flushed on its own") << 3 * CopyWorker::COPY_CHUNK + 5 << true << false;
    QTest::newRow("chunk + 1, other file system") << CopyWorker::COPY_CHUNK + 1 << false << true;
    QTest::newRow("three chunks + 5, other file system") << 3 * CopyWorker::COPY_CHUNK + 5 << false << true;
}

void TestCopyWorker::copiesExactly()
{
    QFETCH(qint64, size);
    QFETCH(bool, syncEachFile);
    QFETCH(bool, otherFileSystem);
    QTemporaryDir src;
    QTemporaryDir dst(otherFileSystem ? QStringLiteral("/dev/shm/zo-copy-XXXXXX")
                                      : QDir::tempPath() + QStringLiteral("/zo-copy-XXXXXX"));
    if (otherFileSystem &&
        (!dst.isValid() || QStorageInfo(dst.path()).rootPath() == QStorageInfo(src.path()).rootPath()))
        QSKIP("no second file system at /dev/shm");
    const QByteArray data = pattern(size, int(size));
    QVERIFY(writeFile(src.path() + QStringLiteral("/f.dat"), data));
    // An older file of the same name in the target is replaced whole.
    QVERIFY(writeFile(dst.path() + QStringLiteral("/f.dat"), pattern(size + 999, 1)));
    auto flag = std::make_shared<std::atomic<bool>>(false);
    bool workerDeleted = false;
    QList<TransferFile> hashed;
    const QList<QVariant> args = runJob({src.path() + QStringLiteral("/f.dat")}, dst.path() + QLatin1Char('/'), flag,
                                        false, &workerDeleted, syncEachFile, &hashed);
    QCOMPARE(args.size(), 3);
    QVERIFY(workerDeleted); // on its thread, when the thread ended
    QCOMPARE(args.at(0).toInt(), 7);
    QCOMPARE(args.at(1).toBool(), false);
    QCOMPARE(args.at(2).toString(), dst.path() + QLatin1Char('/'));
    QCOMPARE(readAll(dst.path() + QStringLiteral("/f.dat")), data);
    // The hash handed on is the SHA-256 of the bytes written.
    QCOMPARE(hashed.size(), 1);
    QCOMPARE(hashed.at(0).path, QStringLiteral("f.dat"));
    QCOMPARE(hashed.at(0).size, size);
    QCOMPARE(hashed.at(0).sha256,
             QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex()));
}

void TestCopyWorker::hashesEveryFileOfAJob()
{
    // Large files hashed on the other thread, small ones on the copy's,
    // one after the other: no file's hash takes bytes of another.
    QTemporaryDir src, dst;
    const QList<QPair<QString, QByteArray>> files = {
        {QStringLiteral("a.dat"), pattern(2 * CopyWorker::COPY_CHUNK + 7, 1)},
        {QStringLiteral("b.txt"), pattern(100, 2)},
        {QStringLiteral("c.dat"), pattern(CopyWorker::COPY_CHUNK, 3)},
        {QStringLiteral("d.dat"), pattern(CopyWorker::COPY_CHUNK + 1, 4)},
    };
    QStringList sources;
    for (const auto& f : files) {
        QVERIFY(writeFile(src.path() + QLatin1Char('/') + f.first, f.second));
        sources.append(src.path() + QLatin1Char('/') + f.first);
    }
    auto flag = std::make_shared<std::atomic<bool>>(false);
    QList<TransferFile> hashed;
    const QList<QVariant> args = runJob(sources, dst.path() + QLatin1Char('/'), flag, false, nullptr, false, &hashed);
    QCOMPARE(args.value(1).toBool(), false);
    QCOMPARE(hashed.size(), files.size());
    for (int i = 0; i < files.size(); ++i) {
        QCOMPARE(hashed.at(i).path, files.at(i).first);
        QCOMPARE(hashed.at(i).sha256,
                 QString::fromLatin1(QCryptographicHash::hash(files.at(i).second, QCryptographicHash::Sha256).toHex()));
    }
}

void TestCopyWorker::copiesFoldersAndSkipsHidden()
{
    QTemporaryDir src, dst;
    const QString top = src.path() + QStringLiteral("/Top Folder");
    QVERIFY(writeFile(top + QStringLiteral("/a.txt"), "a"));
    QVERIFY(writeFile(top + QStringLiteral("/B/c.bin"), pattern(200000, 3)));
    QVERIFY(writeFile(top + QStringLiteral("/B/D/e.txt"), "e"));
    QVERIFY(writeFile(top + QStringLiteral("/.secret"), "hidden"));
    QVERIFY(QDir().mkpath(top + QStringLiteral("/Empty")));
    QVERIFY(QFile::link(top + QStringLiteral("/a.txt"), top + QStringLiteral("/link.txt")));
    auto flag = std::make_shared<std::atomic<bool>>(false);
    // A trailing separator and a vanished source do not disturb the job.
    const QList<QVariant> args =
        runJob({top + QLatin1Char('/'), src.path() + QStringLiteral("/gone.txt")}, dst.path() + QLatin1Char('/'), flag);
    QCOMPARE(args.value(1).toBool(), false);
    const QString out = dst.path() + QStringLiteral("/Top Folder");
    QCOMPARE(readAll(out + QStringLiteral("/a.txt")), QByteArray("a"));
    QCOMPARE(readAll(out + QStringLiteral("/B/c.bin")), pattern(200000, 3));
    QCOMPARE(readAll(out + QStringLiteral("/B/D/e.txt")), QByteArray("e"));
    QVERIFY(QFileInfo(out + QStringLiteral("/Empty")).isDir());
    QVERIFY(!QFileInfo::exists(out + QStringLiteral("/.secret")));
    QVERIFY(!QFileInfo::exists(out + QStringLiteral("/link.txt")));
    QVERIFY(!QFileInfo::exists(dst.path() + QStringLiteral("/gone.txt")));
}

void TestCopyWorker::neverCopiesTheTargetIntoItself()
{
    // The user copies a folder that holds the drive itself.
    QTemporaryDir outer;
    const QString stamped = outer.path() + QStringLiteral("/drive/storage/2020_01_01_00_00_00/");
    QVERIFY(QDir().mkpath(stamped));
    QVERIFY(writeFile(outer.path() + QStringLiteral("/doc.txt"), "doc"));
    auto flag = std::make_shared<std::atomic<bool>>(false);
    const QList<QVariant> args = runJob({outer.path()}, stamped, flag);
    QCOMPARE(args.value(1).toBool(), false);
    const QString copy = stamped + QFileInfo(outer.path()).fileName();
    QCOMPARE(readAll(copy + QStringLiteral("/doc.txt")), QByteArray("doc"));
    QVERIFY(QFileInfo(copy + QStringLiteral("/drive/storage")).isDir());
    QVERIFY(!QFileInfo::exists(copy + QStringLiteral("/drive/storage/2020_01_01_00_00_00")));
}

void TestCopyWorker::abortStopsBetweenBlocks()
{
    QTemporaryDir src, dst;
    const qint64 size = 600 * CopyWorker::BLOCK_SIZE;
    QVERIFY(writeFile(src.path() + QStringLiteral("/big.dat"), pattern(size, 5)));
    QVERIFY(writeFile(src.path() + QStringLiteral("/after.txt"), "after"));
    auto flag = std::make_shared<std::atomic<bool>>(false);
    const QList<QVariant> args =
        runJob({src.path() + QStringLiteral("/big.dat"), src.path() + QStringLiteral("/after.txt")},
               dst.path() + QLatin1Char('/'), flag, true);
    QCOMPARE(args.value(1).toBool(), true);
    // Stopped between blocks: no file after the stop, the partial copy is a
    // whole number of blocks.
    QVERIFY(!QFileInfo::exists(dst.path() + QStringLiteral("/after.txt")));
    const QFileInfo partial(dst.path() + QStringLiteral("/big.dat"));
    if (partial.exists()) {
        QVERIFY(partial.size() < size);
        QCOMPARE(partial.size() % CopyWorker::BLOCK_SIZE, qint64(0));
    }
}

// The send gate (the transfer direction) is asked before every write: from
// the moment it closes, not one more byte reaches the target.
void TestCopyWorker::closedSendGateStopsBeforeTheNextWrite()
{
    QTemporaryDir src, dst;
    const qint64 size = 600 * CopyWorker::BLOCK_SIZE;
    QVERIFY(writeFile(src.path() + QStringLiteral("/big.dat"), pattern(size, 9)));
    const QString partial = dst.path() + QStringLiteral("/big.dat");
    // Open until the copy is under way; the size seen when it closes.
    std::atomic<qint64> seenAtClose{-1};
    const auto gate = [&partial, &seenAtClose] {
        const qint64 now = QFileInfo(partial).size();
        if (now < 4 * CopyWorker::COPY_CHUNK)
            return true;
        if (seenAtClose.load() < 0)
            seenAtClose.store(now);
        return false;
    };
    int refusals = 0;
    auto flag = std::make_shared<std::atomic<bool>>(false);
    const QList<QVariant> args = runJob({src.path() + QStringLiteral("/big.dat")}, dst.path() + QLatin1Char('/'), flag,
                                        false, nullptr, false, nullptr, gate, &refusals);
    QCOMPARE(args.value(1).toBool(), true);
    QCOMPARE(refusals, 1);
    QVERIFY(flag->load());
    QVERIFY(seenAtClose.load() >= 4 * CopyWorker::COPY_CHUNK);
    QCOMPARE(QFileInfo(partial).size(), seenAtClose.load());
}

void TestCopyWorker::engineEndStopsRunningJob()
{
    writePref(prefs().usbTransferEnabled, 1);
    writePref(prefs().comTransferEnabled, 0);
    writePref(prefs().maxFileSizeToCopy, 2000);
    QTemporaryDir bus, src;
    const QString drive = bus.path() + QStringLiteral("/vid_3538&pid_0042");
    QVERIFY(QDir().mkpath(drive));
    QFile big(src.path() + QStringLiteral("/big.dat"));
    QVERIFY(big.open(QIODevice::WriteOnly));
    const QByteArray chunk = pattern(1 << 20, 1);
    for (int i = 0; i < 200; ++i)
        QVERIFY(big.write(chunk) == chunk.size());
    big.close();

    auto engine = std::make_unique<VirtualClipboardFile>(UsbBus::createSimulated(bus.path()));
    QTRY_VERIFY_WITH_TIMEOUT(engine->isUsbPresent(), 15000);
    auto* mime = new QMimeData;
    mime->setUrls({QUrl::fromLocalFile(src.path() + QStringLiteral("/big.dat"))});
    QGuiApplication::clipboard()->setMimeData(mime);
    QVERIFY(testsupport::push(engine.get(), QGuiApplication::clipboard()));
    // Ends while the job copies: the job stops within a block and its thread
    // is waited for, so nothing is written to the drive afterwards (the
    // sanitizers see any use after free).
    engine.reset();
    const qint64 full = qint64(200) << 20;
    QString copied;
    QDirIterator it(drive, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        if (p.endsWith(QStringLiteral("/big.dat")))
            copied = p;
    }
    if (!copied.isEmpty()) {
        const qint64 atEnd = QFileInfo(copied).size();
        QVERIFY(atEnd == full || atEnd % CopyWorker::BLOCK_SIZE == 0);
        QTest::qWait(300);
        QCOMPARE(QFileInfo(copied).size(), atEnd);
    }
}

QTEST_MAIN(TestCopyWorker)
#include "tst_copyworker.moc"
