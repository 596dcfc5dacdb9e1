// COMHandler and its worker against zo-devsim on real pseudo-terminals:
// detection, writes on the worker (the newest package wins), fetching once,
// the states, and the device's faults (drop, delay, corrupt, NACK, short
// answers, hang-up).
#include "comhandler/comhandler.h"
#include "comhandler/comreadworker.h"
#include "frame/cqtconfigmgr.h"
#include "frame/guithreadguard.h"
#include "platform/nativesettings.h"
#include "platform/portenumerator.h"
#include "platform/pty.h"
#include "platform/serialdevice.h"
#include "testsupport/devsimprocess.h"
#include "testsupport/fakeserialdevice.h"
#include "testsupport/files.h"
#include "testsupport/tempenv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <QUuid>
#include <QtTest>
#include <memory>
#include <thread>

namespace {

// A handler on one port folder, with everything it emitted.
class Watched : public QObject {
public:
    explicit Watched(const QString& portDir)
    {
        handler = std::make_unique<COMHandler>();
        handler->setPortEnumerator(PortEnumerator::createSimulated(portDir));
        connect(handler.get(), &COMHandler::comDeviceEvent, this, [this](COM_STATE_TYPE s) {
            states << int(s);
            if (s == COM_NEW_DATA)
                received << handler->receivedData();
        });
        connect(handler.get(), &COMHandler::reportLog, this, [this](const QString& line) { logs << line; });
    }
    ~Watched() override { handler.reset(); }
    int count(int state) const { return int(std::count(states.begin(), states.end(), state)); }

    std::unique_ptr<COMHandler> handler;
    QList<int> states;
    QList<QByteArray> received; // the package handed on with each COM_NEW_DATA
    QStringList logs;
};

// The outcomes of the writes a handler filed, by id.
class Outcomes : public QObject {
public:
    explicit Outcomes(COMHandler* handler)
    {
        connect(handler, &COMHandler::writeFinished, this, [this](quint64 id, int outcome, const QString& why) {
            if (!outcomes.contains(id))
                order << id;
            outcomes.insert(id, outcome);
            whys.insert(id, why);
        });
    }
    bool has(quint64 id) const { return outcomes.contains(id); }
    int of(quint64 id) const { return outcomes.value(id, -1); }

    QHash<quint64, int> outcomes;
    QHash<quint64, QString> whys;
    QList<quint64> order;
};

// `shift` makes packages of one size differ in their text.
QByteArray samplePackage(int size, int shift = 0)
{
    QByteArray p = "{\"formats\":[\"text/plain\"],\"data\":[\"";
    while (p.size() < size - 3)
        p += char('A' + (p.size() + shift) % 26);
    return p + "\"]}";
}

// A package as the fetch hands it on: followed by up to 47 zero bytes.
bool arrivedWhole(const QByteArray& got, const QByteArray& package)
{
    const int pad = got.size() - package.size();
    return pad >= 0 && pad < 48 && got.startsWith(package) && got.mid(package.size()) == QByteArray(pad, '\0');
}

// A port of the device that the test writes through itself, without a
// handler and its polling: a package is on the device exactly when the
// test says so.
class RawPort {
public:
    bool open(const QString& portDir, int number)
    {
        m_dev = SerialDevice::create();
        if (!m_dev->open(portDir + QStringLiteral("/COM%1").arg(number)))
            return false;
        SerialDevice::LineSettings s;
        SerialDevice::Timeouts t;
        if (!m_dev->getLineSettings(&s) || !m_dev->getTimeouts(&t))
            return false;
        s.baudRate = SerialProto::kBaudRate;
        s.byteSize = 8;
        s.parity = SerialDevice::PARITY_NONE;
        s.stopBits = SerialDevice::ONE_STOP_BIT;
        s.binary = true;
        t.readIntervalTimeout = SerialProto::kReadIntervalTimeout;
        t.readTotalTimeoutMultiplier = SerialProto::kReadTotalTimeoutMultiplier;
        t.readTotalTimeoutConstant = SerialProto::kReadTotalTimeoutConstant;
        return m_dev->setLineSettings(s) && m_dev->setTimeouts(t);
    }
    // Writes the package under a new GUID; the GUID, or empty on failure.
    QString write(const QByteArray& package)
    {
        const QString guid = QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
        QVector<SerialBlock> chunks;
        buildChunks(package, &chunks, guid);
        return writeChunks(m_dev.get(), chunks) == TR_OK ? guid : QString();
    }

private:
    std::unique_ptr<SerialDevice> m_dev;
};

int chunksOf(int packageSize)
{
    return (SerialProto::kPayloadSize + packageSize + SerialProto::kPayloadSize - 1) / SerialProto::kPayloadSize;
}

constexpr int kPollWaitMs = 8000; // a few 1-second polls, generous for a loaded machine

} // namespace

class TestComHandler : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void detection();
    void forcedPort();
    void portList();
    void writeOnceFetchOnce();
    void packagesOnConsecutivePolls();
    void packageReplacedDuringFetch_data();
    void packageReplacedDuringFetch();
    void nackedFetchSkipsPackage();
    void writeFaults_data();
    void writeFaults();
    void probeFaults();
    void answersInPieces();
    void answerReadAsItCame();
    void writeWaitsForLongFetch();
    void writeOffTheGuiThread();
    void newestPackageWins();
    void withdrawnWrites();
    void closeDuringWrite();
    void fetchPastTimeoutClosesAndRecovers();
    void slowTransfersTellTheirChunks();
    void hangUpAndReturn();
    void nestedCloseIsHarmless();
    void stateTable();
    void retryAndArrivalGates();
    void registryLookup();
    void detectionOffTheGuiThread();
    void requestsDuringAPassAreMerged();
    void onlyTheConfiguredDeviceIsProbed();
    void usbIdsFromText_data();
    void usbIdsFromText();
    void linesStayDownUntilTheDeviceAnswers();
    void quitIsBounded();

private:
    // `count` ptys where nobody answers, linked as COM1.. in `portDir`.
    static bool silentPorts(const QString& portDir, int count, std::vector<std::unique_ptr<Pty>>* ptys);
    bool startDevice(const QStringList& ports, const QStringList& extra = {});
    std::unique_ptr<Watched> openOn(const QString& dir);
    QString dir(const QString& name) const { return m_work->path() + QLatin1Char('/') + name; }

    TempEnv m_env;
    std::unique_ptr<QTemporaryDir> m_work;
    std::unique_ptr<DevSimProcess> m_sim;
};

void TestComHandler::initTestCase()
{
    // Simulated bus and registry: nothing of this machine is touched.
    m_env.useSimulatedMachine();
    m_env.useConfigDir();
    CQTConfigMgr::instance().init();
    writePref(prefs().comTransferEnabled, 1);
    writePref(prefs().comForcedPort, 0);
    writePref(prefs().lastComDataGuid, QString());
}

void TestComHandler::init()
{
    m_work = std::make_unique<QTemporaryDir>();
    QVERIFY(m_work->isValid());
    writePref(prefs().comForcedPort, 0);
    writePref(prefs().comTransferEnabled, 1);
}

void TestComHandler::cleanup()
{
    m_sim.reset();
    m_work.reset();
}

bool TestComHandler::startDevice(const QStringList& ports, const QStringList& extra)
{
    m_sim = std::make_unique<DevSimProcess>();
    return m_sim->start(ports, extra);
}

std::unique_ptr<Watched> TestComHandler::openOn(const QString& portDir)
{
    auto w = std::make_unique<Watched>(portDir);
    if (!w->handler->openPort())
        return nullptr;
    return w;
}

