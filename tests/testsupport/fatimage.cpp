#include "testsupport/fatimage.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

namespace {
const char kMkfs[] = "mkfs.vfat";
const char kFsck[] = "fsck.fat";
const char kFusefat[] = "fusefat";
const char kFusermount[] = "fusermount3";
const char kFuseDevice[] = "/dev/fuse";
const char kMountInfo[] = "/proc/self/mountinfo";
const char kFsType[] = "fuse.fusefat";
// Read-write (fusefat mounts read-only without "rw+"), writes of up to
// 128 KiB instead of 4 KiB. fusefat also runs single-threaded ("-s"): its
// writer is not known to be safe under concurrent requests.
const char kMountOptions[] = "rw+,big_writes";

const int kToolTimeoutMs = 60000;
const int kMountWaitMs = 10000;
const int kBusyRetryMs = 10000;
const int kDaemonEndWaitMs = 10000;

// mkfs.vfat and fsck.fat live in /usr/sbin, outside a normal user's PATH.
QString findTool(const char* name)
{
    const QString tool = QString::fromLatin1(name);
    QString found = QStandardPaths::findExecutable(tool);
    if (found.isEmpty())
        found = QStandardPaths::findExecutable(tool, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    return found;
}

struct ToolRun {
    bool ran = false;
    int exitCode = -1;
    QString output;
};

ToolRun runTool(const char* name, const QStringList& arguments)
{
    ToolRun run;
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(findTool(name), arguments);
    if (!p.waitForStarted(kToolTimeoutMs)) {
        run.output = QStringLiteral("%1 did not start").arg(QString::fromLatin1(name));
        return run;
    }
    if (!p.waitForFinished(kToolTimeoutMs)) {
        p.kill();
        p.waitForFinished(5000);
        run.output = QStringLiteral("%1 did not end").arg(QString::fromLatin1(name));
        return run;
    }
    run.ran = p.exitStatus() == QProcess::NormalExit;
    run.exitCode = p.exitCode();
    run.output = QString::fromLocal8Bit(p.readAll()).trimmed();
    return run;
}

// /proc/self/mountinfo writes a space, tab, newline and backslash in a path
// as an octal escape (\040 ...).
QString unescapeMountPath(const QByteArray& field)
{
    QByteArray out;
    out.reserve(field.size());
    for (int i = 0; i < field.size(); ++i) {
        if (field.at(i) == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int code = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out.append(char(code));
                i += 3;
                continue;
            }
        }
        out.append(field.at(i));
    }
    return QFile::decodeName(out);
}

// True when a fusefat file system is mounted on `path` (canonical).
bool fusefatMountedOn(const QString& path)
{
    QFile info(QString::fromLatin1(kMountInfo));
    if (path.isEmpty() || !info.open(QIODevice::ReadOnly))
        return false;
    // Read in one go: the file is generated while it is read, and a short
    // read of a changing table can skip a line.
    const QList<QByteArray> lines = info.readAll().split('\n');
    for (const QByteArray& line : lines) {
        const QList<QByteArray> fields = line.split(' ');
        const int dash = fields.indexOf("-");
        if (fields.size() < 5 || dash < 0 || dash + 1 >= fields.size())
            continue;
        if (unescapeMountPath(fields.at(4)) == path && fields.at(dash + 1) == kFsType)
            return true;
    }
    return false;
}

// The fusefat process that serves `image`: fusefat detaches from the
// process that started it, so it is found by its command line.
qint64 findDaemon(const QString& image)
{
    const QByteArray wanted = QFile::encodeName(image);
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> args = cmdline.readAll().split('\0');
        if (!args.isEmpty() && args.first().endsWith(kFusefat) && args.contains(wanted))
            return pid;
    }
    return 0;
}

// A process that has ended (gone, or a zombie nobody reaped yet).
bool processEnded(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    const int close = text.lastIndexOf(')');
    return close < 0 || text.mid(close + 2, 1) == "Z";
}

template <typename Condition>
bool waitFor(int timeoutMs, Condition condition)
{
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QThread::msleep(20);
    }
    return true;
}

