// The engine's serial write path against zo-devsim: the write runs on the
// port's worker, and its outcome becomes the written state, the transfer
// record and the user's message; the direction policy withdraws a write
// that is still under way.
#include "comhandler/comhandler.h"
#include "engine/copy/serialsender.h"
#include "engine/record/transferlog.h"
#include "frame/cqtconfigmgr.h"
#include "platform/portenumerator.h"
#include "testsupport/devsimprocess.h"
#include "testsupport/files.h"
#include "testsupport/tempenv.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

namespace {

// Upper bound for each polled wait. The waits return as soon as their condition holds, so a large
// value only delays a failing run.
constexpr int kWaitMs = 20000;

// Builds the package as raw JSON text. Nothing is escaped, so fill must not be a quote, a
// backslash or a control character. size counts the payload only: the wrapper adds 38 bytes, so
// textPackage(200, 'x') is 238 bytes long.
QByteArray textPackage(int size, char fill)
{
    QByteArray p = "{\"formats\":[\"text/plain\"],\"data\":[\"";
    p += QByteArray(size, fill);
    return p + "\"]}";
}

// The entry is told apart by its guid alone. The size of 10 is not derived from the package, and
// no check here compares it.
TransferEntry entryFor(const QString& guid)
{
    TransferEntry e;
    e.medium = TransferEntry::SERIAL;
    e.guid = guid;
    e.formats = QStringList{QStringLiteral("text/plain")};
    e.size = 10;
    return e;
}

} // namespace

class TestSerialSender : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void outcomes_data();
    void outcomes();
    void policyStopsRunningWrite();
    void policyRefusesBeforeTheFirstChunk_data();
    void policyRefusesBeforeTheFirstChunk();

private:
    // Reads the log file afresh on each call, which lets the QTRY macros poll it until a line
    // appears.
    QList<QJsonObject> record() const;

    TempEnv m_env;
    // Declared in order of dependence: the sender holds raw pointers to the handler and the log,
    // and the spies watch the sender. Implicit destruction then runs in the same safe order as
    // cleanup().
    std::unique_ptr<QTemporaryDir> m_work;
    std::unique_ptr<DevSimProcess> m_sim;
    std::unique_ptr<COMHandler> m_handler;
    std::unique_ptr<TransferLog> m_log;
    std::unique_ptr<SerialSender> m_sender;
    std::unique_ptr<QSignalSpy> m_written;
    std::unique_ptr<QSignalSpy> m_messages;
};

void TestSerialSender::initTestCase()
{
    m_env.useSimulatedMachine();
    m_env.useConfigDir();
    CQTConfigMgr::instance().init();
    writePref(prefs().comTransferEnabled, 1);
    writePref(prefs().comForcedPort, 0);
}

void TestSerialSender::init()
{
    writePref(prefs().transferDirection, 0);
    m_work = std::make_unique<QTemporaryDir>();
    const QString ports = m_work->path() + QStringLiteral("/ports");
    m_sim = std::make_unique<DevSimProcess>();
    // The simulator has to be running before openPort(), because the handler looks for its port in
    // the same folder.
    QVERIFY(m_sim->start({ports + QStringLiteral(":1")}));
    m_handler = std::make_unique<COMHandler>();
    m_handler->setPortEnumerator(PortEnumerator::createSimulated(ports));
    QVERIFY(m_handler->openPort());
    m_log = std::make_unique<TransferLog>(m_work->path() + QStringLiteral("/transfers.jsonl"));
    m_sender = std::make_unique<SerialSender>(m_handler.get(), m_log.get(), nullptr);
    // Both spies are attached before any send, so they see every signal the new sender emits.
    m_written = std::make_unique<QSignalSpy>(m_sender.get(), &SerialSender::written);
    m_messages = std::make_unique<QSignalSpy>(m_sender.get(), &SerialSender::customMessage);
}

void TestSerialSender::cleanup()
{
    // Teardown runs from user to used: spies, sender, log, handler, simulator, folder. Resetting
    // an empty pointer does nothing, so this also works when init() stopped at a failed check.
    m_messages.reset();
    m_written.reset();
    m_sender.reset();
    m_log.reset();
    m_handler.reset();
    m_sim.reset();
    m_work.reset();
    writePref(prefs().transferDirection, 0);
}

