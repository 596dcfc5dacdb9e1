// A COM port whose far end echoes every byte (the harness registers one and
// names it in ZO_TEST_COM_PORT, e.g. "COM5"): discovery, line settings,
// time-outs, exact bytes both ways, the queue status, purge, and the codes of
// a port that is not there.
#include "platform/portenumerator.h"
#include "platform/serialdevice.h"
#include "testsupport/skipprogram.h"

#include <QElapsedTimer>
#include <QThread>
#include <QtTest>

#include <windows.h>
// The system's names of the COMMPROP parity bits; the tests use the
// serial device's own.
#undef PARITY_NONE
#undef PARITY_ODD
#undef PARITY_EVEN
#undef PARITY_MARK
#undef PARITY_SPACE

namespace {
// Reads until `want` bytes came or a read returns nothing.
QByteArray readUpTo(SerialDevice* port, int want)
{
    QByteArray got;
    char buffer[512];
    while (got.size() < want) {
        int n = 0;
        if (!port->read(buffer, int(sizeof buffer) < want - got.size() ? int(sizeof buffer) : want - got.size(), &n) ||
            n == 0)
            break;
        got.append(buffer, n);
    }
    return got;
}

SerialDevice::Timeouts protocolTimeouts()
{
    SerialDevice::Timeouts t;
    t.readIntervalTimeout = 200;
    t.readTotalTimeoutMultiplier = 400;
    t.readTotalTimeoutConstant = 200;
    return t;
}
} // namespace

class TestWinSerial : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void discoveryListsThePort();
    void lineSettingsAreApplied();
    void driverHandlingLeftByAnotherProgramIsCleared();
    void everyByteValuePassesBothWays();
    void queueStatusAndPurge();
    void timeouts();
    void missingPortIsNotFound();

private:
    QString m_name;
    std::unique_ptr<SerialDevice> m_port;
};

void TestWinSerial::initTestCase()
{
    m_name = qEnvironmentVariable("ZO_TEST_COM_PORT");
    if (portNumberFromName(m_name) <= 0)
        ZO_SKIP_PROGRAM(QStringLiteral("ZO_TEST_COM_PORT does not name a COM port (the Wine harness sets it)"));
}

void TestWinSerial::init()
{
    m_port = SerialDevice::create();
    QVERIFY2(m_port->open(m_name), qPrintable(m_port->lastErrorText()));
    QVERIFY(m_port->setTimeouts(protocolTimeouts()));
}

void TestWinSerial::cleanup()
{
    m_port.reset();
}

void TestWinSerial::discoveryListsThePort()
{
    std::unique_ptr<PortEnumerator> ports = PortEnumerator::create();
    QVector<PortEnumerator::Port> list;
    QVERIFY(ports->enumerate(&list));
    const int number = portNumberFromName(m_name);
    const auto it =
        std::find_if(list.begin(), list.end(), [number](const PortEnumerator::Port& p) { return p.number == number; });
    QVERIFY(it != list.end());
    QCOMPARE(it->devicePath, QStringLiteral("\\\\.\\") + m_name.toUpper());
    QCOMPARE(ports->resolve(QStringLiteral("\\\\.\\") + m_name), it->devicePath);
    QCOMPARE(m_port->devicePath(), it->devicePath);
}

// 256000 baud, 8 data bits, no parity, one stop bit, binary: accepted even
// where the rate reads back rounded; the block read before gives the port
// back as it was.
void TestWinSerial::lineSettingsAreApplied()
{
    SerialDevice::LineSettings before;
    QVERIFY(m_port->getLineSettings(&before));
    QVERIFY(!before.native.isEmpty());
    SerialDevice::LineSettings wanted = before;
    wanted.baudRate = 256000;
    wanted.byteSize = 8;
    wanted.parity = SerialDevice::PARITY_NONE;
    wanted.stopBits = SerialDevice::ONE_STOP_BIT;
    wanted.binary = true;
    QVERIFY2(m_port->setLineSettings(wanted), qPrintable(m_port->lastErrorText()));
    SerialDevice::LineSettings now;
    QVERIFY(m_port->getLineSettings(&now));
    QCOMPARE(now.byteSize, 8);
    QCOMPARE(now.parity, int(SerialDevice::PARITY_NONE));
    QCOMPARE(now.stopBits, int(SerialDevice::ONE_STOP_BIT));
    QVERIFY(now.binary);
    QVERIFY(now.baudRate > 0);
    QVERIFY(m_port->setLineSettings(before));

    SerialDevice::LineSettings bad = before;
    bad.byteSize = 9;
    QVERIFY(!m_port->setLineSettings(bad));
    QCOMPARE(m_port->lastError(), int(SerialDevice::ERR_INVALID_PARAMETER));
}

