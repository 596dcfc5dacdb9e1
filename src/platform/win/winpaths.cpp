// Windows compares names without letter case, and its links are reparse
// points: symbolic links, junctions and mount points alike. (A shortcut,
// ".lnk", is an ordinary file here.)
#include "platform/paths.h"
#include "platform/win/winerror.h"

#include <windows.h>

namespace PlatformPaths {

Qt::CaseSensitivity caseSensitivity()
{
    return Qt::CaseInsensitive;
}

bool isLink(const QString& path)
{
    const DWORD attributes = GetFileAttributesW(WinError::nativePath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

} // namespace PlatformPaths
