#pragma once
#include <QObject>
#include <QQueue>
#include <QString>
#include <QSystemTrayIcon>
#include <memory>

class Notifier;
class TrayIndicator;

// Where the tray window's messages appear: the desktop's notification
// service when one is on the bus at the moment of the message, else the
// tray icon's balloon. The service is asked without waiting; its answer
// decides where a message shows, and the messages show in the order given.
class Balloons : public QObject {
    Q_OBJECT
public:
    Balloons(TrayIndicator* tray, std::unique_ptr<Notifier> notifier, QObject* parent);
    ~Balloons() override;

    // Shows `text` titled `title`. A `clickable` message asks the user to
    // click it: it goes to the desktop only when the service offers actions
    // (its action is the click), else to the balloon, whose click is seen.
    // Where it went is told by shown(), at once when no service can be
    // there, else once the service answered.
    void show(const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon, int timeoutMs,
              bool clickable);

signals:
    // A message was shown: by the desktop's notification service
    // (`onDesktop`) or as the tray's balloon.
    void shown(const QString& text, QSystemTrayIcon::MessageIcon icon, bool onDesktop);
    // A tray balloon was clicked (any of them).
    void balloonClicked();
    // The user chose the action of the latest clickable desktop message.
    void actionChosen();

private:
    // A message offered to the service, waiting for its answer.
    struct Waiting {
        quint64 ticket;
        QString title;
        QString text;
        QSystemTrayIcon::MessageIcon icon;
        int timeoutMs;
        bool clickable;
    };

    void onAnswered(quint64 ticket, quint32 id, bool failed);
    void onActionInvoked(quint32 id);
    void showOnTray(const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon, int timeoutMs);

    TrayIndicator* m_tray;
    std::unique_ptr<Notifier> m_notifier;
    QQueue<Waiting> m_waiting; // oldest first, as the notifier answers
    quint32 m_clickableId = 0;
};
