// The engine on a real FAT32 drive (an image mounted through fusefat): what
// FAT cannot hold is refused before anything is written, naming every
// file; a copy it can hold arrives whole, with its package, and survives an
// unmount.
#include "engine/clipboardpackage.h"
#include "testsupport/copywait.h"
#include "testsupport/enginesession.h"
#include "testsupport/fatimage.h"
#include "testsupport/skipprogram.h"
#include "testsupport/tempenv.h"

#include <QDirIterator>
#include <QJsonDocument>
#include <QtTest>

using namespace ClipboardPackage;
using namespace testsupport;
using VCF = VirtualClipboardFile;

namespace {
const int kWaitMs = 20000;

// Every entry below `dir`, relative.
QStringList entriesBelow(const QString& dir)
{
    QStringList out;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out.append(QDir(dir).relativeFilePath(it.next()));
    out.sort();
    return out;
}
} // namespace

class TestFatDrive : public QObject {
    Q_OBJECT
public:
    static void initMain() { isolateEngineFromMachine(); }

private slots:
    void initTestCase();
    void init() { resetEnginePrefs(); }
    void unfitFilesAreRefusedBeforeCopying_data();
    void unfitFilesAreRefusedBeforeCopying();
    void copyArrivesWholeAndDurable();
    void fullDriveFailsTheCopy();

private:
    // Starts `s` with its drive on the FAT image.
    void startOnFat(Session& s);
    TempEnv env;
    std::unique_ptr<FatImage> fat;
};

void TestFatDrive::initTestCase()
{
    QVERIFY(env.isValid());
    env.useConfigDir();
    QCOMPARE(CQTConfigMgr::instance().init(), 0);
    fat = std::make_unique<FatImage>();
    const FatImage::Status status = fat->create(qint64(96) << 20);
    if (status == FatImage::Unavailable)
        ZO_SKIP_PROGRAM(QStringLiteral("no FAT32 drive: ") + fat->reason());
    QVERIFY2(status == FatImage::Mounted, qPrintable(fat->reason()));
}

void TestFatDrive::startOnFat(Session& s)
{
    QVERIFY(QFile::link(fat->mountPoint(), s.drivePath()));
    s.start();
    QTRY_VERIFY_WITH_TIMEOUT(s.engine->isUsbPresent() && !s.status->isEmpty(), kWaitMs);
}

void TestFatDrive::unfitFilesAreRefusedBeforeCopying_data()
{
    QTest::addColumn<QStringList>("names");    // files made in the source folder (a "/" makes folders)
    QTest::addColumn<QStringList>("selected"); // what is copied
    QTest::addColumn<QStringList>("named");    // what the message must name
    QTest::newRow("colon") << QStringList{QStringLiteral("a:b.txt")} << QStringList{QStringLiteral("a:b.txt")}
                           << QStringList{QStringLiteral("a:b.txt")};
    QTest::newRow("5 GiB") << QStringList{QStringLiteral("big.iso")} << QStringList{QStringLiteral("big.iso")}
                           << QStringList{QStringLiteral("big.iso")};
    QTest::newRow("names differing in case, with others")
        << QStringList{QStringLiteral("docs/Report.txt"), QStringLiteral("docs/report.txt"),
                       QStringLiteral("docs/ok.txt"), QStringLiteral("x?.txt")}
        << QStringList{QStringLiteral("docs"), QStringLiteral("x?.txt")}
        << QStringList{QStringLiteral("Report.txt"), QStringLiteral("x?.txt")};
}

void TestFatDrive::unfitFilesAreRefusedBeforeCopying()
{
    QFETCH(QStringList, names);
    QFETCH(QStringList, selected);
    QFETCH(QStringList, named);
    writePref(prefs().maxFileSizeToCopy, 10240); // the size limit lets 5 GiB through
    Session s;
    startOnFat(s);
    const QStringList before = entriesBelow(fat->mountPoint());
    QTemporaryDir src;
    for (const QString& name : names) {
        const QString path = src.path() + QLatin1Char('/') + name;
        if (name == QLatin1String("big.iso")) {
            QFile big(path); // no blocks: only its size counts
            QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(qint64(5) << 30));
        } else {
            QVERIFY(writeFile(path, "content"));
        }
    }
    QStringList paths;
    for (const QString& name : selected)
        paths.append(src.path() + QLatin1Char('/') + name);
    setClipboardFiles(paths);
    s.messages->clear();
    QVERIFY(!push(s.engine.get(), clipboard()));
    QCOMPARE(s.messages->count(), 1);
    const QString text = s.messageTexts().first();
    QVERIFY2(text.startsWith(QStringLiteral("2:Nothing was copied: the USB drive cannot hold ")), qPrintable(text));
    for (const QString& name : named)
        QVERIFY2(text.contains(name), qPrintable(text));
    QTest::qWait(300);
    QCOMPARE(s.count(VCF::MEDIA_USB_WRITTEN), 0);
    QCOMPARE(entriesBelow(fat->mountPoint()), before); // nothing new on the drive
}

