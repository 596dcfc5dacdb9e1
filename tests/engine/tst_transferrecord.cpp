// The transfer record on disk: the members of a line, a line torn by a crash,
// the rotation at the size limit, and a record that cannot be written.
#include "engine/record/transferhistory.h"
#include "engine/record/transferlog.h"
#include "engine/record/transferrecord.h"
#include "engine/virtualclipboardfile.h"
#include "frame/cqtconfigmgr.h"
#include "testsupport/files.h"
#include "testsupport/tempenv.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

using namespace testsupport;

namespace {
// The lines of a file that parse as JSON objects, and how many did not.
QList<QJsonObject> parsedLines(const QString& path, int* skipped = nullptr)
{
    QList<QJsonObject> out;
    int bad = 0;
    // A file that ends in a line feed yields an empty last piece here, which must not count as a
    // line that failed to parse.
    for (const QByteArray& line : readAll(path).split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        if (doc.isObject())
            out.append(doc.object());
        else
            ++bad;
    }
    if (skipped)
        *skipped = bad;
    return out;
}

// The time is fixed and in UTC with 89 milliseconds, so its text in the record is predictable.
// files and verified are filled in for every direction, which lets lineMembers() show that
// toLine() decides by isFilePackage and direction whether to write them.
TransferEntry fileEntry(TransferEntry::Direction direction)
{
    TransferEntry e;
    e.time = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89), Qt::UTC);
    e.direction = direction;
    e.guid = QStringLiteral("{11111111-2222-3333-4444-555555555555}");
    e.formats = QStringList{QStringLiteral("URL_FORMAT")};
    e.size = 7;
    e.isFilePackage = true;
    e.files = {TransferFile{QStringLiteral("2026_03_04_05_06_07/a b.txt"), 7, QString(64, QLatin1Char('a'))}};
    e.verified = true;
    return e;
}
} // namespace

// The tests work on records in folders of their own, so lines of one test do not turn up in
// another. What they share is the preferences: TransferLog takes its size limit from
// transferRecordMaxMb, which rotationSizeFromTheFileIsClamped() changes and sets to 10 when it is
// done.
class TestTransferRecord : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void lineMembers_data();
    void lineMembers();
    void describeCountsContentNotText();
    void tornLastLineStaysALineOfItsOwn();
    void rotationKeepsOneOlderFile();
    void longLineIsCutToItsBound();
    void rotationSizeFromTheFileIsClamped_data();
    void rotationSizeFromTheFileIsClamped();
    void unwritableRecordIsToldOnce();
    void linksAndSpecialFilesAreRefused_data();
    void linksAndSpecialFilesAreRefused();

private:
    TempEnv env;
};

void TestTransferRecord::initTestCase()
{
    QVERIFY(env.isValid());
    env.useConfigDir();
    CQTConfigMgr::instance().init();
}

void TestTransferRecord::lineMembers_data()
{
    QTest::addColumn<int>("direction");
    QTest::addColumn<int>("medium");
    QTest::addColumn<bool>("files");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QStringList>("keys");
    const QStringList base{QStringLiteral("direction"), QStringLiteral("formats"), QStringLiteral("guid"),
                           QStringLiteral("medium"),    QStringLiteral("size"),    QStringLiteral("time")};
    const auto with = [&base](std::initializer_list<const char*> more) {
        QStringList keys = base;
        for (const char* k : more)
            keys << QLatin1String(k);
        // QJsonObject::keys() returns names in sorted order, so the expected list is sorted before
        // lineMembers() compares the two.
        keys.sort();
        return keys;
    };
    QTest::newRow("text sent over serial")
        << int(TransferEntry::SENT) << int(TransferEntry::SERIAL) << false << QString() << with({});
    QTest::newRow("files sent: no verified flag")
        << int(TransferEntry::SENT) << int(TransferEntry::DRIVE) << true << QString() << with({"files"});
    QTest::newRow("files received") << int(TransferEntry::RECEIVED) << int(TransferEntry::DRIVE) << true << QString()
                                    << with({"files", "verified"});
    QTest::newRow("files refused with reason")
        << int(TransferEntry::REFUSED) << int(TransferEntry::DRIVE) << true << QStringLiteral("direction policy")
        << with({"files", "verified", "reason"});
}