void TestComHandler::detection()
{
    const QString d = dir(QStringLiteral("ports"));
    QVERIFY(startDevice({d + QStringLiteral(":10")}, {QStringLiteral("--desc"), QStringLiteral("KVL device")}));
    // COM1 is no tty at all, COM2 a tty where nobody answers, COM3 is gone.
    QVERIFY(QFile::link(QStringLiteral("/dev/null"), d + QStringLiteral("/COM1")));
    QString error;
    std::unique_ptr<Pty> silent = Pty::create(&error);
    QVERIFY2(silent, qPrintable(error));
    QVERIFY(QFile::link(silent->slavePath(), d + QStringLiteral("/COM2")));
    QVERIFY(QFile::link(d + QStringLiteral("/nothing"), d + QStringLiteral("/COM3")));

    // The silent port's settings before detection tried it.
    SerialDevice::LineSettings before;
    {
        auto dev = SerialDevice::create();
        QVERIFY(dev->open(silent->slavePath()));
        QVERIFY(dev->getLineSettings(&before));
    }

    Watched w(d);
    QVERIFY(w.handler->openPort());
    QCOMPARE(w.handler->portName(), QStringLiteral("\\\\.\\COM10"));
    QCOMPARE(w.handler->currentPort(), 10);
    QVERIFY(w.handler->deviceName().startsWith(QStringLiteral("KVL device (/dev/pts/")));
    QCOMPARE(w.states, QList<int>{COM_PRESENT});
    const QString log = w.logs.join(QLatin1Char('|'));
    QVERIFY2(log.contains(QStringLiteral("COM ports detected. Count : 3, starting check...")), qPrintable(log));
    QVERIFY(log.contains(QStringLiteral("Checking port 1, name : ...")));
    QVERIFY(log.contains(QStringLiteral("Cannot get COMMSTATE, error : ")));
    QVERIFY(log.contains(QStringLiteral("Probing port FAILED !!!; error : Read failed by timeout")));
    QVERIFY(log.contains(QStringLiteral("Probing port SUCCEEDED. KVL port : 10, name : KVL device (")));
    QVERIFY(!log.contains(QStringLiteral("Checking port 3")));

    // The port that failed the probe got its settings back.
    SerialDevice::LineSettings after;
    {
        auto dev = SerialDevice::create();
        QVERIFY(dev->open(silent->slavePath()));
        QVERIFY(dev->getLineSettings(&after));
    }
    QCOMPARE(after.native, before.native);

    // A second open does nothing.
    const int logged = w.logs.size();
    QVERIFY(w.handler->openPort());
    QCOMPARE(w.logs.size(), logged);
    QCOMPARE(w.states.size(), 1);

    // The port is held exclusively: another handler is refused.
    writePref(prefs().comForcedPort, 10);
    Watched other(d);
    QVERIFY(!other.handler->openPort());
    QVERIFY(other.logs.contains(
        QStringLiteral("Port active, but already opened!; ERROR : ACCESS DENIED\nPort check failed !!!")));
    QCOMPARE(other.states, QList<int>{COM_NOT_FOUND});
    QVERIFY(!other.handler->openPort()); // a second failure emits nothing more
    QCOMPARE(other.states, QList<int>{COM_NOT_FOUND});
    QVERIFY(other.handler->retryTimer()->isActive());
    QCOMPARE(other.handler->retryTimer()->interval(), 15000);
    QCOMPARE(other.handler->retryTimer()->timerType(), Qt::PreciseTimer);
    QCOMPARE(readPref(prefs().comForcedPort), 10); // present, so it stays forced
}

void TestComHandler::forcedPort()
{
    const QString d = dir(QStringLiteral("ports"));
    QVERIFY(startDevice({d + QStringLiteral(":9")}));
    QVERIFY(QFile::link(QStringLiteral("/dev/null"), d + QStringLiteral("/COM4")));

    { // present: only that port is checked
        writePref(prefs().comForcedPort, 9);
        Watched w(d);
        QVERIFY(w.handler->openPort());
        QCOMPARE(w.handler->portName(), QStringLiteral("COM9"));
        QVERIFY(w.logs.contains(QStringLiteral("COMHandler : Forced COM port detected : COM9, checking this port...")));
        QVERIFY(w.logs.contains(QStringLiteral("COM ports detected. Count : 1, starting check...")));
        QVERIFY(!w.logs.join(QString()).contains(QStringLiteral("Checking port 4")));
    }
    { // absent: back to automatic detection in the same run
        writePref(prefs().comForcedPort, 7);
        Watched w(d);
        QVERIFY(w.handler->openPort());
        QVERIFY(
            w.logs.contains(QStringLiteral("Saved port COM7 dos not exist !!! Switching to automatic detection...")));
        QVERIFY(w.logs.contains(QStringLiteral("COM ports detected. Count : 2, starting check...")));
        QCOMPARE(readPref(prefs().comForcedPort), 0);
        QVERIFY(w.logs.contains(QStringLiteral("Checking port 4, name : ...")));
        QCOMPARE(w.handler->currentPort(), 9);
    }
}

void TestComHandler::portList()
{
    const QString d = dir(QStringLiteral("ports"));
    QVERIFY(QDir().mkpath(d));
    QVERIFY(QFile::link(QStringLiteral("/dev/null"), d + QStringLiteral("/COM12")));
    QFile path(d + QStringLiteral("/COM3"));
    QVERIFY(path.open(QIODevice::WriteOnly));
    path.write("/dev/null\n");
    path.close();
    QFile desc(d + QStringLiteral("/COM3.desc"));
    QVERIFY(desc.open(QIODevice::WriteOnly));
    desc.write("USB Serial Port\n");
    desc.close();
    QVERIFY(QFile::link(d + QStringLiteral("/gone"), d + QStringLiteral("/COM5")));
    QVERIFY(QFile::link(QStringLiteral("/dev/null"), d + QStringLiteral("/LPT1")));

    Watched w(d);
    QList<WIN_SERIAL_PORT_INFO> list;
    list.append(WIN_SERIAL_PORT_INFO{99, QStringLiteral("stale")});
    w.handler->portList(&list);
    QCOMPARE(list.size(), 2);
    QCOMPARE(list.at(0).portNumber, 3);
    QCOMPARE(list.at(0).description, QStringLiteral("USB Serial Port"));
    QCOMPARE(list.at(1).portNumber, 12);
    QVERIFY(list.at(1).description.isEmpty());
    QCOMPARE(PortEnumerator::createSimulated(d)->resolve(QStringLiteral("\\\\.\\COM12")), QStringLiteral("/dev/null"));
}

void TestComHandler::writeOnceFetchOnce()
{
    QVERIFY(startDevice(
        {dir(QStringLiteral("a")) + QStringLiteral(":1"), dir(QStringLiteral("b")) + QStringLiteral(":1")}));
    auto a = openOn(dir(QStringLiteral("a")));
    auto b = openOn(dir(QStringLiteral("b")));
    QVERIFY(a && b);

    const QByteArray pkg = samplePackage(60); // 3 chunks behind the GUID block
    QVERIFY(a->handler->writePackage(pkg));
    const QString guid = a->handler->rememberedGuid();
    QVERIFY(QRegularExpression(QStringLiteral("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$"))
                .match(guid)
                .hasMatch());
    QCOMPARE(readPref(prefs().lastComDataGuid), guid);
    QVERIFY(m_sim->waitForLine(QStringLiteral("STORED ") + guid + QStringLiteral(" 3 chunks"), 5000));

    QTRY_COMPARE_WITH_TIMEOUT(b->count(COM_NEW_DATA), 1, kPollWaitMs);
    const QByteArray got = b->handler->receivedData();
    QCOMPARE(got.left(pkg.size()), pkg);
    QVERIFY(got.size() - pkg.size() < 48);
    QCOMPARE(got.mid(pkg.size()), QByteArray(got.size() - pkg.size(), '\0'));
    QCOMPARE(b->handler->rememberedGuid(), guid);
    QCOMPARE(b->handler->currentState(), COM_NEW_DATA);

    // Later polls fetch nothing again, and A never fetches its own package.
    const int probesB = m_sim->countLines(QStringLiteral("COM1@b <- probe"));
    const int probesA = m_sim->countLines(QStringLiteral("COM1@a <- probe"));
    QTRY_VERIFY_WITH_TIMEOUT(m_sim->countLines(QStringLiteral("COM1@b <- probe")) >= probesB + 2 &&
                                 m_sim->countLines(QStringLiteral("COM1@a <- probe")) >= probesA + 2,
                             kPollWaitMs);
    QCOMPARE(b->count(COM_NEW_DATA), 1);
    QCOMPARE(a->count(COM_NEW_DATA), 0);
    // The 3 chunks, then chunk 0 once more to see that the package did not change.
    QCOMPARE(m_sim->countLines(QStringLiteral(" <- request ")), 4);
    QCOMPARE(m_sim->countLines(QStringLiteral("COM1@b <- request 0")), 2);
    QCOMPARE(m_sim->countLines(QStringLiteral("COM1@a <- request")), 0);

    // The other way round: B's worker is paused for its write and resumed.
    const QByteArray reply = samplePackage(200);
    QVERIFY(b->handler->writePackage(reply));
    QTRY_COMPARE_WITH_TIMEOUT(a->count(COM_NEW_DATA), 1, kPollWaitMs);
    QCOMPARE(a->handler->receivedData().left(reply.size()), reply);
    QCOMPARE(a->handler->rememberedGuid(), b->handler->rememberedGuid());
    QTRY_VERIFY_WITH_TIMEOUT(m_sim->countLines(QStringLiteral("COM1@b <- probe")) >= probesB + 4, kPollWaitMs);
    QCOMPARE(b->count(COM_NEW_DATA), 1);
}

