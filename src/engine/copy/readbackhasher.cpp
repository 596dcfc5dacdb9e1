#include "engine/copy/readbackhasher.h"
#include "platform/sha256.h"

namespace {
// Read back this much at a time: large reads keep the system's work per
// byte low; a dropped file is left within one of them.
const qint64 kReadBytes = 4 << 20;
} // namespace

ReadBackHasher::ReadBackHasher() = default;

ReadBackHasher::~ReadBackHasher()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_dropped = true;
        m_quit = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

void ReadBackHasher::begin(std::unique_ptr<RangeCopy::Reader> reader)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reader = std::move(reader);
        m_hash = std::make_unique<Sha256>();
        m_published = 0;
        m_hashed = 0;
        m_failed = false;
        m_dropped = false;
        if (m_buffer.isEmpty())
            m_buffer = QByteArray(int(kReadBytes), Qt::Uninitialized);
        if (!m_thread.joinable())
            m_thread = std::thread(&ReadBackHasher::run, this);
    }
    m_inHand = true;
}

void ReadBackHasher::publish(qint64 length)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_published = qMax(m_published, length);
    }
    m_wake.notify_one();
}

QString ReadBackHasher::result()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_idle.wait(lock, [this] { return m_failed || m_hashed >= m_published; });
    const QString digest = m_failed ? QString() : m_hash->hexResult();
    lock.unlock();
    cancel();
    return digest;
}

// Stops the thread at its next step, waits until it holds no read of the
// file, then lets go of the file.
void ReadBackHasher::cancel()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_dropped = true;
    m_idle.wait(lock, [this] { return !m_reading; });
    m_reader.reset();
    m_hash.reset();
    m_inHand = false;
}

void ReadBackHasher::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_quit || (m_reader && !m_dropped && !m_failed && m_hashed < m_published); });
        if (m_quit)
            return;
        m_failed = !hashUpTo(lock);
        m_idle.notify_all();
    }
}

// Reads with the lock released: the copy's thread only publishes more
// meanwhile, and drops or ends the file only once this read is over.
bool ReadBackHasher::hashUpTo(std::unique_lock<std::mutex>& lock)
{
    while (!m_dropped && m_hashed < m_published) {
        const qint64 want = qMin(m_published - m_hashed, kReadBytes);
        const qint64 at = m_hashed;
        m_reading = true;
        lock.unlock();
        const qint64 got = m_reader->readAt(at, m_buffer.data(), want);
        if (got == want)
            m_hash->add(m_buffer.constData(), got);
        lock.lock();
        m_reading = false;
        m_idle.notify_all();
        if (got != want)
            return false;
        m_hashed += got;
    }
    return true;
}
