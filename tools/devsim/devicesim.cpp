/*
 * Answers serial frames on one pseudo-terminal per attached computer, with one stored package
 * shared by all of them. Bytes go from onReadable() into the port's buffer; parse() cuts frames
 * from it and passes them to onDataChunk() or onRequest(), and both reply through answer(). A
 * handled frame takes at most one entry from the shared fault list, which command() fills. A port
 * has its own buffer, its own half-received write and a generation number, by which answers
 * scheduled on a timer notice that the pty was closed meanwhile. hangUp() and comeBack() close and
 * reopen the ptys while the stored package and the faults stay.
 */
#include "devicesim.h"

#include "comhandler/serialprotocol.h"
#include "platform/pty.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>

using namespace SerialProto;

namespace {

// A data chunk that stays incomplete this long is discarded.
constexpr int kPartialFrameMs = 500;
constexpr quint8 kTypeAck = 2;

// Recognises a frame header by its first byte and the fixed marks at offsets 4 to 7, 12 and 13.
// Count, index and type are not looked at; parse() judges the type itself.
bool headerAt(const QByteArray& in)
{
    if (in.size() < kHeaderSize)
        return false;
    const uchar* p = reinterpret_cast<const uchar*>(in.constData());
    return p[0] == kBlockSize && p[4] == 0xBA && p[5] == 0x01 && p[6] == 0xBA && p[7] == 0x01 && p[12] == 0xAA &&
           p[13] == 0xAA;
}

// Builds the reply that carries no chunk data, used for ACK and NACK. Index and type sit at
// offsets 2 and 3, where parse() also looks for them in incoming frames.
QByteArray shortAnswer(quint8 count, quint8 index, quint8 type)
{
    QByteArray a(kAnswerHeadSize, '\0');
    a[0] = char(kBlockSize);
    a[1] = char(count);
    a[2] = char(index);
    a[3] = char(type);
    return a;
}

QString kindName(int kind)
{
    switch (kind) {
    case 1: return QStringLiteral("probe");
    case 2: return QStringLiteral("fetch");
    case 3: return QStringLiteral("write");
    default: return QStringLiteral("any");
    }
}

} // namespace

DeviceSim::DeviceSim(QTextStream* out, bool traffic, QString description, QObject* parent)
    : QObject(parent), m_out(out), m_traffic(traffic), m_description(std::move(description))
{
}

// The links and .desc files are on disk and would outlive the object.
DeviceSim::~DeviceSim()
{
    shutdown();
}

// command() parses these verbs and argument orders by hand, so the text has to change together
// with it.
QString DeviceSim::commandHelp()
{
    return QStringLiteral(
        "Commands (one a line on standard input; each answers OK or ERR):\n"
        "  drop [count] [kind] [index]          send no answer\n"
        "  delay <ms> [count] [kind] [index]    send the answer <ms> later\n"
        "  corrupt [count] [kind] [index]       garble the answer (bytes 4.. XOR A5);\n"
        "                                       for kind write: garble the chunk received\n"
        "  short <bytes> [count] [kind] [index] send only the first <bytes> of the answer\n"
        "  nack [count] [kind] [index]          answer NACK\n"
        "  split <ms> [count] [kind] [index]    send the answer in pieces <ms> apart\n"
        "                                       (2 bytes, then up to 18 at a time)\n"
        "  replace <index>                      hold the next package written back; it takes the\n"
        "                                       stored one's place when a fetch asks for chunk <index>\n"
        "                                       (the rest of that fetch reads the new package)\n"
        "  hangup [ms]                          hang up every port (links removed);\n"
        "                                       come back after <ms> (0 = on 'back')\n"
        "  back                                 come back after a hang-up (new ptys)\n"
        "  clear                                remove every fault\n"
        "  forget                               drop the stored package\n"
        "  status                               stored package and faults\n"
        "  quit                                 remove the links and end\n"
        "  kind: any (default), probe, fetch (chunk request), write (data chunk);\n"
        "  count: number of frames the fault applies to (default 1, * = always);\n"
        "  index: only frames for that chunk index.\n");
}

