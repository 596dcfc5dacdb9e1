// Serial fault injection: rounds of write and fetch between two computers
// through zo-devsim while the device misbehaves in one way per kind. Each
// kind counts the rounds, the packages handed on that did not arrive whole
// (wrong pastes), the rounds that never completed (hangs), the rounds in
// which a port was closed, and the time from the device's return to the
// port being in use again (reopen). The device is back as soon as the
// faulty answer is over, so for the line faults the reopen is measured from
// the port's closing; a hung-up device returns with a USB arrival, measured
// from there. The fetch time runs from the write to the package fetched.
//
// In CI every kind runs a few rounds and a port that was closed is reopened
// at once (what the retry timer does). bench/faults.sh sets
// ZO_FAULT_ROUNDS=100 and ZO_FAULT_REAL_RETRY=1 (the handler's own 15 s
// retry timer and the USB arrival) and prints the table from the RESULT
// lines.
#include "comhandler/comhandler.h"
#include "comhandler/serialprotocol.h"
#include "frame/cqtconfigmgr.h"
#include "platform/portenumerator.h"
#include "testsupport/devsimprocess.h"
#include "testsupport/fakeserialdevice.h"
#include "testsupport/tempenv.h"
#include "winusbhandler/winusbhandler.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <memory>

namespace {

constexpr int kRoundTimeoutMs = 40000; // > the 15 s retry plus a poll, on a loaded machine

// One computer's handler, what it handed on, and when its port last closed
// and opened (milliseconds on the test's clock, -1 never).
class Computer : public QObject {
public:
    Computer(const QString& portDir, const QElapsedTimer* clock) : m_clock(clock)
    {
        handler = std::make_unique<COMHandler>();
        handler->setPortEnumerator(PortEnumerator::createSimulated(portDir));
        connect(handler.get(), &COMHandler::transferProgress, this, [this](bool writing, int done, int) {
            if (!writing && done == 0)
                fetchStartedAt = m_clock->elapsed();
        });
        connect(handler.get(), &COMHandler::comDeviceEvent, this, [this](COM_STATE_TYPE s) {
            states << int(s);
            if (s == COM_NEW_DATA) {
                received << handler->receivedData();
                receivedAt = m_clock->elapsed();
            }
            if (s == COM_CLOSED)
                closedAt = m_clock->elapsed();
            if (s == COM_PRESENT)
                openedAt = m_clock->elapsed();
        });
    }
    ~Computer() override { handler.reset(); }
    bool inUse() const { return handler->portHandle() != nullptr; }

    std::unique_ptr<COMHandler> handler;
    QList<int> states;
    QList<QByteArray> received;
    qint64 closedAt = -1;
    qint64 openedAt = -1;
    qint64 fetchStartedAt = -1; // the last fetch began
    qint64 receivedAt = -1;     // the last package was handed on

private:
    const QElapsedTimer* m_clock;
};

// The serial device's own USB interface on the simulated bus.
const char kSerialUsbDevice[] = "vid_0624&pid_a400&mi_00";

// A package that tells its round: a general package with a text of ~150 bytes.
QByteArray roundPackage(const QString& kind, int round)
{
    QByteArray text = QStringLiteral("%1 round %2 ").arg(kind).arg(round).toUtf8();
    while (text.size() < 110)
        text += char('a' + text.size() % 26);
    return "{\"formats\":[\"MULTIPLE_FORMAT\",\"text/plain\"],\"data\":[\"\",\"" + text.toBase64() + "\"]}";
}

// True when `data` is `package` followed by the 0..47 zero bytes of the last chunk.
bool arrivedWhole(const QByteArray& data, const QByteArray& package)
{
    if (!data.startsWith(package) || data.size() - package.size() >= SerialProto::kPayloadSize)
        return false;
    return data.mid(package.size()) == QByteArray(data.size() - package.size(), '\0');
}

int envInt(const char* name, int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok && v > 0 ? v : fallback;
}

qint64 median(QList<qint64> values)
{
    if (values.isEmpty())
        return -1;
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

qint64 maximum(const QList<qint64>& values)
{
    return values.isEmpty() ? -1 : *std::max_element(values.begin(), values.end());
}

// What one kind does to the device in a round.
enum class Fault { DropByte, Delay, CorruptHeader, NackChunk, NackProbe, AnswerShort, HangUpMidFetch, AbsentAtStart };

} // namespace

class TestFaults : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void garbledChunksAreRefused_data();
    void garbledChunksAreRefused();
    void glitchCostsAtMostTwoSeconds();
    void faultRounds_data();
    void faultRounds();

private:
    QString dir(const QString& name) const { return m_work->path() + QLatin1Char('/') + name; }
    // The serial device's USB interface leaves or arrives on the bus.
    bool plugSerialUsb(bool attached) const;
    // Waits until the port of `c` is in use again, with the retry timer or,
    // in the short version, with what it does.
    bool waitInUse(Computer* c, int timeoutMs);
    TempEnv m_env;
    std::unique_ptr<QTemporaryDir> m_work;
    bool m_realRetry = false;
};

