// Verification of a pasted file package: the SHA-256 of every file of the
// package checked against the hashes it carries (what a paste does before
// the files reach the clipboard), against `sha256sum` of the same files.
// The page cache is dropped before every timed run when running as root, so
// both read the files from the disk.
//
//   bench_engine_verify [MiB] [rounds] [files]
//   (defaults 1024, 3, 8: the data is split into that many files, made in
//   the current folder)
#include "../benchsupport.h"
#include "engine/clipboardpackage.h"
#include "engine/paste/filehashes.h"
#include "platform/sha256.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

namespace {
bool makeFile(const QString& path, qint64 mib, int seed)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (qint64 i = 0; i < mib; ++i) {
        for (int j = 0; j < chunk.size(); j += 64)
            chunk[j] = char((i * 31 + j + seed) & 0xff);
        if (f.write(chunk) != chunk.size())
            return false;
    }
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const qint64 mib = args.value(1, QStringLiteral("1024")).toLongLong();
    const int rounds = args.value(2, QStringLiteral("3")).toInt();
    const int files = qMax(1, args.value(3, QStringLiteral("8")).toInt());
    QTemporaryDir dir(QDir::currentPath() + QStringLiteral("/bench_verify_XXXXXX"));
    const QString item = dir.path() + QStringLiteral("/storage/stamp/data");
    if (!dir.isValid() || !QDir().mkpath(item))
        return 1;
    QStringList paths;
    QList<TransferFile> hashed;
    for (int i = 0; i < files; ++i) {
        const QString name = QStringLiteral("part%1.bin").arg(i);
        paths << item + QLatin1Char('/') + name;
        if (!makeFile(paths.last(), mib / files, i))
            return 1;
        hashed.append({QStringLiteral("data/") + name, 0, Sha256::ofFile(paths.last())});
    }
    const QString url = QString::fromLatin1(QByteArray("file:///%7BDRIVE_LETTER%7D/storage/stamp/data").toBase64());
    QJsonObject package{{ClipboardPackage::KEY_FORMATS, QJsonArray{ClipboardPackage::URL_FORMAT}},
                        {ClipboardPackage::KEY_DATA, QJsonArray{QJsonArray{url}}}};
    package.insert(FileHashes::KEY_SHA256, FileHashes::member({url}, hashed));
    const QString storage = QDir(dir.path() + QStringLiteral("/storage")).canonicalPath();
    const QList<FileHashes::Item> items{{url, QDir(item).canonicalPath()}};

    const bool dropped = dropPageCache();
    if (!dropped)
        std::printf("note: the page cache cannot be dropped (not root): figures may be helped by it\n");
    QVector<double> ours, reference;
    for (int r = 0; r < rounds; ++r) {
        dropPageCache();
        QElapsedTimer t;
        t.start();
        const FileHashes::Outcome out = FileHashes::check(items, package, storage);
        ours.append(t.nsecsElapsed() / 1e9);
        if (!out.verified || !out.mismatched.isEmpty() || out.files.size() != files) {
            std::printf("verification failed\n");
            return 1;
        }
        dropPageCache();
        t.restart();
        QProcess sum;
        sum.start(QStringLiteral("sha256sum"), paths);
        if (!sum.waitForFinished(-1) || sum.exitCode() != 0)
            return 1;
        reference.append(t.nsecsElapsed() / 1e9);
    }
    const double mb = double(mib / files * files) * 1.048576;
    const double a = median(ours);
    const double b = median(reference);
    std::printf("verification of %lld MiB in %d files: %.2f s (%.0f MB/s); sha256sum: %.2f s (%.0f MB/s); "
                "ratio %.2f\n",
                static_cast<long long>(mib), files, a, mb / a, b, mb / b, b / a);
    return 0;
}
