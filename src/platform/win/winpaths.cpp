// Windows compares names without letter case, and its links are reparse
// points that stand for another name: symbolic links, junctions and mount
// points. Other reparse points (cloud placeholders, deduplicated files) are
// ordinary files to the user. (A shortcut, ".lnk", is an ordinary file too.)
#include "platform/paths.h"
#include "platform/win/winerror.h"

#include <windows.h>

namespace PlatformPaths {
namespace {
// The reparse tag of `path` itself, 0 when it has none.
DWORD reparseTag(const std::wstring& native, DWORD* attributes)
{
    *attributes = GetFileAttributesW(native.c_str());
    if (*attributes == INVALID_FILE_ATTRIBUTES || (*attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return 0;
    WIN32_FIND_DATAW data;
    const HANDLE find = FindFirstFileW(native.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return IO_REPARSE_TAG_SYMLINK; // cannot be looked into: taken as a link
    FindClose(find);
    return data.dwReserved0;
}
} // namespace

Qt::CaseSensitivity caseSensitivity()
{
    return Qt::CaseInsensitive;
}

bool isLink(const QString& path)
{
    DWORD attributes = 0;
    const DWORD tag = reparseTag(WinError::nativePath(path), &attributes);
    return tag != 0 && IsReparseTagNameSurrogate(tag);
}

bool removeLink(const QString& path)
{
    const std::wstring native = WinError::nativePath(path);
    DWORD attributes = 0;
    const DWORD tag = reparseTag(native, &attributes);
    if (tag == 0 || !IsReparseTagNameSurrogate(tag))
        return false;
    // A link to a folder (and a junction) is a folder entry: removing it as
    // a folder removes the link alone, the folder it leads to stays.
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return RemoveDirectoryW(native.c_str()) != 0;
    return DeleteFileW(native.c_str()) != 0;
}

} // namespace PlatformPaths
