/*
 * Copies pasted items from the storage folder into a private folder and hands back the URLs of the
 * copies. take empties that folder, makes a subfolder for this paste and gives each item to one
 * Copier, which keeps the item's path below the storage folder. Copier walks folders recursively
 * and passes regular files to copyFile, which hashes the same bytes it writes, so the digest
 * describes the copy and not a later state of the source. An item is taken whole or not at all:
 * one failing file fails the item, and its copy is removed.
 */
#include "engine/paste/localcopy.h"
#include "engine/drivetree.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/safefiles.h"
#include "platform/sha256.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>

namespace LocalCopy {
namespace {
const char kCannotMake[] = "the folder %1 cannot be made";
const qint64 kChunk = 1 << 20;

// Copies one regular file of the drive (never through a link), hashing
// what it writes; the digest, or empty when it could not be copied whole.
QString copyFile(const QString& from, const QString& to)
{
    QFile in;
    if (!SafeFiles::openToRead(&in, from, false))
        return QString();
    QFile out;
    if (!SafeFiles::createNew(&out, to))
        return QString();
    Sha256 hash;
    QByteArray buffer(int(kChunk), Qt::Uninitialized);
    for (;;) {
        const qint64 got = in.read(buffer.data(), kChunk);
        // A read error or a short write gives up with an empty digest, which the caller takes as a
        // failure; a read of 0 bytes is the end of the file.
        if (got < 0 || (got > 0 && out.write(buffer.constData(), got) != got))
            return QString();
        if (got == 0)
            break;
        hash.add(buffer.constData(), got);
    }
    // Closing flushes what is still buffered, so the error is asked for after it, when the last
    // bytes have gone out too.
    out.close();
    return out.error() == QFileDevice::NoError ? hash.hexResult() : QString();
}

class Copier {
public:
    Copier(const QString& storage, const QString& target, const QList<TransferFile>& hashes,
           const std::atomic<bool>* stop)
        : m_storage(storage), m_target(target), m_stop(stop)
    {
        for (const TransferFile& f : hashes)
            m_expected.insert(f.path, f.sha256);
    }

    // Copies the item at `path` (a file or a folder inside the storage
    // folder); false when it changed on the way (its copy then removed).
    bool item(const QString& path)
    {
        const QString relative = QDir(m_storage).relativeFilePath(path);
        // With storage /d/S and path /d/S/a/b.txt, relative is a/b.txt and the copy goes to
        // a/b.txt below m_target, so its parent a has to be made first.
        const QString to = m_target + QLatin1Char('/') + relative;
        if (!QDir().mkpath(QFileInfo(to).absolutePath()))
            return false;
        bool ok = false;
        switch (SafeFiles::kindOf(path)) {
        case SafeFiles::Kind::Regular: ok = file(path, to, relative); break;
        case SafeFiles::Kind::Folder: ok = folder(path, to); break;
        default: break;
        }
        // A folder may be half copied when it fails; what was written is removed, so no partial
        // item stays behind.
        if (!ok && !DriveTree::remove(to))
            QFile::remove(to);
        return ok;
    }

    bool stopped() const { return m_stop && m_stop->load(); }

private:
    bool file(const QString& from, const QString& to, const QString& relative)
    {
        const QString digest = copyFile(from, to);
        if (digest.isEmpty())
            return false;
        const auto expected = m_expected.constFind(relative);
        // With no hashes at all, each file copied whole passes; with at least one, a file that has
        // no entry fails like one whose digest differs.
        return m_expected.isEmpty() || (expected != m_expected.constEnd() && expected.value() == digest);
    }

    bool folder(const QString& from, const QString& to)
    {
        if (!QDir().mkpath(to))
            return false;
        // Lists one level, since folder calls itself for subfolders. Hidden and system entries are
        // listed too, so that they are copied or fail the item and are not silently missing from
        // the copy.
        QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        while (it.hasNext()) {
            if (stopped())
                return false;
            const QString entry = it.next();
            // Checked before: a link or a special file now is a change.
            if (PlatformPaths::isLink(entry))
                return false;
            const QString inner = to + QLatin1Char('/') + it.fileName();
            switch (SafeFiles::kindOf(entry)) {
            case SafeFiles::Kind::Regular:
                if (!file(entry, inner, QDir(m_storage).relativeFilePath(entry)))
                    return false;
                break;
            case SafeFiles::Kind::Folder:
                if (!folder(entry, inner))
                    return false;
                break;
            default: return false;
            }
        }
        return true;
    }

    QString m_storage;
    QString m_target;
    const std::atomic<bool>* m_stop;
    QHash<QString, QString> m_expected;
};
} // namespace

QString folder()
{
    return Platform::appDataFolder() + QStringLiteral("/Norvale/Zaduzevov Ozirudo/pasted");
}

Outcome take(const QList<QUrl>& items, const QString& realStorage, const QString& name,
             const QList<TransferFile>& hashes, const std::atomic<bool>* stop)
{
    Outcome outcome;
    // Only the latest paste's copies are kept, in a folder of the user's
    // own that others cannot read.
    const QString base = folder();
    const QString target = base + QLatin1Char('/') + name;
    // The old copies go first, then the new folder is made, and base is closed to others before
    // the first file is copied into it. The owner's execute bit is needed to enter the folder on
    // Unix.
    if (!DriveTree::remove(base) || !QDir().mkpath(target) ||
        !QFile::setPermissions(base, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        outcome.error = QString::fromLatin1(kCannotMake).arg(target);
        return outcome;
    }
    Copier copier(QDir::cleanPath(realStorage), target, hashes, stop);
    for (const QUrl& url : items) {
        if (copier.stopped()) {
            outcome.stopped = true;
            return outcome;
        }
        const QString path = QFileInfo(url.toLocalFile()).canonicalFilePath();
        const QString relative = QDir(realStorage).relativeFilePath(path);
        if (copier.item(path))
            outcome.urls.append(QUrl::fromLocalFile(target + QLatin1Char('/') + relative));
        else
            outcome.changed.append(relative);
    }
    return outcome;
}

} // namespace LocalCopy
