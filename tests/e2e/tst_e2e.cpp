// Two computers on one machine: two isolated sessions of the real program,
// each on its own X server with its own simulated USB bus. The virtual drive
// is a directory that moves from one bus to the other. Clipboards are set with
// zo-cliptool and read with xclip, as another program on the desktop would.
#include "e2esupport.h"

#include <QDateTime>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace e2e;

namespace {
// The drive is the medium; the serial port stays off.
const QByteArray kDriveIni = "[config_main]\ngeneral.app.usb_transfer_enabled=1\ngeneral.app.com_transfer_enabled=0\n";
} // namespace

class TestE2E : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<Computer> m_a;
    std::unique_ptr<Computer> m_b;
    QTemporaryDir m_files;

    bool moveDrive(Computer& from, Computer& to) { return QDir().rename(from.drive(), to.drive()); }
    QString metaOn(Computer& c) const { return c.drive() + QLatin1Char('/') + QLatin1String(kMetaFile); }
    QString guidOf(const QByteArray& meta) const
    {
        return QJsonDocument::fromJson(meta).object().value(QStringLiteral("GUID")).toString();
    }
    // Copies on A with the drive at A, moves the drive to B and waits for B's
    // clipboard to carry the marker. Returns the meta file as written by A.
    QByteArray copyOnAPasteOnB(const QStringList& clipArgs)
    {
        // B's clipboard first holds something of its own, so that the marker
        // shows this paste and not an earlier one.
        if (!m_b->setClipboard({QStringLiteral("--text"), QStringLiteral("B's own text")}))
            return QByteArray();
        QElapsedTimer wait;
        wait.start();
        while (wait.elapsed() < 10000 && m_b->clipboardTargets().contains(QLatin1String(kMarker)))
            QTest::qWait(100);
        QByteArray before = readAll(metaOn(*m_a));
        if (!QFile::exists(m_a->drive())) {
            qWarning("the drive is not at A");
            return QByteArray();
        }
        if (!m_a->setClipboard(clipArgs)) {
            qWarning("zo-cliptool did not start");
            return QByteArray();
        }
        QElapsedTimer t;
        t.start();
        QByteArray meta;
        while (t.elapsed() < 30000) {
            meta = readAll(metaOn(*m_a));
            if (!meta.isEmpty() && meta != before && guidOf(meta).size() == 38)
                break;
            QTest::qWait(100);
        }
        if (meta.isEmpty() || meta == before) {
            qWarning("no new meta file; A's log:\n%s", m_a->log().right(3000).constData());
            return QByteArray();
        }
        QTest::qWait(500); // files of a file list finish copying behind the meta file
        if (!moveDrive(*m_a, *m_b))
            return QByteArray();
        t.restart();
        while (t.elapsed() < 30000 && !m_b->clipboardTargets().contains(QLatin1String(kMarker)))
            QTest::qWait(200);
        return meta;
    }

