// Two computers sharing the serial device: zo-devsim plays the device on two
// pseudo-terminals, one linked into each computer's port folder.
#include "e2esupport.h"

#include <QSettings>

using namespace e2e;

namespace {
const char kDevSim[] = ZO_DEVSIM_PATH;
// The serial port is the medium; the drive stays off.
const QByteArray kSerialIni = "[config_main]\ngeneral.app.usb_transfer_enabled=0\ngeneral.app.com_transfer_enabled=1\n";
const char kSizeMessage[] = "Data can be written ONLY to USB device due to size limit.";
} // namespace

class TestE2ESerial : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<Computer> m_a;
    std::unique_ptr<Computer> m_b;
    QProcess m_device;
    QByteArray m_deviceOutput;

    // The GUID of the last package the computer wrote to or took from the device.
    static QString lastComGuid(const Computer& c)
    {
        QSettings ini(c.path("config") + QStringLiteral("/Norvale/Zaduzevov Ozirudo.ini"), QSettings::IniFormat);
        return ini.value(QStringLiteral("config_main/general.app.last_comdata_guid")).toString();
    }

    int storedCount()
    {
        m_deviceOutput += m_device.readAllStandardOutput();
        return m_deviceOutput.count("STORED ");
    }

    // Text copied on A; returns the milliseconds until B's clipboard holds it
    // with the marker, or -1.
    qint64 copyOnA(const QString& text)
    {
        if (!m_b->setClipboard({QStringLiteral("--text"), QStringLiteral("B's own text")}))
            return -1;
        QTest::qWait(1500); // B's own copy goes to the device and is taken by A once
        if (!m_a->setClipboard({QStringLiteral("--text"), text}))
            return -1;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 20000) {
            if (m_b->clipboardTargets().contains(QLatin1String(kMarker)) &&
                QString::fromUtf8(m_b->clipboard(QStringLiteral("text/plain"))) == text)
                return t.elapsed();
            QTest::qWait(100);
        }
        return -1;
    }