void TestComHandler::packagesOnConsecutivePolls()
{
    QVERIFY(startDevice(
        {dir(QStringLiteral("t")) + QStringLiteral(":1"), dir(QStringLiteral("b")) + QStringLiteral(":2")}));
    RawPort t;
    QVERIFY(t.open(dir(QStringLiteral("t")), 1));
    auto b = openOn(dir(QStringLiteral("b")));
    QVERIFY(b);
    // Each package is written as soon as B handed on the one before, so that
    // B's next poll finds the next one: every one is handed on, in order.
    QList<QByteArray> written;
    QString guid;
    for (int i = 0; i < 4; ++i) {
        written << samplePackage(120, i);
        guid = t.write(written.last());
        QVERIFY(!guid.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(b->received.size(), i + 1, kPollWaitMs);
    }
    for (int i = 0; i < written.size(); ++i)
        QVERIFY2(arrivedWhole(b->received.at(i), written.at(i)), qPrintable(QString::number(i)));
    QCOMPARE(b->handler->rememberedGuid(), guid); // the latest wins
    QCOMPARE(b->handler->currentState(), COM_NEW_DATA);
    // The case itself: fetches on consecutive polls (no poll without new data
    // between them). At least one pair; a loaded machine may miss the others.
    int consecutive = 0;
    for (int i = 1; i < b->states.size(); ++i)
        consecutive += b->states.at(i - 1) == COM_NEW_DATA && b->states.at(i) == COM_NEW_DATA;
    QVERIFY2(consecutive >= 1, qPrintable(m_sim->output().right(3000)));
}

void TestComHandler::packageReplacedDuringFetch_data()
{
    QTest::addColumn<int>("at"); // the chunk of B's fetch at which the package is replaced
    QTest::addColumn<int>("size1");
    QTest::addColumn<int>("size2");
    // 200 bytes are 6 chunks behind the GUID block, 400 bytes 10, 100 bytes 4.
    QTest::newRow("between probe and fetch") << 0 << 200 << 200;
    QTest::newRow("same layout, in the middle") << 3 << 200 << 200;
    QTest::newRow("same layout, at the last chunk") << 5 << 200 << 200;
    QTest::newRow("by a longer package") << 2 << 200 << 400;
    QTest::newRow("by a shorter package, past its end") << 4 << 200 << 100;
}

void TestComHandler::packageReplacedDuringFetch()
{
    QFETCH(int, at);
    QFETCH(int, size1);
    QFETCH(int, size2);
    QVERIFY(startDevice(
        {dir(QStringLiteral("t")) + QStringLiteral(":1"), dir(QStringLiteral("b")) + QStringLiteral(":2")}));
    RawPort t;
    QVERIFY(t.open(dir(QStringLiteral("t")), 1));
    const QByteArray first = samplePackage(size1);
    const QByteArray second = samplePackage(size2, 7);
    const QString guid1 = t.write(first);
    QVERIFY(!guid1.isEmpty());
    QVERIFY(m_sim->waitForLine(QStringLiteral("STORED ") + guid1, 5000));
    QVERIFY(m_sim->command(QStringLiteral("replace %1").arg(at)));
    const QString guid2 = t.write(second);
    QVERIFY(!guid2.isEmpty());
    QVERIFY(m_sim->waitForLine(QStringLiteral("HELD ") + guid2, 5000));

    // B finds the first package and fetches it; at chunk `at` the second
    // takes its place on the device.
    auto b = openOn(dir(QStringLiteral("b")));
    QVERIFY(b);
    QVERIFY(m_sim->waitForLine(QStringLiteral("in place of the package fetched by COM2@b at chunk %1").arg(at),
                               kPollWaitMs));
    // B hands on the second package whole within a few seconds, and nothing
    // else: neither a mix nor the start of the first.
    QTRY_COMPARE_WITH_TIMEOUT(b->received.size(), 1, kPollWaitMs);
    QVERIFY(arrivedWhole(b->received.first(), second));
    QCOMPARE(b->handler->rememberedGuid(), guid2);
    const int probes = m_sim->countLines(QStringLiteral("COM2@b <- probe"));
    QTRY_VERIFY_WITH_TIMEOUT(m_sim->countLines(QStringLiteral("COM2@b <- probe")) >= probes + 2, kPollWaitMs);
    QCOMPARE(b->received.size(), 1);
    // A changed package is no failure for the user; only a chunk past the
    // end of the new package is refused by the device.
    const bool pastEnd = at >= chunksOf(size2);
    QCOMPARE(b->count(COM_DATA_FAILED), pastEnd ? 1 : 0);
    QCOMPARE(b->count(COM_ERROR) + b->count(COM_CLOSED), 0);
}

void TestComHandler::nackedFetchSkipsPackage()
{
    QVERIFY(startDevice(
        {dir(QStringLiteral("a")) + QStringLiteral(":1"), dir(QStringLiteral("b")) + QStringLiteral(":2")}));
    auto a = openOn(dir(QStringLiteral("a")));
    auto b = openOn(dir(QStringLiteral("b")));
    QVERIFY(a && b);
    QVERIFY(m_sim->command(QStringLiteral("nack 1 fetch 1")));
    QVERIFY(a->handler->writePackage(samplePackage(100)));
    const QString guid = a->handler->rememberedGuid();

    QTRY_COMPARE_WITH_TIMEOUT(b->count(COM_DATA_FAILED), 1, kPollWaitMs);
    QVERIFY(b->handler->receivedData().isEmpty());
    QCOMPARE(b->handler->rememberedGuid(), guid); // the package is skipped
    QVERIFY(b->handler->portHandle());            // and polling goes on
    QTRY_COMPARE_WITH_TIMEOUT(b->states.last(), int(COM_PRESENT), kPollWaitMs);
    QCOMPARE(b->count(COM_NEW_DATA), 0);
    QCOMPARE(m_sim->countLines(QStringLiteral("COM2@b <- request 0")), 1);
}

void TestComHandler::writeFaults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("NACK of chunk 1") << QStringLiteral("nack 1 write 1");
    QTest::newRow("no ACK for chunk 0") << QStringLiteral("drop 1 write 0");
    QTest::newRow("chunk garbled on the line") << QStringLiteral("corrupt 1 write 1");
    QTest::newRow("ACK past the time-out") << QStringLiteral("delay 3000 1 write 2");
}