void DeviceSim::say(const QString& line)
{
    *m_out << line << '\n';
    // Output may go to a pipe, where a program waiting for a line such as STORED would otherwise
    // not see it until the buffer filled.
    m_out->flush();
}

// Names a port by its number and the last part of its folder: number 3 in /tmp/ports/left gives
// COM3@left.
QString DeviceSim::portLabel(const Port* port) const
{
    return QStringLiteral("COM%1@%2").arg(port->portSpec.number).arg(QFileInfo(port->portSpec.dir).fileName());
}

// Frame-by-frame lines go through here and vanish when m_traffic is off; notices such as LINK,
// STORED and HELD call say() and are printed regardless.
void DeviceSim::trace(const Port* port, const QString& line)
{
    if (m_traffic)
        say(portLabel(port) + QLatin1Char(' ') + line);
}

bool DeviceSim::addPort(const PortSpec& portSpec, QString* error)
{
    auto port = std::make_unique<Port>();
    port->portSpec = portSpec;
    if (!QDir().mkpath(portSpec.dir)) {
        *error = QStringLiteral("cannot create %1").arg(portSpec.dir);
        return false;
    }
    port->linkPath = QDir(portSpec.dir).filePath(QStringLiteral("COM%1").arg(portSpec.number));
    port->partial = new QTimer(this);
    port->partial->setSingleShot(true);
    port->partial->setInterval(kPartialFrameMs);
    // The timer and notifier callbacks keep this bare pointer. Growing m_ports moves only the
    // unique_ptr, so the Port itself stays at the same address.
    Port* raw = port.get();
    connect(port->partial, &QTimer::timeout, this, [this, raw] {
        if (!raw->in.isEmpty()) {
            trace(raw, QStringLiteral("<- incomplete frame of %1 bytes discarded").arg(raw->in.size()));
            raw->in.clear();
        }
    });
    if (!openPty(raw, error))
        return false;
    m_ports.push_back(std::move(port));
    return true;
}

// Serves the first opening and the return after a hang-up, so it resets what belonged to the old
// connection: buffered bytes and a write in progress. linkPath must be set before the call.
bool DeviceSim::openPty(Port* port, QString* error)
{
    port->pty = Pty::create(error);
    if (!port->pty)
        return false;
    port->in.clear();
    port->pending.clear();
    port->pendingCount = 0;
    ++port->generation;
    port->notifier = new QSocketNotifier(port->pty->masterDescriptor(), QSocketNotifier::Read, this);
    connect(port->notifier, &QSocketNotifier::activated, this, [this, port] { onReadable(port); });
    // Linking fails if the name is taken, so a link left from an earlier run has to go first.
    QFile::remove(port->linkPath);
    if (!QFile::link(port->pty->slavePath(), port->linkPath)) {
        *error = QStringLiteral("cannot link %1").arg(port->linkPath);
        return false;
    }
    // Failing to open the .desc file is not an error; the port still counts as opened.
    QFile desc(port->linkPath + QStringLiteral(".desc"));
    if (desc.open(QIODevice::WriteOnly | QIODevice::Truncate))
        desc.write(QStringLiteral("%1 (%2)").arg(m_description, port->pty->slavePath()).toUtf8());
    say(QStringLiteral("LINK %1 -> %2").arg(port->linkPath, port->pty->slavePath()));
    return true;
}

// The Port keeps its portSpec and linkPath, which openPty() needs to bring it back. On a port
// already closed, only the file removals are repeated and generation rises again.
void DeviceSim::closePty(Port* port)
{
    // The notifier watches the pty's descriptor, so it goes before that descriptor is closed.
    delete port->notifier;
    port->notifier = nullptr;
    if (port->pty)
        port->pty->close();
    port->pty.reset();
    QFile::remove(port->linkPath);
    QFile::remove(port->linkPath + QStringLiteral(".desc"));
    ++port->generation;
}

void DeviceSim::shutdown()
{
    for (auto& p : m_ports)
        closePty(p.get());
}

