#include "platform/paths.h"

#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace PlatformPaths {

Qt::CaseSensitivity caseSensitivity()
{
    return Qt::CaseSensitive;
}

bool isLink(const QString& path)
{
    return QFileInfo(path).isSymLink();
}

bool removeLink(const QString& path)
{
    // unlink() removes the directory entry of the link, never its target.
    return isLink(path) && ::unlink(QFile::encodeName(path).constData()) == 0;
}

} // namespace PlatformPaths