QList<QJsonObject> TestSerialSender::record() const
{
    QList<QJsonObject> out;
    for (const QByteArray& line : testsupport::readAll(m_log->path()).split('\n')) {
        // The newline that ends the last record leaves an empty piece after the split, which must
        // not count as a record. A line that is not valid JSON still counts, as an empty object.
        if (!line.isEmpty())
            out << QJsonDocument::fromJson(line).object();
    }
    return out;
}

void TestSerialSender::outcomes_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("reason"); // empty: sent
    QTest::newRow("sent") << QString() << QString();
    QTest::newRow("NACK") << QStringLiteral("nack 1 write 1") << QStringLiteral("the device refused it (NACK)");
    QTest::newRow("no ACK") << QStringLiteral("drop 1 write 0") << QStringLiteral("the device did not acknowledge it");
}

// Only a real acknowledgement counts as sent; every failure is told and
// recorded as not sent.
void TestSerialSender::outcomes()
{
    QFETCH(QString, fault);
    QFETCH(QString, reason);
    if (!fault.isEmpty())
        QVERIFY(m_sim->command(fault));
    const QString guid = QStringLiteral("{11111111-2222-3333-4444-555555555555}");
    QVERIFY(m_sender->send(textPackage(200, 'x'), entryFor(guid)));
    // send() returning true means only that the write was accepted. The outcome is delivered while
    // the waits below run the event loop.
    QVERIFY(m_written->isEmpty() && m_messages->isEmpty()); // nothing known yet
    QTRY_VERIFY_WITH_TIMEOUT(!m_handler->isWriting(), kWaitMs);
    // Polled separately, since the handler can stop writing before the sender has handled the
    // outcome and added the record.
    QTRY_COMPARE_WITH_TIMEOUT(record().size(), 1, kWaitMs);
    const QJsonObject line = record().first();
    QCOMPARE(line.value(QStringLiteral("guid")).toString(), guid);
    QCOMPARE(line.value(QStringLiteral("medium")).toString(), QStringLiteral("serial"));
    if (reason.isEmpty()) {
        QCOMPARE(line.value(QStringLiteral("direction")).toString(), QStringLiteral("sent"));
        QCOMPARE(m_written->size(), 1);
        QVERIFY(m_messages->isEmpty());
        return;
    }
    QCOMPARE(line.value(QStringLiteral("direction")).toString(), QStringLiteral("refused"));
    // The same reason text ends both the record and the message. For the NACK row the record reads
    // "not sent: the device refused it (NACK)".
    QCOMPARE(line.value(QStringLiteral("reason")).toString(), QStringLiteral("not sent: ") + reason);
    QVERIFY(m_written->isEmpty());
    QCOMPARE(m_messages->size(), 1);
    // A failed write is reported with 2 as the first argument; a write stopped by the policy is
    // reported with 1.
    QCOMPARE(m_messages->first().at(0).toInt(), 2);
    QCOMPARE(m_messages->first().at(1).toString(),
             QStringLiteral("Clipboard data was not sent to the COM device: ") + reason);
}

