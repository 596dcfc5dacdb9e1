#pragma once
// Copies a range of one open file into another inside the system, without
// passing the bytes through the program's memory, where the system can (two
// files on one Linux file system); and reads a file through a handle of its
// own, so that one thread can read back what another has written.
#include <QString>
#include <QtGlobal>
#include <memory>

class QFileDevice;

namespace RangeCopy {

enum class Outcome {
    Copied,      // `*copied` bytes (0 at the source's end)
    Unsupported, // nothing copied: the copy has to go through the program
    Failed,      // the system refused (an I/O error, a full medium): `*error`
};

// Copies `length` bytes of `source` from `offset` to the same offset of
// `target` (open for writing), fewer only at the source's end. The files'
// own positions do not move. Unsupported only when nothing was copied.
Outcome copy(QFileDevice& source, QFileDevice& target, qint64 offset, qint64 length, qint64* copied, QString* error);

class Reader {
public:
    // A reader of `file` (open for reading) that stays valid after the file
    // is closed; null where the system cannot make one.
    static std::unique_ptr<Reader> open(QFileDevice& file);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    // Reads up to `size` bytes at `offset`, fewer only at the file's end:
    // the count, or -1 when the read failed.
    qint64 readAt(qint64 offset, char* data, qint64 size);

private:
    explicit Reader(qintptr handle) : m_handle(handle) {}
    qintptr m_handle;
};

} // namespace RangeCopy
