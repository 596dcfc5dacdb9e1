#pragma once
// Files opened without being turned against the user: never through a link
// someone planted, never onto a FIFO or a device that would block the
// program, only regular files. What another program may have put at a path
// is looked at without following it.
#include <QString>

class QFile;

namespace SafeFiles {

// What is at a path itself (a link is not followed).
enum class Kind {
    Missing, // nothing (or a parent folder is missing)
    Regular, // a regular file
    Folder,  // a folder
    Link,    // a symbolic link, wherever it leads
    Other,   // a FIFO, a device, a socket
    Unknown, // cannot be looked at (no permission on a parent folder)
};
Kind kindOf(const QString& path);

// Opens a regular file to read. `followLinks`: a link is followed (it must
// lead to a regular file); else a link is refused. A FIFO or a device is
// refused without waiting for it. False, with `error` set, otherwise.
bool openToRead(QFile* file, const QString& path, bool followLinks, QString* error = nullptr);

// Opens a regular file to read and append, created (readable and writable
// by the user only) when missing. A link, a FIFO or a device is refused
// without waiting for it. False, with `error` set, otherwise.
bool openToAppend(QFile* file, const QString& path, QString* error = nullptr);

// Creates a new file to write (readable and writable by the user only). Any
// entry already at `path`, a link leading nowhere included, is left as it
// is and the call fails (`exists` set then).
bool createNew(QFile* file, const QString& path, bool* exists = nullptr, QString* error = nullptr);

} // namespace SafeFiles