void TestComHandler::writeFaults()
{
    QFETCH(QString, fault);
    QVERIFY(startDevice({dir(QStringLiteral("a")) + QStringLiteral(":1")}));
    auto a = openOn(dir(QStringLiteral("a")));
    QVERIFY(a);
    const QString before = a->handler->rememberedGuid();
    QVERIFY(m_sim->command(fault));
    QString why;
    QVERIFY(!a->handler->writePackage(samplePackage(120), &why));
    QVERIFY(!why.isEmpty());
    QCOMPARE(a->handler->rememberedGuid(), before);
    QCOMPARE(m_sim->countLines(QStringLiteral("STORED")), 0);
    // The worker was resumed and the port still works.
    QVERIFY(a->handler->writePackage(samplePackage(120)));
    QVERIFY(m_sim->waitForLine(QStringLiteral("STORED ") + a->handler->rememberedGuid(), 5000));
    const int probes = m_sim->countLines(QStringLiteral("<- probe"));
    QVERIFY(m_sim->waitForLine(QStringLiteral("<- probe"), kPollWaitMs, m_sim->lineCount()));
    QVERIFY(m_sim->countLines(QStringLiteral("<- probe")) > probes);
}

void TestComHandler::probeFaults()
{
    QVERIFY(startDevice(
        {dir(QStringLiteral("a")) + QStringLiteral(":1"), dir(QStringLiteral("b")) + QStringLiteral(":1")}));
    auto a = openOn(dir(QStringLiteral("a")));
    auto b = openOn(dir(QStringLiteral("b")));
    QVERIFY(a && b);

    // One short answer is a glitch: the probe is sent again at once.
    const QString remembered = a->handler->rememberedGuid();
    QCOMPARE(b->handler->rememberedGuid(), remembered);
    QVERIFY(m_sim->command(QStringLiteral("short 3 1 probe")));
    QTRY_VERIFY_WITH_TIMEOUT(m_sim->countLines(QStringLiteral("[short: 3 bytes]")) == 1, kPollWaitMs);
    QTest::qWait(1500);
    QCOMPARE(a->count(COM_DATA_FAILED) + b->count(COM_DATA_FAILED), 0);
    // Short every time: data failed, the port stays open.
    QVERIFY(m_sim->command(QStringLiteral("short 3 * probe")));
    QTRY_VERIFY_WITH_TIMEOUT(a->count(COM_DATA_FAILED) + b->count(COM_DATA_FAILED) >= 1, 3 * kPollWaitMs);
    QVERIFY(m_sim->command(QStringLiteral("clear")));
    Watched* hit = a->count(COM_DATA_FAILED) ? a.get() : b.get();
    QVERIFY(hit->handler->portHandle());
    QCOMPARE(hit->handler->rememberedGuid(), remembered); // an error text is no GUID
    QTRY_COMPARE_WITH_TIMEOUT(hit->states.last(), int(COM_PRESENT), kPollWaitMs);

    // A garbled answer announcing a package is not taken for new data.
    QVERIFY(a->handler->writePackage(samplePackage(80)));
    QVERIFY(m_sim->command(QStringLiteral("corrupt 3 probe")));
    QTRY_VERIFY_WITH_TIMEOUT(m_sim->countLines(QStringLiteral("[corrupted]")) == 3, kPollWaitMs);
    QCOMPARE(m_sim->countLines(QStringLiteral(" <- request ")), 0);
    // Once the answers are whole again, B fetches it.
    QTRY_COMPARE_WITH_TIMEOUT(b->count(COM_NEW_DATA), 1, kPollWaitMs);

    // A NACKed probe: the device is alive.
    const int present = b->count(COM_PRESENT);
    QVERIFY(m_sim->command(QStringLiteral("nack * probe")));
    QTRY_VERIFY_WITH_TIMEOUT(b->count(COM_PRESENT) > present, kPollWaitMs);
    QVERIFY(b->handler->portHandle());
}

// A write filed while the worker is inside a long fetch runs after it:
// the fetch is not cut and the write is not refused.
void TestComHandler::writeWaitsForLongFetch()
{
    QVERIFY(startDevice(
        {dir(QStringLiteral("a")) + QStringLiteral(":1"), dir(QStringLiteral("b")) + QStringLiteral(":1")}));
    auto a = openOn(dir(QStringLiteral("a")));
    auto b = openOn(dir(QStringLiteral("b")));
    QVERIFY(a && b);
    // Each chunk answer comes 1.5 s late (inside the read time-out): B's
    // fetch of 2 chunks and its check of chunk 0 take over 3 s.
    QVERIFY(m_sim->command(QStringLiteral("delay 1500 2 fetch")));
    QVERIFY(a->handler->writePackage(samplePackage(40)));
    QVERIFY(m_sim->waitForLine(QStringLiteral("COM1@b <- request 0"), kPollWaitMs));

    const QByteArray reply = samplePackage(70);
    QVERIFY(b->handler->writePackage(reply));
    QCOMPARE(b->count(COM_NEW_DATA), 1); // the fetch ended whole before the write
    const QString out = m_sim->output();
    QVERIFY(out.lastIndexOf(QStringLiteral("COM1@b <- request")) < out.indexOf(QStringLiteral("COM1@b <- data")));
    QTRY_COMPARE_WITH_TIMEOUT(a->count(COM_NEW_DATA), 1, kPollWaitMs);
    QVERIFY(arrivedWhole(a->handler->receivedData(), reply));
}

// A package of 5.8 KB to a device that acknowledges each chunk after 16 ms
// (a common USB adapter's latency): 2 s of writing, none of it on the
// calling (GUI) thread (the figures of the GUI thread's gaps:
// bench/bench_guigap).
void TestComHandler::writeOffTheGuiThread()
{
    QVERIFY(
        startDevice({dir(QStringLiteral("a")) + QStringLiteral(":1"), dir(QStringLiteral("b")) + QStringLiteral(":1")},
                    {QStringLiteral("-q")}));
    auto a = openOn(dir(QStringLiteral("a")));
    auto b = openOn(dir(QStringLiteral("b")));
    QVERIFY(a && b);
    QVERIFY(m_sim->command(QStringLiteral("delay 16 * write")));
    Outcomes done(a->handler.get());
    const QByteArray pkg = samplePackage(5800);

    const GuiThread::Watch watch;
    const quint64 id = a->handler->sendPackage(pkg);
    QVERIFY(id != 0);
    QVERIFY(a->handler->isWriting());
    QTRY_VERIFY_WITH_TIMEOUT(done.has(id), 20000);
    QCOMPARE(done.of(id), int(COMHandler::WRITE_SENT));
    QVERIFY(!a->handler->isWriting());
    QTRY_COMPARE_WITH_TIMEOUT(b->count(COM_NEW_DATA), 1, kPollWaitMs);
    QVERIFY(arrivedWhole(b->handler->receivedData(), pkg));
    QCOMPARE(watch.calls("writing to the serial device"), 1);
    QVERIFY(watch.calls("fetching a package from the serial device") >= 1);
    QVERIFY2(watch.offences().isEmpty(), qPrintable(watch.offences().join(QStringLiteral(", "))));
    QCOMPARE(b->handler->rememberedGuid(), a->handler->rememberedGuid());
}

