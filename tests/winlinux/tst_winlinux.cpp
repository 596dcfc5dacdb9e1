// The Linux build and the Windows build (under Wine) share the virtual drive:
// what one copies, the other pastes, both ways, with nothing changed on the
// way. The drive is one folder: in the Linux computer's bus directory while
// it is there, at the Windows computer's E:\ (its bus entry names the drive
// letter) while it is there.
#include "testsupport/skipprogram.h"
#include "winsupport.h"

#include <QImage>
#include <QJsonArray>
#include <QUrl>

using namespace winlinux;

namespace {
const QByteArray kDriveIni = "[config_main]\ngeneral.app.usb_transfer_enabled=1\ngeneral.app.com_transfer_enabled=0\n";
const char kCustomFormat[] = "application/x-norvale-test";
} // namespace

class TestWinLinux : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<e2e::Computer> m_linux;
    std::unique_ptr<WinComputer> m_win;
    QTemporaryDir m_files;
    bool m_atWindows = false;

    QString driveFolder() const { return m_atWindows ? m_win->drive() : m_linux->drive(); }
    QString meta() const { return driveFolder() + QLatin1Char('/') + QLatin1String(e2e::kMetaFile); }

    bool moveDrive()
    {
        if (m_atWindows) {
            if (!m_win->detachDrive())
                return false;
            QTest::qWait(1500); // the removal is seen before the folder goes
            m_atWindows = !QDir().rename(m_win->drive(), m_linux->drive());
            return !m_atWindows;
        }
        if (!QDir().rename(m_linux->drive(), m_win->drive()))
            return false;
        m_atWindows = m_win->attachDrive();
        return m_atWindows;
    }

    bool sourceHasMarker(bool windows) const
    {
        return (windows ? m_win->clipboardTargets() : m_linux->clipboardTargets())
            .contains(QLatin1String(e2e::kMarker));
    }

    // Copies on one computer with the drive there, moves the drive to the
    // other and waits for its clipboard to carry the marker. Returns the meta
    // file as written by the copying computer.
    QByteArray copyAndMove(bool fromWindows, const QStringList& clipArgs)
    {
        if (m_atWindows != fromWindows && !moveDrive())
            return QByteArray();
        QTest::qWait(2500);
        const QStringList own{QStringLiteral("--text"), QStringLiteral("own text")};
        if (!(fromWindows ? m_linux->setClipboard(own) : m_win->setClipboard(own)))
            return QByteArray();
        const QByteArray before = e2e::readAll(meta());
        if (!(fromWindows ? m_win->setClipboard(clipArgs) : m_linux->setClipboard(clipArgs)))
            return QByteArray();
        QElapsedTimer t;
        t.start();
        QByteArray written;
        while (t.elapsed() < 60000) {
            written = e2e::readAll(meta());
            if (!written.isEmpty() && written != before &&
                QJsonDocument::fromJson(written).object().value(QStringLiteral("GUID")).toString().size() == 38)
                break;
            QTest::qWait(200);
        }
        if (written.isEmpty() || written == before) {
            qWarning("no new meta file; log:\n%s",
                     (fromWindows ? m_win->diagnostics() : m_linux->diagnostics()).right(4000).constData());
            return QByteArray();
        }
        QTest::qWait(1000); // the files of a file list finish behind the meta file
        if (!moveDrive())
            return QByteArray();
        t.restart();
        while (t.elapsed() < 60000 && !sourceHasMarker(!fromWindows))
            QTest::qWait(300);
        return written;
    }

    QByteArray pasted(bool onWindows, const char* target) const
    {
        return onWindows ? m_win->clipboard(QLatin1String(target)) : m_linux->clipboard(QLatin1String(target));
    }

