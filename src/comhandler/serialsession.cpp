/*
 * Passes package writes from a handler to its worker through a single waiting place, and keeps the
 * last GUID under a lock of its own. take() begins a run and finished() ends it. In between,
 * file() and withdraw() only leave a reason, which the worker has to poll with stopOfRunning().
 */
#include "comhandler/serialsession.h"

#include "frame/cqtconfigmgr.h"

QString RememberedGuid::get() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_guid;
}

void RememberedGuid::set(const QString& guid)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_guid = guid;
    }
    writePref(prefs().lastComDataGuid, guid);
}

quint64 SerialWrites::file(SerialWrite write)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const quint64 replaced = m_waiting.id;
    m_waiting = std::move(write);
    // Without a running write no reason is stored, so an idle worker has nothing to stop.
    if (m_running)
        m_stop = STOP_REPLACED;
    return replaced;
}

quint64 SerialWrites::withdraw(Stop why)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const quint64 dropped = m_waiting.id;
    m_waiting = SerialWrite();
    if (m_running)
        m_stop = why;
    return dropped;
}

bool SerialWrites::take(SerialWrite* write)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_waiting.id == 0)
        return false;
    *write = std::move(m_waiting);
    m_waiting = SerialWrite();
    m_running = true;
    m_stop = STOP_NONE;
    return true;
}

SerialWrites::Stop SerialWrites::stopOfRunning() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stop;
}

void SerialWrites::finished()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_running = false;
    m_stop = STOP_NONE;
}