// Copies made while a write runs: the running one stops between two chunks,
// one still waiting is never started, and only the newest reaches the
// device; the device never takes a part of the others.
void TestComHandler::newestPackageWins()
{
    QVERIFY(startDevice(
        {dir(QStringLiteral("a")) + QStringLiteral(":1"), dir(QStringLiteral("b")) + QStringLiteral(":1")}));
    auto a = openOn(dir(QStringLiteral("a")));
    auto b = openOn(dir(QStringLiteral("b")));
    QVERIFY(a && b);
    QVERIFY(m_sim->command(QStringLiteral("delay 16 * write")));
    Outcomes done(a->handler.get());
    const quint64 first = a->handler->sendPackage(samplePackage(3000, 1));
    QVERIFY(m_sim->waitForLine(QStringLiteral("COM1@a <- data 5/"), kPollWaitMs));
    const quint64 second = a->handler->sendPackage(samplePackage(3000, 2));
    const QByteArray newest = samplePackage(3000, 3);
    const quint64 third = a->handler->sendPackage(newest);
    QVERIFY(first && second && third);
    QTRY_VERIFY_WITH_TIMEOUT(done.has(third), 20000);
    QCOMPARE(done.of(first), int(COMHandler::WRITE_REPLACED));
    QCOMPARE(done.of(second), int(COMHandler::WRITE_REPLACED));
    QCOMPARE(done.of(third), int(COMHandler::WRITE_SENT));
    QCOMPARE(m_sim->countLines(QStringLiteral("STORED ")), 1);
    QVERIFY(m_sim->countLines(QStringLiteral("STORED ") + a->handler->rememberedGuid()) == 1);
    QTRY_COMPARE_WITH_TIMEOUT(b->count(COM_NEW_DATA), 1, kPollWaitMs);
    QVERIFY(arrivedWhole(b->handler->receivedData(), newest));
}

// Withdrawn writes (the direction policy stopped sending) end as such,
// whether running or still waiting, and the device keeps what it held.
void TestComHandler::withdrawnWrites()
{
    QVERIFY(startDevice({dir(QStringLiteral("a")) + QStringLiteral(":1")}));
    auto a = openOn(dir(QStringLiteral("a")));
    QVERIFY(a);
    QVERIFY(m_sim->command(QStringLiteral("delay 16 * write")));
    const QString before = a->handler->rememberedGuid();
    Outcomes done(a->handler.get());
    const quint64 running = a->handler->sendPackage(samplePackage(3000));
    QVERIFY(m_sim->waitForLine(QStringLiteral("COM1@a <- data 3/"), kPollWaitMs));
    a->handler->withdrawWrites();
    // Filed and withdrawn at once: never started, or stopped at its start.
    const quint64 waiting = a->handler->sendPackage(samplePackage(100));
    a->handler->withdrawWrites();
    QTRY_VERIFY_WITH_TIMEOUT(done.has(running) && done.has(waiting), kPollWaitMs);
    QCOMPARE(done.of(running), int(COMHandler::WRITE_WITHDRAWN));
    QCOMPARE(done.of(waiting), int(COMHandler::WRITE_WITHDRAWN));
    QCOMPARE(a->handler->rememberedGuid(), before);
    QCOMPARE(m_sim->countLines(QStringLiteral("STORED ")), 0);
    QVERIFY(m_sim->countLines(QStringLiteral("<- data ")) < chunksOf(3000));
    // The port goes on: the next write is sent.
    QVERIFY(a->handler->writePackage(samplePackage(100)));
}

// Closing the port while a write runs: it ends at once, as not sent.
void TestComHandler::closeDuringWrite()
{
    QVERIFY(startDevice({dir(QStringLiteral("a")) + QStringLiteral(":1")}));
    auto a = openOn(dir(QStringLiteral("a")));
    QVERIFY(a);
    QVERIFY(m_sim->command(QStringLiteral("delay 16 * write")));
    Outcomes done(a->handler.get());
    const quint64 id = a->handler->sendPackage(samplePackage(3000));
    QVERIFY(m_sim->waitForLine(QStringLiteral("COM1@a <- data 3/"), kPollWaitMs));
    a->handler->closePort();
    // Told when the close returns, and stopped between two chunks: the
    // device never receives the rest (the write still had about 0.7 s to go).
    QVERIFY(done.has(id));
    QTest::qWait(1000);
    QVERIFY(m_sim->countLines(QStringLiteral("COM1@a <- data ")) < chunksOf(3000));
    QCOMPARE(done.of(id), int(COMHandler::WRITE_FAILED));
    QCOMPARE(done.whys.value(id), QStringLiteral("the serial port was closed before it was sent"));
    QCOMPARE(m_sim->countLines(QStringLiteral("STORED ")), 0);
    QVERIFY(!a->handler->isWriting());
    QCOMPARE(a->handler->sendPackage(samplePackage(10)), quint64(0));
}

