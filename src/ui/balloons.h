#pragma once
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>
#include <memory>

class Notifier;
class TrayIndicator;

// Where the tray window's messages appear: the desktop's notification
// service when one is on the bus at the moment of the message, else the
// tray icon's balloon.
class Balloons : public QObject {
    Q_OBJECT
public:
    Balloons(TrayIndicator* tray, std::unique_ptr<Notifier> notifier, QObject* parent);
    ~Balloons() override;

    // Shows `text` titled `title`. A `clickable` message asks the user to
    // click it: it goes to the desktop only when the service offers actions
    // (its action is the click), else to the balloon, whose click is seen.
    void show(const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon, int timeoutMs,
              bool clickable);
    // The last message went to the desktop's notification service.
    bool lastWentToDesktop() const { return m_lastToDesktop; }

signals:
    // A tray balloon was clicked (any of them).
    void balloonClicked();
    // The user chose the action of the latest clickable desktop message.
    void actionChosen();

private:
    void onActionInvoked(quint32 id);

    TrayIndicator* m_tray;
    std::unique_ptr<Notifier> m_notifier;
    quint32 m_clickableId = 0;
    bool m_lastToDesktop = false;
};
