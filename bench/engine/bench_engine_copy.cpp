// Copy of a file selection to the drive by the engine, end to end as the
// user sees it: from the clipboard change (pushData) to the written state
// (MEDIA_USB_WRITTEN, which the engine reports once the files and the meta
// file are durable), against `cp -r` of the same selection to the same file
// system followed by `sync -f` on it (a flush of that file system), in the
// same run.
//
// Two selections, each timed on its own:
//   - a folder of one large file (1 GiB unless told otherwise) and 1,000
//     small files (1-16 KiB) in subfolders of 100 (fusefat slows down
//     sharply beyond a few hundred entries a folder);
//   - the 1,000 small files alone.
// Two drives, one after the other:
//   - ext4: a folder on the machine's own disk (`--dir PATH`, else the
//     current folder), the drive of the simulated USB bus;
//   - FAT32: an image mounted through fusefat on the simulated USB bus,
//     formatted afresh before every timed run, the image in memory when
//     /dev/shm has room.
// Each round runs the runners in one order and then in the reverse order;
// a runner's time for the round is the mean of its two runs. The page cache
// is dropped (after a sync) before every timed run when running as root.
// After each run, outside the clock, the drive must hold every file with
// every byte, and on FAT32 fsck.fat must find the FAT consistent. While the
// engine copies, a 10 ms timer on the GUI thread measures how long the GUI
// thread is ever kept from its events.
//
//   bench_engine_copy [--dir PATH] [--only ext4|fat] [--logfile]
//                     [large file MiB] [rounds] [files per folder]
//   (defaults 1024, 3, 100; the large file stays below fusefat's 2 GiB).
//   --logfile adds an engine run with the HTML log file on (what the
//   program's -logfile option switches on).
//   Run on the offscreen platform from a folder with room for the data;
//   stderr carries the engine's log (redirect it: 2>/dev/null).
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
#include <QStorageInfo>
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

struct Options {
    QString dir;
    bool ext4 = true;
    bool fat = true;
    bool logfile = false;
    qint64 largeMiB = 1024;
    int rounds = 3;
    int perFolder = 100;
};

bool parseOptions(const QStringList& args, Options* o)
{
    QStringList numbers;
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args.at(i);
        if (a == QLatin1String("--dir") && i + 1 < args.size()) {
            o->dir = args.at(++i);
        } else if (a == QLatin1String("--only") && i + 1 < args.size()) {
            const QString which = args.at(++i);
            o->ext4 = which == QLatin1String("ext4");
            o->fat = which == QLatin1String("fat");
            if (!o->ext4 && !o->fat)
                return false;
        } else if (a == QLatin1String("--logfile")) {
            o->logfile = true;
        } else if (a.startsWith(QLatin1String("--"))) {
            return false;
        } else {
            numbers.append(a);
        }
    }
    if (numbers.size() > 0)
        o->largeMiB = numbers.at(0).toLongLong();
    if (numbers.size() > 1)
        o->rounds = numbers.at(1).toInt();
    if (numbers.size() > 2)
        o->perFolder = numbers.at(2).toInt();
    return numbers.size() <= 3 && o->largeMiB > 0 && o->rounds > 0 && o->perFolder > 0;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// `dir`/small: 1,000 small files in folders of `perFolder`; `dir`/large.dat.
