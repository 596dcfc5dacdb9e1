#include "engine/drivetree.h"
#include "platform/paths.h"
#include "platform/safefiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace DriveTree {
namespace {
// Removes a file, also one marked read-only (FAT keeps that flag).
bool removeFile(const QString& path)
{
    if (QFile::remove(path))
        return true;
    const QFile::Permissions permissions = QFile::permissions(path);
    return !(permissions & QFile::WriteUser) && QFile::setPermissions(path, permissions | QFile::WriteUser) &&
           QFile::remove(path);
}

bool removeEntry(const QString& path, int depth);

bool removeFolder(const QString& path, int depth)
{
    // Deeper than any file system lets a path go: something is wrong.
    if (depth > 512)
        return false;
    bool ok = true;
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext())
        ok = removeEntry(it.next(), depth + 1) && ok;
    return ok && QDir().rmdir(path);
}

bool removeEntry(const QString& path, int depth)
{
    // The link test comes first: on Windows a junction also looks like a
    // folder, and walking into it would clear what it leads to.
    if (PlatformPaths::isLink(path))
        return PlatformPaths::removeLink(path);
    switch (SafeFiles::kindOf(path)) {
    case SafeFiles::Kind::Missing: return true;
    case SafeFiles::Kind::Folder: return removeFolder(path, depth);
    case SafeFiles::Kind::Link: return PlatformPaths::removeLink(path);
    case SafeFiles::Kind::Regular:
    case SafeFiles::Kind::Other:
        // Removing a FIFO or a device node removes its name; nothing opens it.
        return removeFile(path);
    case SafeFiles::Kind::Unknown: break;
    }
    return false;
}
} // namespace

bool remove(const QString& path)
{
    const QString clean = QDir::cleanPath(path);
    // A file in the folder's place is not the program's: it is left as it is.
    const SafeFiles::Kind kind = SafeFiles::kindOf(clean);
    if (!PlatformPaths::isLink(clean) && (kind == SafeFiles::Kind::Regular || kind == SafeFiles::Kind::Other))
        return false;
    return removeEntry(clean, 0) && SafeFiles::kindOf(clean) == SafeFiles::Kind::Missing;
}

bool makeRealFolder(const QString& path, bool* replacedLink)
{
    const QString clean = QDir::cleanPath(path);
    const bool link = PlatformPaths::isLink(clean) || SafeFiles::kindOf(clean) == SafeFiles::Kind::Link;
    if (replacedLink)
        *replacedLink = link;
    SafeFiles::Kind kind = SafeFiles::kindOf(clean);
    if (link) {
        if (!PlatformPaths::removeLink(clean))
            return false;
        kind = SafeFiles::kindOf(clean);
    }
    if (kind == SafeFiles::Kind::Missing && !QDir().mkdir(clean))
        return false;
    return !PlatformPaths::isLink(clean) && SafeFiles::kindOf(clean) == SafeFiles::Kind::Folder;
}

} // namespace DriveTree
