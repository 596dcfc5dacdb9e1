// Two ways to make 1,000 small files durable on the drive, timed from the
// first write to the end of the flush:
//   per file : each file written and flushed (fdatasync through its open
//              descriptor), then each folder and the root flushed (fsync);
//   syncfs   : every file written, then one flush of the whole file system.
// The drive is a FAT32 image mounted through fusefat, formatted afresh before
// every timed run, the image in memory when /dev/shm has room; without FUSE
// (or with --dir) a folder of the given or the temporary file system. The
// page cache is dropped before every timed run when running as root, so that
// no run reads or writes through what the one before left there.
//
//   bench_durability [--dir PATH] [files] [rounds] [files per folder]
//   (defaults 1000, 3, 100: fusefat slows down sharply beyond a few hundred
//   entries in one folder)
#include "benchsupport.h"
#include "platform/durability.h"
#include "testsupport/fatimage.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <memory>

namespace {
const qint64 kImageBytes = 512ll << 20;
const int kClusterBytes = 4096;

// The files of one run: sizes between 1 and 16 KiB, the same in every run.
QVector<QByteArray> makeFiles(int count)
{
    QRandomGenerator random(20240611);
    QVector<QByteArray> files;
    files.reserve(count);
    for (int i = 0; i < count; ++i) {
        QByteArray b(1024 + int(random.bounded(15 * 1024 + 1)), Qt::Uninitialized);
        for (int j = 0; j < b.size(); ++j)
            b[j] = char('a' + (i + j) % 26);
        files.append(b);
    }
    return files;
}

QString folderOf(const QString& root, int index, int perFolder)
{
    return root + QStringLiteral("/d%1").arg(index / perFolder, 3, 10, QLatin1Char('0'));
}

// Writes `files` below `root` (perFolder files a folder). With `perFile`
// each file is flushed through its descriptor before it is closed, each
// folder once its files are in, and the root last; otherwise nothing is
// flushed here. False with `error` on the first failure.
bool writeFiles(const QString& root, const QVector<QByteArray>& files, int perFolder, bool perFile, QString* error)
{
    QStringList folders;
    for (int i = 0; i < files.size(); ++i) {
        const QString folder = folderOf(root, i, perFolder);
        if (i % perFolder == 0) {
            if (!QDir().mkdir(folder)) {
                *error = QStringLiteral("cannot make ") + folder;
                return false;
            }
            folders.append(folder);
        }
        QFile f(folder + QStringLiteral("/file_%1.txt").arg(i, 4, 10, QLatin1Char('0')));
        if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered) ||
            f.write(files.at(i)) != files.at(i).size()) {
            *error = f.fileName() + QStringLiteral(": ") + f.errorString();
            return false;
        }
        if (perFile && !Durability::syncOpenFile(f, error))
            return false;
    }
    if (perFile) {
        folders.append(root);
        for (const QString& folder : folders) {
            if (!Durability::syncFolder(folder, error))
                return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QString dirArg;
    const int dirAt = args.indexOf(QStringLiteral("--dir"));
    if (dirAt >= 0 && dirAt + 1 < args.size()) {
        dirArg = args.at(dirAt + 1);
        args.erase(args.begin() + dirAt, args.begin() + dirAt + 2);
    }
    const int count = args.size() > 0 ? args.at(0).toInt() : 1000;
    const int rounds = args.size() > 1 ? args.at(1).toInt() : 3;
    const int perFolder = args.size() > 2 ? args.at(2).toInt() : 100;
    if (count <= 0 || rounds <= 0 || perFolder <= 0) {
        std::fprintf(stdout, "usage: bench_durability [--dir PATH] [files] [rounds] [files per folder]\n");
        return 2;
    }

    std::unique_ptr<FatImage> fat;
    std::unique_ptr<QTemporaryDir> plain;
    QString target;
    if (dirArg.isEmpty()) {
        fat = std::make_unique<FatImage>(QString(), imageFolderFor(kImageBytes, QDir::tempPath()));
        const FatImage::Status status = fat->create(kImageBytes, kClusterBytes);
        if (status == FatImage::Failed) {
            std::fprintf(stdout, "%s\n", qPrintable(fat->reason()));
            return 1;
        }
        if (status == FatImage::Unavailable) {
            std::fprintf(stdout, "note: %s; measuring on a folder of the temporary file system instead\n",
                         qPrintable(fat->reason()));
            fat.reset();
        }
    }
    if (fat) {
        target = fat->mountPoint();
        std::fprintf(stdout,
                     "drive: FAT32 image of %lld MiB (%d-byte clusters) in %s, mounted through fusefat, formatted "
                     "before each run\n",
                     kImageBytes >> 20, kClusterBytes, qPrintable(QFileInfo(fat->imagePath()).absolutePath()));
    } else {
        plain = std::make_unique<QTemporaryDir>(dirArg.isEmpty()
                                                    ? QDir::tempPath() + QStringLiteral("/bench-durability-XXXXXX")
                                                    : dirArg + QStringLiteral("/bench-durability-XXXXXX"));
        if (!plain->isValid()) {
            std::fprintf(stdout, "cannot make a folder for the files: %s\n", qPrintable(plain->errorString()));
            return 1;
        }
        target = plain->path();
        std::fprintf(stdout, "drive: folder %s, emptied before each run\n", qPrintable(target));
    }

    const QVector<QByteArray> files = makeFiles(count);
    qint64 total = 0;
    for (const QByteArray& b : files)
        total += b.size();
    bool dropped = true;

    // A fresh, empty drive for each run.
    auto reset = [&]() -> bool {
        if (fat) {
            if (fat->create(kImageBytes, kClusterBytes) != FatImage::Mounted) {
                std::fprintf(stdout, "cannot format the drive again: %s\n", qPrintable(fat->reason()));
                return false;
            }
            return true;
        }
        const QString runRoot = target + QStringLiteral("/run");
        return QDir(runRoot).removeRecursively();
    };
    auto run = [&](bool perFile, QVector<double>* secs) -> bool {
        if (!reset())
            return false;
        const QString root = target + QStringLiteral("/run");
        if (!QDir().mkdir(root))
            return false;
        dropped = dropPageCache() && dropped;
        QString error;
        QElapsedTimer t;
        t.start();
        bool ok = writeFiles(root, files, perFolder, perFile, &error);
        if (ok && !perFile)
            ok = Durability::syncFileSystem(root, &error);
        const double s = t.nsecsElapsed() / 1e9;
        if (!ok) {
            std::fprintf(stdout, "run failed: %s\n", qPrintable(error));
            return false;
        }
        secs->append(s);
        return true;
    };

    QVector<double> perFileSecs, syncfsSecs;
    for (int r = 0; r < rounds; ++r) {
        // Alternate the order, so that neither way always runs second.
        const bool perFileFirst = r % 2 == 0;
        if (!run(perFileFirst, perFileFirst ? &perFileSecs : &syncfsSecs) ||
            !run(!perFileFirst, perFileFirst ? &syncfsSecs : &perFileSecs))
            return 1;
        std::fprintf(stdout, "round %d: per file %.3f s, syncfs %.3f s\n", r + 1, perFileSecs.last(),
                     syncfsSecs.last());
    }

    const double a = median(perFileSecs), b = median(syncfsSecs);
    const double mib = double(total) / (1 << 20);
    std::fprintf(stdout, "data: %d files of 1-16 KiB, %d a folder, %.1f MiB; %d rounds (median); page cache %s\n",
                 count, perFolder, mib, rounds,
                 dropped ? "dropped before each run" : "NOT dropped (not root): figures may be helped by it");
    std::fprintf(stdout, "fdatasync per file + fsync of folders: %.3f s  %.1f files/s  %.2f MiB/s\n", a, count / a,
                 mib / a);
    std::fprintf(stdout, "one syncfs after all files           : %.3f s  %.1f files/s  %.2f MiB/s\n", b, count / b,
                 mib / b);
    std::fprintf(stdout, "faster: %s (%.2fx)\n", a < b ? "fdatasync per file" : "syncfs", a < b ? b / a : a / b);
    return 0;
}