// Sending stops being allowed while a slow write runs (each chunk
// acknowledged after 16 ms): the write stops, nothing reaches the device,
// the package is recorded as refused and the user told; a package replaced
// by a newer copy is neither.
void TestSerialSender::policyStopsRunningWrite()
{
    QVERIFY(m_sim->command(QStringLiteral("delay 16 * write")));
    const QString older = QStringLiteral("{AAAAAAAA-2222-3333-4444-555555555555}");
    const QString newer = QStringLiteral("{BBBBBBBB-2222-3333-4444-555555555555}");
    QVERIFY(m_sender->send(textPackage(4000, 'o'), entryFor(older)));
    // Waiting for a chunk of the older package proves its write has begun, so the next send
    // replaces a running write.
    QVERIFY(m_sim->waitForLine(QStringLiteral("<- data 2/"), kWaitMs));
    // Keeps chunks already printed for the older package from satisfying the next wait.
    const int mark = m_sim->lineCount();
    QVERIFY(m_sender->send(textPackage(5000, 'n'), entryFor(newer)));
    QVERIFY(m_sim->waitForLine(QStringLiteral("<- data 5/"), kWaitMs, mark));
    writePref(prefs().transferDirection, 2); // receive only
    QTRY_VERIFY_WITH_TIMEOUT(!m_handler->isWriting(), kWaitMs);
    // Had the replaced package been recorded too, there would be two lines here.
    QTRY_COMPARE_WITH_TIMEOUT(record().size(), 1, kWaitMs);
    const QJsonObject line = record().first();
    QCOMPARE(line.value(QStringLiteral("guid")).toString(), newer);
    QCOMPARE(line.value(QStringLiteral("direction")).toString(), QStringLiteral("refused"));
    QCOMPARE(line.value(QStringLiteral("reason")).toString(), QStringLiteral("direction policy"));
    QCOMPARE(m_messages->size(), 1);
    QCOMPARE(m_messages->first().at(0).toInt(), 1);
    QVERIFY(m_written->isEmpty());
    // Chunks did arrive, as the wait above showed, but no package was completed.
    QCOMPARE(m_sim->countLines(QStringLiteral("STORED ")), 0);
}

void TestSerialSender::policyRefusesBeforeTheFirstChunk_data()
{
    QTest::addColumn<QByteArray>("machineFile"); // empty: none
    QTest::addColumn<QString>("told");           // empty: nothing
    QTest::newRow("receive only") << QByteArray() << QString();
    // init() leaves the user's preference at 0, so in this row the refusal comes from the
    // machine-wide file alone.
    QTest::newRow("unreadable machine-wide value")
        << QByteArray("[General]\nTransferDirection=sideways\n") << QStringLiteral("not 0, 1, 2 or 3");
}

// A policy that does not allow sending when the write is filed: the worker
// asks it before the first chunk, so nothing reaches the device; the
// refusal is only logged (as any copy the policy refuses), and a problem
// with the machine-wide value is told once.
void TestSerialSender::policyRefusesBeforeTheFirstChunk()
{
    QFETCH(QByteArray, machineFile);
    QFETCH(QString, told);
    const QString file = qEnvironmentVariable("ZO_REGISTRY_DIR") +
                         QStringLiteral("/HKEY_LOCAL_MACHINE/SOFTWARE/Norvale/Zaduzevov Ozirudo.ini");
    if (machineFile.isEmpty())
        writePref(prefs().transferDirection, 2);
    else
        QVERIFY(testsupport::writeFile(file, machineFile));
    const int mark = m_sim->lineCount();
    // This problem is reported by the log, not the sender, so it needs its own spy while
    // m_messages stays empty.
    QSignalSpy problems(m_log.get(), &TransferLog::customMessage);
    // Two writes are refused but one message is expected, which shows the problem is not repeated.
    // Waiting inside the loop keeps the second write from replacing the first.
    for (char fill : {'a', 'b'}) {
        QVERIFY(m_sender->send(textPackage(300, fill), entryFor(QStringLiteral("{%1}").arg(QLatin1Char(fill)))));
        QTRY_VERIFY_WITH_TIMEOUT(!m_handler->isWriting(), kWaitMs);
    }
    // Removed before the checks, since a failing check returns at once and would leave the file to
    // affect later tests.
    QFile::remove(file);
    QVERIFY(record().isEmpty());
    QVERIFY(m_written->isEmpty());
    QVERIFY(m_messages->isEmpty());
    QCOMPARE(problems.size(), told.isEmpty() ? 0 : 1);
    if (!told.isEmpty())
        QVERIFY2(problems.first().at(1).toString().contains(told), qPrintable(problems.first().at(1).toString()));
    QCOMPARE(m_sim->countLines(QStringLiteral("<- data"), mark), 0);
}

QTEST_GUILESS_MAIN(TestSerialSender)
#include "tst_serialsender.moc"