void TestTransferRecord::lineMembers()
{
    QFETCH(int, direction);
    QFETCH(int, medium);
    QFETCH(bool, files);
    QFETCH(QString, reason);
    QFETCH(QStringList, keys);
    TransferEntry e = fileEntry(TransferEntry::Direction(direction));
    e.medium = TransferEntry::Medium(medium);
    e.isFilePackage = files;
    e.reason = reason;
    const QByteArray line = TransferRecord::toLine(e);
    // One transfer is one line: a line feed inside it would split the entry for a reader that goes
    // line by line. append() supplies the one at the end.
    QVERIFY(!line.contains('\n'));
    const QJsonObject o = QJsonDocument::fromJson(line).object();
    QCOMPARE(o.keys(), keys);
    QCOMPARE(o.value(QStringLiteral("time")).toString(), QStringLiteral("2026-03-04T05:06:07.089Z"));
    // Indexed by the enum value, so the test relies on SENT, RECEIVED and REFUSED being 0, 1 and
    // 2; another order in TransferEntry needs this list changed too.
    const char* const directions[] = {"sent", "received", "refused"};
    QCOMPARE(o.value(QStringLiteral("direction")).toString(), QLatin1String(directions[direction]));
    QCOMPARE(o.value(QStringLiteral("medium")).toString(),
             QLatin1String(medium == TransferEntry::DRIVE ? "drive" : "serial"));
    QCOMPARE(o.value(QStringLiteral("size")).toInt(), 7);
    if (files) {
        const QJsonObject f = o.value(QStringLiteral("files")).toArray().at(0).toObject();
        QCOMPARE(f.value(QStringLiteral("path")).toString(), e.files.first().path);
        QCOMPARE(f.value(QStringLiteral("size")).toInt(), 7);
        QCOMPARE(f.value(QStringLiteral("sha256")).toString(), e.files.first().sha256);
    }
}

void TestTransferRecord::describeCountsContentNotText()
{
    QJsonObject package{
        {QStringLiteral("GUID"), QStringLiteral("{G}")},
        {QStringLiteral("formats"), QJsonArray{QStringLiteral("MULTIPLE_FORMAT"), QStringLiteral("text/plain")}},
        {QStringLiteral("data"), QJsonArray{QString(), QString::fromLatin1(QByteArray("secret words").toBase64())}}};
    const TransferEntry e = TransferLog::describe(package, 5);
    QCOMPARE(e.guid, QStringLiteral("{G}"));
    QCOMPARE(e.formats, (QStringList{QStringLiteral("MULTIPLE_FORMAT"), QStringLiteral("text/plain")}));
    // 12 is the length of "secret words" after decoding, not of its base64 text, which is 16
    // characters; the empty first slot adds nothing. 5 is the second argument of describe(), added
    // on top.
    QCOMPARE(e.size, qint64(12 + 5));
    QVERIFY(!TransferRecord::toLine(e).contains("secret"));
    // Sizes 0 to 3 cover each form of base64 padding: "a" becomes YQ==, "ab" becomes YWI= and
    // "abc" becomes YWJj, so decodedSize() has to allow for two, one and no padding characters.
    for (const QByteArray& raw : {QByteArray(""), QByteArray("a"), QByteArray("ab"), QByteArray("abc")})
        QCOMPARE(TransferLog::decodedSize(raw.toBase64()), qint64(raw.size()));
}

void TestTransferRecord::tornLastLineStaysALineOfItsOwn()
{
    const QString path = env.path() + QStringLiteral("/torn/transfers.jsonl");
    TransferRecord record(path);
    QCOMPARE(record.endTornLine(), TransferRecord::TAIL_WHOLE); // no file yet
    QVERIFY(record.append(fileEntry(TransferEntry::SENT), 0));
    // A crash in the middle of the next line.
    QFile f(path);
    QVERIFY(f.open(QIODevice::Append));
    // The first forty bytes of a full line, so the piece is not complete JSON and has no line feed
    // after it.
    f.write(TransferRecord::toLine(fileEntry(TransferEntry::RECEIVED)).left(40));
    f.close();

    TransferLog log(path);
    QSignalSpy messages(&log, &TransferLog::customMessage);
    log.checkAtStart();
    QCOMPARE(messages.count(), 1);
    log.checkAtStart(); // reported once
    QCOMPARE(messages.count(), 1);
    QVERIFY(log.record(fileEntry(TransferEntry::REFUSED)));
    int skipped = 0;
    const QList<QJsonObject> lines = parsedLines(path, &skipped);
    // The torn piece was given a line feed before the new entry went in, so it counts as one bad
    // line and the refused entry parses on its own. Without that, both would merge into one
    // unreadable line and the refused transfer would be lost.
    QCOMPARE(skipped, 1);
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.last().value(QStringLiteral("direction")).toString(), QStringLiteral("refused"));

    // Torn again and appended without a start in between: still apart.
    QVERIFY(f.open(QIODevice::Append));
    f.write("{\"time\":");
    f.close();
    // No checkAtStart() runs here, so append() itself has to end the torn line. The limit of 0
    // does not rotate: the three good lines and the two pieces are all in one file.
    QVERIFY(record.append(fileEntry(TransferEntry::SENT), 0));
    QCOMPARE(parsedLines(path, &skipped).size(), 3);
    QCOMPARE(skipped, 2);
}

