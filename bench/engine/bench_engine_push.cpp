// pushData of a 3840 x 2160 image to the drive against encoding the PNG
// alone: wall time and peak memory. Each figure comes from a child process
// of its own, so that the peak resident size (VmHWM) belongs to one run.
//
//   bench_engine_push [rounds]     (default 3; the median is printed)
#include "engine/virtualclipboardfile.h"
#include "frame/cqtconfigmgr.h"
#include "platform/usbbus.h"

#include "../benchsupport.h"
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

namespace {
// Resident and peak resident size of this process in KiB (Linux /proc).
qint64 procStatusKiB(const char* key)
{
    // A result of -1 means that the status file could not be opened or has no line starting with
    // the key.
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        // The key carries its colon, so for "VmRSS:" a line such as "VmRSS:   51200 kB" is cut to
        // "51200 kB" and then to 51200.
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// A screen-like picture: gradients, panels and fine detail.
QImage screenImage()
{
    QImage img(3840, 2160, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < img.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x)
            line[x] = qRgb(x * 255 / 3840, y * 255 / 2160, ((x ^ y) & 0x3f) * 3);
    }
    {
        // The inner block ends the painter before the scan lines are written directly again
        // further down.
        QPainter p(&img);
        for (int i = 0; i < 60; ++i)
            p.fillRect((i * 613) % 3400, (i * 379) % 1900, 300, 180, QColor::fromHsv((i * 37) % 360, 120, 230));
    }
    // A photo-like region that compresses badly.
    quint32 seed = 12345;
    for (int y = 300; y < 1380; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 1000; x < 2920; ++x) {
            // The unsigned product wraps modulo 2^32, and the start value is fixed, so every child
            // draws the same picture and both modes work on equal pixels.
            seed = seed * 1664525u + 1013904223u;
            line[x] = qRgb(int((x / 8 + (seed >> 24) % 24) & 0xff), int((y / 6 + (seed >> 16) % 24) & 0xff),
                           int(((x + y) / 10 + (seed >> 8) % 24) & 0xff));
        }
    }
    return img;
}

