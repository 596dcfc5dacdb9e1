#pragma once
// The SHA-256 of a file copied inside the system (no buffer of the program
// holds its bytes): a thread of its own reads the target back as it grows,
// from memory where the system still has it, and hashes it. The digest is
// thus of the very bytes the target holds. The copy only tells how far the
// target is written; it never waits for the hash until it asks for the
// result, which may be after the next files or the final flush.
#include "platform/rangecopy.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

class Sha256;

class ReadBackHasher {
public:
    ReadBackHasher();
    // Drops the file in hand (as cancel()), then ends the thread.
    ~ReadBackHasher();
    ReadBackHasher(const ReadBackHasher&) = delete;
    ReadBackHasher& operator=(const ReadBackHasher&) = delete;

    // Starts the hash of the file `reader` reads; the file before must have
    // been collected (result()) or dropped (cancel()).
    void begin(std::unique_ptr<RangeCopy::Reader> reader);
    // The file holds at least `length` bytes from its start now.
    void publish(qint64 length);
    // Every byte is published: waits for their hash and ends the file. The
    // digest in lower-case hex; empty when the file could not be read back
    // whole (a read failed, or it ended before what was published).
    QString result();
    // Ends the file without its hash: the thread stops within one read.
    void cancel();
    // A file was begun and is neither collected nor dropped.
    bool inHand() const { return m_inHand; }

private:
    void run();
    // Reads and hashes what is published; false when reading failed.
    bool hashUpTo(std::unique_lock<std::mutex>& lock);

    std::mutex m_mutex;
    std::condition_variable m_wake; // more was published, the file ends, or the end
    std::condition_variable m_idle; // a read is over
    std::unique_ptr<RangeCopy::Reader> m_reader;
    std::unique_ptr<Sha256> m_hash;
    QByteArray m_buffer;
    qint64 m_published = 0;
    qint64 m_hashed = 0;
    bool m_failed = false;
    bool m_dropped = false;
    bool m_quit = false;
    bool m_reading = false; // the thread reads and hashes without the lock
    bool m_inHand = false;  // touched by the copy's thread only
    std::thread m_thread;
};
