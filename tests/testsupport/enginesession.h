#pragma once
// One simulated computer for engine tests: its own USB bus folder and an
// engine on it, with spies on what the engine reports; and the small file and
// clipboard helpers those tests share.
#include "engine/clipboardpackage.h"
#include "engine/virtualclipboardfile.h"
#include "frame/cqtconfigmgr.h"
#include "platform/usbbus.h"
#include "testsupport/files.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace testsupport {

inline const char* driveDirName()
{
    return "vid_3538&pid_0042";
}

// Keeps a test away from the machine's serial ports, machine-wide registry
// and the user's transfer record, and lets each Session choose its own bus.
// Call from initMain().
inline void isolateEngineFromMachine()
{
    static QTemporaryDir ports;
    static QTemporaryDir registry;
    static QTemporaryDir data;
    qputenv("ZO_COM_PORT_DIR", ports.path().toUtf8());
    qputenv("ZO_REGISTRY_DIR", registry.path().toUtf8());
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    qunsetenv("ZO_USB_SIM_DIR");
}

struct Session {
    using VCF = VirtualClipboardFile;
    QTemporaryDir bus;
    QTemporaryDir data; // its own transfer record
    std::unique_ptr<VCF> engine;
    std::unique_ptr<QSignalSpy> status;
    std::unique_ptr<QSignalSpy> messages;
    std::unique_ptr<QSignalSpy> writes;

    QString drivePath() const { return bus.path() + QLatin1Char('/') + QLatin1String(driveDirName()); }
    QString root() const { return drivePath() + QLatin1Char('/'); }
    QString metaPath() const { return root() + ClipboardPackage::META_FILE_NAME; }
    QString storage() const { return root() + ClipboardPackage::STORAGE_FOLDER_NAME; }
    void plugDrive() const { QDir().mkpath(drivePath()); }
    // The engine's transfer record.
    QString recordPath() const { return data.path() + QStringLiteral("/Norvale/Zaduzevov Ozirudo/transfers.jsonl"); }
    void start()
    {
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        engine = std::make_unique<VCF>(UsbBus::createSimulated(bus.path()));
        status = std::make_unique<QSignalSpy>(engine.get(), &VCF::mediaStatus);
        messages = std::make_unique<QSignalSpy>(engine.get(), &VCF::customMessage);
        writes = std::make_unique<QSignalSpy>(engine.get(), &VCF::startDriveWrite);
    }
    // Plugs the drive, starts, and waits until the engine uses the drive.
    bool startWithDrive(int waitMs)
    {
        plugDrive();
        start();
        return QTest::qWaitFor([this] { return engine->isUsbPresent() && !status->isEmpty(); }, waitMs);
    }
    QList<int> statuses() const
    {
        QList<int> out;
        for (const QList<QVariant>& args : *status)
            out.append(args.at(0).value<VCF::MEDIA_STATUS>());
        return out;
    }
    bool sawStatus(int value) const { return statuses().contains(value); }
    int count(int value) const { return int(statuses().count(value)); }
    int lastStatus() const { return status->isEmpty() ? -1 : statuses().last(); }
    QStringList messageTexts() const
    {
        QStringList out;
        for (const QList<QVariant>& args : *messages)
            out.append(QString::number(args.at(0).toInt()) + QLatin1Char(':') + args.at(1).toString());
        return out;
    }
};

inline QClipboard* clipboard()
{
    return QGuiApplication::clipboard();
}

inline void setClipboardText(const QString& text)
{
    auto* mime = new QMimeData;
    mime->setText(text);
    clipboard()->setMimeData(mime);
}

// Puts the files at `paths` on the clipboard, as a file manager's copy does.
inline void setClipboardFiles(const QStringList& paths)
{
    QList<QUrl> urls;
    for (const QString& p : paths)
        urls << QUrl::fromLocalFile(p);
    auto* mime = new QMimeData;
    mime->setUrls(urls);
    clipboard()->setMimeData(mime);
}

// The preferences every engine test starts from: the simulated drive as the
// medium, every message shown, a 5 MB file limit, no paste filter, and a
// known text on the clipboard.
inline void resetEnginePrefs()
{
    writePref(prefs().usbTransferEnabled, 1);
    writePref(prefs().comTransferEnabled, 0);
    writePref(prefs().deviceVID, QStringLiteral("3538"));
    writePref(prefs().devicePID, QStringLiteral("0042"));
    writePref(prefs().lastUsbDataGuid, QStringLiteral("0000"));
    writePref(prefs().showMsgNoMedia, 1);
    writePref(prefs().showMsgNoRoom, 1);
    writePref(prefs().showMsgComError, 1);
    writePref(prefs().maxFileSizeToCopy, 5);
    writePref(prefs().disablePasteBin, 0);
    writePref(prefs().disablePasteAll, 0);
    writePref(prefs().disablePasteCustom, 0);
    writePref(prefs().customExtList, QString());
    setClipboardText(QStringLiteral("sentinel"));
}

} // namespace testsupport
