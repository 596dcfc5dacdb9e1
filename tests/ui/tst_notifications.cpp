// The tray window's messages on a desktop with a notification service (the
// notification daemon of python3-dbusmock on a private session bus): they
// arrive there with their text and icon, a message switched off sends
// nothing, the autorun warning keeps its click through the service's action
// where it offers actions, and without the service the tray balloon shows.
#include "frame/cqtconfigmgr.h"
#include "testsupport/guigap.h"
#include "testsupport/privatebus.h"
#include "testsupport/tempenv.h"
#include "ui/mainwindow.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QMessageBox>
#include <QSignalSpy>
#include <QtTest>

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kMockInterface = QStringLiteral("org.freedesktop.DBus.Mock");
const char kAutorunText[] = "Autorun Window is enabled. Click on this message to change autorun behavior";

// One recorded Notify call.
struct Notification {
    QString appName;
    QString icon;
    QString summary;
    QString body;
    QStringList actions;
    int timeoutMs = 0;
};

QDBusMessage callMock(const QString& method, const QVariantList& args)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kMockInterface, method);
    call.setArguments(args);
    return QDBusConnection::sessionBus().call(call);
}

// The Notify calls the mock received, oldest first.
QList<Notification> notifyCalls()
{
    const QDBusMessage reply = callMock(QStringLiteral("GetMethodCalls"), {QStringLiteral("Notify")});
    QList<Notification> out;
    if (reply.type() != QDBusMessage::ReplyMessage)
        return out;
    const QDBusArgument calls = reply.arguments().constFirst().value<QDBusArgument>();
    calls.beginArray();
    while (!calls.atEnd()) {
        qulonglong stamp = 0;
        QVariantList args;
        calls.beginStructure();
        calls >> stamp >> args;
        calls.endStructure();
        Notification n;
        n.appName = args.value(0).toString();
        n.icon = args.value(2).toString();
        n.summary = args.value(3).toString();
        n.body = args.value(4).toString();
        const QVariant actions = args.value(5);
        if (actions.userType() == qMetaTypeId<QDBusArgument>())
            actions.value<QDBusArgument>() >> n.actions;
        else
            n.actions = actions.toStringList();
        n.timeoutMs = args.value(7).toInt();
        out << n;
    }
    calls.endArray();
    return out;
}
} // namespace

class TestNotifications : public QObject {
    Q_OBJECT
private:
    TempEnv m_env;
    PrivateBus m_bus;

    // The daemon with `capabilities` (empty: the template's own, without
    // actions), replacing the one running.
    bool startDaemon(const QString& capabilities = QString())
    {
        m_bus.stopMocks();
        if (!QTest::qWaitFor([this] { return !m_bus.hasService(kService); }, 5000))
            return false;
        QStringList args{QStringLiteral("--template"), QStringLiteral("notification_daemon")};
        if (!capabilities.isEmpty())
            args << QStringLiteral("--parameters") << QStringLiteral("{\"capabilities\": \"%1\"}").arg(capabilities);
        return m_bus.startMock(args, kService);
    }

    std::unique_ptr<MainWindow> startedWindow()
    {
        auto w = std::make_unique<MainWindow>();
        w->init();
        if (QTest::qWaitFor([&w] { return w->engine() != nullptr; }, 5000))
            w->onStopAction();
        return w;
    }

    static bool questionShown()
    {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible())
                return true;
        }
        return false;
    }

