// Copy of a file selection to the drive by the engine, end to end as the
// user sees it: from the clipboard change (pushData) to the written state
// (MEDIA_USB_WRITTEN, which the engine reports once the files and the meta
// file are durable), against `cp -r` of the same data to the same file
// system followed by `sync -f` on it (a flush of that file system).
//
// Two selections, each timed on its own:
//   - a folder of 1,000 small files (1-16 KiB), in subfolders of 100
//     (fusefat slows down sharply beyond a few hundred entries a folder);
//   - one large file (1 GiB unless told otherwise).
// The engine copies each once with logging off and once with the HTML log
// file on (what the program's -logfile option switches on).
//
// The drive is a FAT32 image mounted through fusefat on the simulated USB
// bus, formatted afresh before every timed run, the image in memory when
// /dev/shm has room; without FUSE, a folder of the working folder's file
// system (said so in the output). The page cache is dropped before every
// timed run when running as root. After each run, outside the clock, the
// drive must hold every file with every byte, and fsck.fat must find its
// FAT consistent. While the engine copies, a 10 ms timer on the GUI thread
// measures how long the GUI thread is ever kept from its events.
//
//   bench_engine_copy [large file MiB] [rounds] [files per folder]
//   (defaults 1024, 3, 100; the large file stays below fusefat's 2 GiB)
//   Run on the offscreen platform from a folder with room for the data and
//   the image; stderr carries the engine's log (redirect it: 2>/dev/null).
#include "../benchsupport.h"
#include "engine/virtualclipboardfile.h"
#include "frame/cqtconfigmgr.h"
#include "frame/winconsolelog.h"
#include "platform/usbbus.h"
#include "testsupport/fatimage.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QPair>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <memory>

namespace {
const int kSmallFiles = 1000;
const int kClusterBytes = 4096;
const qint64 kFusefatFileLimitMiB = 2048;
const char kDriveName[] = "vid_3538&pid_0042";
const char kLogBaseName[] = "Zaduzevov Ozirudo";
const int kCopyTimeoutMs = 60 * 60 * 1000;

bool makeData(const QString& dir, qint64 largeMiB, int perFolder, qint64* smallBytes)
{
    *smallBytes = 0;
    for (int i = 0; i < kSmallFiles; ++i) {
        const QString folder = dir + QStringLiteral("/small/d%1").arg(i / perFolder, 3, 10, QLatin1Char('0'));
        if (i % perFolder == 0 && !QDir().mkpath(folder))
            return false;
        QByteArray b(1024 + (i * 7919) % 15360, char('a' + i % 26));
        QFile f(folder + QStringLiteral("/file_%1.txt").arg(i, 4, 10, QLatin1Char('0')));
        if (!f.open(QIODevice::WriteOnly) || f.write(b) != b.size())
            return false;
        *smallBytes += b.size();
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
    return true;
}

// The files below the drive's root folders and their bytes: what a copy
// left on a drive that was empty before it (files in the root itself, such
// as the meta file, are not counted).
QPair<int, qint64> copiedFiles(const QString& drive)
{
    QPair<int, qint64> found{0, 0};
    QDirIterator it(drive, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (it.fileInfo().absolutePath() == QFileInfo(drive).absoluteFilePath())
            continue;
        ++found.first;
        found.second += it.fileInfo().size();
    }
    return found;
}

// What the program does for -logfile (general.app.logfile): the HTML log
// file in the given folder, besides the Qt message output. Switched off, the
// size of the file just closed.
qint64 setHtmlLog(bool on, const QString& folder)
{
    WinConsoleLog& log = WinConsoleLog::instance();
    const QString closed = log.fileOpen() ? log.fileName() : QString();
    log.close();
    if (on)
        log.open(folder, QString::fromLatin1(kLogBaseName), false, true);
    return closed.isEmpty() ? 0 : QFileInfo(closed).size();
}

enum Runner { Reference, EngineLogOff, EngineLogOn, RunnerCount };
const char* const kRunnerNames[RunnerCount] = {"cp -r + sync -f ", "engine, log off ", "engine, -logfile"};

struct Selection {
    const char* title;
    QString path;
    int files;
    qint64 bytes;
    QVector<double> secs[RunnerCount];
};
} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const qint64 largeMiB = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
    const int rounds = argc > 2 ? QByteArray(argv[2]).toInt() : 3;
    const int perFolder = argc > 3 ? QByteArray(argv[3]).toInt() : 100;
    if (largeMiB <= 0 || rounds <= 0 || perFolder <= 0) {
        std::fprintf(stdout, "usage: bench_engine_copy [large file MiB] [rounds] [files per folder]\n");
        return 2;
    }

