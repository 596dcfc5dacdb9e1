#pragma once
#include <QObject>
#include <QString>
#include <memory>

// The desktop's own notifications: a message shown by the desktop's
// notification service instead of the tray icon's balloon. The service may
// come and go while the program runs, so every message looks for it again.
// Nothing here waits for the service: each message is answered later through
// answered(), in the order the messages were given.
class Notifier : public QObject {
    Q_OBJECT
public:
    enum class Kind { Information, Warning, Error };

    struct Message {
        QString appName;
        QString summary;
        QString body; // plain text
        Kind kind = Kind::Information;
        int timeoutMs = -1; // -1: the service decides
        // Not empty: the notification offers one action with this label
        // (the service's default action, a click on the notification), and
        // it goes only to a service that offers actions.
        QString actionLabel;
    };

    using QObject::QObject;

    // False when no notification service can be there (no bus to ask);
    // answered at once, without asking anybody.
    virtual bool mayBeAvailable() = 0;
    // Offers `message` to the service on the bus when its turn comes, and
    // returns at once with the ticket that answered() names. Never answers
    // before it returns.
    virtual quint64 notify(const Message& message) = 0;

    // The desktop's service on the session bus.
    static std::unique_ptr<Notifier> create();

signals:
    // The answer to notify()'s `ticket`: `id` of the notification, or 0 when
    // no service showed it. `failed`: a service was there and did not take
    // it (an error, or no answer in time); false when there was none, or
    // when it offers no actions and the message has one.
    void answered(quint64 ticket, quint32 id, bool failed);
    // The user chose the action of notification `id`.
    void actionInvoked(quint32 id);
    // Notification `id` went away (expired, dismissed or closed).
    void closed(quint32 id);
};
