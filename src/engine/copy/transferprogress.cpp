#include "engine/copy/transferprogress.h"
#include "engine/copy/progresstext.h"

#include <QTimer>

TransferProgress::TransferProgress(QObject* parent) : QObject(parent), m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    // A coarse timer may fire 5 % early: a copy of 0.96 s would show.
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, &TransferProgress::showLatest);
}

void TransferProgress::begin(Kind kind)
{
    end();
    m_kind = kind;
    m_running = true;
    m_started.start();
}

void TransferProgress::update(qint64 done, qint64 total)
{
    if (!m_running)
        return;
    m_done = done;
    m_total = total;
    m_fresh = true;
    // The latest figures are shown when the timer fires; a transfer on this
    // thread (a serial write) keeps it from firing, so an overdue one is
    // handled here.
    if (m_timer->isActive() && m_timer->remainingTime() > 0)
        return;
    m_timer->stop();
    qint64 waitMs = kShowAfterMs - m_started.elapsed();
    if (!m_text.isEmpty())
        waitMs = qMax(waitMs, kIntervalMs - m_lastShown.elapsed());
    if (waitMs <= 0)
        showLatest();
    else
        m_timer->start(int(waitMs));
}

void TransferProgress::end()
{
    m_running = false;
    m_fresh = false;
    m_timer->stop();
    setText(QString());
}

void TransferProgress::showLatest()
{
    if (!m_running || !m_fresh)
        return;
    m_fresh = false;
    const qint64 elapsedMs = m_started.elapsed();
    switch (m_kind) {
    case Kind::Drive: setText(ProgressText::drive(m_done, m_total, elapsedMs)); break;
    case Kind::SerialWrite: setText(ProgressText::serialWrite(int(m_done), int(m_total), elapsedMs)); break;
    case Kind::SerialRead: setText(ProgressText::serialRead(int(m_done), int(m_total), elapsedMs)); break;
    }
    m_lastShown.start();
}

void TransferProgress::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    emit changed(m_text);
}