void TestFatDrive::copyArrivesWholeAndDurable()
{
    writePref(prefs().maxFileSizeToCopy, 64);
    Session s;
    startOnFat(s);
    QTemporaryDir src;
    QMap<QString, QByteArray> expected;
    for (int i = 0; i < 20; ++i) {
        QByteArray bytes(1000 + i * 7919, char('a' + i));
        const QString name = QStringLiteral("album/photo_%1.jpg").arg(i, 2, 10, QLatin1Char('0'));
        QVERIFY(writeFile(src.path() + QLatin1Char('/') + name, bytes));
        expected.insert(name, bytes);
    }
    QByteArray large(3 << 20, Qt::Uninitialized);
    for (int i = 0; i < large.size(); ++i)
        large[i] = char(i * 13);
    QVERIFY(writeFile(src.path() + QStringLiteral("/album/movie.bin"), large));
    expected.insert(QStringLiteral("album/movie.bin"), large);
    setClipboardFiles({src.path() + QStringLiteral("/album")});
    QVERIFY(push(s.engine.get(), clipboard()));
    QTRY_COMPARE_WITH_TIMEOUT(s.count(VCF::MEDIA_USB_WRITTEN), 1, 60000);
    const QByteArray meta = readAll(s.metaPath());
    s.engine.reset();

    // Unmounted and mounted again: the package and every file are there.
    QVERIFY2(fat->unmount(), qPrintable(fat->reason()));
    QVERIFY2(fat->check().isEmpty(), qPrintable(fat->check()));
    QCOMPARE(fat->mount(), FatImage::Mounted);
    QCOMPARE(readAll(s.metaPath()), meta);
    const QList<QUrl> urls = storedUrls(QJsonDocument::fromJson(meta).object());
    QCOMPARE(urls.size(), 1);
    const QString copied = fromVirtualUrl(urls.first(), s.root()).toLocalFile();
    QCOMPARE(QFileInfo(copied).fileName(), QStringLiteral("album"));
    for (auto it = expected.constBegin(); it != expected.constEnd(); ++it)
        QCOMPARE(readAll(QFileInfo(copied).path() + QLatin1Char('/') + it.key()), it.value());
}

// A drive that fills up during a copy: the copy fails with its message and
// the drive holds no package (the one there went when the copy began) and
// none of the partial files.
void TestFatDrive::fullDriveFailsTheCopy()
{
    writePref(prefs().maxFileSizeToCopy, 200);
    QVERIFY2(fat->create(qint64(40) << 20) == FatImage::Mounted, qPrintable(fat->reason()));
    Session s;
    startOnFat(s);
    setClipboardText(QStringLiteral("already there"));
    QVERIFY(push(s.engine.get(), clipboard()));
    const QByteArray waiting = readAll(s.metaPath());
    QVERIFY(waiting.contains(QByteArray("already there").toBase64()));

    QTemporaryDir src;
    QFile big(src.path() + QStringLiteral("/big.bin"));
    QVERIFY(big.open(QIODevice::WriteOnly));
    const QByteArray chunk(1 << 20, 'x');
    for (int i = 0; i < 60; ++i)
        QCOMPARE(big.write(chunk), qint64(chunk.size()));
    big.close();
    setClipboardFiles({big.fileName()});
    s.messages->clear();
    QVERIFY(push(s.engine.get(), clipboard()));
    QTRY_COMPARE_WITH_TIMEOUT(s.messages->count(), 1, 60000);
    QVERIFY2(s.messageTexts().first().startsWith(QStringLiteral("2:File copy operation failed; file ")),
             qPrintable(s.messageTexts().first()));
    QTest::qWait(300);
    QCOMPARE(s.count(VCF::MEDIA_USB_WRITTEN), 1); // the text only
    QVERIFY(!QFileInfo::exists(s.metaPath()));    // the text's package went before the copy started
    QVERIFY(entriesBelow(s.storage()).isEmpty()); // the partial file is removed
}

ZO_TEST_MAIN(TestFatDrive)
#include "tst_fatdrive.moc"
