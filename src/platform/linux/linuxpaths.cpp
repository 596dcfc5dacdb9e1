#include "platform/paths.h"

#include <QFileInfo>

namespace PlatformPaths {

Qt::CaseSensitivity caseSensitivity()
{
    return Qt::CaseSensitive;
}

bool isLink(const QString& path)
{
    return QFileInfo(path).isSymLink();
}

} // namespace PlatformPaths
