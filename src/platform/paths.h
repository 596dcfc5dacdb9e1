#pragma once
// How the file system names and links files, where the systems differ.
#include <QString>

namespace PlatformPaths {
// Whether two paths that differ only in letter case name different files:
// Qt::CaseSensitive on Linux, Qt::CaseInsensitive on Windows.
Qt::CaseSensitivity caseSensitivity();
// True when `path` itself (not what it leads to) is a link: a symbolic link,
// and on Windows a reparse point that is a name surrogate (symbolic link,
// junction, mount point). Other reparse points (cloud placeholders,
// deduplicated files) are the files they stand for.
bool isLink(const QString& path);
// Removes the link `path` itself, never what it leads to (on Windows a
// junction or a link to a folder is removed as the folder entry it is).
// False when `path` is not a link or cannot be removed.
bool removeLink(const QString& path);
} // namespace PlatformPaths