    QTemporaryDir work(QDir::currentPath() + QStringLiteral("/bench-copy-XXXXXX"));
    if (!work.isValid()) {
        std::fprintf(stdout, "cannot make a working folder in %s\n", qPrintable(QDir::currentPath()));
        return 1;
    }
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, work.path() + QStringLiteral("/config"));
    CQTConfigMgr::instance().init();
    writePref(prefs().usbTransferEnabled, true);
    writePref(prefs().comTransferEnabled, false);
    writePref(prefs().maxFileSizeToCopy, int(largeMiB * 2 + 100));
    writePref(prefs().deviceVID, QStringLiteral("3538"));
    writePref(prefs().devicePID, QStringLiteral("0042"));
    const QString logFolder = work.path() + QStringLiteral("/log");
    QDir().mkpath(logFolder);

    const QString src = work.path() + QStringLiteral("/src");
    qint64 smallBytes = 0;
    if (!makeData(src, largeMiB, perFolder, &smallBytes)) {
        std::fprintf(stdout, "cannot create the data in %s\n", qPrintable(work.path()));
        return 1;
    }
    const QString bus = work.path() + QStringLiteral("/bus");
    const QString drive = bus + QLatin1Char('/') + QString::fromLatin1(kDriveName);

    // The drive: a FAT32 image mounted where the simulated bus has its device.
    const qint64 imageBytes = (largeMiB + 128) << 20;
    auto fat = std::make_unique<FatImage>(drive, imageFolderFor(imageBytes, work.path()));
    switch (fat->create(imageBytes, kClusterBytes)) {
    case FatImage::Mounted:
        if (largeMiB >= kFusefatFileLimitMiB) {
            std::fprintf(stdout, "fusefat cannot hold a file of 2 GiB or more: choose a large file below %lld MiB\n",
                         kFusefatFileLimitMiB);
            return 2;
        }
        std::fprintf(stdout,
                     "drive: FAT32 image of %lld MiB (%d-byte clusters) in %s, mounted through fusefat, formatted "
                     "before each run\n",
                     imageBytes >> 20, kClusterBytes, qPrintable(QFileInfo(fat->imagePath()).absolutePath()));
        break;
    case FatImage::Unavailable:
        std::fprintf(stdout, "note: %s\nnote: the drive is a plain folder of %s instead, emptied before each run\n",
                     qPrintable(fat->reason()), qPrintable(work.path()));
        fat.reset();
        QDir().mkpath(drive);
        break;
    case FatImage::Failed: std::fprintf(stdout, "%s\n", qPrintable(fat->reason())); return 1;
    }

    VirtualClipboardFile engine(UsbBus::createSimulated(bus));
    QElapsedTimer startWait;
    startWait.start();
    while (!engine.isUsbPresent() && startWait.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!engine.isUsbPresent()) {
        std::fprintf(stdout, "the simulated drive was not found\n");
        return 1;
    }

    // An empty drive before each run: formatted again, or emptied.
    auto resetDrive = [&]() -> bool {
        if (fat) {
            if (fat->create(imageBytes, kClusterBytes) == FatImage::Mounted)
                return true;
            std::fprintf(stdout, "cannot format the drive again: %s\n", qPrintable(fat->reason()));
            return false;
        }
        const QStringList entries =
            QDir(drive).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        for (const QString& e : entries) {
            const QString path = drive + QLatin1Char('/') + e;
            if (!(QFileInfo(path).isDir() ? QDir(path).removeRecursively() : QFile::remove(path)))
                return false;
        }
        return true;
    };

    bool cacheDropped = true;
    QVector<double> gaps, htmlLogBytes;
    auto runReference = [&](const QString& item, double* secs) -> bool {
        const QString target = drive + QStringLiteral("/ref");
        if (!QDir().mkpath(target))
            return false;
        cacheDropped = dropPageCache() && cacheDropped;
        QElapsedTimer t;
        t.start();
        const int cp = QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-r"), item, target});
        const int sync = QProcess::execute(QStringLiteral("sync"), {QStringLiteral("-f"), target});
        *secs = t.nsecsElapsed() / 1e9;
        if (cp != 0 || sync != 0) {
            std::fprintf(stdout, "cp -r (%d) or sync -f (%d) failed\n", cp, sync);
            return false;
        }
        return true;
    };
    auto runEngine = [&](const QString& item, bool log, double* secs) -> bool {
        setHtmlLog(log, logFolder);
        auto* mime = new QMimeData;
        mime->setUrls({QUrl::fromLocalFile(item)});
        QApplication::clipboard()->setMimeData(mime);
        QCoreApplication::processEvents();
        cacheDropped = dropPageCache() && cacheDropped;

        QEventLoop loop;
        QObject ctx;
        bool written = false;
        QString failure;
        QObject::connect(&engine, &VirtualClipboardFile::mediaStatus, &ctx, [&](VirtualClipboardFile::MEDIA_STATUS s) {
            if (s == VirtualClipboardFile::MEDIA_USB_WRITTEN) {
                written = true;
                loop.quit();
            }
        });
        QObject::connect(&engine, &VirtualClipboardFile::customMessage, &ctx, [&](int type, const QString& text) {
            if (type == VirtualClipboardFile::MSG_ERROR) {
                failure = text;
                loop.quit();
            }
        });
        QTimer::singleShot(kCopyTimeoutMs, &ctx, [&] {
            failure = QStringLiteral("no written state within the time-out");
            loop.quit();
        });
        QElapsedTimer gapClock;
        qint64 maxGap = 0;
        QTimer ticker;
        ticker.setInterval(10);
        QObject::connect(&ticker, &QTimer::timeout, &ctx, [&] { maxGap = std::max(maxGap, gapClock.restart()); });

        QElapsedTimer t;
        t.start();
        gapClock.start();
        ticker.start();
        if (!engine.pushData(QApplication::clipboard())) {
            std::fprintf(stdout, "pushData failed\n");
            return false;
        }
        if (!written && failure.isEmpty())
            loop.exec();
        *secs = t.nsecsElapsed() / 1e9;
        ticker.stop();
        const qint64 logBytes = setHtmlLog(false, logFolder);
        if (log)
            htmlLogBytes.append(double(logBytes));
        if (!written) {
            std::fprintf(stdout, "the engine's copy failed: %s\n", qPrintable(failure));
            return false;
        }
        gaps.append(double(maxGap));
        return true;
    };

    Selection selections[] = {
        {"1,000 small files", src + QStringLiteral("/small"), kSmallFiles, smallBytes, {}},
        {"large file", src + QStringLiteral("/large.dat"), 1, largeMiB << 20, {}},
    };
    for (int r = 0; r < rounds; ++r) {
        for (Selection& sel : selections) {
            // Each round starts with another of the three, so that none
            // always follows the same one.
            for (int k = 0; k < RunnerCount; ++k) {
                const int runner = (k + r) % RunnerCount;
                double secs = 0;
                if (!resetDrive())
                    return 1;
                const bool ok = runner == Reference ? runReference(sel.path, &secs)
                                                    : runEngine(sel.path, runner == EngineLogOn, &secs);
                if (!ok)
                    return 1;
                // Outside the clock: the copy reached the drive whole, and
                // the file system on it is consistent (fsck.fat).
                const QPair<int, qint64> copied = copiedFiles(drive);
                if (copied.first != sel.files || copied.second != sel.bytes) {
                    std::fprintf(stdout, "%s, %s: the drive holds %d files of %lld bytes, expected %d of %lld\n",
                                 sel.title, kRunnerNames[runner], copied.first, copied.second, sel.files, sel.bytes);
                    return 1;
                }
                if (fat) {
                    const QString damage = fat->unmount() ? fat->check() : fat->reason();
                    if (!damage.isEmpty()) {
                        std::fprintf(stdout, "%s, %s: the drive is not sound after the copy:\n%s\n", sel.title,
                                     kRunnerNames[runner], qPrintable(damage));
                        return 1;
                    }
                }
                sel.secs[runner].append(secs);
            }
            std::fprintf(stdout, "round %d, %s: cp %.3f s, engine log off %.3f s, log on %.3f s\n", r + 1, sel.title,
                         sel.secs[Reference].last(), sel.secs[EngineLogOff].last(), sel.secs[EngineLogOn].last());
            std::fflush(stdout);
        }
    }

    std::fprintf(
        stdout,
        "\ndata: %d small files of 1-16 KiB (%d a folder, %.1f MiB) and one %lld MiB file; %d rounds (median)\n",
        kSmallFiles, perFolder, double(smallBytes) / (1 << 20), largeMiB, rounds);
    std::fprintf(stdout, "page cache: %s\n",
                 cacheDropped ? "dropped before each timed run"
                              : "NOT dropped (not root): the figures may be helped by it");
    // Ratios are taken within each round (its runs follow one another, under
    // the same load of the machine), then the median of the rounds.
    std::fprintf(stdout, "ratio: engine throughput / reference throughput, per round, median of the rounds\n");
    for (Selection& sel : selections) {
        const double mib = double(sel.bytes) / (1 << 20);
        std::fprintf(stdout, "%s (%.1f MiB)         time (median)      MiB/s   ratio\n", sel.title, mib);
        for (int runner = 0; runner < RunnerCount; ++runner) {
            const double s = median(sel.secs[runner]);
            std::fprintf(stdout, "  %s  %9.3f s  %8.2f", kRunnerNames[runner], s, mib / s);
            if (runner != Reference) {
                QVector<double> ratios;
                for (int r = 0; r < rounds; ++r)
                    ratios.append(sel.secs[Reference].at(r) / sel.secs[runner].at(r));
                std::fprintf(stdout, "   %.2f", median(ratios));
            }
            std::fprintf(stdout, "\n");
        }
        QVector<double> slowdowns;
        for (int r = 0; r < rounds; ++r)
            slowdowns.append((sel.secs[EngineLogOn].at(r) / sel.secs[EngineLogOff].at(r) - 1) * 100);
        std::fprintf(stdout, "  HTML log slowdown (per round, median): %+.1f %%\n", median(slowdowns));
    }
    std::fprintf(stdout, "HTML log file of one copy (median): %.0f KiB\n", median(htmlLogBytes) / 1024);
    std::fprintf(stdout, "longest GUI-thread gap during an engine copy (10 ms timer, median): %.0f ms\n", median(gaps));
    return 0;
}
