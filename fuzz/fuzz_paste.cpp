// Fuzz target: a meta file that came from another computer, through the
// engine's paste, to the clipboard content it sets. The drive is simulated
// in a temporary folder whose storage folder holds files, a folder and links
// that point out of it.
//
// Checked on every input: a refused package leaves the clipboard and the
// meta file as they were; a pasted one carries the own marker, no format
// that lists file locations by another way, and only local file URLs of
// existing or missing entries strictly inside the storage folder (links
// resolved). Other URLs (a general package's list of web links) hand over
// no file.
#include "engine/clipboardpackage.h"
#include "engine/virtualclipboardfile.h"
#include "frame/cqtconfigmgr.h"
#include "fuzzsupport.h"
#include "platform/usbbus.h"

#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <cstdint>
#include <memory>

using namespace ClipboardPackage;

namespace {
const char kDriveName[] = "vid_3538&pid_0042";
const QString kSentinel = QStringLiteral("sentinel before the paste");

struct Fixture {
    QTemporaryDir base;
    std::unique_ptr<QGuiApplication> app;
    std::unique_ptr<VirtualClipboardFile> engine;
    QString root;    // drive root, ends in '/'
    QString storage; // storage folder, no trailing '/'
    QString canonicalStorage;
    QString metaPath;
};
Fixture* fx = nullptr;

void setSentinel()
{
    auto* mime = new QMimeData;
    mime->setText(kSentinel);
    QGuiApplication::clipboard()->setMimeData(mime);
}

bool strictlyInside(const QString& path, const QString& folder)
{
    const QString prefix = folder + QLatin1Char('/');
    return path.startsWith(prefix) && path.size() > prefix.size();
}

void checkUrl(const QUrl& url)
{
    if (!url.isLocalFile() && url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) != 0)
        return;
    const QString path = url.toLocalFile();
    const QString cleaned = QDir::cleanPath(path);
    // "//" and "/./" are harmless; ".." could leave through a link.
    if (path.split(QLatin1Char('/')).contains(QStringLiteral("..")))
        FuzzSupport::fail("pasted path climbs", path);
    if (!strictlyInside(cleaned, fx->storage))
        FuzzSupport::fail("pasted path outside the storage folder", path);
    const QFileInfo info(cleaned);
    if (info.exists() && !strictlyInside(info.canonicalFilePath(), fx->canonicalStorage))
        FuzzSupport::fail("pasted path leads out of the storage folder", info.canonicalFilePath());
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    fx = new Fixture;
    const QString base = fx->base.path();
    QDir().mkpath(base + QStringLiteral("/config"));
    QDir().mkpath(base + QStringLiteral("/ports"));
    QDir().mkpath(base + QStringLiteral("/registry"));
    QDir().mkpath(base + QStringLiteral("/data"));
    // The transfer record of every paste stays in the scratch folder: not in
    // the user's own record, and not synced to a real disk per input.
    qputenv("XDG_DATA_HOME", QFile::encodeName(base + QStringLiteral("/data")));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, base + QStringLiteral("/config"));
    qputenv("ZO_COM_PORT_DIR", QFile::encodeName(base + QStringLiteral("/ports")));
    qputenv("ZO_REGISTRY_DIR", QFile::encodeName(base + QStringLiteral("/registry")));
    qunsetenv("ZO_USB_SIM_DIR");
    FuzzSupport::silenceLogs();
    fx->app = std::make_unique<QGuiApplication>(*argc, *argv);
    CQTConfigMgr::instance().init();
    writePref(prefs().usbTransferEnabled, 1);
    writePref(prefs().comTransferEnabled, 0);
    writePref(prefs().deviceVID, QStringLiteral("3538"));
    writePref(prefs().devicePID, QStringLiteral("0042"));
    writePref(prefs().maxFileSizeToCopy, 5);
    writePref(prefs().customExtList, QString());

    // The drive: storage entries, a file beside the storage folder, a
    // folder outside the drive and links from inside the storage to it.
    const QString drive = base + QStringLiteral("/bus/") + QLatin1String(kDriveName);
    fx->root = drive + QLatin1Char('/');
    fx->storage = drive + QLatin1Char('/') + STORAGE_FOLDER_NAME;
    fx->metaPath = fx->root + META_FILE_NAME;
    const QString stamped = fx->storage + QStringLiteral("/2015_10_31_17_05_09");
    const QString outside = base + QStringLiteral("/outside");
    QDir().mkpath(stamped + QStringLiteral("/folder"));
    QDir().mkpath(outside);
    FuzzSupport::writeFile(stamped + QStringLiteral("/report.pdf"), "pdf");
    FuzzSupport::writeFile(stamped + QStringLiteral("/a b.txt"), "text");
    FuzzSupport::writeFile(stamped + QStringLiteral("/folder/inner.txt"), "inner");
    FuzzSupport::writeFile(fx->root + QStringLiteral("secret.txt"), "beside the storage");
    FuzzSupport::writeFile(outside + QStringLiteral("/secret.txt"), "outside the drive");
    QFile::link(outside, stamped + QStringLiteral("/out"));
    QFile::link(outside + QStringLiteral("/secret.txt"), stamped + QStringLiteral("/secret.txt"));
    QFile::link(fx->root + QStringLiteral("secret.txt"), stamped + QStringLiteral("/beside.txt"));
    QFile::link(QStringLiteral(".."), stamped + QStringLiteral("/up"));
    fx->canonicalStorage = QFileInfo(fx->storage).canonicalFilePath();

    fx->engine = std::make_unique<VirtualClipboardFile>(UsbBus::createSimulated(base + QStringLiteral("/bus")));
    QElapsedTimer t;
    t.start();
    while (!fx->engine->isUsbPresent() && t.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!fx->engine->isUsbPresent())
        FuzzSupport::fail("set-up", QStringLiteral("the simulated drive was not seen"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray meta(reinterpret_cast<const char*>(data), int(size));
    if (!FuzzSupport::writeFile(fx->metaPath, meta))
        FuzzSupport::fail("set-up", QStringLiteral("cannot write the meta file"));
    {
        // Any GUID in the input counts as new.
        QMutexLocker lock(CQTConfigMgr::instance().mutex());
        prefs().lastUsbDataGuid = QStringLiteral("-");
    }
    setSentinel();
    QClipboard* clipboard = QGuiApplication::clipboard();
    // The paste is checked on the engine's worker; the clipboard is set when
    // it ends. The loop sleeps until then: a busy wait would take the core
    // the worker needs.
    bool ended = false;
    bool pasted = false;
    QEventLoop loop;
    const QMetaObject::Connection done = QObject::connect(fx->engine.get(), &VirtualClipboardFile::pasteFinished, &loop,
                                                          [&ended, &pasted, &loop](bool, bool pastedNow) {
                                                              ended = true;
                                                              pasted = pastedNow;
                                                              loop.quit();
                                                          });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(60000);
    fx->engine->pullData(clipboard);
    if (!ended)
        loop.exec();
    QObject::disconnect(done);
    if (!ended)
        FuzzSupport::fail("paste", QStringLiteral("the paste did not end"));
    const QMimeData* mime = clipboard->mimeData();
    if (!mime)
        FuzzSupport::fail("clipboard", QStringLiteral("no content after the paste"));

    QFile back(fx->metaPath);
    if (!back.open(QIODevice::ReadOnly) || back.readAll() != meta)
        FuzzSupport::fail("meta file", QStringLiteral("changed by the paste"));

    const QStringList formats = mime->formats();
    if (!pasted) {
        if (mime->text() != kSentinel || formats.contains(OWN_MARKER_FORMAT))
            FuzzSupport::fail("refused package", QStringLiteral("the clipboard changed"));
        return 0;
    }
    if (!formats.contains(OWN_MARKER_FORMAT))
        FuzzSupport::fail("pasted package", QStringLiteral("no own marker"));
    for (const QString& f : formats) {
        const QString lower = f.toLower();
        if (lower == QLatin1String("x-special/gnome-copied-files") ||
            lower == QLatin1String("application/x-kde-cutselection"))
            FuzzSupport::fail("pasted package carries a file list format", f);
        // The URI list of the pasted URLs is checked below; one in another
        // case came as a general package's format and may name no file.
        if (lower == QLatin1String("text/uri-list") && f != lower) {
            for (const QByteArray& line : mime->data(f).split('\n')) {
                if (line.trimmed().toLower().startsWith("file:"))
                    FuzzSupport::fail("pasted package carries a file list", f);
            }
        }
    }
    const QList<QUrl> urls = mime->urls();
    for (const QUrl& u : urls)
        checkUrl(u);
    return 0;
}
