// Desktop notifications through the freedesktop notification service
// (org.freedesktop.Notifications) on the session bus.
#include "platform/notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QQueue>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <QVariantMap>
#include <atomic>
#include <memory>

namespace {
const char kService[] = "org.freedesktop.Notifications";
const char kPath[] = "/org/freedesktop/Notifications";
const char kInterface[] = "org.freedesktop.Notifications";
const char kBusService[] = "org.freedesktop.DBus";
const char kBusPath[] = "/org/freedesktop/DBus";
const char kBusInterface[] = "org.freedesktop.DBus";
const char kCapActions[] = "actions";
const char kCapMarkup[] = "body-markup";
const char kDefaultAction[] = "default";
const char kIconInformation[] = "dialog-information";
const char kIconWarning[] = "dialog-warning";
const char kIconError[] = "dialog-error";

// Every call is answered by the bus daemon or a desktop service: when one of
// them hangs, its message waits no longer and goes to the tray's balloon.
const int kLookupTimeoutMs = 300;
const int kNotifyTimeoutMs = 1000;
// A capability look-up that failed is not asked again at once: the first
// wait, doubled at each failure up to the last.
const int kFirstBackOffMs = 5000;
const int kLastBackOffMs = 300000;
// Messages wait this long for the connection to the bus; then they go to
// the tray's balloon (the connection is still made for later messages).
const int kConnectWaitMs = 1000;

QString s(const char* text)
{
    return QString::fromLatin1(text);
}

const char* iconName(Notifier::Kind kind)
{
    switch (kind) {
    case Notifier::Kind::Warning: return kIconWarning;
    case Notifier::Kind::Error: return kIconError;
    default: return kIconInformation;
    }
}

// The messages wait in a queue and go to the service one at a time: each
// asks who owns the service's name, what it can do (once per owner), then
// shows the message; every step is an asynchronous call with its time-out,
// so a service that hangs delays its own messages and nothing else.
// The connection to the bus is made on a thread of its own: a bus that
// accepts the connection and never answers would hold the caller for the
// bus library's whole time-out.
class DBusNotifier : public Notifier {
    Q_OBJECT
public:
    DBusNotifier()
    {
        if (sessionBusKnown())
            startConnecting();
    }

    bool mayBeAvailable() override { return sessionBusKnown(); }

    quint64 notify(const Message& message) override
    {
        const quint64 ticket = ++m_lastTicket;
        m_queue.enqueue({ticket, message});
        if (m_link == Link::Connecting) {
            QTimer::singleShot(kConnectWaitMs, this, [this, ticket] { giveUpWaitingFor(ticket); });
            return ticket;
        }
        if (!m_busy) {
            m_busy = true;
            QTimer::singleShot(0, this, &DBusNotifier::sendNext);
        }
        return ticket;
    }

private slots:
    void onActionInvoked(uint id, const QString& key)
    {
        if (key == s(kDefaultAction))
            emit actionInvoked(id);
    }
    void onNotificationClosed(uint id, uint reason)
    {
        Q_UNUSED(reason);
        emit closed(id);
    }

private:
    struct Queued {
        quint64 ticket;
        Message message;
    };
    enum class Link { None, Connecting, Connected };

    // Connects to the session bus on a thread that ends once the bus library
    // has an answer (or gives up); the queue goes on from there.
    void startConnecting()
    {
        m_link = Link::Connecting;
        auto connected = std::make_shared<std::atomic<bool>>(false);
        QThread* thread = QThread::create([connected] { *connected = QDBusConnection::sessionBus().isConnected(); });
        connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        connect(thread, &QThread::finished, this, [this, connected] { onConnectDone(*connected); });
        thread->start();
    }

    void onConnectDone(bool connected)
    {
        m_link = connected ? Link::Connected : Link::None;
        if (connected) {
            QDBusConnection bus = QDBusConnection::sessionBus();
            // QtDBus binds bus signals to slots by name only. The match names
            // the service: only its owner's signals arrive.
            bus.connect(s(kService), s(kPath), s(kInterface), QStringLiteral("ActionInvoked"), this,
                        SLOT(onActionInvoked(uint, QString)));
            bus.connect(s(kService), s(kPath), s(kInterface), QStringLiteral("NotificationClosed"), this,
                        SLOT(onNotificationClosed(uint, uint)));
        }
        if (!m_busy && !m_queue.isEmpty()) {
            m_busy = true;
            sendNext();
        }
    }

    // A message that waited too long for the connection goes to the caller.
    void giveUpWaitingFor(quint64 ticket)
    {
        if (m_link != Link::Connecting)
            return;
        for (int i = 0; i < m_queue.size(); ++i) {
            if (m_queue.at(i).ticket == ticket) {
                m_queue.removeAt(i);
                emit answered(ticket, 0, false);
                return;
            }
        }
    }

