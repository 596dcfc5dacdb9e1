// Copies to the drive run off the GUI thread: every file and the package
// of a folder of many files and of a large file are written on the copy's
// threads, none on the GUI thread, and the package is written whole (the
// figures of the GUI thread's gaps: bench/bench_guigap). An emptied
// clipboard (its owner ended) during a long copy leaves the copy running.
// A source that would stall the copy (a FIFO in a file's place) neither
// holds the copy nor the engine's end, and leaves no package behind.
#include "engine/clipboardpackage.h"
#include "engine/virtualclipboardfile.h"
#include "frame/cqtconfigmgr.h"
#include "frame/guithreadguard.h"
#include "testsupport/copywait.h"
#include "testsupport/enginesession.h"
#include "testsupport/tempenv.h"

#include <QDirIterator>
#include <QJsonDocument>
#include <QProcess>
#include <QtTest>

using namespace ClipboardPackage;
using VCF = VirtualClipboardFile;
using namespace testsupport;

namespace {
const int kWaitMs = 15000;
const int kCopyWaitMs = 240000;

// The files below the folder the package's first URL names, by relative
// path, with their sizes; empty when the drive holds no file package.
QMap<QString, qint64> packageTree(const Session& s)
{
    QMap<QString, qint64> out;
    const QJsonObject pkg = QJsonDocument::fromJson(readAll(s.metaPath())).object();
    if (kindOf(pkg) != KIND_URL || storedUrls(pkg).isEmpty())
        return out;
    const QString top = fromVirtualUrl(storedUrls(pkg).first(), s.root()).toLocalFile();
    const QFileInfo info(top);
    if (info.isFile()) {
        out.insert(info.fileName(), info.size());
        return out;
    }
    QDirIterator it(top, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        out.insert(QDir(top).relativeFilePath(it.filePath()), it.fileInfo().size());
    }
    return out;
}

QString sparseFile(const QString& path, qint64 bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || !f.resize(bytes))
        return QString();
    // A little real data at both ends.
    f.seek(0);
    f.write(QByteArray(4096, 'h'));
    f.seek(bytes - 4096);
    f.write(QByteArray(4096, 't'));
    return path;
}
} // namespace

class TestCopyGap : public QObject {
    Q_OBJECT
public:
    static void initMain() { isolateEngineFromMachine(); }

private slots:
    void initTestCase();
    void init();
    void folderOfManyFiles();
    void largeFile();
    void emptiedClipboardLeavesALongCopyRunning();
    void stalledSourceNeitherHoldsTheCopyNorTheEnd();

private:
    // Copies `paths` up to the written state: `files` files and the package
    // are written, none on the GUI thread.
    void copyOffTheGuiThread(Session& s, const QStringList& paths, int files);
    TempEnv env;
};

void TestCopyGap::initTestCase()
{
    QVERIFY(env.isValid());
    env.useConfigDir();
    CQTConfigMgr::instance().init();
}

void TestCopyGap::init()
{
    resetEnginePrefs();
    writePref(prefs().maxFileSizeToCopy, 1000);
}

void TestCopyGap::copyOffTheGuiThread(Session& s, const QStringList& paths, int files)
{
    setClipboardFiles(paths);
    s.status->clear();
    const GuiThread::Watch watch;
    QVERIFY(push(s.engine.get(), clipboard()));
    QVERIFY2(QTest::qWaitFor([&s] { return s.sawStatus(VCF::MEDIA_USB_WRITTEN); }, kCopyWaitMs),
             "the copy did not end with the written state");
    // Each file once, then the package.
    QCOMPARE(watch.calls("copying a file to the drive"), files);
    QVERIFY(watch.calls("writing the package to the drive") >= 1);
    QVERIFY2(watch.offences().isEmpty(), qPrintable(watch.offences().join(QStringLiteral(", "))));
}

void TestCopyGap::folderOfManyFiles()
{
    Session s;
    QVERIFY(s.startWithDrive(kWaitMs));
    QTemporaryDir src;
    const QString folder = src.path() + QStringLiteral("/many");
    QMap<QString, qint64> expected;
    for (int i = 0; i < 2000; ++i) {
        const QString name = QStringLiteral("sub%1/file_%2.txt").arg(i % 20).arg(i, 4, 10, QLatin1Char('0'));
        const QByteArray bytes(100 + i % 300, char('a' + i % 26));
        QVERIFY(writeFile(folder + QLatin1Char('/') + name, bytes));
        expected.insert(name, bytes.size());
    }
    // An older package and its storage are cleared first.
    setClipboardText(QStringLiteral("older"));
    QVERIFY(push(s.engine.get(), clipboard()));
    copyOffTheGuiThread(s, {folder}, int(expected.size()));
    QCOMPARE(packageTree(s), expected);
}

