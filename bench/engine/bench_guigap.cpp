// The longest the GUI thread goes without its event loop while blocking work
// runs on the workers. The tests check that this work never runs on the GUI
// thread (frame/guithreadguard.h); how long the GUI thread is still held up
// depends on the machine's load, so it is measured here and only printed. A
// 10 ms timer on the GUI thread notes the longest time between two of its
// ticks (testsupport/guigap.h): about 10 ms means nothing held it up.
//
//   QT_QPA_PLATFORM=offscreen bench_guigap [rounds]
//   (default 3: each scenario once per round; prints every round's gap and
//   the median)
//
// The scenarios: the copy to the drive of a folder of 2,000 small files and
// of one file of 256 MiB (sparse); the paste of a package of one verified
// file of 1 GiB (sparse, hashed whole); the paste of one folder of 2,000
// files named fifty times; a serial write of 5.8 KB to zo-devsim
// acknowledging each chunk after 16 ms; the serial detection for 20 s with
// three ports where nobody answers; two computers whose drive's free space
// query stalls 400 ms (ZO_USB_SIM_SPACE_DELAY_MS), from their start through
// a copy of a text, the drive moved across and the paste.
#include "../benchsupport.h"
#include "comhandler/comhandler.h"
#include "engine/paste/filehashes.h"
#include "platform/portenumerator.h"
#include "platform/pty.h"
#include "platform/sha256.h"
#include "testsupport/copywait.h"
#include "testsupport/devsimprocess.h"
#include "testsupport/enginesession.h"
#include "testsupport/guigap.h"
#include "testsupport/packages.h"
#include "testsupport/tempenv.h"

#include <QCryptographicHash>
#include <QGuiApplication>
#include <QJsonArray>
#include <cstdio>
#include <functional>

using namespace ClipboardPackage;
using namespace testsupport;
using VCF = VirtualClipboardFile;

