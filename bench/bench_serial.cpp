// Write and fetch of a 6,095-byte package (128 chunks) through zo-devsim on
// a pseudo-terminal: once waiting for the device's bytes, once with the
// blind fixed pauses (10 ms per ACK poll, 20 + 100 ms per probe, 30 ms per
// chunk request) for comparison.
//
//   bench_serial [rounds]      (default 3; prints the median of each figure)
#include "comhandler/serialprotocol.h"
#include "platform/portenumerator.h"
#include "platform/serialdevice.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>
#include <algorithm>
#include <cstdio>

namespace {

// The same port, but every wait for an answer is the full fixed pause.
class BlindWaitDevice : public SerialDevice {
public:
    // The wrapper borrows `inner` and never deletes it, so the wrapped device must outlive it.
    // Both act on one port: opening, closing or configuring through either changes the other as
    // well.
    explicit BlindWaitDevice(SerialDevice* inner) : m(inner) {}
    bool open(const QString& n) override { return m->open(n); }
    void close() override { m->close(); }
    bool isOpen() const override { return m->isOpen(); }
    QString devicePath() const override { return m->devicePath(); }
    bool getLineSettings(LineSettings* s) override { return m->getLineSettings(s); }
    bool setLineSettings(const LineSettings& s) override { return m->setLineSettings(s); }
    bool getTimeouts(Timeouts* t) override { return m->getTimeouts(t); }
    bool setTimeouts(const Timeouts& t) override { return m->setTimeouts(t); }
    bool read(char* b, int n, int* got) override { return m->read(b, n, got); }
    bool write(const char* d, int n, int* done) override { return m->write(d, n, done); }
    bool purge() override { return m->purge(); }
    bool clearError(Status* s) override { return m->clearError(s); }
    bool waitForInput(int minBytes, int timeoutMs) override
    {
        // The sleep takes the whole time-out even if the bytes are already there; this is the cost
        // the comparison is after. Only then is the input queue counted, so with minBytes 1 and a
        // time-out of 100 the answer comes after 100 ms at the earliest.
        QThread::msleep(quint64(timeoutMs));
        Status s;
        m->clearError(&s);
        return int(s.inQueue) >= minBytes;
    }
    int lastError() const override { return m->lastError(); }
    QString lastErrorText() const override { return m->lastErrorText(); }

private:
    SerialDevice* m;
};

// Reads the current settings first and changes selected fields, so that those not named here keep
// the values the device reported. The port must already be open.
bool configure(SerialDevice* dev)
{
    SerialDevice::LineSettings s;
    if (!dev->getLineSettings(&s))
        return false;
    s.baudRate = SerialProto::kBaudRate;
    s.byteSize = 8;
    s.parity = SerialDevice::PARITY_NONE;
    s.stopBits = SerialDevice::ONE_STOP_BIT;
    s.binary = true;
    s.dtrEnable = s.rtsEnable = true;
    s.outxCtsFlow = s.outxDsrFlow = false;
    SerialDevice::Timeouts t;
    dev->getTimeouts(&t);
    t.readIntervalTimeout = SerialProto::kReadIntervalTimeout;
    t.readTotalTimeoutMultiplier = SerialProto::kReadTotalTimeoutMultiplier;
    t.readTotalTimeoutConstant = SerialProto::kReadTotalTimeoutConstant;
    // The time-outs are set only once the line settings have been accepted.
    return dev->setLineSettings(s) && dev->setTimeouts(t);
}

// Times of one round in milliseconds. A step that fails leaves its own figure and the later ones
// at 0.
struct Figures {
    double writeMs = 0;
    double probeMs = 0;
    double fetchMs = 0;
};

// The steps build on one another: the probe must find what the write left on the device, and the
// count it returns tells the fetch how much to read. The first failure ends the round.
bool round(SerialDevice* port, const QByteArray& package, Figures* f)
{
    QVector<SerialBlock> chunks;
    // The package bytes are the same in every round; a new GUID sets each round's chunks apart
    // from the last.
    const QString guid = QUuid::createUuid().toString().toUpper();
    buildChunks(package, &chunks, guid);
    QElapsedTimer clock;
    clock.start();
    if (writeChunks(port, chunks) != TR_OK)
        return false;
    f->writeMs = double(clock.nsecsElapsed()) / 1e6;

    // Fetched as the other computer would: its remembered GUID differs.
    int count = 0;
    QString message;
    clock.restart();
    if (probePort(port, QStringLiteral("{00000000-0000-0000-0000-000000000000}"), &count, &message) != TR_NEW_DATA ||
        count != chunks.size())
        return false;
    f->probeMs = double(clock.nsecsElapsed()) / 1e6;
    QByteArray data;
    clock.restart();
    if (readRawData(port, count, &data, &message) != TR_OK)
        return false;
    f->fetchMs = double(clock.nsecsElapsed()) / 1e6;
    // The package starts one payload into the fetched data, and whatever follows its last byte is
    // ignored. Data that came back too short makes mid() return less, so the comparison fails.
    // This check is outside the timed part.
    return data.mid(SerialProto::kPayloadSize, package.size()) == package;
}

// Needs at least one value. Sorts its own copy, so the caller's order stays: 5, 9, 7 gives 7,
// while 5, 9 gives the upper one, 9.
double median(QVector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.at(v.size() / 2);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // Text that is no number converts to 0 and is raised to 1, as is a negative count, so median()
    // gets at least one value.
    const int rounds = argc > 1 ? qMax(1, QByteArray(argv[1]).toInt()) : 3;
    qputenv("QT_LOGGING_RULES", "*.debug=false");

    // Declared before the process, so it is destroyed after it: the folder outlasts the simulator
    // on every return path.
    QTemporaryDir dir;
    QProcess sim;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.start(QStringLiteral(ZO_DEVSIM_PATH),
              {QStringLiteral("--quiet"), QStringLiteral("--port"), dir.path() + QStringLiteral(":1")});
    QByteArray out;
    // Output is gathered across reads because READY may arrive in pieces. The 20 s apply to each
    // wait, not to the whole start.
    while (!out.contains("READY") && sim.waitForReadyRead(20000))
        out += sim.readAllStandardOutput();
    if (!out.contains("READY")) {
        std::fprintf(stderr, "zo-devsim did not start\n");
        return 1;
    }

    const QString path = PortEnumerator::createSimulated(dir.path())->resolve(QStringLiteral("COM1"));
    auto port = SerialDevice::create();
    if (!port->open(path) || !configure(port.get())) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
        return 1;
    }
    // The size and chunk count in the heading printed below are fixed text and do not follow a
    // change here.
    QByteArray package(maxPackageSize() - 1, '\0');
    for (int i = 0; i < package.size(); ++i)
        package[i] = char(' ' + i % 90);

    BlindWaitDevice blind(port.get());
    std::printf("6,095-byte package = 128 chunks through zo-devsim on %s, %d rounds (median)\n", qPrintable(path),
                rounds);
    std::printf("%-28s %10s %10s %10s\n", "", "write ms", "probe ms", "fetch ms");
    for (int mode = 0; mode < 2; ++mode) {
        SerialDevice* dev = mode == 0 ? port.get() : static_cast<SerialDevice*>(&blind);
        QVector<double> w, p, f;
        for (int r = 0; r < rounds; ++r) {
            Figures fig;
            // One failed round ends the benchmark, so the medians come from complete rounds only.
            if (!round(dev, package, &fig)) {
                std::fprintf(stderr, "round %d failed\n", r);
                return 1;
            }
            w << fig.writeMs;
            p << fig.probeMs;
            f << fig.fetchMs;
        }
        std::printf("%-28s %10.1f %10.1f %10.1f\n", mode == 0 ? "waiting for the device" : "blind fixed pauses",
                    median(w), median(p), median(f));
    }
    port->close();
    // Closing the channel gives the simulator end-of-file on its standard input; it then has up to
    // 5 s to finish.
    sim.closeWriteChannel();
    sim.waitForFinished(5000);
    return 0;
}