void TestFaults::initTestCase()
{
    m_env.useSimulatedMachine();
    m_env.useConfigDir();
    CQTConfigMgr::instance().init();
    writePref(prefs().comTransferEnabled, 1);
    writePref(prefs().comForcedPort, 0);
    writePref(prefs().lastComDataGuid, QString());
    m_realRetry = qEnvironmentVariableIntValue("ZO_FAULT_REAL_RETRY") != 0;
    // The USB watcher both handlers listen to for arrivals.
    WinUSBHandler::instance()->startDetection();
    QVERIFY(plugSerialUsb(true));
}

bool TestFaults::plugSerialUsb(bool attached) const
{
    const QString path = m_env.busDir() + QLatin1Char('/') + QLatin1String(kSerialUsbDevice);
    return attached ? QDir().mkpath(path) : QDir(path).removeRecursively();
}

// A chunk answer garbled on the line never becomes part of the data; an
// answer as the device stores it, or with the checksum left 0, is taken.
void TestFaults::garbledChunksAreRefused_data()
{
    QTest::addColumn<int>("offset"); // byte of chunk 1 changed, -1 none
    QTest::addColumn<int>("mask");
    QTest::addColumn<bool>("zeroChecksum");
    QTest::addColumn<int>("result");
    QTest::newRow("whole") << -1 << 0 << false << int(TR_OK);
    QTest::newRow("checksum left 0 by the device") << -1 << 0 << true << int(TR_OK);
    QTest::newRow("payload byte flipped") << 40 << 0x01 << false << int(TR_COMM_ERROR);
    QTest::newRow("signature garbled") << 5 << 0xA5 << false << int(TR_COMM_ERROR);
    QTest::newRow("marker garbled") << 12 << 0x10 << false << int(TR_COMM_ERROR);
    QTest::newRow("checksum garbled") << 14 << 0x01 << false << int(TR_COMM_ERROR);
    QTest::newRow("signature garbled, checksum 0") << 4 << 0xFF << true << int(TR_COMM_ERROR);
}

void TestFaults::garbledChunksAreRefused()
{
    QFETCH(int, offset);
    QFETCH(int, mask);
    QFETCH(bool, zeroChecksum);
    QFETCH(int, result);
    const QString guid = QStringLiteral("{11111111-2222-3333-4444-555555555555}");
    QVector<SerialBlock> chunks;
    buildChunks(QByteArray(100, 'p'), &chunks, guid);
    QCOMPARE(chunks.size(), 4);
    // A garbled chunk is asked for again, and garbled at every attempt here.
    const int attempts = result == TR_OK ? 1 : SerialProto::kAnswerAttempts;
    FakeSerialDevice dev;
    for (int i = 0; i < chunks.size(); ++i) {
        QByteArray b(chunks.at(i).bytes(), SerialProto::kBlockSize);
        if (i == 1 && zeroChecksum)
            b[14] = b[15] = '\0';
        if (i == 1 && offset >= 0)
            b[offset] = char(b.at(offset) ^ mask);
        for (int a = 0; a < (i == 1 ? attempts : 1); ++a)
            dev.replies.enqueue(b);
    }
    QByteArray data;
    QString message;
    QCOMPARE(int(readRawData(&dev, chunks.size(), &data, &message)), result);
    if (result == TR_OK) {
        QCOMPARE(data, makeGuidBlock(guid) + QByteArray(100, 'p') + QByteArray(44, '\0'));
    } else {
        QCOMPARE(message,
                 QStringLiteral("COMReadWorker : chunk 1 arrived garbled (signature, marker or checksum wrong)"));
        QCOMPARE(dev.writes.size(), 1 + attempts); // no request after the garbled chunk
    }
}

