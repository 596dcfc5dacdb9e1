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
    if (m_notifier)
        connect(m_notifier.get(), &Notifier::actionInvoked, this, &Balloons::onActionInvoked);
}

Balloons::~Balloons() = default;

void Balloons::show(const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon, int timeoutMs,
                    bool clickable)
{
    m_lastToDesktop = false;
    if (m_notifier && m_notifier->isAvailable() && (!clickable || m_notifier->supportsActions())) {
        Notifier::Message message;
        message.appName = QCoreApplication::applicationName();
        message.summary = title;
        message.body = text;
        message.kind = kindOf(icon);
        message.timeoutMs = timeoutMs;
        if (clickable)
            message.actionLabel = QString::fromLatin1(kActionLabel);
        const quint32 id = m_notifier->notify(message);
        if (id != 0) {
            if (clickable)
                m_clickableId = id;
            m_lastToDesktop = true;
            return;
        }
        LOG_WARNING("%s", kLogNotTaken);
    }
    m_tray->showMessage(title, text, icon, timeoutMs);
}

void Balloons::onActionInvoked(quint32 id)
{
    if (id != 0 && id == m_clickableId)
        emit actionChosen();
}