namespace {
const int kWaitMs = 15000;
const int kPasteWaitMs = 300000;

QString sha256Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Where a package's files are made before the drive arrives.
QString stage(const Session& s)
{
    return s.bus.path() + QStringLiteral("/stage/") + QLatin1String(driveDirName()) + QLatin1Char('/') +
           STORAGE_FOLDER_NAME + QStringLiteral("/t/");
}

QByteArray gigabyte(const Session& s)
{
    const qint64 size = qint64(1) << 30;
    QDir().mkpath(stage(s));
    QFile big(stage(s) + QStringLiteral("big.bin"));
    if (!big.open(QIODevice::WriteOnly) || !big.resize(size))
        return QByteArray();
    big.close();
    const QByteArray block(1 << 20, '\0');
    Sha256 hash;
    for (qint64 done = 0; done < size; done += block.size())
        hash.add(block.constData(), block.size());
    const QString url = storageUrl(QStringLiteral("t/big.bin"));
    const QJsonObject entry{{QStringLiteral("path"), QStringLiteral("big.bin")},
                            {FileHashes::KEY_SHA256, hash.hexResult()}};
    return urlPackage({url}, QJsonObject{{storedText(url), QJsonArray{entry}}});
}

QByteArray folderNamedFiftyTimes(const Session& s)
{
    QJsonArray entries;
    for (int i = 0; i < 2000; ++i) {
        const QString name = QStringLiteral("f%1.txt").arg(i, 4, 10, QLatin1Char('0'));
        const QByteArray content = "file " + QByteArray::number(i);
        if (!writeFile(stage(s) + QStringLiteral("dir/") + name, content))
            return QByteArray();
        entries.append(QJsonObject{{QStringLiteral("path"), QString(QStringLiteral("dir/") + name)},
                                   {FileHashes::KEY_SHA256, sha256Hex(content)}});
    }
    QStringList urls;
    QJsonObject member;
    for (int i = 0; i < 50; ++i) {
        urls << storageUrl(QStringLiteral("t/") + QStringLiteral("./").repeated(i) + QStringLiteral("dir"));
        member.insert(storedText(urls.last()), entries);
    }
    return urlPackage(urls, member);
}

// The drive arrives with the package `make` staged, then the paste runs
// while the meter ticks. -1 when something did not work.
qint64 pasteGap(const std::function<QByteArray(const Session&)>& make)
{
    resetEnginePrefs();
    Session s;
    const QByteArray meta = make(s);
    if (meta.isEmpty())
        return -1;
    s.start();
    if (!QTest::qWaitFor([&s] { return s.engine->usbWatcher()->isAttached(); }, kWaitMs))
        return -1;
    const QString staged = s.bus.path() + QStringLiteral("/stage/") + QLatin1String(driveDirName());
    if (!writeFile(staged + QLatin1Char('/') + META_FILE_NAME, meta) || !QDir().rename(staged, s.drivePath()) ||
        !QTest::qWaitFor([&s] { return s.sawStatus(VCF::MEDIA_USB_NEW_DATA); }, kWaitMs))
        return -1;
    QSignalSpy finished(s.engine.get(), &VCF::pasteFinished);
    GuiGapMeter meter;
    meter.start();
    s.engine->pullData(clipboard());
    const bool ended = QTest::qWaitFor([&finished] { return !finished.isEmpty(); }, kPasteWaitMs);
    meter.stop();
    return ended && finished.first().at(1).toBool() ? meter.longestGapMs() : -1;
}

// Copies what `make` puts in a fresh folder, up to the written state, while
// the meter ticks. -1 when something did not work.
qint64 copyGap(const std::function<QStringList(const QString&)>& make)
{
    resetEnginePrefs();
    writePref(prefs().maxFileSizeToCopy, 1000);
    Session s;
    QTemporaryDir src;
    const QStringList paths = make(src.path());
    if (paths.isEmpty() || !s.startWithDrive(kWaitMs))
        return -1;
    setClipboardFiles(paths);
    s.status->clear();
    GuiGapMeter meter;
    meter.start();
    if (!push(s.engine.get(), clipboard()))
        return -1;
    const bool written = QTest::qWaitFor([&s] { return s.sawStatus(VCF::MEDIA_USB_WRITTEN); }, kPasteWaitMs);
    meter.stop();
    return written ? meter.longestGapMs() : -1;
}

QStringList manyFiles(const QString& dir)
{
    const QString folder = dir + QStringLiteral("/many");
    for (int i = 0; i < 2000; ++i) {
        const QString name = QStringLiteral("/sub%1/file_%2.txt").arg(i % 20).arg(i, 4, 10, QLatin1Char('0'));
        if (!writeFile(folder + name, QByteArray(100 + i % 300, char('a' + i % 26))))
            return {};
    }
    return {folder};
}

QStringList largeFile(const QString& dir)
{
    QFile f(dir + QStringLiteral("/large.bin"));
    if (!f.open(QIODevice::WriteOnly) || !f.resize(qint64(256) << 20))
        return {};
    return {f.fileName()};
}

// Two engines on buses whose volume queries stall: start and find the
// drive, copy a text, move the drive to the other, paste it there.
qint64 stalledVolumeGap()
{
    resetEnginePrefs();
    qputenv("ZO_USB_SIM_SPACE_DELAY_MS", "400"); // read as each bus is made
    Session a;
    Session b;
    GuiGapMeter meter;
    meter.start();
    bool ok = a.startWithDrive(kWaitMs);
    b.start();
    qunsetenv("ZO_USB_SIM_SPACE_DELAY_MS");
    ok = ok && QTest::qWaitFor([&b] { return b.engine->usbWatcher()->isAttached(); }, kWaitMs);
    setClipboardText(QStringLiteral("over a stalled volume"));
    ok = ok && push(a.engine.get(), clipboard()) &&
         QTest::qWaitFor([&a] { return a.sawStatus(VCF::MEDIA_USB_WRITTEN); }, kWaitMs) &&
         QDir().rename(a.drivePath(), b.drivePath()) &&
         QTest::qWaitFor([&b] { return b.sawStatus(VCF::MEDIA_USB_NEW_DATA); }, kWaitMs);
    // Both engines share the process's settings: B has not seen the package.
    writePref(prefs().lastUsbDataGuid, QStringLiteral("0000"));
    setClipboardText(QStringLiteral("something else"));
    if (ok)
        b.engine->pullData(clipboard());
    ok = ok && QTest::qWaitFor([&b] { return b.engine->pastesPending() == 0; }, kWaitMs) &&
         clipboard()->text() == QStringLiteral("over a stalled volume");
    meter.stop();
    return ok ? meter.longestGapMs() : -1;
}

QByteArray samplePackage(int size)
{
    QByteArray p = "{\"formats\":[\"text/plain\"],\"data\":[\"";
    while (p.size() < size - 3)
        p += char('A' + p.size() % 26);
    return p + "\"]}";
}

std::unique_ptr<COMHandler> handlerOn(const QString& portDir)
{
    auto h = std::make_unique<COMHandler>();
    h->setPortEnumerator(PortEnumerator::createSimulated(portDir));
    return h;
}

qint64 serialWriteGap()
{
    QTemporaryDir work;
    const QString a = work.path() + QStringLiteral("/a");
    const QString b = work.path() + QStringLiteral("/b");
    DevSimProcess sim;
    if (!sim.start({a + QStringLiteral(":1"), b + QStringLiteral(":1")}, {QStringLiteral("-q")}))
        return -1;
    auto writer = handlerOn(a);
    auto reader = handlerOn(b);
    if (!writer->openPort() || !reader->openPort() || !sim.command(QStringLiteral("delay 16 * write")))
        return -1;
    QSignalSpy done(writer.get(), &COMHandler::writeFinished);
    GuiGapMeter meter;
    meter.start();
    if (writer->sendPackage(samplePackage(5800)) == 0)
        return -1;
    const bool ended = QTest::qWaitFor([&done] { return !done.isEmpty(); }, 60000);
    meter.stop();
    return ended && done.first().at(1).toInt() == COMHandler::WRITE_SENT ? meter.longestGapMs() : -1;
}

qint64 detectionGap()
{
    QTemporaryDir ports;
    std::vector<std::unique_ptr<Pty>> ptys;
    for (int i = 1; i <= 3; ++i) {
        QString error;
        ptys.push_back(Pty::create(&error));
        if (!ptys.back() || !QFile::link(ptys.back()->slavePath(), ports.path() + QStringLiteral("/COM%1").arg(i)))
            return -1;
    }
    auto h = handlerOn(ports.path());
    GuiGapMeter meter;
    meter.start();
    h->requestOpen();
    QTest::qWait(20000);
    meter.stop();
    return meter.longestGapMs();
}
} // namespace