// One lost, one cut-short and one garbled answer during a fetch are asked
// for again at once: the package arrives whole, the port stays open, and the
// fetch takes at most 2 s longer than a clean fetch of the same size (the
// fetch timed from its start, so that the phase of the polls does not
// count). The same loss three times over takes the long way: the port is
// closed and nothing is handed on.
void TestFaults::glitchCostsAtMostTwoSeconds()
{
    m_work = std::make_unique<QTemporaryDir>();
    DevSimProcess sim;
    QVERIFY(
        sim.start({dir(QStringLiteral("a")) + QStringLiteral(":1"), dir(QStringLiteral("b")) + QStringLiteral(":1")}));
    QElapsedTimer clock;
    clock.start();
    Computer a(dir(QStringLiteral("a")), &clock);
    Computer b(dir(QStringLiteral("b")), &clock);
    QVERIFY(a.handler->openPort() && b.handler->openPort());
    // Writes `pkg` from A and waits until B hands it on; the fetch's time.
    auto fetch = [&](const QByteArray& pkg) -> qint64 {
        b.received.clear();
        if (!a.handler->writePackage(pkg))
            return -1;
        if (!QTest::qWaitFor([&] { return !b.received.isEmpty(); }, kRoundTimeoutMs))
            return -1;
        return arrivedWhole(b.received.last(), pkg) ? b.receivedAt - b.fetchStartedAt : -1;
    };
    const QByteArray clean = roundPackage(QStringLiteral("clean"), 0) + QByteArray(150, 'c');
    const QByteArray faulty = roundPackage(QStringLiteral("glitch"), 0) + QByteArray(150, 'g');
    QCOMPARE(clean.size(), faulty.size());
    QVERIFY((SerialProto::kPayloadSize + faulty.size()) / SerialProto::kPayloadSize > 5);

    const qint64 cleanMs = fetch(clean);
    QVERIFY2(cleanMs >= 0, "the clean package did not arrive whole");
    const int mark = sim.lineCount();
    QVERIFY(sim.command(QStringLiteral("drop 1 fetch 1")));
    QVERIFY(sim.command(QStringLiteral("short 40 1 fetch 3")));
    QVERIFY(sim.command(QStringLiteral("corrupt 1 fetch 5")));
    const qint64 faultyMs = fetch(faulty);
    QVERIFY2(faultyMs >= 0, "the package met by glitches did not arrive whole");
    QCOMPARE(sim.countLines(QStringLiteral("[dropped]"), mark), 1);
    QCOMPARE(sim.countLines(QStringLiteral("[short: 40 bytes]"), mark), 1);
    QCOMPARE(sim.countLines(QStringLiteral("[corrupted]"), mark), 1);
    QCOMPARE(b.received.size(), 1);
    QCOMPARE(b.closedAt, qint64(-1)); // never the long way
    qInfo("clean fetch %lld ms, with three glitches %lld ms", static_cast<long long>(cleanMs),
          static_cast<long long>(faultyMs));
    QVERIFY2(faultyMs - cleanMs <= 2000, qPrintable(QStringLiteral("%1 ms more").arg(faultyMs - cleanMs)));

    QVERIFY(sim.command(QStringLiteral("drop 3 fetch 1")));
    b.received.clear();
    QVERIFY(a.handler->writePackage(roundPackage(QStringLiteral("lost"), 0)));
    QVERIFY(QTest::qWaitFor([&] { return b.closedAt >= 0; }, kRoundTimeoutMs));
    QVERIFY(b.received.isEmpty());
}

bool TestFaults::waitInUse(Computer* c, int timeoutMs)
{
    if (!m_realRetry && !c->inUse())
        c->handler->retryDetectPort();
    return QTest::qWaitFor([c] { return c->inUse(); }, timeoutMs);
}