void DeviceSim::onReadable(Port* port)
{
    if (!port->pty)
        return;
    const QByteArray bytes = port->pty->readAll();
    if (bytes.isEmpty())
        return;
    port->in += bytes;
    parse(port);
}

// Takes as many whole frames as the buffer holds and leaves a partial one for the next read. Reads
// do not follow frame borders, so one call may find none, one or several.
void DeviceSim::parse(Port* port)
{
    int garbage = 0;
    while (port->in.size() >= kHeaderSize) {
        if (!headerAt(port->in)) {
            // Dropping one byte at a time finds the next header without losing a real frame that
            // follows stray bytes.
            port->in.remove(0, 1);
            ++garbage;
            continue;
        }
        const quint8 type = quint8(port->in.at(3));
        const int index = quint8(port->in.at(2));
        if (type == kTypeData) {
            if (port->in.size() < kBlockSize)
                break;
            const QByteArray frame = port->in.left(kBlockSize);
            port->in.remove(0, kBlockSize);
            onDataChunk(port, frame);
        } else if (type == kTypeRequest) {
            // A probe is the request for chunk 0 followed by 48 zero bytes.
            bool probe = index == 0 && port->in.size() >= kBlockSize;
            for (int i = kHeaderSize; probe && i < kBlockSize; ++i)
                probe = port->in.at(i) == '\0';
            // With fewer than kBlockSize bytes buffered, a request for chunk 0 counts as a fetch
            // and only its header is taken.
            port->in.remove(0, probe ? kBlockSize : kHeaderSize);
            onRequest(port, index, probe);
        } else {
            port->in.remove(0, 1);
            ++garbage;
        }
    }
    // The zero bytes that follow a probe's header when they came late.
    while (!port->in.isEmpty() && port->in.at(0) == '\0' && port->in.size() < kHeaderSize)
        port->in.remove(0, 1);
    if (garbage > 0)
        trace(port, QStringLiteral("<- %1 bytes that are no frame skipped").arg(garbage));
    // start() restarts a running timer, so the limit counts from the latest bytes: a chunk
    // arriving in pieces 400 ms apart is not discarded.
    if (!port->in.isEmpty())
        port->partial->start();
    else
        port->partial->stop();
}

// Returns the first listed fault that fits the frame, so of two that fit, the one entered earlier
// is used up first. Without a match, the default Fault carries ACT_NONE.
DeviceSim::Fault DeviceSim::takeFault(Kind kind, int index)
{
    for (int i = 0; i < m_faults.size(); ++i) {
        Fault& f = m_faults[i];
        if ((f.kind == KIND_ANY || f.kind == kind) && (f.index < 0 || f.index == index)) {
            // The copy is needed because removeAt() invalidates f. A count of 2 drops to 1 on the
            // first hit and the entry goes on the second; -1 is not counted down.
            const Fault hit = f;
            if (f.remaining > 0 && --f.remaining == 0)
                m_faults.removeAt(i);
            return hit;
        }
    }
    return Fault();
}

