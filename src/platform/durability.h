#pragma once
// Makes data written to a drive durable: the drive can leave the computer
// without an unmount (its hub switches to the other computer, or it is
// pulled), so nothing counts as written while it may still sit in the page
// cache.
#include <QString>
#include <memory>

class QFileDevice;

namespace Durability {
// Flushes the file's data (and the metadata needed to read it back) to the
// medium. False, with `error` set, when the file cannot be opened or the
// flush fails (the medium left, an I/O error).
bool syncFile(const QString& path, QString* error = nullptr);
// Flushes a folder's entries (new names, renames, removals) to the medium.
bool syncFolder(const QString& path, QString* error = nullptr);
// Flushes everything written to the file system that holds `path`, once.
bool syncFileSystem(const QString& path, QString* error = nullptr);
// Flushes the data of a file open for writing: a write-back failure of that
// file is reported here, also one that happened before the call.
bool syncOpenFile(QFileDevice& file, QString* error = nullptr);

// True when a file-system flush reports the write-back failures of files
// already closed (Linux 5.8 and later). Otherwise a failure can only be
// caught by flushing each file while it is still open.
bool fileSystemFlushReportsErrors();
// The same, told from a kernel release text as the system names it
// ("5.10.0-28-amd64"); a text that does not start with a version counts
// as an older kernel.
bool fileSystemFlushReportsErrors(const QString& kernelRelease);
// True where syncFileSystem is open to an ordinary user and writes back
// every file of the file system: one run while a batch of files is still
// being written leaves less for the batch's own flush. Elsewhere (Windows)
// each file of a batch is flushed as it is closed.
bool fileSystemFlushesAhead();

// Watches one file system from before a batch of writes until its flush: the
// flush reports every write-back failure since construction (a drive that
// left, an I/O error), also of files already closed.
class FileSystemFlush {
public:
    explicit FileSystemFlush(const QString& path);
    ~FileSystemFlush();
    FileSystemFlush(const FileSystemFlush&) = delete;
    FileSystemFlush& operator=(const FileSystemFlush&) = delete;
    // Tells that `file`, still open, is written whole. Where an ordinary
    // user cannot flush a whole file system (Windows), the file is flushed
    // here and a failure is kept for flush(); elsewhere this does nothing.
    void addFile(QFileDevice& file);
    // False, with `error` set, when the folder could not be opened or the
    // flush (or that of a file added) failed.
    bool flush(QString* error = nullptr);

private:
    struct State;
    std::unique_ptr<State> m_state;
};
// Replaces `target` by `source` in one step (a reader sees the old file or
// the new one, never a mix); both in the same folder. The rename itself is
// on the medium when this returns where the system can be asked for that
// (Windows' write-through move); elsewhere syncFolder or a FileSystemFlush
// makes it durable.
bool replaceFile(const QString& source, const QString& target, QString* error = nullptr);
} // namespace Durability
