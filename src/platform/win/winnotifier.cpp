// Windows has no notification service this program talks to: the tray
// icon's balloon (Shell_NotifyIconW through QSystemTrayIcon) shows every
// message, so the notifier reports that no service is there.
#include "platform/notifier.h"

#include <QTimer>

namespace {

class WinNotifier : public Notifier {
public:
    bool mayBeAvailable() override { return false; }
    quint64 notify(const Message&) override
    {
        const quint64 ticket = ++m_lastTicket;
        QTimer::singleShot(0, this, [this, ticket] { emit answered(ticket, 0, false); });
        return ticket;
    }

private:
    quint64 m_lastTicket = 0;
};

} // namespace

std::unique_ptr<Notifier> Notifier::create()
{
    return std::make_unique<WinNotifier>();
}