void TestTransferRecord::longLineIsCutToItsBound()
{
    TransferEntry e = fileEntry(TransferEntry::RECEIVED);
    e.files.clear();
    const int count = 100000;
    // A path and its hash take at least 36 + 64 = 100 characters, so the full list would pass 10
    // million bytes. With the oversized guid below, both the list and a single text member are
    // tried.
    for (int i = 0; i < count; ++i)
        e.files.append(TransferFile{QStringLiteral("2026_03_04_05_06_07/folder/file%1.txt").arg(i), i,
                                    QString(64, QLatin1Char('b'))});
    e.guid = QString(100000, QLatin1Char('G'));
    const QByteArray line = TransferRecord::toLine(e);
    QVERIFY2(line.size() <= TransferRecord::kMaxLineBytes, QByteArray::number(line.size()).constData());
    QVERIFY(line.size() > TransferRecord::kMaxLineBytes / 2); // as many files as fit, not a handful
    const QJsonObject o = QJsonDocument::fromJson(line).object();
    const int listed = o.value(QStringLiteral("files")).toArray().size();
    QVERIFY(listed > 0);
    // Files dropped to make the line fit are counted in files_not_listed, so the two numbers add
    // up to 100000 and a reader can tell how many are absent.
    QCOMPARE(listed + o.value(QStringLiteral("files_not_listed")).toInt(), count);
    QCOMPARE(o.value(QStringLiteral("guid")).toString().size(), 64);
    TransferEntry back;
    QVERIFY(TransferHistory::parseLine(line, &back));
    QCOMPARE(back.files.size(), listed);
    // A line that fits is written whole.
    QVERIFY(!QJsonDocument::fromJson(TransferRecord::toLine(fileEntry(TransferEntry::SENT)))
                 .object()
                 .contains(QStringLiteral("files_not_listed")));
}

void TestTransferRecord::rotationSizeFromTheFileIsClamped_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<qint64>("rotatesAbove"); // bytes
    QTest::newRow("zero: the smallest size") << 0 << (qint64(1) << 20);
    QTest::newRow("negative: the smallest size") << -5 << (qint64(1) << 20);
    // 2000000 MiB would be about two million million bytes; the stored value is cut to 1000 MiB,
    // which is 1048576000 bytes.
    QTest::newRow("beyond the range: the largest size") << 2000000 << (qint64(1000) << 20);
}

void TestTransferRecord::rotationSizeFromTheFileIsClamped()
{
    QFETCH(int, stored);
    QFETCH(qint64, rotatesAbove);
    const QString path = env.path() + QStringLiteral("/clamp/%1/transfers.jsonl").arg(QString::number(stored));
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Sparse but for its last line feed: the record as full as the bound.
    QVERIFY(file.resize(rotatesAbove - 1));
    // Seeking to the last offset and writing one byte makes the size exactly the bound, 1048576
    // bytes in the first two rows. The line feed keeps the content from looking like a torn line.
    QVERIFY(file.seek(rotatesAbove - 1) && file.putChar('\n'));
    file.close();
    writePref(prefs().transferRecordMaxMb, stored);
    TransferLog log(path);
    QVERIFY(log.record(fileEntry(TransferEntry::SENT)));
    // The record was full to the bound, so one more line exceeds it and the whole old content
    // moves to olderPath(). Under a larger limit that left room for the line, no older file would
    // exist.
    QCOMPARE(QFileInfo(TransferRecord::olderPath(path)).size(), rotatesAbove);
    QCOMPARE(parsedLines(path).size(), 1);
    QFile::remove(TransferRecord::olderPath(path));
    writePref(prefs().transferRecordMaxMb, 10);
}