// A program before us left software flow control and null stripping on in
// the driver: the protocol's settings clear them (0x11, 0x13 and 0x00 would
// be eaten), and the block read back first is given back as it was.
void TestWinSerial::driverHandlingLeftByAnotherProgramIsCleared()
{
    SerialDevice::LineSettings before;
    QVERIFY(m_port->getLineSettings(&before));
    QCOMPARE(before.native.size(), int(sizeof(DCB)));
    DCB dcb;
    memcpy(&dcb, before.native.constData(), sizeof dcb);
    dcb.fOutX = 1;
    dcb.fInX = 1;
    SerialDevice::LineSettings left = before;
    left.binary = false;
    left.native = QByteArray(reinterpret_cast<const char*>(&dcb), sizeof dcb);
    QVERIFY2(m_port->setLineSettings(left), qPrintable(m_port->lastErrorText()));
    SerialDevice::LineSettings seen;
    QVERIFY(m_port->getLineSettings(&seen));
    if (seen.binary)
        QSKIP("this driver does not keep software flow control (Wine's serial port)");
    SerialDevice::LineSettings wanted = seen;
    wanted.binary = true;
    QVERIFY2(m_port->setLineSettings(wanted), qPrintable(m_port->lastErrorText()));
    QVERIFY(m_port->getLineSettings(&seen));
    QVERIFY(seen.binary);
    memcpy(&dcb, seen.native.constData(), sizeof dcb);
    QCOMPARE(int(dcb.fOutX) + int(dcb.fInX) + int(dcb.fNull) + int(dcb.fAbortOnError), 0);
    QVERIFY(m_port->setLineSettings(before));
}

void TestWinSerial::everyByteValuePassesBothWays()
{
    QByteArray all;
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < 256; ++i)
            all.append(char(round % 2 ? 255 - i : i));
    }
    int written = 0;
    QVERIFY(m_port->write(all.constData(), all.size(), &written));
    QCOMPARE(written, all.size());
    QCOMPARE(readUpTo(m_port.get(), all.size()), all);
}

void TestWinSerial::queueStatusAndPurge()
{
    const QByteArray block(64, '\x5a');
    int written = 0;
    QVERIFY(m_port->write(block.constData(), block.size(), &written));
    QVERIFY(m_port->waitForInput(block.size(), 5000));
    SerialDevice::Status status;
    QVERIFY(m_port->clearError(&status));
    QVERIFY(status.inQueue >= quint32(block.size()));
    QCOMPARE(status.errors, quint32(0));
    QVERIFY(m_port->purge());
    QVERIFY(m_port->clearError(&status));
    QCOMPARE(status.inQueue, quint32(0));
    // Nothing comes: the wait gives up after its time.
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!m_port->waitForInput(1, 300));
    QVERIFY(clock.elapsed() >= 250);
}

void TestWinSerial::timeouts()
{
    char buffer[64];
    int n = -1;
    // "What is waiting" returns at once with nothing.
    SerialDevice::Timeouts noWait;
    noWait.readIntervalTimeout = SerialDevice::kNoWait;
    QVERIFY(m_port->setTimeouts(noWait));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(m_port->read(buffer, int(sizeof buffer), &n));
    QCOMPARE(n, 0);
    QVERIFY(clock.elapsed() < 1000);
    // ... and with what is there, no more.
    int written = 0;
    QVERIFY(m_port->write("abc", 3, &written));
    QVERIFY(m_port->waitForInput(3, 5000));
    QVERIFY(m_port->read(buffer, int(sizeof buffer), &n));
    QCOMPARE(QByteArray(buffer, n), QByteArray("abc"));

    // A total limit ends a read that gets nothing: a success with no bytes.
    SerialDevice::Timeouts total;
    total.readTotalTimeoutConstant = 300;
    QVERIFY(m_port->setTimeouts(total));
    SerialDevice::Timeouts back;
    QVERIFY(m_port->getTimeouts(&back));
    QCOMPARE(back.readTotalTimeoutConstant, quint32(300));
    clock.restart();
    QVERIFY(m_port->read(buffer, int(sizeof buffer), &n));
    QCOMPARE(n, 0);
    QVERIFY(clock.elapsed() >= 250);

    SerialDevice::Timeouts invalid;
    invalid.readIntervalTimeout = invalid.readTotalTimeoutMultiplier = invalid.readTotalTimeoutConstant =
        SerialDevice::kNoWait;
    QVERIFY(!m_port->setTimeouts(invalid));
    QCOMPARE(m_port->lastError(), int(SerialDevice::ERR_INVALID_PARAMETER));
}

void TestWinSerial::missingPortIsNotFound()
{
    std::unique_ptr<SerialDevice> other = SerialDevice::create();
    QVERIFY(!other->open(QStringLiteral("COM249")));
    QCOMPARE(other->lastError(), int(SerialDevice::ERR_NOT_FOUND));
    QVERIFY(!other->lastErrorText().isEmpty());
    QVERIFY(!other->isOpen());
    int n = 0;
    char c;
    QVERIFY(!other->read(&c, 1, &n));
    QCOMPARE(other->lastError(), int(SerialDevice::ERR_INVALID_HANDLE));
}

ZO_TEST_GUILESS_MAIN(TestWinSerial)
#include "tst_winserial.moc"