void TestCopyGap::largeFile()
{
    Session s;
    QVERIFY(s.startWithDrive(kWaitMs));
    QTemporaryDir src;
    const qint64 size = qint64(256) << 20;
    const QString big = sparseFile(src.path() + QStringLiteral("/large.bin"), size);
    QVERIFY(!big.isEmpty());
    copyOffTheGuiThread(s, {big}, 1);
    QCOMPARE(packageTree(s), (QMap<QString, qint64>{{QStringLiteral("large.bin"), size}}));
}

void TestCopyGap::emptiedClipboardLeavesALongCopyRunning()
{
    Session s;
    QVERIFY(s.startWithDrive(kWaitMs));
    QTemporaryDir src;
    const qint64 size = qint64(600) << 20;
    const QString big = sparseFile(src.path() + QStringLiteral("/video.bin"), size);
    QVERIFY(!big.isEmpty());
    setClipboardFiles({big});
    s.status->clear();
    s.messages->clear();
    QVERIFY(push(s.engine.get(), clipboard()));
    // The program that owned the clipboard ends while the copy runs.
    QTRY_VERIFY_WITH_TIMEOUT(QDirIterator(s.storage(), QDir::Files, QDirIterator::Subdirectories).hasNext(), kWaitMs);
    clipboard()->setMimeData(new QMimeData);
    QVERIFY(!push(s.engine.get(), clipboard()));
    QTRY_VERIFY_WITH_TIMEOUT(s.sawStatus(VCF::MEDIA_USB_WRITTEN), kCopyWaitMs);
    QCOMPARE(packageTree(s), (QMap<QString, qint64>{{QStringLiteral("video.bin"), size}}));
    QVERIFY(s.messages->isEmpty());
}

void TestCopyGap::stalledSourceNeitherHoldsTheCopyNorTheEnd()
{
    Session s;
    QVERIFY(s.startWithDrive(kWaitMs));
    QTemporaryDir src;
    const QString folder = src.path() + QStringLiteral("/album");
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(!sparseFile(folder + QStringLiteral("/a_first.bin"), qint64(64) << 20).isEmpty());
    // A large file too: the large files are copied after the small ones,
    // in the plan's order, so this one is copied after the first.
    const QString late = folder + QStringLiteral("/b_late.bin");
    QVERIFY(!sparseFile(late, qint64(8) << 20).isEmpty());
    setClipboardFiles({folder});
    s.messages->clear();
    QVERIFY(push(s.engine.get(), clipboard()));
    // Replaced, while the copy runs, by a FIFO that no program writes to:
    // opening it to read would wait for good.
    QVERIFY(QFile::remove(late));
    QCOMPARE(QProcess::execute(QStringLiteral("mkfifo"), {late}), 0);
    const QString failed =
        QStringLiteral("2:File copy operation failed; file %1 could not be copied to the USB device").arg(late);
    QTRY_COMPARE_WITH_TIMEOUT(s.messageTexts(), QStringList{failed}, kWaitMs);

    // A new copy of the same folder, and the program ends while it runs.
    setClipboardText(QStringLiteral("between"));
    QVERIFY(push(s.engine.get(), clipboard()));
    setClipboardFiles({folder});
    QVERIFY(push(s.engine.get(), clipboard()));
    QElapsedTimer clock;
    clock.start();
    s.engine.reset();
    const qint64 endMs = clock.elapsed();
    qInfo("the engine ended in %lld ms", static_cast<long long>(endMs));
    // One deadline of 3 s for the engine's end, with room for a loaded
    // machine; a copy held by the FIFO would hold it for good.
    QVERIFY2(endMs < 3500, qPrintable(QStringLiteral("%1 ms").arg(endMs)));
    QVERIFY(!QFileInfo::exists(s.metaPath()));
    QCOMPARE(s.count(VCF::MEDIA_USB_WRITTEN), 1); // the text only
}

QTEST_MAIN(TestCopyGap)
#include "tst_copygap.moc"
