#include "engine/drivestore.h"
#include "frame/guithreadguard.h"
#include "platform/durability.h"
#include "platform/fileattributes.h"

#include <QFile>
#include <QFileInfo>

namespace DriveStore {
namespace {

QString temporaryPath(const QString& metaPath)
{
    return metaPath + QStringLiteral(".tmp");
}

QString folderOf(const QString& path)
{
    return QFileInfo(path).absolutePath();
}

// The file is created new: a leftover of a failed write is removed first
// (some FAT drivers do not shorten a file opened for truncation), and a link
// left in its place on the drive is never written through.
bool writeFile(const QString& path, const QByteArray& head, const QByteArray& splice, const QByteArray& tail,
               QString* error)
{
    QFile::remove(path);
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        *error = out.errorString();
        return false;
    }
    const bool written =
        out.write(head) == head.size() && out.write(splice) == splice.size() && out.write(tail) == tail.size();
    if (!written) {
        *error = out.errorString();
        return false;
    }
    if (!Durability::syncOpenFile(out, error))
        return false;
    out.close();
    if (out.error() != QFileDevice::NoError) {
        *error = out.errorString();
        return false;
    }
    return true;
}

} // namespace

bool writeMeta(const QString& metaPath, const QByteArray& head, const QByteArray& splice, const QByteArray& tail,
               QString* error)
{
    GuiThread::assertNotOn("writing the package to the drive");
    QString why;
    const QString temp = temporaryPath(metaPath);
    Durability::FileSystemFlush flush(folderOf(metaPath));
    bool ok = writeFile(temp, head, splice, tail, &why);
    if (ok) {
        FileAttributes::setHiddenSystem(temp);
        ok = Durability::replaceFile(temp, metaPath, &why);
        const QFileInfo old(metaPath);
        if (!ok && old.isFile() && !old.isSymLink()) {
            // A file system that does not replace on rename: the old
            // package is set aside, never deleted before the new one is in
            // place, and comes back when the new one cannot take its place.
            const QString aside = metaPath + QStringLiteral(".old");
            QFile::remove(aside);
            if (QFile::rename(metaPath, aside)) {
                ok = Durability::replaceFile(temp, metaPath, &why);
                if (ok)
                    QFile::remove(aside);
                else
                    QFile::rename(aside, metaPath);
            }
        }
    }
    if (ok)
        ok = flush.flush(&why);
    if (!ok) {
        QFile::remove(temp);
        if (error)
            *error = why;
    }
    return ok;
}

bool removeMeta(const QString& metaPath)
{
    QFile::remove(temporaryPath(metaPath));
    const QFileInfo info(metaPath);
    if (!info.exists() && !info.isSymLink())
        return true;
    if (!info.isFile() && !info.isSymLink())
        return false;
    if (!QFile::remove(metaPath))
        return false;
    Durability::FileSystemFlush(folderOf(metaPath)).flush();
    return true;
}

ReadResult readMeta(const QString& metaPath, QByteArray* bytes)
{
    QFile meta(metaPath);
    if (!QFileInfo(metaPath).isFile() || !meta.open(QIODevice::ReadOnly))
        return READ_CANNOT_OPEN;
    const qint64 size = meta.size();
    if (size > kMaxMetaFileSize)
        return READ_TOO_LARGE;
    // The bound holds also for a file that grows while it is read.
    *bytes = meta.read(size + 1);
    if (meta.error() != QFileDevice::NoError)
        return READ_FAILED;
    if (bytes->size() > kMaxMetaFileSize) {
        bytes->clear();
        return READ_TOO_LARGE;
    }
    return READ_OK;
}

} // namespace DriveStore
