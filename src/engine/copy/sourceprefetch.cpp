/*
 * A thread walks the source list once and calls the hint for each source with a length, sleeping
 * when it gets too far ahead of the place last given to reached(). The two sides share atomics,
 * and the mutex serves only the sleeping and waking.
 */
#include "engine/copy/sourceprefetch.h"

SourcePrefetch::SourcePrefetch(QVector<Source> sources, int ahead, Hint hint)
    : m_sources(std::move(sources)), m_ahead(qMax(ahead, 1)), m_hint(std::move(hint))
{
    if (!m_sources.isEmpty() && m_hint)
        m_thread = std::thread(&SourcePrefetch::run, this);
}

SourcePrefetch::~SourcePrefetch()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit.store(true);
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

void SourcePrefetch::reached(int place)
{
    // Stored before m_wakeAt is read, while run() sets m_wakeAt before it looks at m_reached:
    // whichever side comes second sees the other's value.
    m_reached.store(place);
    const int wakeAt = m_wakeAt.load();
    if (wakeAt >= 0 && place >= wakeAt) {
        // Taken so that the thread is either before its look at m_reached
        // or inside its wait: the wake-up is never lost.
        {
            std::lock_guard<std::mutex> lock(m_mutex);
        }
        m_wake.notify_one();
    }
}

void SourcePrefetch::run()
{
    for (int next = 0; next < m_sources.size() && !m_quit.load(); ++next) {
        if (next - m_reached.load() > m_ahead) {
            std::unique_lock<std::mutex> lock(m_mutex);
            // With a window of 8 and place 0 reached, the thread stops at next = 9 and sets 9 - 4
            // = 5; reaching place 5 wakes it to ask for 9 to 13.
            m_wakeAt.store(next - m_ahead / 2);
            m_wake.wait(lock, [&] { return m_quit.load() || next - m_reached.load() <= m_ahead / 2; });
            m_wakeAt.store(-1);
            if (m_quit.load())
                return;
        }
        const Source& source = m_sources.at(next);
        if (source.length > 0)
            m_hint(source.path, source.length);
    }
}