// Checks one chunk of a package being written and answers ACK or NACK. The package becomes the
// stored or held one only when its last chunk is accepted, so a failed write leaves the stored one
// as it was.
void DeviceSim::onDataChunk(Port* port, const QByteArray& received)
{
    QByteArray frame = received;
    SerialBlock b = blockFromBytes(frame);
    // Read before the frame is garbled, so that the fault lookup and the answer use the index the
    // host sent.
    const int index = b.chunkIndex;
    const int count = b.chunkCount;
    const Fault fault = takeFault(KIND_WRITE, index);
    if (fault.action == ACT_CORRUPT) {
        for (int i = kAnswerHeadSize; i < frame.size(); ++i)
            frame[i] = char(frame.at(i) ^ 0xA5);
        b = blockFromBytes(frame);
    }
    QString verdict;
    // Chunk 0 starts a new write, dropping an unfinished one, and sets the count that later chunks
    // must repeat.
    if (index == 0) {
        port->pending.clear();
        port->pendingCount = count;
    }
    // pending.size() is the index expected next: with 2 of 3 chunks in, only index 2 passes and a
    // repeated 1 is refused. The fault's NACK is tested last, so a real error is the one named in
    // the trace.
    if (b.checksumValue() != blockChecksum(b))
        verdict = QStringLiteral("bad checksum");
    else if (count == 0 || count != port->pendingCount || index != port->pending.size())
        verdict = QStringLiteral("out of sequence (expected %1/%2)").arg(port->pending.size()).arg(port->pendingCount);
    else if (fault.action == ACT_NACK)
        verdict = QStringLiteral("NACK by fault");

    const QString what = QStringLiteral("<- data %1/%2").arg(index).arg(count);
    if (!verdict.isEmpty()) {
        // One refused chunk ends the whole write. With pendingCount at 0, later chunks fail as
        // well until a chunk 0 starts again.
        port->pending.clear();
        port->pendingCount = 0;
        answer(port, shortAnswer(quint8(count), quint8(index), kTypeNack), fault,
               what + QStringLiteral(": NACK, ") + verdict);
        return;
    }
    // The chunk counts as received whatever a fault does to its ACK. If the answer is dropped,
    // sending the same chunk again is out of sequence, except for chunk 0, which restarts the
    // write.
    port->pending.append(frame);
    answer(port, shortAnswer(quint8(count), quint8(index), kTypeAck), fault, what + QStringLiteral(": ACK"));
    if (port->pending.size() == port->pendingCount) {
        const QString guid = guidFromBlock(blockFromBytes(port->pending.first()));
        // Only the first package after "replace" is held. While it waits, further packages are
        // stored as usual and fetches go on reading m_stored.
        if (m_replaceAt >= 0 && m_held.isEmpty()) {
            m_held = port->pending;
            m_heldFrom = portLabel(port);
            say(QStringLiteral("HELD %1 %2 chunks from %3 until a fetch asks for chunk %4")
                    .arg(guid)
                    .arg(m_held.size())
                    .arg(m_heldFrom)
                    .arg(m_replaceAt));
        } else {
            m_stored = port->pending;
            say(QStringLiteral("STORED %1 %2 chunks from %3").arg(guid).arg(m_stored.size()).arg(portLabel(port)));
        }
        port->pending.clear();
        port->pendingCount = 0;
    }
}

// A probe and a fetch of chunk 0 get the same bytes, the chunk as it was written. They differ in
// the faults that match them, and a probe does not trigger a replacement.
void DeviceSim::onRequest(Port* port, int index, bool probe)
{
    // The swap comes before the lookup, so this very chunk is already the new package's. With
    // "replace 2", a fetch reads chunks 0 and 1 from the old package and goes on with 2 from the
    // new one. Resetting m_replaceAt makes it happen once.
    if (!probe && index == m_replaceAt && !m_held.isEmpty()) {
        m_stored = m_held;
        m_held.clear();
        m_replaceAt = -1;
        say(QStringLiteral("STORED %1 %2 chunks from %3 in place of the package fetched by %4 at chunk %5")
                .arg(guidFromBlock(blockFromBytes(m_stored.first())))
                .arg(m_stored.size())
                .arg(m_heldFrom, portLabel(port))
                .arg(index));
    }
    const Fault fault = takeFault(probe ? KIND_PROBE : KIND_FETCH, index);
    const QString what = probe ? QStringLiteral("<- probe") : QStringLiteral("<- request %1").arg(index);
    if (fault.action == ACT_NACK || m_stored.isEmpty() || index >= m_stored.size()) {
        answer(port, shortAnswer(1, quint8(index), kTypeNack), fault, what + QStringLiteral(": NACK"));
        return;
    }
    QString tail = QStringLiteral(": chunk %1/%2").arg(index).arg(m_stored.size());
    if (index == 0)
        tail += QLatin1Char(' ') + guidFromBlock(blockFromBytes(m_stored.first()));
    answer(port, m_stored.at(index), fault, what + tail);
}

