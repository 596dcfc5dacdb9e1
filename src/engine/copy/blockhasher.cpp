#include "engine/copy/blockhasher.h"
#include "platform/sha256.h"

BlockHasher::BlockHasher() : m_hash(std::make_unique<Sha256>()) {}

BlockHasher::~BlockHasher()
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        waitIdle(lock);
        m_quit = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

void BlockHasher::waitIdle(std::unique_lock<std::mutex>& lock)
{
    m_idle.wait(lock, [this] { return !m_inHand; });
}

void BlockHasher::begin()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    waitIdle(lock);
    m_hash = std::make_unique<Sha256>();
}

void BlockHasher::add(const char* data, qint64 size)
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        waitIdle(lock);
        // The thread starts with the first block: a job of small files,
        // hashed where they are copied, never needs it.
        if (!m_thread.joinable())
            m_thread = std::thread(&BlockHasher::run, this);
        m_data = data;
        m_size = size;
        m_inHand = true;
    }
    m_wake.notify_one();
}

QString BlockHasher::result()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    waitIdle(lock);
    const QString digest = m_hash->hexResult();
    m_hash = std::make_unique<Sha256>();
    return digest;
}

void BlockHasher::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_inHand || m_quit; });
        if (!m_inHand)
            return;
        const char* data = m_data;
        const qint64 size = m_size;
        // The copy waits for this block before it touches the hash or the
        // buffer again: the lock is not needed while hashing.
        lock.unlock();
        m_hash->add(data, size);
        lock.lock();
        m_inHand = false;
        m_idle.notify_all();
    }
}
