#pragma once
// Folders of the drive cleared without ever reaching through a link: a
// drive is outside input, and a link on it (a symbolic link on an ext4 or
// NTFS stick, a junction on NTFS) may lead to the user's own files. A link
// is removed as the entry it is; what it leads to is never touched.
#include <QString>

namespace DriveTree {

// Removes the folder `path` and everything inside it. A link (at `path` or
// inside) is removed itself, never followed. A file at `path` itself is not
// a folder of the program's and stays. True when nothing is left at `path`.
bool remove(const QString& path);

// Makes `path` a real folder of the drive (a folder already there is kept
// as it is): a link in its place is removed (never its target), then the
// folder is made when missing. True when `path` is then a real folder;
// `replacedLink` tells whether a link was removed for it.
bool makeRealFolder(const QString& path, bool* replacedLink = nullptr);

} // namespace DriveTree