void TestTransferRecord::rotationKeepsOneOlderFile()
{
    const QString path = env.path() + QStringLiteral("/rotate/transfers.jsonl");
    const qint64 lineSize = TransferRecord::toLine(fileEntry(TransferEntry::SENT)).size() + 1;
    TransferRecord record(path);
    // Room for two lines: the third starts a new file, the fifth replaces
    // the older file.
    for (int i = 0; i < 5; ++i) {
        TransferEntry e = fileEntry(TransferEntry::SENT);
        // i has one digit, like the 7 it replaces, so each line has the length measured above. The
        // limit holds two lines and one spare byte: entries 0 and 1 fit, entry 2 moves them to the
        // older file, and entry 4 moves 2 and 3 there, which replaces 0 and 1.
        e.size = i;
        QVERIFY(record.append(e, 2 * lineSize + 1));
        QVERIFY(QFileInfo(path).size() <= 2 * lineSize + 1);
    }
    const auto sizes = [](const QString& p) {
        QList<int> out;
        for (const QJsonObject& o : parsedLines(p))
            out << o.value(QStringLiteral("size")).toInt();
        return out;
    };
    QCOMPARE(sizes(path), QList<int>{4});
    QCOMPARE(sizes(TransferRecord::olderPath(path)), (QList<int>{2, 3}));
}

void TestTransferRecord::unwritableRecordIsToldOnce()
{
    // The record's folder is a file: nothing can be written below it.
    const QString blocker = env.path() + QStringLiteral("/blocked");
    QVERIFY(writeFile(blocker, "not a folder"));
    TransferLog log(blocker + QStringLiteral("/transfers.jsonl"));
    QSignalSpy messages(&log, &TransferLog::customMessage);
    QVERIFY(!log.record(fileEntry(TransferEntry::SENT)));
    QVERIFY(!log.record(fileEntry(TransferEntry::SENT)));
    QCOMPARE(messages.count(), 1);
    QCOMPARE(messages.first().at(0).toInt(), int(VirtualClipboardFile::MSG_WARNING));

    // Writable again: the next transfer is recorded, and a later failure is
    // told again.
    QVERIFY(QFile::remove(blocker));
    // The folder is made by record(), since only the blocking file was removed. This success also
    // arms the warning again, which is why the failure below raises the count to 2.
    QVERIFY(log.record(fileEntry(TransferEntry::SENT)));
    QCOMPARE(parsedLines(log.path()).size(), 1);
    QVERIFY(QFile::remove(log.path()) && QDir(blocker).removeRecursively());
    QVERIFY(writeFile(blocker, "not a folder"));
    QVERIFY(!log.record(fileEntry(TransferEntry::SENT)));
    QCOMPARE(messages.count(), 2);
}

void TestTransferRecord::linksAndSpecialFilesAreRefused_data()
{
    QTest::addColumn<QString>("planted"); // "record" or "older"
    QTest::addColumn<QString>("kind");    // "link" or "fifo"
    QTest::newRow("record is a link") << QStringLiteral("record") << QStringLiteral("link");
    QTest::newRow("older file is a link") << QStringLiteral("older") << QStringLiteral("link");
    QTest::newRow("record is a FIFO") << QStringLiteral("record") << QStringLiteral("fifo");
}

// A record (or its older file) that is a link to another file of the user,
// or a FIFO: nothing is written through it, read from it or waited for; the
// user is told.
void TestTransferRecord::linksAndSpecialFilesAreRefused()
{
    QFETCH(QString, planted);
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/transfers.jsonl");
    const QString victim = dir.path() + QStringLiteral("/victim");
    QVERIFY(writeFile(victim, "precious"));
    // In the "older" row the record itself does not exist, yet record() still has to fail: a link
    // at the older path is enough to refuse.
    const QString at = planted == QLatin1String("record") ? path : TransferRecord::olderPath(path);
    if (kind == QLatin1String("link"))
        QVERIFY(QFile::link(victim, at));
    else
        QCOMPARE(QProcess::execute(QStringLiteral("mkfifo"), {at}), 0);
    TransferLog log(path);
    QSignalSpy messages(&log, &TransferLog::customMessage);
    // The check at start and the two refused entries below share one message, so whichever meets
    // the trouble first tells it.
    log.checkAtStart();
    // A size limit that would rotate the record: the older file is never
    // replaced by a link either.
    QVERIFY(!log.record(fileEntry(TransferEntry::SENT)));
    QVERIFY(!log.record(fileEntry(TransferEntry::SENT)));
    QCOMPARE(messages.count(), 1);
    QCOMPARE(readAll(victim), QByteArray("precious"));
    QCOMPARE(QFileInfo(at).isSymLink(), kind == QLatin1String("link"));
    // For the FIFO row this also shows that reading the history does not wait for a writer; an
    // ordinary open for reading would block here.
    QVERIFY(TransferHistory::read(path, TransferHistory::Filter::All).isEmpty());
}

QTEST_GUILESS_MAIN(TestTransferRecord)
#include "tst_transferrecord.moc"