// Applies the answer side of a fault and sends the bytes. ACT_NACK needs nothing here, since the
// callers have already chosen a NACK. The trace line is printed at once, even when the bytes go
// out later.
void DeviceSim::answer(Port* port, QByteArray bytes, const Fault& fault, const QString& what)
{
    QString note;
    switch (fault.action) {
    case ACT_DROP: trace(port, what + QStringLiteral(" [dropped]")); return;
    case ACT_SHORT:
        bytes.truncate(qMax(0, fault.param));
        note = QStringLiteral(" [short: %1 bytes]").arg(bytes.size());
        break;
    case ACT_CORRUPT:
        // For kind write the received chunk was garbled instead, and its answer goes out intact.
        if (fault.kind != KIND_WRITE) {
            for (int i = kAnswerHeadSize; i < bytes.size(); ++i)
                bytes[i] = char(bytes.at(i) ^ 0xA5);
            note = QStringLiteral(" [corrupted]");
        }
        break;
    case ACT_DELAY: note = QStringLiteral(" [delayed %1 ms]").arg(fault.param); break;
    case ACT_SPLIT: note = QStringLiteral(" [in pieces %1 ms apart]").arg(fault.param); break;
    default: break;
    }
    trace(port, what + note);
    if (fault.action == ACT_SPLIT) {
        // The first piece ends inside the 4 bytes the host reads first.
        const int generation = port->generation;
        int at = 0;
        for (int piece = 0; at < bytes.size(); ++piece) {
            // For example, 40 bytes go out as 2, 18, 18 and 2, at 0, 1, 2 and 3 times param
            // milliseconds.
            const int len = piece == 0 ? qMin(2, bytes.size()) : qMin(18, bytes.size() - at);
            const QByteArray part = bytes.mid(at, len);
            at += len;
            QTimer::singleShot(piece * fault.param, this, [port, generation, part] {
                // The timer may fire after a hang-up, or even after the port has come back. The
                // generation then differs and the piece is dropped.
                if (port->pty && port->generation == generation)
                    port->pty->write(part);
            });
        }
        return;
    }
    if (fault.action == ACT_DELAY) {
        const int generation = port->generation;
        QTimer::singleShot(fault.param, this, [port, generation, bytes] {
            if (port->pty && port->generation == generation)
                port->pty->write(bytes);
        });
        return;
    }
    if (port->pty && !bytes.isEmpty())
        port->pty->write(bytes);
}

// With 0 nothing is scheduled, and the ports stay away until the "back" command.
void DeviceSim::hangUp(int backAfterMs)
{
    for (auto& p : m_ports)
        closePty(p.get());
    m_hungUp = true;
    say(QStringLiteral("HANGUP"));
    if (backAfterMs > 0)
        QTimer::singleShot(backAfterMs, this, &DeviceSim::comeBack);
}

void DeviceSim::comeBack()
{
    // Both the timer and the "back" command lead here; once one of them has reopened the ports,
    // the other must not open them again.
    if (!m_hungUp)
        return;
    m_hungUp = false;
    for (auto& p : m_ports) {
        QString error;
        if (!openPty(p.get(), &error))
            say(QStringLiteral("ERR %1").arg(error));
    }
    say(QStringLiteral("BACK"));
}

QString DeviceSim::status() const
{
    QString s = m_stored.isEmpty() ? QStringLiteral("stored: nothing")
                                   : QStringLiteral("stored: %1, %2 chunks")
                                         .arg(guidFromBlock(blockFromBytes(m_stored.first())))
                                         .arg(m_stored.size());
    if (m_replaceAt >= 0) {
        s += m_held.isEmpty() ? QStringLiteral("; replace at chunk %1: waiting for a package").arg(m_replaceAt)
                              : QStringLiteral("; replace at chunk %1 by %2, %3 chunks")
                                    .arg(m_replaceAt)
                                    .arg(guidFromBlock(blockFromBytes(m_held.first())))
                                    .arg(m_held.size());
    }
    // Indexed by Action, so the names must keep that enum's order.
    static const char* const names[] = {"none", "drop", "delay", "corrupt", "short", "nack", "split"};
    for (const Fault& f : m_faults) {
        s += QStringLiteral("; %1 %2 kind=%3 index=%4 remaining=%5")
                 .arg(QLatin1String(names[f.action]))
                 .arg(f.param)
                 .arg(kindName(f.kind))
                 .arg(f.index)
                 .arg(f.remaining);
    }
    return s;
}

