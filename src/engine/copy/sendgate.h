#pragma once
// The question a copy job asks before each write: may it still send? The
// answer (the transfer direction policy) costs a file read, so it is asked
// at most every few milliseconds; without a question the gate stays open.
#include <QElapsedTimer>
#include <functional>

class SendGate {
public:
    void set(std::function<bool()> mayGoOn) { m_mayGoOn = std::move(mayGoOn); }

    // True once the answer is no (asked again only after the interval).
    bool closed()
    {
        if (!m_mayGoOn || (m_since.isValid() && m_since.elapsed() < kIntervalMs))
            return false;
        m_since.start();
        return !m_mayGoOn();
    }

private:
    static constexpr qint64 kIntervalMs = 20;
    std::function<bool()> m_mayGoOn;
    QElapsedTimer m_since;
};