private slots:
    void initTestCase()
    {
        m_env.useSimulatedMachine();
        m_env.useConfigDir();
        QCOMPARE(CQTConfigMgr::instance().init(), 0);
        // Only the messages a test asks for.
        writePref(prefs().showMsgStart, 0);
        writePref(prefs().showMsgNoMedia, 0);
        // Before anything in this process opens the session bus.
        QVERIFY(m_bus.start());
        m_bus.exportAddress();
        QVERIFY2(startDaemon(), qPrintable(m_bus.mockOutput()));
    }

    void messagesGoToTheDesktopAsGated()
    {
        QVERIFY2(startDaemon(), qPrintable(m_bus.mockOutput()));
        writePref(prefs().showMsgDataCopied, 1);
        auto w = startedWindow();
        QSignalSpy balloons(w.get(), &MainWindow::balloonShown);
        const int before = notifyCalls().size();
        // A file name with markup characters: the service reads the body as
        // markup (its capabilities say so), so they arrive escaped.
        w->onCustomMessage(VirtualClipboardFile::MSG_WARNING, QStringLiteral("<b>a&b.txt</b> was left out"));
        w->onCustomMessage(VirtualClipboardFile::MSG_ERROR, QStringLiteral("failed"));
        w->onMediaStatus(VirtualClipboardFile::MEDIA_COM_WRITTEN);
        writePref(prefs().showMsgDataCopied, 0); // switched off: nothing is sent
        w->onMediaStatus(VirtualClipboardFile::MEDIA_COM_WRITTEN);

        // The service answers later; the messages arrive in the order given.
        QTRY_COMPARE(balloons.size(), 3);
        QTest::qWait(200);
        QCOMPARE(balloons.size(), 3);
        const QList<Notification> calls = notifyCalls().mid(before);
        QCOMPARE(calls.size(), 3);
        for (const auto& args : balloons)
            QVERIFY(args.at(2).toBool()); // shown on the desktop, not as a balloon
        const struct {
            const char* icon;
            const char* body;
        } expected[] = {{"dialog-warning", "&lt;b&gt;a&amp;b.txt&lt;/b&gt; was left out"},
                        {"dialog-error", "failed"},
                        {"dialog-information", "Clipboard data has been written (COM Media)"}};
        for (int i = 0; i < calls.size(); ++i) {
            QCOMPARE(calls.at(i).icon, QString::fromLatin1(expected[i].icon));
            QCOMPARE(calls.at(i).body, QString::fromLatin1(expected[i].body));
            QCOMPARE(calls.at(i).summary, QStringLiteral("Vudived Ezarovaza"));
            QCOMPARE(calls.at(i).appName, QStringLiteral("Zaduzevov Ozirudo"));
            QCOMPARE(calls.at(i).timeoutMs, 10000);
            QVERIFY(calls.at(i).actions.isEmpty());
        }
        writePref(prefs().showMsgDataCopied, 1);
    }

    // Only a service known to read no markup gets the text as it is. A
    // capability look-up that fails counts as markup, and is not paid for
    // again at the next message.
    void markupOnlyWhereTheServiceIsKnown()
    {
        const QString text = QStringLiteral("<i>x</i>&y");
        const QString escaped = QStringLiteral("&lt;i&gt;x&lt;/i&gt;&amp;y");
        QVERIFY2(startDaemon(QStringLiteral("body")), qPrintable(m_bus.mockOutput())); // no "body-markup"
        auto w = startedWindow();
        int before = notifyCalls().size();
        w->onCustomMessage(VirtualClipboardFile::MSG_WARNING, text);
        QTRY_COMPARE(notifyCalls().mid(before).size(), 1);
        QCOMPARE(notifyCalls().mid(before).value(0).body, text);

        QVERIFY2(startDaemon(QStringLiteral("body")), qPrintable(m_bus.mockOutput()));
        const QDBusMessage added = callMock(
            QStringLiteral("AddMethod"),
            {kService, QStringLiteral("GetCapabilities"), QString(), QStringLiteral("as"),
             QStringLiteral("raise dbus.exceptions.DBusException('down', name='org.freedesktop.DBus.Error.Failed')")});
        QCOMPARE(added.type(), QDBusMessage::ReplyMessage);
        auto again = startedWindow();
        before = notifyCalls().size();
        again->onCustomMessage(VirtualClipboardFile::MSG_WARNING, text);
        again->onCustomMessage(VirtualClipboardFile::MSG_WARNING, text);
        QTRY_COMPARE(notifyCalls().mid(before).size(), 2);
        const QList<Notification> calls = notifyCalls().mid(before);
        QCOMPARE(calls.size(), 2);
        QCOMPARE(calls.at(0).body, escaped);
        QCOMPARE(calls.at(1).body, escaped);
        const QDBusMessage looked = callMock(QStringLiteral("GetMethodCalls"), {QStringLiteral("GetCapabilities")});
        QCOMPARE(looked.type(), QDBusMessage::ReplyMessage);
        const QDBusArgument list = looked.arguments().constFirst().value<QDBusArgument>();
        int lookups = 0;
        list.beginArray();
        while (!list.atEnd()) {
            qulonglong stamp = 0;
            QVariantList args;
            list.beginStructure();
            list >> stamp >> args;
            list.endStructure();
            ++lookups;
        }
        list.endArray();
        QCOMPARE(lookups, 1);
    }

    void autorunWarningActsThroughTheServiceAction()
    {
        QVERIFY2(startDaemon(QStringLiteral("actions body")), qPrintable(m_bus.mockOutput()));
        auto w = startedWindow();
        QSignalSpy balloons(w.get(), &MainWindow::balloonShown);
        w->onAutorunNotPatched();
        QTRY_COMPARE(balloons.size(), 1);
        const QList<Notification> calls = notifyCalls();
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.first().body, QString::fromLatin1(kAutorunText));
        QCOMPARE(calls.first().icon, QStringLiteral("dialog-error"));
        QCOMPARE(calls.first().actions,
                 (QStringList{QStringLiteral("default"), QStringLiteral("Change autorun behavior")}));
        QCOMPARE(balloons.size(), 1);
        QVERIFY(balloons.first().at(2).toBool());

        // The service tells that the user chose the action of another
        // notification (id 77): nothing; then of this one (the mock's first
        // id is 1): the question opens.
        const auto invoke = [](uint id) {
            return callMock(QStringLiteral("EmitSignal"),
                            {kService, QStringLiteral("ActionInvoked"), QStringLiteral("us"),
                             QVariant::fromValue(QVariantList{id, QStringLiteral("default")})});
        };
        QCOMPARE(invoke(77).type(), QDBusMessage::ReplyMessage);
        QTest::qWait(300);
        QVERIFY(!questionShown());
        QTimer closer;
        bool asked = false;
        connect(&closer, &QTimer::timeout, this, [&asked] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible()) {
                    asked = true;
                    box->done(QMessageBox::No);
                }
            }
        });
        closer.start(20);
        QCOMPARE(invoke(1).type(), QDBusMessage::ReplyMessage);
        QTRY_VERIFY_WITH_TIMEOUT(asked, 5000);
    }

    void autorunWarningFallsBackToTheBalloonWithoutActions()
    {
        QVERIFY2(startDaemon(), qPrintable(m_bus.mockOutput())); // no "actions"
        auto w = startedWindow();
        QSignalSpy balloons(w.get(), &MainWindow::balloonShown);
        w->onAutorunNotPatched();
        QTRY_COMPARE(balloons.size(), 1);
        QVERIFY(notifyCalls().isEmpty());
        QVERIFY(!balloons.first().at(2).toBool());
    }

    // A service that holds the bus name but never answers (the mock stalls
    // in its capability look-up): the tray keeps running while the messages
    // wait for their time-outs, and each then shows as a balloon, in order.
    void aServiceThatNeverAnswersCostsTheTrayNothing()
    {
        QVERIFY2(startDaemon(), qPrintable(m_bus.mockOutput()));
        const QDBusMessage added =
            callMock(QStringLiteral("AddMethod"), {kService, QStringLiteral("GetCapabilities"), QString(),
                                                   QStringLiteral("as"), QStringLiteral("time.sleep(60)\nret = []")});
        QCOMPARE(added.type(), QDBusMessage::ReplyMessage);
        auto w = startedWindow();
        QSignalSpy balloons(w.get(), &MainWindow::balloonShown);
        const QStringList texts{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three"),
                                QStringLiteral("four")};
        GuiGapMeter meter;
        meter.start();
        for (const QString& text : texts)
            w->onCustomMessage(VirtualClipboardFile::MSG_WARNING, text);
        QVERIFY(balloons.isEmpty()); // none waited for its time-out in the call
        QTRY_COMPARE_WITH_TIMEOUT(balloons.size(), texts.size(), 20000);
        meter.stop();
        qInfo("longest GUI gap while %d messages waited for a silent service: %lld ms", int(texts.size()),
              meter.longestGapMs());
        QStringList shown;
        for (const auto& args : balloons) {
            shown << args.at(0).toString();
            QVERIFY(!args.at(2).toBool()); // the tray balloon
        }
        QCOMPARE(shown, texts);
        // A look-up made on this thread would hold it for its time-out
        // (300 ms) per message; the gap is about 10 ms when idle.
        QVERIFY2(meter.longestGapMs() < 250, qPrintable(QString::number(meter.longestGapMs())));
        m_bus.stopMocks(); // ends the stalled service
    }

    void withoutTheServiceTheBalloonShows()
    {
        m_bus.stopMocks();
        QTRY_VERIFY(!m_bus.hasService(kService));
        auto w = startedWindow();
        QSignalSpy balloons(w.get(), &MainWindow::balloonShown);
        w->onCustomMessage(VirtualClipboardFile::MSG_INFO, QStringLiteral("hello"));
        QTRY_COMPARE(balloons.size(), 1);
        QVERIFY(!balloons.first().at(2).toBool());
        // The service comes back: the next message goes to it.
        QVERIFY2(startDaemon(), qPrintable(m_bus.mockOutput()));
        w->onCustomMessage(VirtualClipboardFile::MSG_INFO, QStringLiteral("again"));
        QTRY_COMPARE(balloons.size(), 2);
        QVERIFY(balloons.last().at(2).toBool());
        QCOMPARE(notifyCalls().size(), 1);
        QCOMPARE(notifyCalls().first().body, QStringLiteral("again"));
    }
};

QTEST_MAIN(TestNotifications)
#include "tst_notifications.moc"