bool makeData(const QString& dir, qint64 largeMiB, int perFolder, qint64* smallBytes)
{
    *smallBytes = 0;
    for (int i = 0; i < kSmallFiles; ++i) {
        const QString folder = dir + QStringLiteral("/small/d%1").arg(i / perFolder, 3, 10, QLatin1Char('0'));
        if (i % perFolder == 0 && !QDir().mkpath(folder))
            return false;
        const QByteArray b(1024 + (i * 7919) % 15360, char('a' + i % 26));
        if (!writeFile(folder + QStringLiteral("/file_%1.txt").arg(i, 4, 10, QLatin1Char('0')), b))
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
// file in the given folder, besides the Qt message output.
void setHtmlLog(bool on, const QString& folder)
{
    WinConsoleLog& log = WinConsoleLog::instance();
    log.close();
    if (on)
        log.open(folder, QString::fromLatin1(kLogBaseName), false, true);
}

enum Runner { Reference, Engine, EngineLogOn, RunnerCount };
const char* const kRunnerNames[RunnerCount] = {"cp -r + sync -f ", "engine          ", "engine, -logfile"};
const char* const kRoundNames[RunnerCount] = {"cp", "engine", "engine with -logfile"};

struct Selection {
    const char* title;
    QString path;
    int files;
    qint64 bytes;
    QVector<double> secs[RunnerCount];
};

// One drive of the run: a folder of ext4 or a FAT32 image, on its own
// simulated bus.
class Drive {
public:
    Drive(const char* name, const QString& bus, std::unique_ptr<FatImage> fat, qint64 imageBytes)
        : m_name(name), m_bus(bus), m_path(bus + QLatin1Char('/') + QString::fromLatin1(kDriveName)),
          m_fat(std::move(fat)), m_imageBytes(imageBytes)
    {
    }
    const char* name() const { return m_name; }
    QString bus() const { return m_bus; }
    QString path() const { return m_path; }
    // Empty before each run: formatted again, or emptied.
    bool reset()
    {
        if (m_fat) {
            if (m_fat->create(m_imageBytes, kClusterBytes) == FatImage::Mounted)
                return true;
            std::fprintf(stdout, "cannot format the drive again: %s\n", qPrintable(m_fat->reason()));
            return false;
        }
        const QStringList entries =
            QDir(m_path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        for (const QString& e : entries) {
            const QString p = m_path + QLatin1Char('/') + e;
            if (!(QFileInfo(p).isDir() ? QDir(p).removeRecursively() : QFile::remove(p)))
                return false;
        }
        return true;
    }
    // Outside the clock: empty when the file system on the drive is sound.
    QString damage()
    {
        if (!m_fat)
            return QString();
        return m_fat->unmount() ? m_fat->check() : m_fat->reason();
    }

private:
    const char* m_name;
    QString m_bus;
    QString m_path;
    std::unique_ptr<FatImage> m_fat;
    qint64 m_imageBytes;
};

class Bench {
public:
    Bench(const Options& o, const QString& logFolder) : m_o(o), m_logFolder(logFolder) {}
    // Every round of every selection on `drive`; false on a failure (said).
    bool runDrive(Drive& drive, QVector<Selection>& selections);
    void report(const Drive& drive, const QVector<Selection>& selections) const;
    bool cacheDropped() const { return m_cacheDropped; }

private:
    bool runReference(const QString& drive, const QString& item, double* secs);
    bool runEngine(VirtualClipboardFile& engine, const QString& item, bool log, double* secs);
    bool runOnce(Drive& drive, VirtualClipboardFile& engine, const Selection& sel, int runner, QVector<double>* times);

    Options m_o;
    QString m_logFolder;
    bool m_cacheDropped = true;
    QVector<double> m_gaps;
};

bool Bench::runReference(const QString& drive, const QString& item, double* secs)
{
    const QString target = drive + QStringLiteral("/ref");
    if (!QDir().mkpath(target))
        return false;
    m_cacheDropped = dropPageCache() && m_cacheDropped;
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
}

bool Bench::runEngine(VirtualClipboardFile& engine, const QString& item, bool log, double* secs)
{
    setHtmlLog(log, m_logFolder);
    auto* mime = new QMimeData;
    mime->setUrls({QUrl::fromLocalFile(item)});
    QApplication::clipboard()->setMimeData(mime);
    QCoreApplication::processEvents();
    m_cacheDropped = dropPageCache() && m_cacheDropped;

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
    setHtmlLog(false, m_logFolder);
    if (!written) {
        std::fprintf(stdout, "the engine's copy failed: %s\n", qPrintable(failure));
        return false;
    }
    m_gaps.append(double(maxGap));
    return true;
}

bool Bench::runOnce(Drive& drive, VirtualClipboardFile& engine, const Selection& sel, int runner,
                    QVector<double>* times)
{
    double secs = 0;
    if (!drive.reset())
        return false;
    const bool ok = runner == Reference ? runReference(drive.path(), sel.path, &secs)
                                        : runEngine(engine, sel.path, runner == EngineLogOn, &secs);
    if (!ok)
        return false;
    // Outside the clock: the copy reached the drive whole, and the file
    // system on it is consistent.
    const QPair<int, qint64> copied = copiedFiles(drive.path());
    if (copied.first != sel.files || copied.second != sel.bytes) {
        std::fprintf(stdout, "%s, %s, %s: the drive holds %d files of %lld bytes, expected %d of %lld\n", drive.name(),
                     sel.title, kRunnerNames[runner], copied.first, copied.second, sel.files, sel.bytes);
        return false;
    }
    const QString damage = drive.damage();
    if (!damage.isEmpty()) {
        std::fprintf(stdout, "%s, %s, %s: the drive is not sound after the copy:\n%s\n", drive.name(), sel.title,
                     kRunnerNames[runner], qPrintable(damage));
        return false;
    }
    times->append(secs);
    return true;
}

bool Bench::runDrive(Drive& drive, QVector<Selection>& selections)
{
    VirtualClipboardFile engine(UsbBus::createSimulated(drive.bus()));
    QElapsedTimer startWait;
    startWait.start();
    while (!engine.isUsbPresent() && startWait.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!engine.isUsbPresent()) {
        std::fprintf(stdout, "%s: the simulated drive was not found\n", drive.name());
        return false;
    }
    m_gaps.clear();
    const int runners = m_o.logfile ? RunnerCount : EngineLogOn;
    for (int r = 0; r < m_o.rounds; ++r) {
        for (Selection& sel : selections) {
            // A run's time depends on what ran just before it and drifts
            // (a virtual disk's host cache): each round runs the runners in
            // one order and then in the reverse order, so that each meets
            // both places, and a runner's time for the round is the mean of
            // its two runs. Rounds start with the runners in turn.
            QVector<double> runs[RunnerCount];
            for (int k = 0; k < 2 * runners; ++k) {
                const int slot = k < runners ? k : 2 * runners - 1 - k;
                const int runner = (slot + r) % runners;
                if (!runOnce(drive, engine, sel, runner, &runs[runner]))
                    return false;
            }
            std::fprintf(stdout, "%s, round %d, %s:", drive.name(), r + 1, sel.title);
            for (int runner = 0; runner < runners; ++runner) {
                sel.secs[runner].append((runs[runner].at(0) + runs[runner].at(1)) / 2);
                std::fprintf(stdout, "%s %s %.3f s (%.3f, %.3f)", runner == 0 ? "" : ",", kRoundNames[runner],
                             sel.secs[runner].last(), runs[runner].at(0), runs[runner].at(1));
            }
            std::fprintf(stdout, "\n");
            std::fflush(stdout);
        }
    }
    return true;
}

// Ratios are taken within each round (its runs follow one another, under
// the same load of the machine), then the median of the rounds.
void Bench::report(const Drive& drive, const QVector<Selection>& selections) const
{
    const int runners = m_o.logfile ? RunnerCount : EngineLogOn;
    std::fprintf(stdout, "\n%s, %d rounds (median); ratio: reference time / engine time, per round, median\n",
                 drive.name(), m_o.rounds);
    for (const Selection& sel : selections) {
        const double mib = double(sel.bytes) / (1 << 20);
        std::fprintf(stdout, "%s (%.1f MiB)      time (median)      MiB/s   ratio\n", sel.title, mib);
        for (int runner = 0; runner < runners; ++runner) {
            const double s = median(sel.secs[runner]);
            std::fprintf(stdout, "  %s  %9.3f s  %8.2f", kRunnerNames[runner], s, mib / s);
            if (runner != Reference) {
                QVector<double> ratios;
                for (int r = 0; r < sel.secs[runner].size(); ++r)
                    ratios.append(sel.secs[Reference].at(r) / sel.secs[runner].at(r));
                std::fprintf(stdout, "   %.2f", median(ratios));
            }
            std::fprintf(stdout, "\n");
        }
    }
    std::fprintf(stdout, "longest GUI-thread gap during an engine copy (10 ms timer, median): %.0f ms\n",
                 median(m_gaps));
}

// The ext4 drive: a folder on the file system of `dir` (a temporary folder
// made there, removed at the end).
std::unique_ptr<Drive> ext4Drive(const QString& dir, std::unique_ptr<QTemporaryDir>* holder)
{
    *holder = std::make_unique<QTemporaryDir>(QDir(dir).absoluteFilePath(QStringLiteral("bench-copy-drive-XXXXXX")));
    if (!(*holder)->isValid()) {
        std::fprintf(stdout, "cannot make a folder in %s\n", qPrintable(dir));
        return nullptr;
    }
    const QString bus = (*holder)->path() + QStringLiteral("/bus");
    auto drive = std::make_unique<Drive>("disk", bus, nullptr, 0);
    if (!QDir().mkpath(drive->path()))
        return nullptr;
    const QStorageInfo info(drive->path());
    std::fprintf(stdout, "drive \"disk\": a folder of %s (%s on %s)\n", qPrintable(drive->path()),
                 info.fileSystemType().constData(), info.device().constData());
    return drive;
}

// The FAT32 drive: an image mounted through fusefat; null when FUSE cannot
// be used here or the image could not be made (said; `failed` then set).
std::unique_ptr<Drive> fatDrive(const QString& work, qint64 largeMiB, bool* failed)
{
    const QString bus = work + QStringLiteral("/fatbus");
    const QString mount = bus + QLatin1Char('/') + QString::fromLatin1(kDriveName);
    const qint64 imageBytes = (largeMiB + 128) << 20;
    auto fat = std::make_unique<FatImage>(mount, imageFolderFor(imageBytes, work));
    switch (fat->create(imageBytes, kClusterBytes)) {
    case FatImage::Mounted: break;
    case FatImage::Unavailable:
        std::fprintf(stdout, "note: %s\nnote: no FAT32 drive, the disk alone is measured\n", qPrintable(fat->reason()));
        return nullptr;
    case FatImage::Failed:
        std::fprintf(stdout, "%s\n", qPrintable(fat->reason()));
        *failed = true;
        return nullptr;
    }
    if (largeMiB >= kFusefatFileLimitMiB) {
        std::fprintf(stdout, "fusefat cannot hold a file of 2 GiB or more: choose a large file below %lld MiB\n",
                     kFusefatFileLimitMiB);
        *failed = true;
        return nullptr;
    }
    std::fprintf(stdout,
                 "drive \"FAT32\": image of %lld MiB (%d-byte clusters) in %s, mounted through fusefat, formatted "
                 "before each run\n",
                 imageBytes >> 20, kClusterBytes, qPrintable(QFileInfo(fat->imagePath()).absolutePath()));
    return std::make_unique<Drive>("FAT32", bus, std::move(fat), imageBytes);
}

void setUpPreferences(const QString& work, qint64 largeMiB)
{
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, work + QStringLiteral("/config"));
    CQTConfigMgr::instance().init();
    writePref(prefs().usbTransferEnabled, true);
    writePref(prefs().comTransferEnabled, false);
    writePref(prefs().maxFileSizeToCopy, int(largeMiB * 2 + 100));
    writePref(prefs().deviceVID, QStringLiteral("3538"));
    writePref(prefs().devicePID, QStringLiteral("0042"));
}
} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Options o;
    if (!parseOptions(QCoreApplication::arguments(), &o)) {
        std::fprintf(stdout, "usage: bench_engine_copy [--dir PATH] [--only ext4|fat] [--logfile] [large file MiB] "
                             "[rounds] [files per folder]\n");
        return 2;
    }
    QTemporaryDir work(QDir::currentPath() + QStringLiteral("/bench-copy-XXXXXX"));
    if (!work.isValid()) {
        std::fprintf(stdout, "cannot make a working folder in %s\n", qPrintable(QDir::currentPath()));
        return 1;
    }
    setUpPreferences(work.path(), o.largeMiB);
    const QString logFolder = work.path() + QStringLiteral("/log");
    QDir().mkpath(logFolder);

    const QString src = work.path() + QStringLiteral("/src/set");
    qint64 smallBytes = 0;
    if (!makeData(src, o.largeMiB, o.perFolder, &smallBytes)) {
        std::fprintf(stdout, "cannot create the data in %s\n", qPrintable(work.path()));
        return 1;
    }
    const QVector<Selection> cases = {
        {"1 large file + 1,000 small files", src, kSmallFiles + 1, smallBytes + (o.largeMiB << 20), {}},
        {"1,000 small files", src + QStringLiteral("/small"), kSmallFiles, smallBytes, {}},
    };
    std::fprintf(stdout, "data: %d small files of 1-16 KiB (%d a folder, %.1f MiB) and one %lld MiB file, in %s\n",
                 kSmallFiles, o.perFolder, double(smallBytes) / (1 << 20), o.largeMiB, qPrintable(src));

    Bench bench(o, logFolder);
    std::unique_ptr<QTemporaryDir> ext4Holder;
    if (o.ext4) {
        std::unique_ptr<Drive> disk = ext4Drive(o.dir.isEmpty() ? QDir::currentPath() : o.dir, &ext4Holder);
        QVector<Selection> selections = cases;
        if (!disk || !bench.runDrive(*disk, selections))
            return 1;
        bench.report(*disk, selections);
    }
    if (o.fat) {
        bool failed = false;
        std::unique_ptr<Drive> fat = fatDrive(work.path(), o.largeMiB, &failed);
        QVector<Selection> selections = cases;
        if (failed || (fat && !bench.runDrive(*fat, selections)))
            return 1;
        if (fat)
            bench.report(*fat, selections);
    }
    std::fprintf(stdout, "page cache: %s\n",
                 bench.cacheDropped() ? "dropped (after a sync) before each timed run"
                                      : "NOT dropped (not root): the figures may be helped by it");
    return 0;
}