void TestFaults::faultRounds_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("ciRounds");
    QTest::newRow("drop-byte") << int(Fault::DropByte) << 2;
    QTest::newRow("delay") << int(Fault::Delay) << 2;
    QTest::newRow("corrupt-header") << int(Fault::CorruptHeader) << 3;
    QTest::newRow("nack-chunk") << int(Fault::NackChunk) << 3;
    QTest::newRow("nack-probe") << int(Fault::NackProbe) << 3;
    QTest::newRow("answer-short") << int(Fault::AnswerShort) << 3;
    QTest::newRow("hangup-mid-fetch") << int(Fault::HangUpMidFetch) << 2;
    QTest::newRow("absent-at-start") << int(Fault::AbsentAtStart) << 2;
}

void TestFaults::faultRounds()
{
    QFETCH(int, fault);
    QFETCH(int, ciRounds);
    const Fault kind = Fault(fault);
    const QString name = QString::fromLatin1(QTest::currentDataTag());
    const int rounds = envInt("ZO_FAULT_ROUNDS", ciRounds);
    const bool hangsUp = kind == Fault::HangUpMidFetch || kind == Fault::AbsentAtStart;

    m_work = std::make_unique<QTemporaryDir>();
    DevSimProcess sim;
    QVERIFY(
        sim.start({dir(QStringLiteral("a")) + QStringLiteral(":1"), dir(QStringLiteral("b")) + QStringLiteral(":1")},
                  {QStringLiteral("--desc"), QStringLiteral("Zaduzevov Ozirudo serial device (simulated)")}));
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<Computer> a;
    std::unique_ptr<Computer> b;
    auto openBoth = [&] {
        a = std::make_unique<Computer>(dir(QStringLiteral("a")), &clock);
        b = std::make_unique<Computer>(dir(QStringLiteral("b")), &clock);
        a->handler->openPort();
        b->handler->openPort();
    };
    if (kind != Fault::AbsentAtStart) {
        openBoth();
        QVERIFY(a->inUse() && b->inUse());
    }
    // The device hangs up (its USB interface leaves) and comes back (arrives).
    auto hangUp = [&] { return sim.command(QStringLiteral("hangup 0")) && plugSerialUsb(false); };
    auto comeBack = [&] { return sim.command(QStringLiteral("back")) && plugSerialUsb(true); };

    QList<QByteArray> whole; // every package that was written whole
    int wrong = 0;
    int hangs = 0;
    int closedRounds = 0;
    QList<qint64> reopens; // device back -> both ports in use, rounds with a closed port
    QList<qint64> fetches; // write -> package fetched whole

    for (int r = 0; r < rounds; ++r) {
        const QByteArray pkg = roundPackage(name, r);
        const int lineMark = sim.lineCount();
        const qint64 roundStart = clock.elapsed();
        qint64 backAt = -1; // when a hung-up device returned
        bool ok = true;
        switch (kind) {
        case Fault::DropByte: ok = sim.command(QStringLiteral("short 63 1 fetch 1")); break;
        case Fault::Delay: ok = sim.command(QStringLiteral("delay 3500 1 fetch 1")); break;
        case Fault::CorruptHeader: ok = sim.command(QStringLiteral("corrupt 1 fetch 2")); break;
        case Fault::NackChunk: ok = sim.command(QStringLiteral("nack 1 write 1")); break;
        case Fault::NackProbe: ok = sim.command(QStringLiteral("nack 1 probe")); break;
        case Fault::AnswerShort: ok = sim.command(QStringLiteral("short 3 1 probe")); break;
        case Fault::HangUpMidFetch: ok = sim.command(QStringLiteral("delay 1500 1 fetch 1")); break;
        case Fault::AbsentAtStart:
            a.reset();
            b.reset();
            ok = hangUp();
            openBoth(); // no device: both ports stay closed
            ok = ok && !a->inUse() && !b->inUse();
            QTest::qWait(300);
            ok = ok && comeBack();
            backAt = clock.elapsed();
            ok = ok && waitInUse(a.get(), kRoundTimeoutMs) && waitInUse(b.get(), kRoundTimeoutMs);
            break;
        }
        QVERIFY2(ok, qPrintable(name + QStringLiteral(": fault not set up in round %1").arg(r)));

        // A writes; a refused write (NACKed chunk) is written again. The
        // other side may fetch while the write still waits for its last ACK.
        const qint64 writeAt = clock.elapsed();
        const QString before = a->handler->rememberedGuid();
        bool written = a->handler->writePackage(pkg);
        if (!written) {
            QVERIFY2(kind == Fault::NackChunk, qPrintable(name + QStringLiteral(": write refused")));
            QCOMPARE(a->handler->rememberedGuid(), before);
            written = a->handler->writePackage(pkg);
        }
        QVERIFY2(written, qPrintable(name + QStringLiteral(": write failed in round %1").arg(r)));
        whole << pkg;
        const QString guid = a->handler->rememberedGuid();

        if (kind == Fault::HangUpMidFetch) {
            QVERIFY(sim.waitForLine(QStringLiteral("COM1@b <- request 1"), kRoundTimeoutMs, lineMark));
            QVERIFY(hangUp());
            QVERIFY(QTest::qWaitFor([&] { return !a->inUse() && !b->inUse(); }, kRoundTimeoutMs));
            QTest::qWait(200);
            QVERIFY(comeBack());
            backAt = clock.elapsed();
            if (!waitInUse(a.get(), kRoundTimeoutMs) || !waitInUse(b.get(), kRoundTimeoutMs)) {
                ++hangs;
                break;
            }
        }
        // The round ends when B holds this package; a closed port is
        // reopened as the retry timer would.
        QElapsedTimer wait;
        wait.start();
        bool fetched = false;
        while (wait.elapsed() < kRoundTimeoutMs) {
            if (b->handler->rememberedGuid() == guid && b->received.size() > 0 &&
                arrivedWhole(b->received.last(), pkg)) {
                fetched = true;
                break;
            }
            if (!b->inUse() && !m_realRetry)
                b->handler->retryDetectPort();
            if (!a->inUse() && !m_realRetry)
                a->handler->retryDetectPort();
            QTest::qWait(20);
        }
        if (fetched)
            fetches << clock.elapsed() - writeAt;
        else
            ++hangs;
        // Everything handed on is one of the packages written whole.
        for (const QByteArray& got : qAsConst(b->received)) {
            const bool known =
                std::any_of(whole.begin(), whole.end(), [&](const QByteArray& p) { return arrivedWhole(got, p); });
            if (!known)
                ++wrong;
        }
        b->received.clear();
        QVERIFY(a->inUse() || waitInUse(a.get(), kRoundTimeoutMs));
        QVERIFY(b->inUse() || waitInUse(b.get(), kRoundTimeoutMs));
        // Reopen: from the device's return (the later of the last closing and
        // the return of a hung-up device) to the later of the two openings.
        const qint64 closedAt = std::max(a->closedAt, b->closedAt);
        if (closedAt >= roundStart || backAt >= 0) {
            ++closedRounds;
            const qint64 from = std::max(closedAt, backAt);
            const qint64 to = std::max(a->openedAt, b->openedAt);
            QVERIFY2(to >= from, qPrintable(name + QStringLiteral(": port not reopened in round %1").arg(r)));
            reopens << to - from;
        }
        if (hangs > 0 && !fetched)
            break; // the port never came back: the rounds after it say nothing more
    }

    // One line per kind for bench/faults.sh.
    std::printf("RESULT %s rounds=%d wrong=%d hangs=%d closed=%d reopen_median_ms=%lld reopen_max_ms=%lld "
                "fetch_median_ms=%lld fetch_max_ms=%lld\n",
                qPrintable(name), rounds, wrong, hangs, closedRounds, static_cast<long long>(median(reopens)),
                static_cast<long long>(maximum(reopens)), static_cast<long long>(median(fetches)),
                static_cast<long long>(maximum(fetches)));
    std::fflush(stdout);
    QCOMPARE(wrong, 0);
    QCOMPARE(hangs, 0);
    if (hangsUp)
        QCOMPARE(closedRounds, rounds); // every hang-up closes the ports
    else
        QCOMPARE(closedRounds, 0); // a glitch of the line is asked again, a NACK is an answer
    // A reopen later than one retry period plus a probe means a missed tick.
    QVERIFY2(maximum(reopens) < 15000 + 5000, qPrintable(QString::number(maximum(reopens))));
}

QTEST_GUILESS_MAIN(TestFaults)
#include "tst_faults.moc"