private slots:
    void initTestCase()
    {
        const QString missing = windowsMissing();
        if (!missing.isEmpty())
            ZO_SKIP_PROGRAM(QStringLiteral("Windows computer not available: ") + missing);
        m_linux = std::make_unique<e2e::Computer>("L", kDriveIni);
        m_win = std::make_unique<WinComputer>(kDriveIni);
        QVERIFY(m_linux->start());
        QVERIFY2(m_win->start(), m_win->diagnostics().constData());
        QVERIFY2(m_linux->waitForLog("ClipboardEngine : Started"), m_linux->diagnostics().constData());
        QVERIFY2(m_win->waitForLog("ClipboardEngine : Started"), m_win->diagnostics().constData());
        QVERIFY(QDir().mkpath(m_linux->drive()));
        QTest::qWait(3000);
    }

    void cleanupTestCase()
    {
        if (m_win)
            QCOMPARE(m_win->stop(), 0);
        if (m_linux)
            QCOMPARE(m_linux->stop(), 0);
    }

    void textHtmlAndCustomFormat_data()
    {
        QTest::addColumn<bool>("fromWindows");
        QTest::newRow("Linux to Windows") << false;
        QTest::newRow("Windows to Linux") << true;
    }

    void textHtmlAndCustomFormat()
    {
        QFETCH(bool, fromWindows);
        const QString text = QStringLiteral("Grüße über die Lücke\tZeile 2 %1").arg(fromWindows ? 1 : 2);
        const QString html = QStringLiteral("<b>Grüße</b> <i>%1</i>").arg(fromWindows ? 1 : 2);
        const QString custom = QStringLiteral("custom \u00e9 bytes %1").arg(fromWindows ? 1 : 2);
        const QByteArray written =
            copyAndMove(fromWindows, {QStringLiteral("--text"), text, QStringLiteral("--html"), html,
                                      QStringLiteral("--data"), QLatin1String(kCustomFormat), custom});
        QVERIFY2(!written.isEmpty(), "no package written");
        const bool onWindows = !fromWindows;
        const QStringList targets = onWindows ? m_win->clipboardTargets() : m_linux->clipboardTargets();
        QVERIFY2(targets.contains(QLatin1String(e2e::kMarker)), qPrintable(targets.join(QLatin1Char(' '))));
        QCOMPARE(QString::fromUtf8(pasted(onWindows, "UTF8_STRING")), text);
        // A copy on Windows: Wine hands X's text/html to Windows as "HTML
        // Format", which marks the fragment, and Qt reads the marked HTML back:
        // that is the HTML the Windows clipboard held, and what must arrive.
        const QString expectedHtml =
            fromWindows ? QStringLiteral("<!--StartFragment-->") + html + QStringLiteral("\n<!--EndFragment-->") : html;
        QCOMPARE(QString::fromUtf8(pasted(onWindows, "text/html")), expectedHtml);
        // Text crosses; another program's format in a text package does not.
        QVERIFY2(!targets.contains(QLatin1String(kCustomFormat)), qPrintable(targets.join(QLatin1Char(' '))));
    }

    void image_data() { textHtmlAndCustomFormat_data(); }

    void image()
    {
        QFETCH(bool, fromWindows);
        QImage img(41, 29, QImage::Format_RGB32);
        img.fill(fromWindows ? Qt::yellow : Qt::white);
        for (int x = 0; x < img.width(); ++x)
            img.setPixel(x, x % img.height(), qRgb(200, 10 + x, 30));
        const QString png = m_files.path() + QStringLiteral("/in%1.png").arg(fromWindows);
        QVERIFY(img.save(png));
        QVERIFY2(!copyAndMove(fromWindows, {QStringLiteral("--png"), png}).isEmpty(), "no package written");
        // Windows offers a bitmap (X sees image/bmp), Linux a PNG.
        const bool onWindows = !fromWindows;
        const QByteArray data = pasted(onWindows, onWindows ? "image/bmp" : "image/png");
        const QImage back = QImage::fromData(data).convertToFormat(QImage::Format_RGB32);
        QCOMPARE(back.size(), img.size());
        QCOMPARE(back, img);
    }

    void folderOfFiles_data() { textHtmlAndCustomFormat_data(); }

    void folderOfFiles()
    {
        QFETCH(bool, fromWindows);
        const QString src = m_files.path() + QStringLiteral("/src%1").arg(fromWindows);
        QByteArray big(200000, '\0');
        for (int i = 0; i < big.size(); ++i)
            big[i] = char((i * 131 + int(fromWindows)) & 0xff);
        QVERIFY(e2e::writeFile(src + QStringLiteral("/folder/inner/deep.txt"), "deep"));
        QVERIFY(e2e::writeFile(src + QStringLiteral("/folder/top.bin"), big));
        QVERIFY(e2e::writeFile(src + QStringLiteral("/a b.txt"), "first file"));
        const QStringList uris{QUrl::fromLocalFile(src + QStringLiteral("/folder")).toString(),
                               QUrl::fromLocalFile(src + QStringLiteral("/a b.txt")).toString()};
        const QByteArray written =
            copyAndMove(fromWindows, {QStringLiteral("--uri"), uris.at(0), QStringLiteral("--uri"), uris.at(1)});
        QVERIFY2(!written.isEmpty(), "no package written");
        // The package names the files below {DRIVE_LETTER}; each side resolves
        // it to where the drive is for it (E:\ on Windows, which Wine shows X
        // as the folder behind E:).
        const QJsonArray urls =
            QJsonDocument::fromJson(written).object().value(QStringLiteral("data")).toArray().at(0).toArray();
        QCOMPARE(urls.size(), 2);
        for (const QJsonValue& url : urls) {
            const QByteArray text = QByteArray::fromBase64(url.toString().toLatin1());
            QVERIFY2(text.startsWith("file:///%7BDRIVE_LETTER%7D"), text.constData());
        }
        const bool onWindows = !fromWindows;
        const QString list = QString::fromUtf8(pasted(onWindows, "text/uri-list"));
        QStringList files;
        for (const QString& line : list.split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts))
            files << QUrl(line).toLocalFile();
        QCOMPARE(files.size(), 2);
        const QString storage = driveFolder() + QLatin1Char('/') + QLatin1String(e2e::kStorage) + QLatin1Char('/');
        for (const QString& f : files)
            QVERIFY2(QFileInfo(f).canonicalFilePath().startsWith(QFileInfo(storage).canonicalFilePath()),
                     qPrintable(f + QStringLiteral(" not in ") + storage));
        QCOMPARE(e2e::sha(files.at(0) + QStringLiteral("/top.bin")), e2e::sha(src + QStringLiteral("/folder/top.bin")));
        QCOMPARE(e2e::readAll(files.at(0) + QStringLiteral("/inner/deep.txt")), QByteArray("deep"));
        QCOMPARE(e2e::readAll(files.at(1)), QByteArray("first file"));

        // Each computer's transfer record (on Windows in the user's local
        // application data folder) holds the package once, the same way.
        const QString guid = QJsonDocument::fromJson(written).object().value(QStringLiteral("GUID")).toString();
        const QList<QJsonObject> sent = fromWindows ? m_win->recordLines(guid) : m_linux->recordLines(guid);
        QList<QJsonObject> received;
        QTRY_COMPARE_WITH_TIMEOUT(
            (received = fromWindows ? m_linux->recordLines(guid) : m_win->recordLines(guid)).size(), 1, 10000);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().value(QStringLiteral("direction")).toString(), QStringLiteral("sent"));
        QCOMPARE(received.first().value(QStringLiteral("direction")).toString(), QStringLiteral("received"));
        QVERIFY(received.first().value(QStringLiteral("verified")).toBool());
        for (const char* key : {"size", "files", "medium"})
            QCOMPARE(received.first().value(QLatin1String(key)), sent.first().value(QLatin1String(key)));
    }
};

ZO_TEST_GUILESS_MAIN(TestWinLinux)
#include "tst_winlinux.moc"
