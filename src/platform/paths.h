#pragma once
// How the file system names and links files, where the systems differ.
#include <QString>

namespace PlatformPaths {
// Whether two paths that differ only in letter case name different files:
// Qt::CaseSensitive on Linux, Qt::CaseInsensitive on Windows.
Qt::CaseSensitivity caseSensitivity();
// True when `path` itself (not what it leads to) is a link: a symbolic link,
// and on Windows any reparse point (junction, symbolic link, mount point).
bool isLink(const QString& path);
} // namespace PlatformPaths
