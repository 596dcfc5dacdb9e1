/*
 * Settles whether a pasted path may be used, from where it resolves on disk rather than from how
 * it is spelled. The canonical storage folder is found first, and its result is the boundary that
 * the check of each location needs. That check goes from existence to containment to the filter,
 * then walks a folder's contents. Structural problems end it at once, while filter refusals are
 * gathered to the end. The only state carried between checks is the caller's entry budget.
 */
#include "engine/paste/pastesafety.h"
#include "engine/portablename.h"
#include "platform/paths.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

namespace PasteSafety {
namespace {
const char kMissing[] = "it does not exist on the drive";
const char kOutside[] = "it resolves outside the storage folder of the drive";
const char kLinkInside[] = "it holds a link or special file: %1";
const char kTooMany[] = "the package's folders hold more than %1 entries";
const char kFiltered[] = "the paste filter refuses it";
const char kBadNameInside[] = "it holds %1, whose name Windows would use as another file (%2)";

// Builds a fresh verdict, so filtered paths gathered before a structural refusal are not reported
// with it.
Verdict refused(const QString& reason)
{
    Verdict v;
    v.reason = reason;
    return v;
}
} // namespace

bool isInside(const QString& path, const QString& folder)
{
    if (path.isEmpty() || folder.isEmpty())
        return false;
    // The closing slash keeps sibling names out: with folder /m/Store, /m/Store2/a does not match
    // /m/Store/. The size test then refuses /m/Store/ itself.
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return path.startsWith(prefix, PlatformPaths::caseSensitivity()) && path.size() > prefix.size();
}

QString realStorageFolder(const QString& root, const QString& storageName)
{
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    if (canonicalRoot.isEmpty())
        return QString();
    const QString storage =
        QDir::cleanPath(QString(root).replace(QLatin1Char('\\'), QLatin1Char('/')) + QLatin1Char('/') + storageName);
    const QFileInfo info(storage);
    if (PlatformPaths::isLink(storage) || !info.isDir())
        return QString();
    const QString canonical = info.canonicalFilePath();
    // Built from the resolved root, so a root reached through a link still matches: if /mnt/usb
    // resolves to /media/d1, the folder must resolve to /media/d1 plus its name.
    const QString expected = QDir::cleanPath(canonicalRoot + QLatin1Char('/') + storageName);
    return canonical.compare(expected, PlatformPaths::caseSensitivity()) == 0 ? canonical : QString();
}

Verdict check(const QString& path, const QString& canonicalStorage,
              const std::function<bool(const QString&)>& allowedForPaste, int* budget)
{
    int ownBudget = kMaxFolderEntries;
    if (!budget)
        budget = &ownBudget;
    const QFileInfo info(path);
    if (!info.exists())
        return refused(QString::fromLatin1(kMissing));
    const QString canonical = info.canonicalFilePath();
    if (!isInside(canonical, canonicalStorage))
        return refused(QString::fromLatin1(kOutside));
    Verdict v;
    // Both spellings are filtered because a link's name can differ from its target's; the path is
    // listed once even if both fail.
    if (!allowedForPaste(path) || !allowedForPaste(canonical))
        v.blocked.append(path);
    if (info.isDir()) {
        // Links and special files are never written by a copy to the drive
        // (and FAT has none): one inside a pasted folder could make anything
        // reachable, so the folder is refused.
        QDirIterator it(canonical, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString entry = it.next();
            // With 1 left, the first entry passes and the second is refused. The budget then stays
            // negative, so later folders pass only if empty.
            if (--*budget < 0)
                return refused(QString::fromLatin1(kTooMany).arg(kMaxFolderEntries));
            const QFileInfo e = it.fileInfo();
            // The link tests are needed because isFile and isDir answer for a link's target.
            if (e.isSymLink() || PlatformPaths::isLink(entry) || (!e.isFile() && !e.isDir()))
                return refused(QString::fromLatin1(kLinkInside).arg(entry));
            const QString nameWhy = PortableName::problem(e.fileName());
            if (!nameWhy.isEmpty())
                return refused(QString::fromLatin1(kBadNameInside).arg(entry, nameWhy));
            if (e.isFile() && !allowedForPaste(entry))
                v.blocked.append(entry);
        }
    } else if (!info.isFile()) {
        return refused(QString::fromLatin1(kLinkInside).arg(path));
    }
    v.allowed = v.blocked.isEmpty();
    if (!v.allowed)
        v.reason = QString::fromLatin1(kFiltered);
    return v;
}

} // namespace PasteSafety
