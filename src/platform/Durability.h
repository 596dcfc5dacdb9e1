#pragma once
// Makes data written to a drive durable: the drive can leave the computer
// without an unmount (its hub switches to the other computer, or it is
// pulled), so nothing counts as written while it may still sit in the page
// cache.
#include <QString>

namespace Durability {
// Flushes the file's data (and the metadata needed to read it back) to the
// medium. False, with `error` set, when the file cannot be opened or the
// flush fails (the medium left, an I/O error).
bool syncFile(const QString& path, QString* error = nullptr);
// Flushes a folder's entries (new names, renames, removals) to the medium.
bool syncFolder(const QString& path, QString* error = nullptr);
// Flushes everything written to the file system that holds `path`, once.
bool syncFileSystem(const QString& path, QString* error = nullptr);
// Replaces `target` by `source` in one step (a reader sees the old file or
// the new one, never a mix); both in the same folder.
bool replaceFile(const QString& source, const QString& target, QString* error = nullptr);
} // namespace Durability
