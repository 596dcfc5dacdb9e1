// Hidden and system attributes through SetFileAttributesW, kept with the
// file's other attributes.
#include "platform/fileattributes.h"
#include "platform/win/winerror.h"

#include <windows.h>

namespace FileAttributes {

bool setHiddenSystem(const QString& path)
{
    const std::wstring native = WinError::nativePath(path);
    const DWORD attributes = GetFileAttributesW(native.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false;
    // FILE_ATTRIBUTE_NORMAL is valid only on its own, so it is dropped once other bits are set:
    // 0x80 becomes 0x06, and 0x20 (archive) becomes 0x26.
    const DWORD wanted = (attributes | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM) & ~DWORD(FILE_ATTRIBUTE_NORMAL);
    return SetFileAttributesW(native.c_str(), wanted) != 0;
}

bool hasHiddenSystem(const QString& path)
{
    const DWORD attributes = GetFileAttributesW(WinError::nativePath(path).c_str());
    const DWORD both = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing path would
    // count as hidden and system.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & both) == both;
}

} // namespace FileAttributes
