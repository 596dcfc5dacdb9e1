#pragma once
// The SHA-256 of a file being copied, computed on a thread of its own from
// the very buffers the copy writes: a block handed over is hashed while the
// copy reads and writes the next one, so that hashing adds no time on a
// machine with a second core. Blocks are hashed in the order they are handed
// over. At most one block is in hand: add() returns once the block before it
// is hashed, so the copy may reuse that block's buffer from then on.
#include <QString>
#include <QtGlobal>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

class Sha256;

class BlockHasher {
public:
    BlockHasher();
    // Hashes the block in hand, then ends the thread.
    ~BlockHasher();
    BlockHasher(const BlockHasher&) = delete;
    BlockHasher& operator=(const BlockHasher&) = delete;

    // Starts the hash of a new file; the block in hand (of the file before)
    // is hashed first and its result dropped.
    void begin();
    // Hands `size` bytes at `data` over to be hashed next. The bytes must
    // stay untouched until the next add(), result(), begin() or the end of
    // the hasher.
    void add(const char* data, qint64 size);
    // Waits for every block handed over; the digest in lower-case hex, empty
    // when the system's hash failed. Ends the file's hash.
    QString result();

private:
    void run();
    void waitIdle(std::unique_lock<std::mutex>& lock);

    std::mutex m_mutex;
    std::condition_variable m_wake; // a block was handed over, or the end
    std::condition_variable m_idle; // the block in hand was hashed
    const char* m_data = nullptr;
    qint64 m_size = 0;
    bool m_inHand = false;
    bool m_quit = false;
    // Touched by the hashing thread only while a block is in hand, by the
    // copy only while none is.
    std::unique_ptr<Sha256> m_hash;
    std::thread m_thread;
};