int main(int argc, char** argv)
{
    isolateEngineFromMachine();
    QGuiApplication app(argc, argv);
    const int rounds = qMax(1, app.arguments().value(1, QStringLiteral("3")).toInt());
    TempEnv env;
    env.useConfigDir();
    CQTConfigMgr::instance().init();

    const auto serial = [](const std::function<qint64()>& run) {
        return [run] {
            writePref(prefs().comTransferEnabled, 1);
            writePref(prefs().comForcedPort, 0);
            writePref(prefs().lastComDataGuid, QString());
            return run();
        };
    };
    const struct {
        const char* name;
        std::function<qint64()> run;
    } scenarios[] = {
        {"copy of a folder of 2,000 files", [] { return copyGap(manyFiles); }},
        {"copy of one file of 256 MiB", [] { return copyGap(largeFile); }},
        {"paste of one verified file of 1 GiB", [] { return pasteGap(gigabyte); }},
        {"paste of a folder of 2,000 files named 50 times", [] { return pasteGap(folderNamedFiftyTimes); }},
        {"serial write of 5.8 KB, 16 ms a chunk", serial(serialWriteGap)},
        {"serial detection, 3 silent ports, 20 s", serial(detectionGap)},
        {"drive list, a volume stalling 400 ms", stalledVolumeGap},
    };
    std::printf("longest GUI gap in ms (10 = never held up), rounds: %d\n", rounds);
    int failed = 0;
    for (const auto& sc : scenarios) {
        QVector<double> gaps;
        std::printf("%-50s", sc.name);
        for (int r = 0; r < rounds; ++r) {
            const qint64 gap = sc.run();
            if (gap < 0) {
                std::printf("  failed");
                ++failed;
                break;
            }
            gaps.append(double(gap));
            std::printf("  %5lld", static_cast<long long>(gap));
            std::fflush(stdout);
        }
        if (gaps.size() == rounds)
            std::printf("   median %5.0f", median(gaps));
        std::printf("\n");
    }
    return failed == 0 ? 0 : 1;
}