    // Without an address in the environment and without the per-user bus
    // socket there is no session bus; the bus library would otherwise start
    // one of its own for the display.
    static bool sessionBusKnown()
    {
        if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            return true;
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
    }

    // Sends `call` without waiting; `then` gets the reply (an error message
    // when it failed or timed out) on this thread. Nothing arrives once the
    // notifier is gone.
    template <typename Then>
    void ask(const QDBusMessage& call, int timeoutMs, Then then)
    {
        auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, timeoutMs), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, then] {
            watcher->deleteLater();
            then(watcher->reply());
        });
    }

    static bool answeredWithValue(const QDBusMessage& reply)
    {
        return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty();
    }

    // The first message of the queue: who owns the service now.
    void sendNext()
    {
        if (m_queue.isEmpty()) {
            m_busy = false;
            return;
        }
        if (m_link != Link::Connected)
            return answer(0, false);
        QDBusMessage call = QDBusMessage::createMethodCall(s(kBusService), s(kBusPath), s(kBusInterface),
                                                           QStringLiteral("GetNameOwner"));
        call << s(kService);
        ask(call, kLookupTimeoutMs, [this](const QDBusMessage& reply) {
            const QString owner = answeredWithValue(reply) ? reply.arguments().constFirst().toString() : QString();
            if (owner.isEmpty())
                return answer(0, false); // no service
            withCapabilities(owner);
        });
    }

    // What the service of `owner` can do, asked once per owner; a look-up
    // that failed is not asked again before its back-off has passed.
    void withCapabilities(const QString& owner)
    {
        if (owner == m_capsOwner)
            return send(m_caps, true);
        if (owner == m_failedOwner && m_retry.isValid() && m_retry.elapsed() < m_backOffMs)
            return send(QStringList(), false);
        const QDBusMessage call =
            QDBusMessage::createMethodCall(s(kService), s(kPath), s(kInterface), QStringLiteral("GetCapabilities"));
        ask(call, kLookupTimeoutMs, [this, owner](const QDBusMessage& reply) {
            if (!answeredWithValue(reply)) {
                m_backOffMs = owner == m_failedOwner ? qMin(m_backOffMs * 2, kLastBackOffMs) : kFirstBackOffMs;
                m_failedOwner = owner;
                m_retry.start();
                return send(QStringList(), false);
            }
            m_failedOwner.clear();
            m_capsOwner = owner;
            m_caps = reply.arguments().constFirst().toStringList();
            send(m_caps, true);
        });
    }

    // Shows the first message of the queue on a service that can do `caps`
    // (`known` false: its capabilities could not be looked up).
    void send(const QStringList& caps, bool known)
    {
        const Message& message = m_queue.head().message;
        // A message with an action goes only to a service that offers
        // actions; else it is the caller's to show.
        if (!message.actionLabel.isEmpty() && !caps.contains(s(kCapActions)))
            return answer(0, false);
        // A service that reads markup would take "<" or "&" in a file name
        // for a tag or an entity. Only a service known to read none gets the
        // text as it is; one whose capabilities are unknown may read markup.
        const bool plain = known && !caps.contains(s(kCapMarkup));
        const QString body = plain ? message.body : message.body.toHtmlEscaped();
        QStringList actions;
        if (!message.actionLabel.isEmpty())
            actions << s(kDefaultAction) << message.actionLabel;
        QDBusMessage call =
            QDBusMessage::createMethodCall(s(kService), s(kPath), s(kInterface), QStringLiteral("Notify"));
        call << message.appName << quint32(0) << s(iconName(message.kind)) << message.summary << body << actions
             << QVariantMap() << qint32(message.timeoutMs);
        ask(call, kNotifyTimeoutMs, [this](const QDBusMessage& reply) {
            const quint32 id = answeredWithValue(reply) ? reply.arguments().constFirst().toUInt() : 0;
            answer(id, id == 0);
        });
    }

    // Answers the first message of the queue, then goes on with the next.
    void answer(quint32 id, bool failed)
    {
        const quint64 ticket = m_queue.dequeue().ticket;
        emit answered(ticket, id, failed);
        sendNext();
    }

    QQueue<Queued> m_queue;
    Link m_link = Link::None;
    quint64 m_lastTicket = 0;
    bool m_busy = false; // a message of the queue is on its way
    QString m_capsOwner;
    QStringList m_caps;
    // The owner whose capabilities could not be looked up, and since when.
    QString m_failedOwner;
    QElapsedTimer m_retry;
    int m_backOffMs = kFirstBackOffMs;
};

} // namespace

std::unique_ptr<Notifier> Notifier::create()
{
    return std::make_unique<DBusNotifier>();
}

#include "linuxnotifier.moc"
