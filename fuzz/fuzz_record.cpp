// Fuzz target: the transfer record as the History page reads it back. The
// input is the record file, optionally followed by a line "%%older%%" and
// the older file kept by the rotation; byte 0 chooses the filter and the
// reader's bounds (entries, bytes scanned, line length).
//
// Checked on every input: the reader returns exactly what a plain model
// finds (the files split into lines, newest first, the record before its
// older file, a line cut by the scan bound or longer than the line bound
// left out, each line parsed on its own, at most the entry bound), and every
// entry it returns is well-formed (a valid UTC time, a known direction and
// medium, no negative size, the filter's direction) and written back by the
// record's writer as a line that reads as the same entry.
#include "engine/record/transferhistory.h"
#include "engine/record/transferrecord.h"
#include "fuzzsupport.h"

#include <QBuffer>
#include <QCoreApplication>
#include <cstdint>

namespace {
const QByteArray kSeparator = QByteArrayLiteral("\n%%older%%\n");

TransferHistory::Limits limitsFor(quint8 mode)
{
    static const int kEntries[] = {1000, 1, 2, 5};
    static const int kLineBytes[] = {8 << 20, 16, 120, 400};
    static const qint64 kScanBytes[] = {qint64(64) << 20, 64, 300, 2000};
    TransferHistory::Limits limits;
    limits.entries = kEntries[mode & 3];
    limits.lineBytes = kLineBytes[(mode >> 2) & 3];
    limits.scanBytes = kScanBytes[(mode >> 4) & 3];
    return limits;
}

// The lines the reader is to look at in one file, newest first.
QList<QByteArray> modelLines(const QByteArray& file, const TransferHistory::Limits& limits)
{
    const bool cut = file.size() > limits.scanBytes;
    const QByteArray window = cut ? file.right(int(limits.scanBytes)) : file;
    QList<QByteArray> lines = window.split('\n');
    if (cut)
        lines.removeFirst(); // it may have begun before the window
    QList<QByteArray> out;
    for (int i = lines.size() - 1; i >= 0; --i) {
        if (!lines.at(i).isEmpty() && lines.at(i).size() <= limits.lineBytes)
            out.append(lines.at(i));
    }
    return out;
}

QVector<TransferEntry> model(const QList<QByteArray>& files, TransferHistory::Filter filter,
                             const TransferHistory::Limits& limits)
{
    QVector<TransferEntry> out;
    for (const QByteArray& file : files) {
        const QList<QByteArray> lines = modelLines(file, limits);
        for (const QByteArray& line : lines) {
            if (out.size() >= limits.entries)
                return out;
            TransferEntry entry;
            if (TransferHistory::parseLine(line, &entry) && TransferHistory::passes(entry, filter))
                out.append(entry);
        }
    }
    return out;
}

bool sameFiles(const QList<TransferFile>& a, const QList<TransferFile>& b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i)
        if (a.at(i).path != b.at(i).path || a.at(i).size != b.at(i).size || a.at(i).sha256 != b.at(i).sha256)
            return false;
    return true;
}

// Every member equal (the time to the millisecond, as a line holds it).
bool sameEntry(const TransferEntry& a, const TransferEntry& b)
{
    return a.time == b.time && a.time.timeSpec() == b.time.timeSpec() && a.direction == b.direction &&
           a.medium == b.medium && a.guid == b.guid && a.formats == b.formats && a.size == b.size &&
           a.isFilePackage == b.isFilePackage && sameFiles(a.files, b.files) && a.verified == b.verified &&
           a.reason == b.reason;
}

// `line` is what the record's writer made of `e`.
void checkEntry(const TransferEntry& e, const QByteArray& line, TransferHistory::Filter filter)
{
    const auto detail = [&] { return QString::fromUtf8(line); };
    if (!e.time.isValid() || e.time.timeSpec() != Qt::UTC)
        FuzzSupport::fail("entry time", detail());
    if (e.direction < TransferEntry::SENT || e.direction > TransferEntry::REFUSED || e.medium < TransferEntry::DRIVE ||
        e.medium > TransferEntry::SERIAL || e.size < 0)
        FuzzSupport::fail("entry members", detail());
    if (!TransferHistory::passes(e, filter))
        FuzzSupport::fail("entry passes no filter", detail());
    if (!e.isFilePackage && !e.files.isEmpty())
        FuzzSupport::fail("files without a file list", detail());
    // What the writer makes of an entry the reader returned reads back as
    // the same entry.
    TransferEntry again;
    if (!TransferHistory::parseLine(line, &again))
        FuzzSupport::fail("written entry does not read back", detail());
    if (TransferRecord::toLine(again) != line)
        FuzzSupport::fail("written entry reads back otherwise", detail());
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzSupport::silenceLogs();
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const quint8 mode = data[0];
    const QByteArray input(reinterpret_cast<const char*>(data + 1), int(size - 1));
    const int cut = input.indexOf(kSeparator);
    QByteArray current = cut < 0 ? input : input.left(cut);
    QByteArray older = cut < 0 ? QByteArray() : input.mid(cut + kSeparator.size());
    const auto filter = static_cast<TransferHistory::Filter>(mode >> 6);
    const TransferHistory::Limits limits = limitsFor(mode);

    // The files as the reader sees them once open (it seeks and reads from
    // their end); without the separator there is no older file.
    QBuffer currentFile(&current);
    QBuffer olderFile(&older);
    QList<QIODevice*> files{&currentFile};
    if (cut >= 0)
        files << &olderFile;
    for (QIODevice* file : files)
        if (!file->open(QIODevice::ReadOnly))
            FuzzSupport::fail("set-up", QStringLiteral("cannot open the record"));

    const QVector<TransferEntry> got = TransferHistory::read(files, filter, limits);
    const QVector<TransferEntry> want = model({current, older}, filter, limits);
    if (got.size() != want.size())
        FuzzSupport::fail("read", QStringLiteral("%1 entries, the model finds %2").arg(got.size()).arg(want.size()));
    for (int i = 0; i < got.size(); ++i) {
        if (!sameEntry(got.at(i), want.at(i)))
            FuzzSupport::fail("read", QStringLiteral("entry %1 differs from the model").arg(i));
        checkEntry(got.at(i), TransferRecord::toLine(got.at(i)), filter);
    }
    return 0;
}
