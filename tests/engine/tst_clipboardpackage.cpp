/*
 * Checks how clipboard content becomes a JSON package and is read back. The pack functions fill a
 * QJsonObject from a QMimeData with two parallel arrays, formats and data, and stamp adds the GUID
 * and serialises it. The reading functions then work on that object, in some cases after a real
 * parse of the stamped bytes. File links take a path of their own, with the drive's root swapped
 * for a placeholder when copying and for the local root when pasting. Each case builds its own
 * objects, so no state passes between them.
 */
#include "engine/clipboardpackage.h"

#include <QBuffer>
#include <QImage>
#include <QJsonDocument>
#include <QMimeData>
#include <QRegularExpression>
#include <QtTest>

using namespace ClipboardPackage;

// Qt Test runs the private slots as cases; a slot ending in _data fills a table first, and the
// slot without that ending runs once per row, taking its values with QFETCH.
class TestClipboardPackage : public QObject {
    Q_OBJECT
private slots:
    void plainTextPackageIsByteExact()
    {
        QMimeData mime;
        mime.setData(QStringLiteral("text/plain"), "abc");
        QJsonObject pkg;
        packFormats(pkg, mime.formats(), &mime);
        // The comparison covers the whole byte string, so key order, missing white space and
        // base64 are all fixed: "abc" becomes YWJj. QJsonObject sorts its keys, which puts GUID
        // before data and formats. Entry 0 is MULTIPLE_FORMAT with empty data, so format 1 belongs
        // to data 1.
        QCOMPARE(stamp(pkg, QStringLiteral("{0A1B2C3D-0000-1111-2222-333344445555}")),
                 QByteArray("{\"GUID\":\"{0A1B2C3D-0000-1111-2222-333344445555}\",\"data\":[\"\",\"YWJj\"],"
                            "\"formats\":[\"MULTIPLE_FORMAT\",\"text/plain\"]}"));
        // A second stamp replaces the GUID.
        QVERIFY(stamp(pkg, QStringLiteral("{X}")).startsWith("{\"GUID\":\"{X}\","));
    }

    void generalPackageKeepsEveryFormat()
    {
        QMimeData mime;
        mime.setText(QStringLiteral("hello"));
        mime.setHtml(QStringLiteral("<b>hello</b>"));
        // This is the wrapped form of a native Windows format name; the package must carry only
        // the quoted part.
        mime.setData(QStringLiteral("application/x-qt-windows-mime;value=\"HTML Format\""), "win-html");
        QJsonObject pkg;
        packFormats(pkg, mime.formats(), &mime);
        const QJsonArray f = formatsOf(pkg);
        const QJsonArray d = dataOf(pkg);
        QCOMPARE(kindOf(pkg), KIND_GENERAL);
        // One more than the clipboard offers, because of the leading MULTIPLE_FORMAT entry.
        QCOMPARE(f.size(), mime.formats().size() + 1);
        QCOMPARE(d.at(0).toString(), QString());
        for (int i = 1; i < f.size(); ++i) {
            // Package entry i comes from clipboard format i - 1, as entry 0 has no clipboard
            // counterpart.
            const QString clipboardName = mime.formats().at(i - 1);
            QCOMPARE(f.at(i).toString(), storedFormatName(clipboardName));
            QCOMPARE(dataBytes(pkg, i), mime.data(clipboardName)); // content by the name before the rewrite
        }
        QVERIFY(f.contains(QStringLiteral("HTML Format")));
    }