// Mount errors that mean "no FUSE for us here" rather than a fault.
bool meansUnavailable(const QString& output)
{
    static const char* const kSigns[] = {"not permitted",  "Permission denied",         "device not found",
                                         "No such device", "failed to exec fusermount", "fusermount: not found"};
    for (const char* sign : kSigns) {
        if (output.contains(QLatin1String(sign), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// The lines of fusefat's output that say what went wrong (it also prints
// the volume's layout).
QString mountError(const QString& output)
{
    QStringList lines;
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        if (line.contains(QLatin1String("fuse")) || line.contains(QLatin1String("rror")))
            lines.append(line.trimmed());
    }
    return lines.isEmpty() ? output : lines.join(QStringLiteral("; "));
}
} // namespace

FatImage::FatImage(const QString& mountPoint, const QString& imageFolder)
    : m_dir(imageFolder.isEmpty() ? QDir::tempPath() + QStringLiteral("/fatimage-XXXXXX")
                                  : imageFolder + QStringLiteral("/fatimage-XXXXXX")),
      m_mountPoint(mountPoint.isEmpty() ? m_dir.path() + QStringLiteral("/mnt") : mountPoint),
      m_image(m_dir.path() + QStringLiteral("/fat32.img"))
{
}

FatImage::~FatImage()
{
    // A mount that stayed busy is detached lazily; its contents must not be
    // removed through it.
    if (!unmount())
        m_dir.setAutoRemove(false);
}

QString FatImage::unavailableReason()
{
    for (const char* tool : {kMkfs, kFsck, kFusefat, kFusermount}) {
        if (findTool(tool).isEmpty())
            return QStringLiteral("FUSE FAT32 drive unavailable: %1 not installed (Debian: fusefat dosfstools fuse3)")
                .arg(QString::fromLatin1(tool));
    }
    const QString device = QString::fromLatin1(kFuseDevice);
    if (!QFileInfo::exists(device))
        return QStringLiteral(
                   "FUSE FAT32 drive unavailable: no %1 (FUSE not in this kernel or not given to this container)")
            .arg(device);
    QFile fuse(device);
    if (!fuse.open(QIODevice::ReadWrite | QIODevice::ExistingOnly | QIODevice::Unbuffered))
        return QStringLiteral("FUSE FAT32 drive unavailable: cannot open %1: %2").arg(device, fuse.errorString());
    return QString();
}

bool FatImage::isMounted() const
{
    return fusefatMountedOn(QFileInfo(m_mountPoint).canonicalFilePath());
}

FatImage::Status FatImage::create(qint64 bytes, int clusterBytes)
{
    m_reason.clear();
    if (!m_dir.isValid()) {
        m_reason = QStringLiteral("no temporary folder for the image: %1").arg(m_dir.errorString());
        return Failed;
    }
    const QString unavailable = unavailableReason();
    if (!unavailable.isEmpty()) {
        m_reason = unavailable;
        return Unavailable;
    }
    if (!unmount())
        return Failed;
    QFile::remove(m_image);
    QFile image(m_image);
    // Sparse: only what the file system writes takes room.
    if (!image.open(QIODevice::WriteOnly) || !image.resize(bytes)) {
        m_reason = QStringLiteral("cannot make %1: %2").arg(m_image, image.errorString());
        return Failed;
    }
    image.close();
    QStringList args{QStringLiteral("-F"), QStringLiteral("32")};
    if (clusterBytes > 0)
        args << QStringLiteral("-S") << QStringLiteral("512") << QStringLiteral("-s")
             << QString::number(clusterBytes / 512);
    args << m_image;
    const ToolRun mkfs = runTool(kMkfs, args);
    if (!mkfs.ran || mkfs.exitCode != 0) {
        m_reason = QStringLiteral("mkfs.vfat failed: %1").arg(mkfs.output);
        return Failed;
    }
    return mount();
}

FatImage::Status FatImage::mount()
{
    m_reason.clear();
    if (isMounted())
        return Mounted;
    if (!QDir().mkpath(m_mountPoint)) {
        m_reason = QStringLiteral("cannot make the mount point %1").arg(m_mountPoint);
        return Failed;
    }
    const ToolRun run = runTool(kFusefat, {QStringLiteral("-s"), QStringLiteral("-o"),
                                           QString::fromLatin1(kMountOptions), m_image, m_mountPoint});
    // fusefat ends with 0 also when the mount failed: the mount table
    // decides.
    const QString canonical = QFileInfo(m_mountPoint).canonicalFilePath();
    if (!run.ran || !waitFor(kMountWaitMs, [&] { return fusefatMountedOn(canonical); })) {
        const QString why = mountError(run.output);
        m_reason = QStringLiteral("fusefat could not mount %1 on %2: %3").arg(m_image, m_mountPoint, why);
        if (meansUnavailable(why)) {
            m_reason.prepend(QStringLiteral("FUSE FAT32 drive unavailable: "));
            return Unavailable;
        }
        return Failed;
    }
    m_daemonPid = findDaemon(m_image);
    return Mounted;
}

bool FatImage::unmount()
{
    if (!isMounted()) {
        m_daemonPid = 0;
        return true;
    }
    const QString canonical = QFileInfo(m_mountPoint).canonicalFilePath();
    QElapsedTimer t;
    t.start();
    ToolRun run;
    bool done = false;
    // Busy while a file on it is open or a process sits in a folder of it.
    while (!done && t.elapsed() < kBusyRetryMs) {
        run = runTool(kFusermount, {QStringLiteral("-u"), m_mountPoint});
        done = run.ran && run.exitCode == 0;
        if (!done)
            QThread::msleep(100);
    }
    if (!done) {
        runTool(kFusermount, {QStringLiteral("-u"), QStringLiteral("-z"), m_mountPoint});
        m_reason = QStringLiteral("%1 stayed busy, detached lazily: %2").arg(m_mountPoint, run.output);
        return false;
    }
    waitFor(kMountWaitMs, [&] { return !fusefatMountedOn(canonical); });
    // Requests the kernel passed on before the unmount (a file's release is
    // sent after its close returned) may still be at work: the image is
    // whole once fusefat has ended.
    if (m_daemonPid > 0 && !waitFor(kDaemonEndWaitMs, [&] { return processEnded(m_daemonPid); })) {
        m_reason = QStringLiteral("fusefat (pid %1) did not end after the unmount").arg(m_daemonPid);
        return false;
    }
    m_daemonPid = 0;
    return true;
}

QString FatImage::check() const
{
    const ToolRun run = runTool(kFsck, {QStringLiteral("-n"), m_image});
    if (run.ran && run.exitCode == 0)
        return QString();
    return run.output.isEmpty() ? QStringLiteral("fsck.fat did not run") : run.output;
}
