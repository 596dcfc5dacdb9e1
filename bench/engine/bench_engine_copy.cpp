// Copy of a file selection to the drive by the engine (pushData, copy job on
// its own thread) against `cp -r` of the same data to the same file system.
// The data: a folder of 1,000 small files and one large file (1 GiB unless
// told otherwise). While the engine copies, a 10 ms timer on the GUI thread
// measures how long the GUI thread is ever kept from its events.
//
//   bench_engine_copy [large file MiB] [rounds]     (defaults 1024 and 3)
//   Run on the offscreen platform; stderr carries the engine's log.
#include "engine/virtualclipboardfile.h"
#include "frame/cqtconfigmgr.h"
#include "platform/UsbBus.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMimeData>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace {
const int kSmallFiles = 1000;

bool makeData(const QString& dir, qint64 largeMiB, qint64* totalBytes)
{
    *totalBytes = 0;
    const QString small = dir + QStringLiteral("/small");
    if (!QDir().mkpath(small))
        return false;
    for (int i = 0; i < kSmallFiles; ++i) {
        QByteArray b(1024 + (i * 7919) % 15360, char('a' + i % 26));
        QFile f(small + QStringLiteral("/file_%1.txt").arg(i, 4, 10, QLatin1Char('0')));
        if (!f.open(QIODevice::WriteOnly) || f.write(b) != b.size())
            return false;
        *totalBytes += b.size();
    }
    QFile large(dir + QStringLiteral("/large.dat"));
    if (!large.open(QIODevice::WriteOnly))
        return false;
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (int i = 0; i < chunk.size(); ++i)
        chunk[i] = char((i * 2654435761u) >> 24);
    for (qint64 i = 0; i < largeMiB; ++i) {
        chunk[0] = char(i);
        if (large.write(chunk) != chunk.size())
            return false;
    }
    *totalBytes += largeMiB << 20;
    return true;
}

double median(QVector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v.at(v.size() / 2);
}
} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const qint64 largeMiB = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
    const int rounds = argc > 2 ? QByteArray(argv[2]).toInt() : 3;

    QTemporaryDir work(QDir::currentPath() + QStringLiteral("/bench-copy-XXXXXX"));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, work.path() + QStringLiteral("/config"));
    CQTConfigMgr::instance().init();
    writePref(prefs().usbTransferEnabled, 1);
    writePref(prefs().comTransferEnabled, 0);
    writePref(prefs().maxFileSizeToCopy, 2000);
    writePref(prefs().deviceVID, QStringLiteral("3538"));
    writePref(prefs().devicePID, QStringLiteral("0042"));

    const QString src = work.path() + QStringLiteral("/src");
    qint64 total = 0;
    if (!makeData(src, largeMiB, &total)) {
        std::fprintf(stdout, "cannot create the data in %s\n", qPrintable(work.path()));
        return 1;
    }
    const QString bus = work.path() + QStringLiteral("/bus");
    const QString drive = bus + QStringLiteral("/vid_3538&pid_0042");
    QDir().mkpath(drive);

    VirtualClipboardFile engine(UsbBus::createSimulated(bus));
    QElapsedTimer startWait;
    startWait.start();
    while (!engine.isUsbPresent() && startWait.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!engine.isUsbPresent()) {
        std::fprintf(stdout, "the simulated drive was not found\n");
        return 1;
    }

    QVector<double> engineSecs, cpSecs, gaps;
    for (int r = 0; r < rounds; ++r) {
        // Alternate the order, so that neither side always follows the other's
        // write-back.
        auto runCp = [&]() {
            // cp -r of the same data into the same file system.
            const QString cpTarget = work.path() + QStringLiteral("/cp-target");
            QDir(cpTarget).removeRecursively();
            QDir().mkpath(cpTarget);
            QProcess::execute(QStringLiteral("sync"), {});
            QElapsedTimer t;
            t.start();
            QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-r"), src + QStringLiteral("/small"),
                                                     src + QStringLiteral("/large.dat"), cpTarget});
            QProcess::execute(QStringLiteral("sync"), {});
            cpSecs.append(t.nsecsElapsed() / 1e9);
            QDir(cpTarget).removeRecursively();
        };
        auto runEngine = [&]() -> bool {
            // The engine: push of the two URLs, done when the job reports.
            auto* mime = new QMimeData;
            mime->setUrls({QUrl::fromLocalFile(src + QStringLiteral("/small")),
                           QUrl::fromLocalFile(src + QStringLiteral("/large.dat"))});
            QApplication::clipboard()->setMimeData(mime);
            QProcess::execute(QStringLiteral("sync"), {});
            // The previous round's copy is removed before the clock starts.
            QDir(drive + QStringLiteral("/AB8D69FA-8873-42D3-BB0E-4D53DA9B7A3F_storage")).removeRecursively();
            QProcess::execute(QStringLiteral("sync"), {});
            QEventLoop loop;
            QObject ctx;
            QObject::connect(&engine, &VirtualClipboardFile::mediaStatus, &ctx, [&loop](VirtualClipboardFile::MEDIA_STATUS s) {
                if (s == VirtualClipboardFile::MEDIA_USB_WRITTEN)
                    loop.quit();
            });
            QElapsedTimer gapClock;
            qint64 maxGap = 0;
            QTimer ticker;
            ticker.setInterval(10);
            QObject::connect(&ticker, &QTimer::timeout, &ctx, [&] {
                maxGap = std::max(maxGap, gapClock.restart());
            });
            QElapsedTimer t;
            t.start();
            gapClock.start();
            ticker.start();
            if (!engine.pushData(QApplication::clipboard())) {
                std::fprintf(stdout, "pushData failed\n");
                return false;
            }
            loop.exec();
            ticker.stop();
            QProcess::execute(QStringLiteral("sync"), {});
            engineSecs.append(t.nsecsElapsed() / 1e9);
            gaps.append(double(maxGap));
            return true;
        };
        if (r % 2)
            runCp();
        if (!runEngine())
            return 1;
        if (!(r % 2))
            runCp();
    }

    const double mib = double(total) / (1 << 20);
    const double e = median(engineSecs), c = median(cpSecs);
    std::fprintf(stdout, "data: %d small files + one %lld MiB file = %.1f MiB, %d rounds (median)\n", kSmallFiles,
                 largeMiB, mib, rounds);
    std::fprintf(stdout, "cp -r          : %.3f s  %.1f MiB/s\n", c, mib / c);
    std::fprintf(stdout, "engine pushData: %.3f s  %.1f MiB/s\n", e, mib / e);
    std::fprintf(stdout, "engine / cp throughput: %.2f\n", c / e);
    std::fprintf(stdout, "longest GUI-thread gap during the copy (10 ms timer): %.0f ms\n", median(gaps));
    return 0;
}