private slots:
    void initTestCase()
    {
        m_a = std::make_unique<Computer>("A", kSerialIni);
        m_b = std::make_unique<Computer>("B", kSerialIni);
        m_device.start(QString::fromLatin1(kDevSim),
                       {QStringLiteral("--port"), m_a->path("ports") + QStringLiteral(":3"), QStringLiteral("--port"),
                        m_b->path("ports") + QStringLiteral(":4"), QStringLiteral("--no-stdin")});
        QVERIFY(m_device.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT((m_deviceOutput += m_device.readAllStandardOutput()).contains("READY"), 10000);
        QVERIFY(m_a->start());
        QVERIFY(m_b->start());
        QVERIFY2(m_a->waitForLog("COM media service started"), m_a->diagnostics().constData());
        QVERIFY2(m_b->waitForLog("COM media service started"), m_b->diagnostics().constData());
    }

    void cleanupTestCase()
    {
        if (m_a)
            QCOMPARE(m_a->stop(), 0);
        if (m_b)
            QCOMPARE(m_b->stop(), 0);
        stopProcess(m_device);
    }

    void textArrivesOnTheOtherComputer()
    {
        const QString text = QStringLiteral("over the wire: Grüße, 1+1=2\n");
        const qint64 ms = copyOnA(text);
        QVERIFY2(ms >= 0, m_b->log().right(2000).constData());
        qInfo("B's clipboard held A's text %lld ms after the copy", static_cast<long long>(ms));
        QVERIFY(ms < 6000);
        // Both records hold one line of A's package, with the same size and
        // formats (and no text).
        const QList<QJsonObject> aLines = m_a->recordLines(QString());
        QVERIFY(!aLines.isEmpty());
        const QString guid = aLines.last().value(QStringLiteral("guid")).toString();
        const QList<QJsonObject> sent = m_a->recordLines(guid);
        QList<QJsonObject> received;
        QTRY_COMPARE_WITH_TIMEOUT((received = m_b->recordLines(guid)).size(), 1, 5000);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().value(QStringLiteral("direction")).toString(), QStringLiteral("sent"));
        QCOMPARE(received.first().value(QStringLiteral("direction")).toString(), QStringLiteral("received"));
        QCOMPARE(received.first().value(QStringLiteral("medium")).toString(), QStringLiteral("serial"));
        for (const char* key : {"size", "formats", "medium"})
            QCOMPARE(received.first().value(QLatin1String(key)), sent.first().value(QLatin1String(key)));
        QVERIFY(sent.first().value(QStringLiteral("size")).toInt() >= text.toUtf8().size());
        QVERIFY(!QJsonDocument(sent.first()).toJson().contains("over the wire"));
        // A never takes back its own package.
        QTest::qWait(2500);
        QVERIFY(!m_a->clipboardTargets().contains(QLatin1String(kMarker)) ||
                QString::fromUtf8(m_a->clipboard(QStringLiteral("text/plain"))) != text);
    }

    // Two texts copied on A in quick succession: whatever B's polls see of
    // them, B ends with the second, whole, and has taken its GUID.
    void twoCopiesInQuickSuccession_data()
    {
        QTest::addColumn<int>("gapMs");
        QTest::newRow("0.6 s") << 600;
        QTest::newRow("1.0 s") << 1000;
        QTest::newRow("1.4 s") << 1400;
    }
    void twoCopiesInQuickSuccession()
    {
        QFETCH(int, gapMs);
        const QString tag = QString::fromLatin1(QTest::currentDataTag());
        // The same layout: a package made of the start of one and the end of
        // the other would still be a valid package.
        const QString first =
            QStringLiteral("first copy at ") + tag + QLatin1Char(' ') + QString(300, QLatin1Char('f'));
        const QString second =
            QStringLiteral("other copy at ") + tag + QLatin1Char(' ') + QString(300, QLatin1Char('s'));
        QTest::qWait(1500); // what came before is taken on both sides

        QElapsedTimer clock;
        clock.start();
        QVERIFY(m_a->setClipboard({QStringLiteral("--text"), first}));
        // The second tool takes about as long to own the clipboard as the first.
        const qint64 firstAt = clock.elapsed();
        QTest::qWait(int(qMax<qint64>(0, gapMs - firstAt)));
        QVERIFY(m_a->setClipboard({QStringLiteral("--text"), second}));
        qInfo("second copy %lld ms after the first", static_cast<long long>(clock.elapsed() - firstAt));

        // B holds only one of the two texts whole at any time, and ends with
        // the second.
        QElapsedTimer wait;
        wait.start();
        bool arrived = false;
        while (!arrived && wait.elapsed() < 20000) {
            const QString now = QString::fromUtf8(m_b->clipboard(QStringLiteral("text/plain")));
            if (now.contains(tag))
                QVERIFY2(now == first || now == second, qPrintable(QStringLiteral("B holds a mix: ") + now));
            arrived = now == second && m_b->clipboardTargets().contains(QLatin1String(kMarker));
            if (!arrived)
                QTest::qWait(100);
        }
        QVERIFY2(arrived, m_b->log().right(3000).constData());
        // It stays so over the next polls, and B has taken the GUID A wrote last.
        QTest::qWait(3000);
        QCOMPARE(QString::fromUtf8(m_b->clipboard(QStringLiteral("text/plain"))), second);
        const QString written = lastComGuid(*m_a);
        QCOMPARE(written.size(), 38);
        QCOMPARE(lastComGuid(*m_b), written);
    }

    void textTooLargeSendsNothing()
    {
        QTest::qWait(1500);
        const int before = storedCount();
        const QString big(7000, QLatin1Char('x'));
        QVERIFY(m_a->setClipboard({QStringLiteral("--text"), big}));
        QTRY_VERIFY_WITH_TIMEOUT(m_a->log().contains(kSizeMessage), 10000);
        QTest::qWait(1500);
        QVERIFY2(storedCount() == before, m_deviceOutput.right(3000).constData());
    }
};

QTEST_GUILESS_MAIN(TestE2ESerial)
#include "tst_e2e_serial.moc"
