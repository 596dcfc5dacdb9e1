// Windows has no notification service this program talks to: the tray
// icon's balloon (Shell_NotifyIconW through QSystemTrayIcon) shows every
// message, so the notifier reports that no service is there.
#include "platform/notifier.h"

namespace {

class WinNotifier : public Notifier {
public:
    bool isAvailable() override { return false; }
    bool supportsActions() override { return false; }
    quint32 notify(const Message&) override { return 0; }
};

} // namespace

std::unique_ptr<Notifier> Notifier::create()
{
    return std::make_unique<WinNotifier>();
}