private slots:
    void initTestCase()
    {
        for (const char* tool : {"Xvfb", "xclip"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QFAIL(qPrintable(QStringLiteral("%1 is not installed").arg(QLatin1String(tool))));
        }
        m_a = std::make_unique<Computer>("A", kDriveIni);
        m_b = std::make_unique<Computer>("B", kDriveIni);
        QVERIFY(m_a->start());
        QVERIFY(m_b->start());
        // Both run side by side; wait until each engine is up.
        QVERIFY2(m_a->waitForLog("ClipboardEngine : Started"), m_a->diagnostics().constData());
        QVERIFY2(m_b->waitForLog("ClipboardEngine : Started"), m_b->diagnostics().constData());
        QVERIFY(QDir().mkpath(m_a->drive()));
        QTest::qWait(3000); // the engine's own start and the drive search
    }

    void init()
    {
        // Every case starts with the drive at A.
        if (!QFile::exists(m_a->drive()) && QFile::exists(m_b->drive())) {
            QVERIFY(moveDrive(*m_b, *m_a));
            QTest::qWait(2500);
        }
        QVERIFY(QFile::exists(m_a->drive()));
    }

    void cleanupTestCase()
    {
        // A is ended through its trigger window by another process, B by
        // SIGTERM; both end with 0 and a complete log.
        if (m_a) {
            QCOMPARE(m_a->closeByTriggerWindow(), 0);
            QVERIFY(m_a->log().endsWith("</table></body></html>"));
            m_a->stop();
        }
        if (m_b) {
            QCOMPARE(m_b->stop(), 0);
            QVERIFY(m_b->log().endsWith("</table></body></html>"));
        }
    }

    // Links planted for the coming log file names in the temporary folder,
    // and a transfer record that is a link to another file: after a start
    // with -logfile and a paste of a package whose hash member gains an
    // absolute path and a location with markup, the linked file is as it
    // was, the package is refused and the markup is text in the log.
    void plantedLinksAndMarkupStayHarmless()
    {
        Computer c("C", kDriveIni);
        const QString victim = c.path("data") + QStringLiteral("/victim.txt");
        QVERIFY(writeFile(victim, "precious"));
        const QDateTime now = QDateTime::currentDateTime();
        for (int i = 0; i < 120; ++i)
            QVERIFY(QFile::link(victim, c.path("tmp") + QStringLiteral("/Zaduzevov Ozirudo__") +
                                            now.addSecs(i).toString(QStringLiteral("yyMMdd_hhmmss")) +
                                            QStringLiteral("_log.html")));
        const QString record = c.path("data") + QStringLiteral("/Norvale/Zaduzevov Ozirudo/transfers.jsonl");
        QVERIFY(QDir().mkpath(QFileInfo(record).absolutePath()));
        QVERIFY(QFile::link(victim, record));
        // The drive arrives once the program runs.
        const QString stage = c.path("stage") + QLatin1Char('/') + QLatin1String(kDriveDir);
        const QString storage = QLatin1String(kStorage);
        QVERIFY(writeFile(stage + QLatin1Char('/') + storage + QStringLiteral("/stamp/a.txt"), "alpha"));
        const QByteArray url =
            QByteArray("file:///%7BDRIVE_LETTER%7D" + storage.toLatin1() + "/stamp/a.txt").toBase64();
        const QByteArray meta = "{\"GUID\":\"{0A0B0C0D-0000-0000-0000-000000000001}\",\"data\":[[\"" + url +
                                "\"]],\"formats\":[\"URL_FORMAT\"],\"sha256\":{\"" + url +
                                "\":[{\"path\":\"/etc/passwd\",\"sha256\":\"" + QByteArray(64, 'a') +
                                "\"}],\"<img src=x onerror=alert(1)>\":[]}}";
        QVERIFY(writeFile(stage + QLatin1Char('/') + QLatin1String(kMetaFile), meta));

        QVERIFY(c.start());
        QVERIFY2(c.waitForLog("ClipboardEngine : Started"), c.diagnostics().constData());
        QTest::qWait(1500);
        QVERIFY(QDir().rename(stage, c.drive()));
        QVERIFY2(c.waitForLog("not well-formed"), c.diagnostics().constData());
        QVERIFY(!c.clipboardTargets().contains(QLatin1String(kMarker)));
        QCOMPARE(c.stop(), 0);
        const QByteArray log = c.log();
        QVERIFY(log.contains("&lt;img src=x onerror=alert(1)&gt;"));
        QVERIFY(!log.contains("<img"));
        QVERIFY(log.contains("is a link or not a regular file"));
        QCOMPARE(readAll(victim), QByteArray("precious"));
        QVERIFY(QFileInfo(record).isSymLink());
    }

    void textWithHtml()
    {
        const QString text = QStringLiteral("Grüße from A\tline 2\n");
        const QString html = QStringLiteral("<b>Grüße</b> from <i>A</i>");
        const QByteArray meta = copyOnAPasteOnB({QStringLiteral("--text"), text, QStringLiteral("--html"), html});
        QVERIFY2(!meta.isEmpty(), "A wrote no package");
        const QStringList targets = m_b->clipboardTargets();
        QVERIFY2(targets.contains(QLatin1String(kMarker)), qPrintable(targets.join(QLatin1Char(' '))));
        qInfo("B offers: %s", qPrintable(targets.join(QLatin1Char(' '))));
        QCOMPARE(QString::fromUtf8(m_b->clipboard(QStringLiteral("text/plain"))), text);
        QCOMPARE(QString::fromUtf8(m_b->clipboard(QStringLiteral("text/html"))), html);
        // B's paste is not written back to the drive.
        QTest::qWait(1500);
        QCOMPARE(readAll(metaOn(*m_b)), meta);
        // Back to A: the same GUID is not pasted again.
        QVERIFY(moveDrive(*m_b, *m_a));
        QTest::qWait(3000);
        QVERIFY(!m_a->clipboardTargets().contains(QLatin1String(kMarker)));
        QCOMPARE(readAll(metaOn(*m_a)), meta);
    }

    void image()
    {
        QImage img(40, 30, QImage::Format_RGB32);
        img.fill(Qt::white);
        for (int x = 0; x < 40; ++x)
            img.setPixel(x, x % 30, qRgb(200, 10, 30));
        const QString png = m_files.path() + QStringLiteral("/in.png");
        QVERIFY(img.save(png));
        const QByteArray meta = copyOnAPasteOnB({QStringLiteral("--png"), png});
        QVERIFY2(!meta.isEmpty(), "A wrote no package");
        QVERIFY(m_b->clipboardTargets().contains(QStringLiteral("image/png")));
        const QImage back =
            QImage::fromData(m_b->clipboard(QStringLiteral("image/png")), "PNG").convertToFormat(QImage::Format_RGB32);
        QCOMPARE(back.size(), img.size());
        QCOMPARE(back, img);
        QVERIFY(moveDrive(*m_b, *m_a));
        QTest::qWait(2500);
    }

    void folderAndFiles()
    {
        const QString src = m_files.path() + QStringLiteral("/src");
        QByteArray big(300000, '\0');
        for (int i = 0; i < big.size(); ++i)
            big[i] = char((i * 131) & 0xff);
        QVERIFY(writeFile(src + QStringLiteral("/folder/inner/deep.txt"), "deep"));
        QVERIFY(writeFile(src + QStringLiteral("/folder/top.bin"), big));
        QVERIFY(writeFile(src + QStringLiteral("/a b.txt"), "first file"));
        QVERIFY(writeFile(src + QStringLiteral("/second.dat"), big.left(5000)));
        const QStringList uris{QUrl::fromLocalFile(src + QStringLiteral("/folder")).toString(),
                               QUrl::fromLocalFile(src + QStringLiteral("/a b.txt")).toString(),
                               QUrl::fromLocalFile(src + QStringLiteral("/second.dat")).toString()};
        const QByteArray meta = copyOnAPasteOnB({QStringLiteral("--uri"), uris.at(0), QStringLiteral("--uri"),
                                                 uris.at(1), QStringLiteral("--uri"), uris.at(2)});
        QVERIFY2(!meta.isEmpty(), "A wrote no package");
        const QString list = QString::fromUtf8(m_b->clipboard(QStringLiteral("text/uri-list")));
        QStringList pasted;
        for (const QString& line : list.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
            pasted << QUrl(line).toLocalFile();
        QCOMPARE(pasted.size(), 3);
        const QString storage = m_b->drive() + QLatin1Char('/') + QLatin1String(kStorage) + QLatin1Char('/');
        for (const QString& p : pasted)
            QVERIFY2(QDir::cleanPath(p).startsWith(storage), qPrintable(p));
        QCOMPARE(QFileInfo(pasted.at(0)).fileName(), QStringLiteral("folder"));
        QCOMPARE(sha(pasted.at(0) + QStringLiteral("/top.bin")), sha(src + QStringLiteral("/folder/top.bin")));
        QCOMPARE(readAll(pasted.at(0) + QStringLiteral("/inner/deep.txt")), QByteArray("deep"));
        QCOMPARE(readAll(pasted.at(1)), QByteArray("first file"));
        QCOMPARE(sha(pasted.at(2)), sha(src + QStringLiteral("/second.dat")));

        // Both records hold one line of the package: the same GUID, size and
        // files with the hashes of the sources.
        const QString guid = QJsonDocument::fromJson(meta).object().value(QStringLiteral("GUID")).toString();
        const QList<QJsonObject> sent = m_a->recordLines(guid);
        const QList<QJsonObject> received = m_b->recordLines(guid);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(received.size(), 1);
        QCOMPARE(sent.first().value(QStringLiteral("direction")).toString(), QStringLiteral("sent"));
        QCOMPARE(received.first().value(QStringLiteral("direction")).toString(), QStringLiteral("received"));
        QVERIFY(received.first().value(QStringLiteral("verified")).toBool());
        for (const char* key : {"size", "files", "medium"})
            QCOMPARE(received.first().value(QLatin1String(key)), sent.first().value(QLatin1String(key)));
        QCOMPARE(sent.first().value(QStringLiteral("size")).toInt(), 300000 + 4 + 10 + 5000);
        bool sawTop = false;
        for (const QJsonValue& f : sent.first().value(QStringLiteral("files")).toArray()) {
            if (f.toObject().value(QStringLiteral("path")).toString().endsWith(QStringLiteral("/folder/top.bin"))) {
                sawTop = true;
                QCOMPARE(f.toObject().value(QStringLiteral("sha256")).toString().toLatin1(),
                         sha(src + QStringLiteral("/folder/top.bin")).toHex());
            }
        }
        QVERIFY(sawTop);
    }
};

QTEST_GUILESS_MAIN(TestE2E)
#include "tst_e2e.moc"
