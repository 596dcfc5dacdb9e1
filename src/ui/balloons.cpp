/*
 * Offers each message to the notifier and falls back to the tray balloon when there is none or it
 * answers with id 0. Offered messages wait in m_waiting until their ticket is answered; both
 * routes end in shown().
 */
#include "ui/balloons.h"
#include "frame/cqtlog.h"
#include "platform/notifier.h"
#include "ui/trayindicator.h"

#include <QCoreApplication>

namespace {
const char kActionLabel[] = "Change autorun behavior";
const char kLogNotTaken[] = "Main Window : the desktop's notification service did not take the message, shown "
                            "as a tray balloon";

Notifier::Kind kindOf(QSystemTrayIcon::MessageIcon icon)
{
    switch (icon) {
    case QSystemTrayIcon::Warning: return Notifier::Kind::Warning;
    case QSystemTrayIcon::Critical: return Notifier::Kind::Error;
    default: return Notifier::Kind::Information;
    }
}
} // namespace

Balloons::Balloons(TrayIndicator* tray, std::unique_ptr<Notifier> notifier, QObject* parent)
    : QObject(parent), m_tray(tray), m_notifier(std::move(notifier))
{
    connect(m_tray, &TrayIndicator::messageClicked, this, &Balloons::balloonClicked);
    if (m_notifier) {
        connect(m_notifier.get(), &Notifier::answered, this, &Balloons::onAnswered);
        connect(m_notifier.get(), &Notifier::actionInvoked, this, &Balloons::onActionInvoked);
    }
}

// Defined here because unique_ptr needs the complete Notifier type to delete it, and the header
// only declares it.
Balloons::~Balloons() = default;

void Balloons::show(const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon, int timeoutMs,
                    bool clickable)
{
    // A message behind others still waiting for the service waits as well,
    // so that none overtakes another.
    if (!m_notifier || (m_waiting.isEmpty() && !m_notifier->mayBeAvailable())) {
        showOnTray(title, text, icon, timeoutMs);
        return;
    }
    Notifier::Message message;
    message.appName = QCoreApplication::applicationName();
    message.summary = title;
    message.body = text;
    message.kind = kindOf(icon);
    message.timeoutMs = timeoutMs;
    if (clickable)
        message.actionLabel = QString::fromLatin1(kActionLabel);
    // The entry joins the queue after notify() returns, so onAnswered() must not run inside that
    // call: it would not find the ticket.
    m_waiting.enqueue({m_notifier->notify(message), title, text, icon, timeoutMs, clickable});
}

void Balloons::onAnswered(quint64 ticket, quint32 id, bool failed)
{
    // Answers must come in queue order; a ticket that is not at the head is ignored.
    if (m_waiting.isEmpty() || m_waiting.head().ticket != ticket)
        return;
    const Waiting waiting = m_waiting.dequeue();
    // Id 0 means the message is not on the desktop; `failed` only decides whether that is logged.
    // With id 42, shown() reports the desktop instead.
    if (id == 0) {
        if (failed)
            LOG_WARNING("%s", kLogNotTaken);
        showOnTray(waiting.title, waiting.text, waiting.icon, waiting.timeoutMs);
        return;
    }
    if (waiting.clickable)
        m_clickableId = id;
    emit shown(waiting.text, waiting.icon, true);
}

void Balloons::showOnTray(const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon, int timeoutMs)
{
    m_tray->showMessage(title, text, icon, timeoutMs);
    emit shown(text, icon, false);
}

void Balloons::onActionInvoked(quint32 id)
{
    // Id 0 is excluded because it is also the initial m_clickableId, when no clickable message has
    // been shown yet.
    if (id != 0 && id == m_clickableId)
        emit actionChosen();
}
