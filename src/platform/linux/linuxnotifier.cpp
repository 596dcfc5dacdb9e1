// Desktop notifications through the freedesktop notification service
// (org.freedesktop.Notifications) on the session bus.
#include "platform/notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStringList>
#include <QVariantMap>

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
// them hangs, the caller (the tray, on the GUI thread) waits no longer.
const int kLookupTimeoutMs = 300;
const int kNotifyTimeoutMs = 1000;
// A capability look-up that failed is not asked again at once: the first
// wait, doubled at each failure up to the last.
const int kFirstBackOffMs = 5000;
const int kLastBackOffMs = 300000;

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

class DBusNotifier : public Notifier {
    Q_OBJECT
public:
    DBusNotifier()
    {
        if (!sessionBusKnown())
            return;
        QDBusConnection bus = QDBusConnection::sessionBus();
        // QtDBus binds bus signals to slots by name only. The match names the
        // service: only its owner's signals arrive.
        bus.connect(s(kService), s(kPath), s(kInterface), QStringLiteral("ActionInvoked"), this,
                    SLOT(onActionInvoked(uint, QString)));
        bus.connect(s(kService), s(kPath), s(kInterface), QStringLiteral("NotificationClosed"), this,
                    SLOT(onNotificationClosed(uint, uint)));
    }

    bool isAvailable() override { return !currentOwner().isEmpty(); }

    bool supportsActions() override
    {
        const QString owner = currentOwner();
        bool known = false;
        return !owner.isEmpty() && capabilities(owner, &known).contains(s(kCapActions));
    }

    quint32 notify(const Message& message) override
    {
        const QString owner = currentOwner();
        if (owner.isEmpty())
            return 0;
        bool known = false;
        const QStringList caps = capabilities(owner, &known);
        // A service that reads markup would take "<" or "&" in a file name
        // for a tag or an entity. Only a service known to read none gets the
        // text as it is; one whose capabilities are unknown may read markup.
        const bool plain = known && !caps.contains(s(kCapMarkup));
        const QString body = plain ? message.body : message.body.toHtmlEscaped();
        QStringList actions;
        if (!message.actionLabel.isEmpty() && caps.contains(s(kCapActions)))
            actions << s(kDefaultAction) << message.actionLabel;
        QDBusMessage call =
            QDBusMessage::createMethodCall(s(kService), s(kPath), s(kInterface), QStringLiteral("Notify"));
        call << message.appName << quint32(0) << s(iconName(message.kind)) << message.summary << body << actions
             << QVariantMap() << qint32(message.timeoutMs);
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, kNotifyTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return 0;
        return reply.arguments().constFirst().toUInt();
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

    // Unique bus name of the service's owner; empty when nobody owns it.
    QString currentOwner() const
    {
        if (!sessionBusKnown())
            return QString();
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            return QString();
        QDBusMessage call = QDBusMessage::createMethodCall(s(kBusService), s(kBusPath), s(kBusInterface),
                                                           QStringLiteral("GetNameOwner"));
        call << s(kService);
        const QDBusMessage reply = bus.call(call, QDBus::Block, kLookupTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return QString();
        return reply.arguments().constFirst().toString();
    }

    // What the service of `owner` can do, asked once per owner; `known`
    // false (and nothing) when the look-up failed or is in its back-off.
    QStringList capabilities(const QString& owner, bool* known)
    {
        *known = false;
        if (owner == m_capsOwner) {
            *known = true;
            return m_caps;
        }
        if (owner == m_failedOwner && m_retry.isValid() && m_retry.elapsed() < m_backOffMs)
            return QStringList();
        const QDBusMessage call =
            QDBusMessage::createMethodCall(s(kService), s(kPath), s(kInterface), QStringLiteral("GetCapabilities"));
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, kLookupTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            m_backOffMs = owner == m_failedOwner ? qMin(m_backOffMs * 2, kLastBackOffMs) : kFirstBackOffMs;
            m_failedOwner = owner;
            m_retry.start();
            return QStringList();
        }
        m_failedOwner.clear();
        m_capsOwner = owner;
        m_caps = reply.arguments().constFirst().toStringList();
        *known = true;
        return m_caps;
    }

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