// An empty line gives an empty reply, which is neither OK nor ERR; callers have to allow for it.
QString DeviceSim::command(const QString& line)
{
    const QStringList words = line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return QString();
    const QString verb = words.first().toLower();
    QStringList args = words.mid(1);
    bool ok = true;
    // Clears ok instead of returning an error, so parsing runs on and the result is tested once
    // afterwards. Negative numbers are refused, so a count of -1 can only be entered as "*".
    auto number = [&ok](const QString& text) {
        bool good = false;
        const int v = text.toInt(&good);
        if (!good || v < 0)
            ok = false;
        return v;
    };

    static const QStringList faultVerbs = {QStringLiteral("drop"),  QStringLiteral("delay"), QStringLiteral("corrupt"),
                                           QStringLiteral("short"), QStringLiteral("nack"),  QStringLiteral("split")};
    const int faultAt = faultVerbs.indexOf(verb);
    if (faultAt >= 0) {
        Fault f;
        // The verb list follows the enum from ACT_DROP on: "nack", at position 4, becomes 5, which
        // is ACT_NACK.
        f.action = Action(ACT_DROP + faultAt);
        if (f.action == ACT_DELAY || f.action == ACT_SHORT || f.action == ACT_SPLIT) {
            if (args.isEmpty())
                return QStringLiteral("ERR %1 needs a number").arg(verb);
            f.param = number(args.takeFirst());
        }
        // The rest is positional, so a kind needs a count before it and an index needs a kind.
        // "delay 200 * fetch 2" gives param 200, remaining -1, KIND_FETCH and index 2.
        if (!args.isEmpty()) {
            const QString c = args.takeFirst();
            f.remaining = c == QLatin1String("*") ? -1 : number(c);
            if (f.remaining == 0)
                ok = false;
        }
        if (!args.isEmpty()) {
            static const QStringList kinds = {QStringLiteral("any"), QStringLiteral("probe"), QStringLiteral("fetch"),
                                              QStringLiteral("write")};
            const int k = kinds.indexOf(args.takeFirst().toLower());
            if (k < 0)
                ok = false;
            f.kind = Kind(qMax(0, k));
        }
        if (!args.isEmpty())
            f.index = number(args.takeFirst());
        // Leftover words are an error too. The fault is added only after this test, so a bad line
        // changes nothing.
        if (!ok || !args.isEmpty())
            return QStringLiteral("ERR bad arguments: %1").arg(line.simplified());
        m_faults.append(f);
        return QStringLiteral("OK %1").arg(line.simplified());
    }
    if (verb == QLatin1String("replace")) {
        const int at = args.size() == 1 ? number(args.first()) : -1;
        if (!ok || at < 0)
            return QStringLiteral("ERR bad arguments: %1").arg(line.simplified());
        // A new "replace" forgets a package held for an earlier one, so the next package written
        // is held again.
        m_replaceAt = at;
        m_held.clear();
        return QStringLiteral("OK %1").arg(line.simplified());
    }
    if (verb == QLatin1String("hangup")) {
        const int ms = args.isEmpty() ? 0 : number(args.first());
        if (!ok)
            return QStringLiteral("ERR bad arguments: %1").arg(line.simplified());
        hangUp(ms);
        return QStringLiteral("OK hangup");
    }
    if (verb == QLatin1String("back")) {
        comeBack();
        return QStringLiteral("OK back");
    }
    if (verb == QLatin1String("clear")) {
        m_faults.clear();
        m_replaceAt = -1;
        m_held.clear();
        return QStringLiteral("OK clear");
    }
    if (verb == QLatin1String("forget")) {
        m_stored.clear();
        return QStringLiteral("OK forget");
    }
    if (verb == QLatin1String("status"))
        return QStringLiteral("OK ") + status();
    if (verb == QLatin1String("quit")) {
        emit quitRequested();
        return QStringLiteral("OK quit");
    }
    return QStringLiteral("ERR unknown command: %1").arg(verb);
}