    void formatNameRewrite_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("stored");
        QTest::newRow("html") << "application/x-qt-windows-mime;value=\"HTML Format\""
                              << "HTML Format";
        QTest::newRow("rtf") << "application/x-qt-windows-mime;value=\"Rich Text Format\""
                             << "Rich Text Format";
        // An empty quoted value would leave no name at all, so the full name is kept.
        QTest::newRow("empty value") << "application/x-qt-windows-mime;value=\"\""
                                     << "application/x-qt-windows-mime;value=\"\"";
        QTest::newRow("plain") << "text/plain"
                               << "text/plain";
        QTest::newRow("no quote") << "x;value=abc"
                                  << "x;value=abc";
        // The match on value= is case-sensitive, so this name passes through unchanged.
        QTest::newRow("case") << "x;VALUE=\"A\""
                              << "x;VALUE=\"A\"";
        // The stored name stops at the next equals sign and loses its quote mark, so "a=b" gives
        // a.
        QTest::newRow("more pieces") << "x;value=\"a=b\""
                                     << "a";
    }
    void formatNameRewrite()
    {
        QFETCH(QString, name);
        QFETCH(QString, stored);
        QCOMPARE(storedFormatName(name), stored);
    }

    // The source offers HTML only, yet the package still has a text/plain entry, with empty data
    // beside it.
    void plainTextOnly()
    {
        QMimeData mime;
        mime.setHtml(QStringLiteral("<i>x</i>"));
        QJsonObject pkg;
        packPlainText(pkg, mime.formats(), &mime);
        QCOMPARE(formatsOf(pkg), (QJsonArray{MULTIPLE_FORMAT, QStringLiteral("text/plain")}));
        QCOMPARE(dataOf(pkg), (QJsonArray{QString(), QString()}));
    }

    void imageRoundTrip()
    {
        QImage image(7, 5, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        image.setPixel(3, 2, qRgba(10, 200, 30, 255));
        QMimeData mime;
        mime.setImageData(image);
        QJsonObject pkg;
        packImage(pkg, QStringList{QStringLiteral("application/x-qt-image")}, &mime);
        QCOMPARE(kindOf(pkg), KIND_IMAGE);
        QCOMPARE(formatsOf(pkg).at(0).toString(), IMAGE_FORMAT);
        // The escape ends before P, which is not a hex digit, so this is byte 0x89 followed by
        // PNG.
        QVERIFY(dataBytes(pkg, 0).startsWith("\x89PNG"));

        const QJsonObject read = QJsonDocument::fromJson(stamp(pkg, newGuid())).object();
        QMimeData out;
        QVERIFY(unpackImage(read, 0, &out));
        // The decoder may choose another pixel format, so the image is converted before pixels are
        // compared.
        const QImage back = qvariant_cast<QImage>(out.imageData()).convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(back.size(), image.size());
        QCOMPARE(back.pixel(3, 2), image.pixel(3, 2));

        // Bytes that are no image still "succeed" with a null image.
        QJsonObject bad{{KEY_FORMATS, QJsonArray{IMAGE_FORMAT}}, {KEY_DATA, QJsonArray{QStringLiteral("!!notbase64")}}};
        QMimeData out2;
        QVERIFY(unpackImage(bad, 0, &out2));
        QVERIFY(qvariant_cast<QImage>(out2.imageData()).isNull());
    }

    void readingBadShapes()
    {
        // Both keys exist but hold a number and a string; the readers must treat them as empty
        // arrays instead of failing.
        const QJsonObject notArrays{{KEY_FORMATS, 5}, {KEY_DATA, QStringLiteral("x")}};
        QVERIFY(formatsOf(notArrays).isEmpty());
        QVERIFY(dataOf(notArrays).isEmpty());
        QCOMPARE(kindOf(notArrays), KIND_UNKNOWN);
        // Index 3 lies beyond the empty array and yields empty bytes.
        QCOMPARE(dataBytes(notArrays, 3), QByteArray());
        QVERIFY(storedUrls(notArrays).isEmpty());
        // The kind follows from the formats array alone; this object has no data key.
        QCOMPARE(kindOf(QJsonObject{{KEY_FORMATS, QJsonArray{URL_FORMAT}}}), KIND_URL);
    }

    void guidForm()
    {
        const QString g = newGuid();
        // Braces, 32 upper-case hex digits and 4 hyphens make 38 characters, the length the
        // end-to-end tests wait for in a GUID.
        QVERIFY2(
            QRegularExpression(QStringLiteral("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$"))
                .match(g)
                .hasMatch(),
            qPrintable(g));
        QVERIFY(newGuid() != g);
    }

    void markerAndStamp()
    {
        QVERIFY(hasOwnMarker({QStringLiteral("text/plain"), QStringLiteral("data/kelvara-labs-pasted-data")}));
        // The marker must match in case as well.
        QVERIFY(!hasOwnMarker({QStringLiteral("DATA/kelvara-labs-pasted-data")}));
        // Single-digit parts are padded to two places, so 5 minutes and 9 seconds become 05_09.
        QCOMPARE(makeTimeStamp(QDateTime(QDate(2015, 10, 31), QTime(17, 5, 9))), QStringLiteral("2015_10_31_17_05_09"));
        // The name is appended directly, so the root must bring its own trailing separator.
        QCOMPARE(metaFilePath(QStringLiteral("E:\\")), QStringLiteral("E:\\AB8D69FA-8873-42D3-BB0E-4D53DA9B7A3F_meta"));
        QCOMPARE(stampedRoot(QStringLiteral("/media/a/V/"), QStringLiteral("S"), QLatin1Char('/')),
                 QStringLiteral("/media/a/V/AB8D69FA-8873-42D3-BB0E-4D53DA9B7A3F_storage/S/"));
        QCOMPARE(generalRoot(QStringLiteral("E:\\"), QLatin1Char('\\')),
                 QStringLiteral("E:\\AB8D69FA-8873-42D3-BB0E-4D53DA9B7A3F_storage\\"));
    }

    // A file copied on one kind of root is pasted on the other kind of root.
    void urlTranslationAcrossRoots_data()
    {
        QTest::addColumn<QString>("copyRoot");
        QTest::addColumn<QChar>("copySep");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("pasteRoot");
        QTest::addColumn<QString>("pastedLocal");
        // The part between root and file name has forward slashes in each row, even for backslash
        // roots, because it is read from a URL path.
        const QString st = QStringLiteral("AB8D69FA-8873-42D3-BB0E-4D53DA9B7A3F_storage/2015_10_31_17_05_09/");
        QTest::newRow("E to F") << "E:\\" << QChar(QLatin1Char('\\')) << "C:\\docs\\report.pdf"
                                << "F:\\" << QString(QStringLiteral("F:/") + st + QStringLiteral("report.pdf"));
        QTest::newRow("E to linux") << "E:\\" << QChar(QLatin1Char('\\')) << "C:\\docs\\a b.txt"
                                    << "/media/bob/VDRIVE/"
                                    << QString(QStringLiteral("/media/bob/VDRIVE/") + st + QStringLiteral("a b.txt"));
        QTest::newRow("linux to F") << "/media/alice/VDRIVE/" << QChar(QLatin1Char('/')) << "/home/alice/a b.txt"
                                    << "F:\\" << QString(QStringLiteral("F:/") + st + QStringLiteral("a b.txt"));
        QTest::newRow("linux to linux") << "/media/alice/VDRIVE/" << QChar(QLatin1Char('/')) << "/home/alice/dir"
                                        << "/run/media/b/V/"
                                        << QString(QStringLiteral("/run/media/b/V/") + st + QStringLiteral("dir"));
        // A literal %20 must not turn into a space, and # and ? must not begin a fragment or
        // query.
        QTest::newRow("odd names") << "/media/alice/VDRIVE/" << QChar(QLatin1Char('/')) << "/h/100%20 #1?.txt"
                                   << "/m/V/"
                                   << QString(QStringLiteral("/m/V/") + st + QStringLiteral("100%20 #1?.txt"));
        QTest::newRow("unicode") << "E:\\" << QChar(QLatin1Char('\\')) << "C:\\Ü\\žluť.txt"
                                 << "/m/V/" << QString(QStringLiteral("/m/V/") + st + QStringLiteral("žluť.txt"));
    }
    void urlTranslationAcrossRoots()
    {
        QFETCH(QString, copyRoot);
        QFETCH(QChar, copySep);
        QFETCH(QString, source);
        QFETCH(QString, pasteRoot);
        QFETCH(QString, pastedLocal);
        const QString stamped = stampedRoot(copyRoot, QStringLiteral("2015_10_31_17_05_09"), copySep);
        // Only the last part of the source path survives: C:\docs\report.pdf ends up as report.pdf
        // under the stamped folder.
        const QUrl stored = toVirtualUrl(stamped, copyRoot, source, copySep);
        // No slash follows the placeholder, since the root that replaces it ends in a separator.
        QVERIFY2(stored.path(QUrl::FullyDecoded).startsWith(QStringLiteral("/{DRIVE_LETTER}AB8D69FA")),
                 qPrintable(stored.toString()));
        // Through the package as the other computer reads it.
        QJsonObject pkg{{KEY_FORMATS, QJsonArray{URL_FORMAT}},
                        {KEY_DATA, QJsonArray{QJsonArray{QString::fromLatin1(stored.toString().toUtf8().toBase64())}}}};
        const QList<QUrl> read = storedUrls(QJsonDocument::fromJson(stamp(pkg, newGuid())).object());
        QCOMPARE(read.size(), 1);
        const QUrl local = fromVirtualUrl(read.first(), pasteRoot);
        QCOMPARE(local.scheme(), QStringLiteral("file"));
        // A drive path appears in a URL as /F:/..., so its first slash is skipped; a Linux path
        // keeps the slash as its root.
        QCOMPARE(local.path(QUrl::FullyDecoded).mid(pastedLocal.startsWith(QLatin1Char('/')) ? 0 : 1), pastedLocal);
    }

    void storedUrlTextMatchesPlainParse()
    {
        // For ordinary names the stored text is what parsing "file:///" + path gives.
        const QUrl u =
            toVirtualUrl(QStringLiteral("E:/AB8D69FA-8873-42D3-BB0E-4D53DA9B7A3F_storage/2015_10_31_17_05_09/"),
                         QStringLiteral("E:\\"), QStringLiteral("C:\\report.pdf"), QLatin1Char('\\'));
        // The stamped root is written E:/ and the drive root E:\, and the drive part is still
        // recognised and replaced.
        QCOMPARE(u.toString(), QUrl(QStringLiteral("file:///{DRIVE_LETTER}AB8D69FA-8873-42D3-BB0E-4D53DA9B7A3F_storage/"
                                                   "2015_10_31_17_05_09/report.pdf"),
                                    QUrl::TolerantMode)
                                   .toString());
        // Fixes the literal text too: the braces are stored as %7B and %7D.
        QCOMPARE(u.toString(), QStringLiteral("file:///%7BDRIVE_LETTER%7DAB8D69FA-8873-42D3-BB0E-4D53DA9B7A3F_storage/"
                                              "2015_10_31_17_05_09/report.pdf"));
    }

    void otherSchemeKeepsOnlyItsPath()
    {
        const QUrl local = fromVirtualUrl(QUrl(QStringLiteral("https://example.com/x/y.html")), QStringLiteral("F:\\"));
        QCOMPARE(local.toString(), QStringLiteral("file:///x/y.html"));
    }
};

// The class is declared in a .cpp file, so its moc output has to be included after it.
QTEST_MAIN(TestClipboardPackage)
#include "tst_clipboardpackage.moc"
