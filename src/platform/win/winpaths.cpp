// Windows compares names without letter case, and its links are reparse
// points that stand for another name: symbolic links, junctions and mount
// points. Other reparse points (cloud placeholders, deduplicated files) are
// ordinary files to the user. (A shortcut, ".lnk", is an ordinary file too.)
#include "platform/paths.h"
#include "platform/win/winerror.h"

#include <windows.h>

namespace PlatformPaths {
namespace {
// Whether `path` itself is a link: a reparse point whose tag stands for
// another name. A reparse point whose tag cannot be read (some file systems
// and Wine report none) is taken as a link: the safe side.
bool linkAt(const std::wstring& native, DWORD* attributes)
{
    *attributes = GetFileAttributesW(native.c_str());
    if (*attributes == INVALID_FILE_ATTRIBUTES || (*attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return false;
    WIN32_FIND_DATAW data;
    const HANDLE find = FindFirstFileW(native.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return true;
    FindClose(find);
    const DWORD tag = data.dwReserved0;
    return tag == 0 || IsReparseTagNameSurrogate(tag);
}
} // namespace

Qt::CaseSensitivity caseSensitivity()
{
    return Qt::CaseInsensitive;
}

bool isLink(const QString& path)
{
    DWORD attributes = 0;
    return linkAt(WinError::nativePath(path), &attributes);
}

bool removeLink(const QString& path)
{
    const std::wstring native = WinError::nativePath(path);
    DWORD attributes = 0;
    if (!linkAt(native, &attributes))
        return false;
    // A link to a folder (and a junction) is a folder entry: removing it as
    // a folder removes the link alone, the folder it leads to stays.
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return RemoveDirectoryW(native.c_str()) != 0;
    return DeleteFileW(native.c_str()) != 0;
}

} // namespace PlatformPaths
