#pragma once
#include <QObject>
#include <QString>
#include <memory>

// The desktop's own notifications: a message shown by the desktop's
// notification service instead of the tray icon's balloon. The service may
// come and go while the program runs, so every call looks for it again; no
// call waits longer than a short time-out for it.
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
        // (the service's default action, a click on the notification).
        QString actionLabel;
    };

    using QObject::QObject;

    // True when a notification service is on the bus now.
    virtual bool isAvailable() = 0;
    // True when the service now on the bus offers actions.
    virtual bool supportsActions() = 0;
    // Shows `message`; its id, or 0 when no service took it.
    virtual quint32 notify(const Message& message) = 0;

    // The desktop's service on the session bus.
    static std::unique_ptr<Notifier> create();

signals:
    // The user chose the action of notification `id`.
    void actionInvoked(quint32 id);
    // Notification `id` went away (expired, dismissed or closed).
    void closed(quint32 id);
};
