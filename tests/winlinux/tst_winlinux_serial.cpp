// The Linux build and the Windows build (under Wine) share the serial device:
// zo-devsim plays it on two pseudo-terminals, one in the Linux computer's
// port folder, the other the Windows computer's COM5 (Wine's port table).
#include "testsupport/skipprogram.h"
#include "winsupport.h"

using namespace winlinux;

namespace {
const char kDevSim[] = ZO_DEVSIM_PATH;
// With USB transfer off and COM transfer on in both programs, text that arrives can't have come by
// the drive.
const QByteArray kSerialIni = "[config_main]\ngeneral.app.usb_transfer_enabled=0\ngeneral.app.com_transfer_enabled=1\n";
} // namespace

class TestWinLinuxSerial : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<e2e::Computer> m_linux;
    std::unique_ptr<WinComputer> m_win;
    QProcess m_device;
    // Everything the device has printed so far, kept because one read may end in the middle of the
    // word that is waited for.
    QByteArray m_deviceOutput;

    // Text copied on one computer; true once the other's clipboard holds it
    // with the marker.
    bool copyAcross(bool fromWindows, const QString& text)
    {
        // The receiving computer first takes its own clipboard with unmarked text, so a marker
        // left by an earlier row can't pass for a new arrival. With fromWindows true, Linux copies
        // "own text 1".
        const QStringList own{QStringLiteral("--text"), QStringLiteral("own text %1").arg(fromWindows)};
        if (!(fromWindows ? m_linux->setClipboard(own) : m_win->setClipboard(own)))
            return false;
        QTest::qWait(2500); // that copy goes to the device and is taken once
        const QStringList args{QStringLiteral("--text"), text};
        if (!(fromWindows ? m_win->setClipboard(args) : m_linux->setClipboard(args)))
            return false;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 30000) {
            const QStringList targets = fromWindows ? m_linux->clipboardTargets() : m_win->clipboardTargets();
            const QByteArray now = fromWindows ? m_linux->clipboard(QStringLiteral("UTF8_STRING"))
                                               : m_win->clipboard(QStringLiteral("UTF8_STRING"));
            // Both must hold in the same pass: the text alone doesn't show who put it there, and
            // the marker alone may belong to another copy.
            if (targets.contains(QLatin1String(e2e::kMarker)) && QString::fromUtf8(now) == text)
                return true;
            QTest::qWait(200);
        }
        return false;
    }

private slots:
    void initTestCase()
    {
        const QString missing = windowsMissing();
        if (!missing.isEmpty())
            ZO_SKIP_PROGRAM(QStringLiteral("Windows computer not available: ") + missing);
        m_linux = std::make_unique<e2e::Computer>("L", kSerialIni);
        m_win = std::make_unique<WinComputer>(kSerialIni);
        // WinComputer::start() makes only the bus and tmp folders, and the device needs this one
        // earlier.
        QDir().mkpath(m_win->path("ports"));
        // The device runs before either program, since the Windows computer must know its
        // pseudo-terminal when it starts.
        m_device.start(QString::fromLatin1(kDevSim),
                       {QStringLiteral("--port"), m_linux->path("ports") + QStringLiteral(":3"),
                        QStringLiteral("--port"), m_win->path("ports") + QStringLiteral(":5"),
                        QStringLiteral("--no-stdin")});
        QVERIFY(m_device.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT((m_deviceOutput += m_device.readAllStandardOutput()).contains("READY"), 10000);
        // The device leaves COM5 as a link for the port given as ":5". Its target, such as
        // /dev/pts/7, is what start() writes to Wine's port table before the program runs.
        const QString pty = QFileInfo(m_win->path("ports") + QStringLiteral("/COM5")).symLinkTarget();
        QVERIFY2(pty.startsWith(QLatin1String("/dev/pts/")), qPrintable(pty));
        QVERIFY(m_linux->start());
        QVERIFY2(m_win->start(pty), m_win->diagnostics().constData());
        QVERIFY2(m_linux->waitForLog("COM media service started"), m_linux->diagnostics().constData());
        QVERIFY2(m_win->waitForLog("COM media service started"), m_win->diagnostics().constData());
    }

    void cleanupTestCase()
    {
        // The pointers are null when the test was skipped. stop() gives -1 for a program that had
        // to be killed, so 0 also proves that it ended by itself. The device goes last, so the
        // ports outlive both programs.
        if (m_win)
            QCOMPARE(m_win->stop(), 0);
        if (m_linux)
            QCOMPARE(m_linux->stop(), 0);
        e2e::stopProcess(m_device);
    }

    void textBothWays_data()
    {
        QTest::addColumn<bool>("fromWindows");
        QTest::newRow("Linux to Windows") << false;
        QTest::newRow("Windows to Linux") << true;
    }

    void textBothWays()
    {
        QFETCH(bool, fromWindows);
        // The last letter differs by row, W or L, so the text of one row can't satisfy the other.
        // The umlauts show that the encoding survives.
        const QString text = QStringLiteral("over the wire: Grüße, 1+1=2 %1").arg(fromWindows ? 'W' : 'L');
        // On failure the log shown is the receiving computer's: Linux when Windows copied.
        QVERIFY2(copyAcross(fromWindows, text),
                 (fromWindows ? m_linux->diagnostics() : m_win->diagnostics()).right(4000).constData());
    }
};

ZO_TEST_GUILESS_MAIN(TestWinLinuxSerial)
#include "tst_winlinux_serial.moc"
