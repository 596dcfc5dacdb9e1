#pragma once
// Measures how long the GUI thread goes without running its event loop: a
// 10 ms timer on the thread that creates the meter notes the longest time
// between two of its ticks. A test starts it, lets the work run (spinning
// the event loop as usual) and asserts the longest gap afterwards.
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class GuiGapMeter : public QObject {
public:
    explicit GuiGapMeter(QObject* parent = nullptr) : QObject(parent)
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(kTickMs);
        connect(&m_timer, &QTimer::timeout, this, &GuiGapMeter::tick);
    }

    void start()
    {
        m_longest = 0;
        m_clock.start();
        m_timer.start();
    }

    // Stops measuring; the gap up to now counts as well.
    void stop()
    {
        if (!m_timer.isActive())
            return;
        tick();
        m_timer.stop();
    }

    // The longest time, in milliseconds, between two ticks (about 10 when
    // nothing kept the thread from its event loop).
    qint64 longestGapMs() const { return m_longest; }

private:
    static constexpr int kTickMs = 10;

    void tick()
    {
        const qint64 gap = m_clock.restart();
        if (gap > m_longest)
            m_longest = gap;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
};
