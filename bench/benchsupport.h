#pragma once
// Shared by the drive benchmarks.
#include <QFile>
#include <QProcess>
#include <QStorageInfo>
#include <QString>
#include <QStringList>
#include <QVector>
#include <algorithm>

// The middle value of the runs (the upper one of two middles).
inline double median(QVector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v.at(v.size() / 2);
}

// Writes every dirty page back and drops the page cache, so that a timed run
// neither reads from nor writes into what an earlier one left in memory.
// Needs root; false when not permitted (the figures may then be helped by
// the cache, and the benchmarks say so).
inline bool dropPageCache()
{
    QProcess::execute(QStringLiteral("sync"), QStringList());
    QFile drop(QStringLiteral("/proc/sys/vm/drop_caches"));
    if (!drop.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    return drop.write("3\n") == 2;
}

// Where the FAT32 image of `bytes` goes: in memory (/dev/shm) when it has
// room, else `fallback`. fusefat never flushes its image, so on a disk the
// image only adds the host's write-back of it, at times of the kernel's
// choosing, to whichever run happens to be timed.
inline QString imageFolderFor(qint64 bytes, const QString& fallback)
{
    const QString shm = QStringLiteral("/dev/shm");
    const QStorageInfo info(shm);
    if (info.isValid() && info.fileSystemType() == "tmpfs" && info.bytesAvailable() > bytes + bytes / 4)
        return shm;
    return fallback;
}
