#include "engine/copy/earlyflush.h"
#include "platform/durability.h"

namespace {
// Written between two flushes: a few MiB of small files, which the final
// flush would otherwise write back all at once.
const qint64 kStepBytes = 4 << 20;
} // namespace

EarlyFlush::EarlyFlush(const QString& root)
    : EarlyFlush(Durability::fileSystemFlushesAhead() ? Flush([root] { return Durability::syncFileSystem(root); })
                                                      : Flush(),
                 kStepBytes)
{
}

EarlyFlush::EarlyFlush(Flush flush, qint64 step) : m_flush(std::move(flush)), m_step(step) {}

EarlyFlush::~EarlyFlush()
{
    finish();
}

void EarlyFlush::wrote(qint64 bytes)
{
    if (!m_flush || m_refused.load())
        return;
    m_since += qMax<qint64>(bytes, 0);
    if (m_since < m_step || m_running.load())
        return;
    finish();
    m_since = 0;
    m_running.store(true);
    m_thread = std::thread([this] {
        if (!m_flush())
            m_refused.store(true);
        m_running.store(false);
    });
}

void EarlyFlush::finish()
{
    if (m_thread.joinable())
        m_thread.join();
}