// Runs one measurement and prints a single line of three numbers, which runChild() parses:
// milliseconds, KiB of peak growth and bytes produced. Any mode other than "png" takes the push
// branch. A non-zero result makes the parent give up.
int child(const QString& mode)
{
    // Load the PNG writer before the clock starts, in both modes.
    {
        QByteArray warm;
        QBuffer wb(&warm);
        wb.open(QIODevice::WriteOnly);
        QImage(8, 8, QImage::Format_ARGB32).save(&wb, "PNG");
    }
    const QImage image = screenImage();
    auto* mime = new QMimeData;
    mime->setImageData(image);
    QApplication::clipboard()->setMimeData(mime);
    // The baseline is read once the picture is on the clipboard, so its 3840 * 2160 * 4 bytes,
    // about 32 MiB, are not counted as extra memory.
    const qint64 rssBefore = procStatusKiB("VmRSS:");
    QElapsedTimer t;
    qint64 bytes = 0;
    if (mode == QLatin1String("png")) {
        t.start();
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        qvariant_cast<QImage>(QApplication::clipboard()->mimeData()->imageData()).save(&buffer, "PNG");
        bytes = png.size();
    } else {
        // Declared before the engine, so it is destroyed after it: the folder is removed only once
        // the engine is gone.
        QTemporaryDir work(QDir::currentPath() + QStringLiteral("/bench-push-XXXXXX"));
        // QSettings objects that already exist keep their old path, so this has to come before the
        // settings are opened.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, work.path() + QStringLiteral("/config"));
        CQTConfigMgr::instance().init();
        writePref(prefs().usbTransferEnabled, 1);
        writePref(prefs().comTransferEnabled, 0);
        const QString bus = work.path() + QStringLiteral("/bus");
        QDir().mkpath(bus + QStringLiteral("/vid_3538&pid_0042"));
        VirtualClipboardFile engine(UsbBus::createSimulated(bus));
        QElapsedTimer wait;
        wait.start();
        while (!engine.isUsbPresent() && wait.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // Settings, folders and the wait for the drive stay outside the timed part. The memory
        // baseline is older, so the push figure includes what they add.
        t.start();
        // The copy runs on the engine's copy thread: timed to its end.
        bool ended = false;
        bool written = false;
        // Connected before pushData() so that the end of the copy cannot be missed. With the
        // engine as context, a signal from another thread is queued and delivered by the event
        // loop below.
        QObject::connect(&engine, &VirtualClipboardFile::copyEnded, &engine, [&](int, bool bWritten) {
            ended = true;
            written = bWritten;
        });
        if (!engine.pushData(QApplication::clipboard()))
            return 1;
        // There is no limit here; the ten minutes that runChild() waits bound a copy that never
        // ends.
        while (!ended)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        if (!written)
            return 1;
        const qint64 ms = t.elapsed();
        bytes = QFileInfo(bus + QStringLiteral("/vid_3538&pid_0042/AB8D69FA-8873-42D3-BB0E-4D53DA9B7A3F_meta")).size();
        std::fprintf(stdout, "%lld %lld %lld\n", ms, procStatusKiB("VmHWM:") - rssBefore, bytes);
        return 0;
    }
    std::fprintf(stdout, "%lld %lld %lld\n", t.elapsed(), procStatusKiB("VmHWM:") - rssBefore, bytes);
    return 0;
}

// The three lists grow together, one entry per successful child.
struct Figures {
    QVector<double> ms, peakKiB, bytes;
};

bool runChild(const QString& self, const QString& mode, Figures* f)
{
    QProcess p;
    // Log output on the error channel must not mix with the three numbers.
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(self, {QStringLiteral("--child"), mode});
    // Also false when the program could not be started.
    if (!p.waitForFinished(600000) || p.exitCode() != 0)
        return false;
    const QList<QByteArray> v = p.readAllStandardOutput().trimmed().split(' ');
    if (v.size() != 3)
        return false;
    f->ms.append(v.at(0).toDouble());
    f->peakKiB.append(v.at(1).toDouble());
    f->bytes.append(v.at(2).toDouble());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // Set before the QApplication is made, which reads it; the children inherit it.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() > 2 && args.at(1) == QLatin1String("--child"))
        return child(args.at(2));
    const int rounds = args.size() > 1 ? args.at(1).toInt() : 3;
    Figures png, push;
    for (int r = 0; r < rounds; ++r) {
        // The two modes alternate within a round, so a slow change in machine load touches both.
        if (!runChild(args.at(0), QStringLiteral("png"), &png) ||
            !runChild(args.at(0), QStringLiteral("push"), &push)) {
            std::fprintf(stdout, "a child run failed\n");
            return 1;
        }
    }
    std::fprintf(stdout, "3840 x 2160 image, %d rounds (median); memory = peak resident size above the size before\n",
                 rounds);
    std::fprintf(stdout, "PNG encoding alone : %6.0f ms, %7.1f MiB peak extra, PNG %.1f MiB\n", median(png.ms),
                 median(png.peakKiB) / 1024, median(png.bytes) / (1 << 20));
    std::fprintf(stdout, "pushData to drive  : %6.0f ms, %7.1f MiB peak extra, meta file %.1f MiB\n", median(push.ms),
                 median(push.peakKiB) / 1024, median(push.bytes) / (1 << 20));
    // The lower bound of 1 KiB avoids a division by zero when encoding adds no peak memory. A push
    // of 900 ms against 600 ms prints 1.50.
    std::fprintf(stdout, "pushData / PNG: time %.2f, memory %.2f\n", median(push.ms) / median(png.ms),
                 median(push.peakKiB) / std::max(1.0, median(png.peakKiB)));
    return 0;
}