void TestComHandler::fetchPastTimeoutClosesAndRecovers()
{
    QVERIFY(startDevice(
        {dir(QStringLiteral("a")) + QStringLiteral(":1"), dir(QStringLiteral("b")) + QStringLiteral(":1")}));
    auto a = openOn(dir(QStringLiteral("a")));
    auto b = openOn(dir(QStringLiteral("b")));
    QVERIFY(a && b);
    // Every attempt's answer comes too late: the long way, not a glitch.
    QVERIFY(m_sim->command(QStringLiteral("delay 3500 3 fetch 1")));
    const QByteArray pkg = samplePackage(90);
    QVERIFY(a->handler->writePackage(pkg));

    QTRY_VERIFY_WITH_TIMEOUT(b->states.contains(COM_CLOSED), kPollWaitMs);
    const int err = b->states.indexOf(COM_ERROR);
    QVERIFY(err >= 0);
    QCOMPARE(b->states.at(err + 1), int(COM_CLOSED));
    QCOMPARE(b->count(COM_NEW_DATA), 0); // nothing of the partial fetch
    QVERIFY(b->handler->receivedData().isEmpty());
    QVERIFY(!b->handler->portHandle());
    QVERIFY(b->handler->retryTimer()->isActive());

    // What the retry timer does: the port is found again, the package fetched.
    QTest::qWait(2000); // the late answer arrives while the port is closed
    b->handler->retryDetectPort();
    QTRY_VERIFY_WITH_TIMEOUT(b->handler->portHandle(), kPollWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(b->count(COM_NEW_DATA), 1, kPollWaitMs);
    QCOMPARE(b->handler->receivedData().left(pkg.size()), pkg);
}

// A write and a fetch slowed down by the device tell how many chunks they
// have done, and their end.
void TestComHandler::slowTransfersTellTheirChunks()
{
    QVERIFY(startDevice(
        {dir(QStringLiteral("a")) + QStringLiteral(":1"), dir(QStringLiteral("b")) + QStringLiteral(":1")}));
    auto a = openOn(dir(QStringLiteral("a")));
    auto b = openOn(dir(QStringLiteral("b")));
    QVERIFY(a && b);
    QList<QList<int>> wrote;
    QList<QList<int>> fetched;
    QObject context; // goes before the lists: the handlers' close tells an end too
    const auto record = [](QList<QList<int>>* into) {
        return [into](bool writing, int done, int total) { *into << QList<int>{int(writing), done, total}; };
    };
    connect(a->handler.get(), &COMHandler::transferProgress, &context, record(&wrote));
    connect(a->handler.get(), &COMHandler::transferEnded, &context, [&wrote] { wrote << QList<int>{-1, -1, -1}; });
    connect(b->handler.get(), &COMHandler::transferProgress, &context, record(&fetched));
    connect(b->handler.get(), &COMHandler::transferEnded, &context, [&fetched] { fetched << QList<int>{-1, -1, -1}; });
    // Every acknowledgement and every chunk answer comes 250 ms late.
    QVERIFY(m_sim->command(QStringLiteral("delay 250 * write")));
    QVERIFY(m_sim->command(QStringLiteral("delay 250 * fetch")));
    const QByteArray pkg = samplePackage(200);
    const int n = chunksOf(200);

    // The write tells every chunk, from none to all, then its end.
    QVERIFY(a->handler->writePackage(pkg));
    QList<QList<int>> expected;
    for (int done = 0; done <= n; ++done)
        expected << QList<int>{1, done, n};
    expected << QList<int>{-1, -1, -1};
    QCOMPARE(wrote, expected);

    // The fetch starts at none, moves forward chunk by chunk (at most every
    // 200 ms: here each chunk takes longer) and tells its end before the
    // package is handed on.
    QTRY_COMPARE_WITH_TIMEOUT(b->count(COM_NEW_DATA), 1, kPollWaitMs);
    QVERIFY(fetched.size() >= 4);
    QCOMPARE(fetched.first(), (QList<int>{0, 0, n}));
    QCOMPARE(fetched.last(), (QList<int>{-1, -1, -1}));
    for (int i = 1; i + 1 < fetched.size(); ++i) {
        QCOMPARE(fetched.at(i).at(0), 0);
        QCOMPARE(fetched.at(i).at(2), n);
        QVERIFY(fetched.at(i).at(1) > fetched.at(i - 1).at(1));
    }
    QCOMPARE(b->handler->receivedData().left(pkg.size()), pkg);
}

void TestComHandler::answersInPieces()
{
    QVERIFY(startDevice(
        {dir(QStringLiteral("a")) + QStringLiteral(":1"), dir(QStringLiteral("b")) + QStringLiteral(":1")}));
    auto a = openOn(dir(QStringLiteral("a")));
    auto b = openOn(dir(QStringLiteral("b")));
    QVERIFY(a && b);
    // Every answer and ACK arrives in pieces 60 ms apart (within the 200 ms
    // interval time-out), the first piece inside the 4 bytes read first.
    QVERIFY(m_sim->command(QStringLiteral("split 60 *")));
    const QByteArray pkg = samplePackage(150);
    QVERIFY(a->handler->writePackage(pkg));
    QTRY_COMPARE_WITH_TIMEOUT(b->count(COM_NEW_DATA), 1, kPollWaitMs);
    QCOMPARE(b->handler->receivedData().left(pkg.size()), pkg);
    QCOMPARE(b->count(COM_DATA_FAILED) + b->count(COM_ERROR), 0);
}

// The port's side of a poll on a pty: the wait for an answer's first byte,
// and a read of what has come (up to a whole block) in one call, that never
// waits; a device that hung up is gone.
void TestComHandler::answerReadAsItCame()
{
    QString error;
    std::unique_ptr<Pty> pty = Pty::create(&error);
    QVERIFY2(pty, qPrintable(error));
    std::unique_ptr<SerialDevice> port = SerialDevice::create();
    QVERIFY(port->open(pty->slavePath()));
    char buffer[SerialProto::kBlockSize] = {};
    int got = -1;
    QVERIFY(!port->waitForInput(1, 0));
    QVERIFY(port->readAvailable(buffer, SerialProto::kBlockSize, &got));
    QCOMPARE(got, 0);

    const QByteArray nack = QByteArray::fromHex("40010003");
    const QByteArray block = QByteArray(SerialProto::kBlockSize, 'b');
    struct Case {
        QByteArray sent;
        QByteArrayList reads; // what each read of a block takes
    };
    const auto queued = [&port] {
        SerialDevice::Status st;
        return port->clearError(&st) ? int(st.inQueue) : -1;
    };
    for (const Case& c : {Case{nack, {nack}}, Case{block, {block}}, Case{block + nack, {block, nack}}}) {
        QVERIFY(pty->write(c.sent));
        QVERIFY(port->waitForInput(1, 5000));
        QTRY_COMPARE(queued(), int(c.sent.size()));
        for (const QByteArray& expected : c.reads) {
            QVERIFY(port->readAvailable(buffer, SerialProto::kBlockSize, &got));
            QCOMPARE(QByteArray(buffer, got), expected);
        }
        QVERIFY(port->readAvailable(buffer, SerialProto::kBlockSize, &got));
        QCOMPARE(got, 0);
    }

    pty->close();
    QVERIFY(!port->readAvailable(buffer, SerialProto::kBlockSize, &got));
    QCOMPARE(port->lastError(), int(SerialDevice::ERR_NOT_FOUND));
}

void TestComHandler::hangUpAndReturn()
{
    QVERIFY(startDevice(
        {dir(QStringLiteral("a")) + QStringLiteral(":1"), dir(QStringLiteral("b")) + QStringLiteral(":1")}));
    auto a = openOn(dir(QStringLiteral("a")));
    auto b = openOn(dir(QStringLiteral("b")));
    QVERIFY(a && b);
    // The device goes away while B waits inside a fetch, and A is idle.
    QVERIFY(m_sim->command(QStringLiteral("delay 1500 1 fetch 1")));
    const QByteArray pkg = samplePackage(100);
    QVERIFY(a->handler->writePackage(pkg));
    QVERIFY(m_sim->waitForLine(QStringLiteral("COM1@b <- request 1"), kPollWaitMs));
    QVERIFY(m_sim->command(QStringLiteral("hangup 0")));

    for (Watched* w : {a.get(), b.get()}) {
        QTRY_VERIFY_WITH_TIMEOUT(w->states.contains(COM_CLOSED), kPollWaitMs);
        const int closed = w->states.indexOf(COM_CLOSED);
        QVERIFY(closed >= 1);
        const int cause = w->states.at(closed - 1);
        QVERIFY2(cause == COM_NOT_FOUND || cause == COM_ERROR, qPrintable(QString::number(cause)));
        QVERIFY(!w->handler->portHandle());
        QCOMPARE(w->handler->currentPort(), 0);
        QVERIFY(w->handler->retryTimer()->isActive());
        QCOMPARE(w->handler->retryTimer()->interval(), 15000);
    }
    QCOMPARE(b->count(COM_NEW_DATA), 0); // nothing from the cut fetch
    QVERIFY(b->handler->receivedData().isEmpty());

    b->handler->retryDetectPort(); // device still away
    QTRY_VERIFY_WITH_TIMEOUT(b->logs.contains(QStringLiteral(
                                 "COM Handler : no COM ports have been detected on machine. Install driver ?... ")),
                             kPollWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(b->states.last(), int(COM_NOT_FOUND), kPollWaitMs);
    QVERIFY(!b->handler->portHandle());

    // Back (new pseudo-terminals): what the retry timer does finds it again,
    // and the package the device kept is fetched whole.
    QVERIFY(m_sim->command(QStringLiteral("back")));
    a->handler->retryDetectPort();
    b->handler->retryDetectPort();
    QTRY_VERIFY_WITH_TIMEOUT(a->handler->portHandle() && b->handler->portHandle(), kPollWaitMs);
    QCOMPARE(b->states.last(), int(COM_PRESENT));
    QTRY_COMPARE_WITH_TIMEOUT(b->count(COM_NEW_DATA), 1, kPollWaitMs);
    QCOMPARE(b->handler->receivedData().left(pkg.size()), pkg);
    QVERIFY(a->handler->writePackage(samplePackage(30)));
}

void TestComHandler::nestedCloseIsHarmless()
{
    QVERIFY(startDevice({dir(QStringLiteral("a")) + QStringLiteral(":1")}));
    auto a = openOn(dir(QStringLiteral("a")));
    QVERIFY(a);
    // The worker inside a probe when the close comes: it is interrupted.
    QVERIFY(m_sim->command(QStringLiteral("drop 1 probe")));
    QVERIFY(m_sim->waitForLine(QStringLiteral("[dropped]"), kPollWaitMs));
    // Code reached while the close runs (a report handled during its wait)
    // closes again and files a package: both refused, nothing breaks.
    bool nestedRan = false;
    quint64 filed = 1;
    COMHandler* h = a->handler.get();
    QObject context;
    connect(h, &COMHandler::stopCOMPortReadThread, &context, [h, &nestedRan, &filed] {
        h->closePort();
        filed = h->sendPackage("{}");
        nestedRan = true;
    });
    QElapsedTimer clock;
    clock.start();
    h->closePort();
    QVERIFY(nestedRan);
    QCOMPARE(filed, quint64(0));
    // The probe's read was interrupted: a read left to run ends only after
    // its 1.8 s, an interrupted one within milliseconds (the bound is the
    // read's own length, the margin all of it).
    QVERIFY2(clock.elapsed() < 1800, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(a->count(COM_CLOSED), 1);
    QCOMPARE(h->currentState(), COM_CLOSED);
    QVERIFY(!h->portHandle());
    QVERIFY(!h->isReadThreadRunning());
    QTest::qWait(300); // a report still queued from the stopped worker changes nothing
    QCOMPARE(h->currentState(), COM_CLOSED);
    h->closePort(); // nothing held: nothing emitted
    QCOMPARE(a->count(COM_CLOSED), 1);
}

void TestComHandler::stateTable()
{
    Watched w(dir(QStringLiteral("none")));
    COMHandler* h = w.handler.get();
    QVERIFY(!h->writePackage("x")); // no port

    h->onComState(COM_PRESENT, QStringLiteral("up"), {});
    h->onComState(COM_PRESENT, QStringLiteral("up"), {});
    QCOMPARE(w.states, QList<int>{COM_PRESENT});

    const QString guid = QStringLiteral("{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}");
    h->onComState(COM_NEW_DATA, guid, QByteArray("payload"));
    h->onComState(COM_NEW_DATA, guid, QByteArray("payload"));
    QCOMPARE(w.count(COM_NEW_DATA), 2);
    QCOMPARE(h->receivedData(), QByteArray("payload"));
    QCOMPARE(h->rememberedGuid(), guid);
    QCOMPARE(readPref(prefs().lastComDataGuid), guid);

    // Failed data: emitted each time; only a GUID replaces the remembered one.
    h->onComState(COM_DATA_FAILED, QStringLiteral("Read failed by timeout"), {});
    QCOMPARE(h->rememberedGuid(), guid);
    QVERIFY(h->receivedData().isEmpty());
    const QString skipped = QStringLiteral("{12345678-9ABC-DEF0-1234-56789ABCDEF0}");
    h->onComState(COM_DATA_FAILED, skipped, {});
    QCOMPARE(w.count(COM_DATA_FAILED), 2);
    QCOMPARE(h->rememberedGuid(), skipped);
    QCOMPARE(readPref(prefs().lastComDataGuid), skipped);
    h->onComState(COM_DATA_FAILED, QString(), {});
    QCOMPARE(h->rememberedGuid(), skipped);

    // Errors are emitted each time; with no port held nothing is closed.
    h->onComState(COM_ERROR, QStringLiteral("gone"), {});
    h->onComState(COM_ERROR, QStringLiteral("gone"), {});
    QCOMPARE(w.count(COM_ERROR), 2);
    QCOMPARE(w.count(COM_CLOSED), 0);
    h->closePort();
    QCOMPARE(w.count(COM_CLOSED), 0);
    writePref(prefs().lastComDataGuid, QString());
}

void TestComHandler::retryAndArrivalGates()
{
    QVERIFY(startDevice({dir(QStringLiteral("a")) + QStringLiteral(":1")}));
    Watched w(dir(QStringLiteral("a")));
    writePref(prefs().comTransferEnabled, 0);
    QVERIFY(!w.handler->isTransferEnabled());
    w.handler->retryDetectPort();
    w.handler->onAnyUSBAttached();
    QTest::qWait(1300);
    QVERIFY(!w.handler->portHandle());
    QVERIFY(w.states.isEmpty());

    writePref(prefs().comTransferEnabled, 1);
    w.handler->onAnyUSBAttached(); // opens 1 s later
    QVERIFY(!w.handler->portHandle());
    QTRY_VERIFY_WITH_TIMEOUT(w.handler->portHandle(), 5000);
    QCOMPARE(w.states, QList<int>{COM_PRESENT});
}

void TestComHandler::registryLookup()
{
    const QString usb = QStringLiteral("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\USB");
    auto store = NativeSettings::create(); // ZO_REGISTRY_DIR of this test
    QVERIFY(store->setValue(usb + QStringLiteral("\\VID_0403&PID_6001\\A1\\Device Parameters"),
                            QStringLiteral("PortName"), QStringLiteral("COM4")));
    QVERIFY(store->setValue(usb + QStringLiteral("\\Vid_0624&Pid_a400\\5&2c3&0&2\\Device Parameters"),
                            QStringLiteral("PortName"), QStringLiteral("COM5")));
    QString vid, pid;
    QVERIFY(COMHandler::locateVidPid(*store, QStringLiteral("COM5"), &vid, &pid));
    QCOMPARE(vid, QStringLiteral("0624"));
    QCOMPARE(pid, QStringLiteral("A400"));
    QVERIFY(!COMHandler::locateVidPid(*store, QStringLiteral("COM"), &vid, &pid));

    Watched w(dir(QStringLiteral("none")));
    writePref(prefs().comVID, QStringLiteral("1111"));
    writePref(prefs().comPID, QStringLiteral("2222"));
    w.handler->tryLocateVIDPIDByPort(QStringLiteral("COM9")); // no key: no change
    QCOMPARE(readPref(prefs().comVID), QStringLiteral("1111"));
    w.handler->tryLocateVIDPIDByPort(QStringLiteral("COM4"));
    QCOMPARE(readPref(prefs().comVID), QStringLiteral("0403"));
    QCOMPARE(readPref(prefs().comPID), QStringLiteral("6001"));
}

bool TestComHandler::silentPorts(const QString& portDir, int count, std::vector<std::unique_ptr<Pty>>* ptys)
{
    if (!QDir().mkpath(portDir))
        return false;
    for (int i = 1; i <= count; ++i) {
        QString error;
        ptys->push_back(Pty::create(&error));
        if (!ptys->back() || !QFile::link(ptys->back()->slavePath(), portDir + QStringLiteral("/COM%1").arg(i)))
            return false;
    }
    return true;
}

// Three silent ports and no device: each pass probes every port (about 2 s
// each) at the real cadence (a pass at the start, the retry every 15 s),
// none of it on the calling (GUI) thread.
void TestComHandler::detectionOffTheGuiThread()
{
    std::vector<std::unique_ptr<Pty>> ptys;
    const QString d = dir(QStringLiteral("silent"));
    QVERIFY(silentPorts(d, 3, &ptys));
    Watched w(d);
    const GuiThread::Watch watch;
    w.handler->requestOpen();
    QVERIFY(w.handler->isDetecting());
    QTest::qWait(20000);
    // Each pass lists the ports, then opens and probes each of the three.
    QVERIFY(watch.calls("listing the serial ports to probe") >= 1);
    QVERIFY(watch.calls("probing a serial port") >= 3);
    QVERIFY2(watch.offences().isEmpty(), qPrintable(watch.offences().join(QStringLiteral(", "))));
    QVERIFY(w.logs.count(QStringLiteral("Probing port FAILED !!!; error : Read failed by timeout")) >= 3);
    QCOMPARE(w.states, QList<int>{COM_NOT_FOUND});
    QVERIFY(w.handler->retryTimer()->isActive());
    QVERIFY(!w.handler->portHandle());
}

// Requests while a pass runs (the retry timer, USB arrivals, the settings)
// are one follow-up pass, never a queue of passes.
void TestComHandler::requestsDuringAPassAreMerged()
{
    std::vector<std::unique_ptr<Pty>> ptys;
    const QString d = dir(QStringLiteral("silent"));
    QVERIFY(silentPorts(d, 1, &ptys));
    Watched w(d);
    const QString pass = QStringLiteral("COM ports detected. Count : 1, starting check...");
    w.handler->requestOpen();
    QTRY_COMPARE_WITH_TIMEOUT(w.logs.count(pass), 1, kPollWaitMs);
    for (int i = 0; i < 5; ++i)
        w.handler->requestOpen();
    QTRY_COMPARE_WITH_TIMEOUT(w.logs.count(pass), 2, kPollWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!w.handler->isDetecting(), kPollWaitMs);
    QTest::qWait(500);
    QCOMPARE(w.logs.count(pass), 2);
    QCOMPARE(w.states, QList<int>{COM_NOT_FOUND});
}

// A port that is known to be another USB device is never opened; ports of
// unknown IDs are still probed; a forced port is probed whatever its IDs.
void TestComHandler::onlyTheConfiguredDeviceIsProbed()
{
    const QString d = dir(QStringLiteral("ports"));
    QVERIFY(startDevice({d + QStringLiteral(":3")}));
    std::vector<std::unique_ptr<Pty>> ptys;
    QVERIFY(silentPorts(d, 2, &ptys));
    writePref(prefs().comVID, QStringLiteral("0624"));
    writePref(prefs().comPID, QStringLiteral("a400"));
    QVERIFY(testsupport::writeFile(d + QStringLiteral("/COM2.usb"), "USB\\VID_0403&PID_6001&REV_0600"));
    QVERIFY(testsupport::writeFile(d + QStringLiteral("/COM3.usb"), "vid_0624&pid_a400&mi_00"));
    {
        Watched w(d);
        QVERIFY(w.handler->openPort());
        QCOMPARE(w.handler->currentPort(), 3);
        QVERIFY(w.logs.contains(QStringLiteral("Port 2 is another USB device (VID_0403&PID_6001), not checked")));
        QVERIFY(w.logs.contains(QStringLiteral("COM ports detected. Count : 2, starting check...")));
        QVERIFY(w.logs.contains(QStringLiteral("Checking port 1, name : ...")));
        QVERIFY(!w.logs.join(QString()).contains(QStringLiteral("Checking port 2")));
    }
    writePref(prefs().comForcedPort, 2);
    Watched forced(d);
    QVERIFY(!forced.handler->openPort());
    QVERIFY(forced.logs.contains(QStringLiteral("Checking port 2, name : ...")));
}

void TestComHandler::usbIdsFromText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("vid"); // empty: no IDs
    QTest::addColumn<QString>("pid");
    QTest::newRow("hardware ID") << QStringLiteral("USB\\VID_0624&PID_A400&REV_0100") << QStringLiteral("0624")
                                 << QStringLiteral("A400");
    QTest::newRow("FTDI bus") << QStringLiteral("FTDIBUS\\COMPORT&VID_0403&PID_6001") << QStringLiteral("0403")
                              << QStringLiteral("6001");
    QTest::newRow("lower case") << QStringLiteral("vid_0624&pid_a400&mi_00") << QStringLiteral("0624")
                                << QStringLiteral("A400");
    QTest::newRow("short vendor") << QStringLiteral("VID_062&PID_A400") << QString() << QString();
    QTest::newRow("long vendor") << QStringLiteral("VID_06245&PID_A400") << QString() << QString();
    QTest::newRow("product only") << QStringLiteral("PID_A400") << QString() << QString();
    QTest::newRow("not hexadecimal") << QStringLiteral("VID_06G4&PID_A400") << QString() << QString();
}

void TestComHandler::usbIdsFromText()
{
    QFETCH(QString, text);
    QFETCH(QString, vid);
    QFETCH(QString, pid);
    QString v = QStringLiteral("x");
    QString p = QStringLiteral("x");
    QCOMPARE(::usbIdsFromText(text, &v, &p), !vid.isEmpty());
    QCOMPARE(v, vid);
    QCOMPARE(p, pid);
}

// DTR and RTS stay down on a port until the device answered there: never
// raised on a port where nobody answers.
void TestComHandler::linesStayDownUntilTheDeviceAnswers()
{
    const QString d = dir(QStringLiteral("fake"));
    QVERIFY(QDir().mkpath(d));
    QVERIFY(QFile::link(QStringLiteral("/dev/null"), d + QStringLiteral("/COM1")));
    QVERIFY(QFile::link(QStringLiteral("/dev/null"), d + QStringLiteral("/COM2")));
    // Each port made records the line settings it was given.
    class Recording : public FakeSerialDevice {
    public:
        explicit Recording(QList<LineSettings>* log) : m_log(log) {}
        bool setLineSettings(const LineSettings& s) override
        {
            m_log->append(s);
            return FakeSerialDevice::setLineSettings(s);
        }

    private:
        QList<LineSettings>* m_log;
    };
    std::vector<QList<SerialDevice::LineSettings>> lines(2);
    int made = 0;
    Watched w(d);
    w.handler->setDeviceFactory([&lines, &made]() -> std::unique_ptr<SerialDevice> {
        auto dev = std::make_unique<Recording>(&lines.at(size_t(qMin(made, 1))));
        if (made++ == 1) // the second port answers the probe: NACK, the device holds nothing
            dev->replies.enqueue(QByteArray("\x40\x01\x00\x03", 4));
        return dev;
    });
    QVERIFY(w.handler->openPort());
    QCOMPARE(w.handler->currentPort(), 2);
    QVERIFY(!lines[0].isEmpty());
    for (const SerialDevice::LineSettings& s : lines[0])
        QVERIFY(!s.dtrEnable && !s.rtsEnable);
    QVERIFY(lines[1].size() >= 2);
    QVERIFY(!lines[1].first().dtrEnable && !lines[1].first().rtsEnable);
    QCOMPARE(lines[1].first().baudRate, quint32(SerialProto::kBaudRate));
    QVERIFY(lines[1].last().dtrEnable && lines[1].last().rtsEnable);
    QCOMPARE(lines[1].last().baudRate, quint32(SerialProto::kBaudRate));
}

// Quit (the handler goes) while the device stalls in a fetch (its answer
// comes late, or it sends 4 of the answer's 64 bytes and then nothing), in a
// write, or while detection waits on silent ports: over within 3 s, and the
// cut write leaves no package on the device. The 3 s are the behaviour (the
// program's end is bounded by them); the handler's own stop waits at most
// 2 s, so a second of it is margin for a busy machine.
void TestComHandler::quitIsBounded()
{
    QVERIFY(startDevice(
        {dir(QStringLiteral("a")) + QStringLiteral(":1"), dir(QStringLiteral("b")) + QStringLiteral(":1")}));
    auto a = openOn(dir(QStringLiteral("a")));
    QVERIFY(a);
    QElapsedTimer clock;
    for (const QString& fault : {QStringLiteral("delay 1500 * fetch"), QStringLiteral("short 4 * fetch 1")}) {
        auto b = openOn(dir(QStringLiteral("b")));
        QVERIFY(b);
        QVERIFY(m_sim->command(QStringLiteral("clear")));
        QVERIFY(m_sim->command(fault));
        const int from = m_sim->lineCount();
        QVERIFY(a->handler->writePackage(samplePackage(400)));
        QVERIFY(m_sim->waitForLine(QStringLiteral("COM1@b <- request 1"), kPollWaitMs, from));
        QTest::qWait(100); // the cut answer has arrived: the fetch waits for the rest
        clock.start();
        b.reset();
        QVERIFY2(clock.elapsed() < 3000, qPrintable(fault + QStringLiteral(": %1 ms").arg(clock.elapsed())));
    }

    QVERIFY(m_sim->command(QStringLiteral("clear")));
    QVERIFY(m_sim->command(QStringLiteral("delay 900 * write")));
    QVERIFY(a->handler->sendPackage(samplePackage(400)) != 0);
    QVERIFY(m_sim->waitForLine(QStringLiteral("COM1@a <- data 1/"), kPollWaitMs));
    clock.restart();
    a.reset();
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    QTest::qWait(1000);                                        // an acknowledgement still on its way changes nothing
    QCOMPARE(m_sim->countLines(QStringLiteral("STORED ")), 2); // the packages fetched above only

    std::vector<std::unique_ptr<Pty>> ptys;
    const QString d = dir(QStringLiteral("silent"));
    QVERIFY(silentPorts(d, 3, &ptys));
    auto w = std::make_unique<Watched>(d);
    w->handler->requestOpen();
    QTRY_VERIFY_WITH_TIMEOUT(w->logs.contains(QStringLiteral("Valid port detected, sending probe block...")),
                             kPollWaitMs);
    clock.restart();
    w.reset();
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
}

QTEST_GUILESS_MAIN(TestComHandler)
#include "tst_comhandler.moc"
