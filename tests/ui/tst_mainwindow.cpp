#include "engine/transferpolicy.h"
#include "frame/cqtconfigmgr.h"
#include "platform/nativesettings.h"
#include "testsupport/enginesession.h"
#include "testsupport/fatimage.h"
#include "testsupport/tempenv.h"
#include "ui/mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QSettings>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QtTest>

namespace {
const QString kNoDevice = QStringLiteral(":/img/Resources/clib_nodevice.png");
const QString kUsb = QStringLiteral(":/img/Resources/clib_usb.png");
const QString kUsbDump = QStringLiteral(":/img/Resources/clib_usb_dump.png");
const QString kCom = QStringLiteral(":/img/Resources/clib_com.png");
const QString kComDump = QStringLiteral(":/img/Resources/clib_com_dump.png");
const char kConnectCurrent[] = "HKEY_CURRENT_USER\\AppEvents\\Schemes\\Apps\\.Default\\DeviceConnect\\.Current";
const char kConnectSaved[] = "HKEY_CURRENT_USER\\AppEvents\\Schemes\\Apps\\.Default\\DeviceConnect\\.Def2";

// The write speed of the drive mounted at `dir`: 16 MiB written to a file
// there and removed again (fusefat writes through at each call). 0 when the
// file cannot be written.
qint64 bytesPerSecond(const QString& dir)
{
    const qint64 total = qint64(16) << 20;
    const QByteArray block(1 << 20, '\x5a');
    QFile probe(dir + QStringLiteral("/probe.bin"));
    QElapsedTimer clock;
    clock.start();
    if (!probe.open(QIODevice::WriteOnly))
        return 0;
    for (qint64 done = 0; done < total; done += block.size()) {
        if (probe.write(block) != block.size())
            return 0;
    }
    probe.close();
    const qint64 ms = qMax<qint64>(1, clock.elapsed());
    return probe.remove() ? total * 1000 / ms : 0;
}
} // namespace

// The tray window without a medium: the engine is stopped after the start so
// that each status is applied alone.
class TestMainWindow : public QObject {
    Q_OBJECT
private:
    TempEnv m_env;
    QStringList texts(const QSignalSpy& spy) const
    {
        QStringList out;
        for (const auto& args : spy)
            out << args.at(0).toString();
        return out;
    }
    std::unique_ptr<MainWindow> startedWindow()
    {
        auto w = std::make_unique<MainWindow>();
        w->init();
        QElapsedTimer t;
        t.start();
        while (!w->engine() && t.elapsed() < 5000)
            QTest::qWait(20);
        w->onStopAction();
        return w;
    }

private slots:
    void initTestCase()
    {
        // Simulated devices only: an empty bus, no ports, a private registry.
        m_env.useSimulatedMachine();
        m_env.useConfigDir();
        QCOMPARE(CQTConfigMgr::instance().init(), 0);
    }

    // The constructor starts the window a second after it is made; a window
    // already started by hand keeps its one tray menu and trigger window.
    void startsOnce()
    {
        MainWindow w;
        w.init();
        QWidget* trigger = w.triggerWindow();
        QVERIFY(trigger);
        QTest::qWait(1500);
        QCOMPARE(w.triggerWindow(), trigger);
        int triggers = 0;
        for (QWidget* top : QApplication::topLevelWidgets())
            triggers += top->windowTitle() == trigger->windowTitle() ? 1 : 0;
        QCOMPARE(triggers, 1);
    }

    void startShowsNoMediumThenStartBalloon()
    {
        MainWindow w;
        QSignalSpy balloons(&w, &MainWindow::balloonShown);
        w.init();
        QCOMPARE(w.stateIconName(), kNoDevice);
        QTRY_VERIFY_WITH_TIMEOUT(w.engine() != nullptr, 5000);
        QCOMPARE(w.trayToolTip(), QStringLiteral("No media detected"));
        QCOMPARE(texts(balloons), (QStringList{QStringLiteral("No available media detected for copy"),
                                               QStringLiteral("Vudived Ezarovaza manager has been started")}));
        QCOMPARE(balloons.at(0).at(1).toInt(), int(QSystemTrayIcon::Critical));
        QCOMPARE(w.triggerWindow()->windowTitle(), QStringLiteral("KVLVARUZOZ_TRIGGER_WND"));
        QVERIFY(!w.triggerWindow()->isVisible());
    }

    // Quit and logout end the window: the engine stops without a word.
    void endShowsNoError()
    {
        auto w = std::make_unique<MainWindow>();
        w->init();
        QTRY_VERIFY_WITH_TIMEOUT(w->engine() != nullptr, 5000);
        QSignalSpy balloons(w.get(), &MainWindow::balloonShown);
        w.reset();
        QCOMPARE(texts(balloons), QStringList());
    }

    void statusTable()
    {
        auto w = startedWindow();
        QSignalSpy balloons(w.get(), &MainWindow::balloonShown);
        w->onMediaStatus(VirtualClipboardFile::MEDIA_USB_PRESENT);
        QCOMPARE(w->stateIconName(), kUsb);
        QCOMPARE(w->trayToolTip(), QStringLiteral("Copy/Paste USB device presents"));
        // New data with nothing pasted (no engine): plain icon, tooltip kept, no balloon.
        w->onMediaStatus(VirtualClipboardFile::MEDIA_USB_NEW_DATA);
        QCOMPARE(w->stateIconName(), kUsb);
        QCOMPARE(w->trayToolTip(), QStringLiteral("Copy/Paste USB device presents"));
        w->onMediaStatus(VirtualClipboardFile::MEDIA_COM_PRESENT);
        w->onMediaStatus(VirtualClipboardFile::MEDIA_COM_NEW_DATA);
        QCOMPARE(w->stateIconName(), kCom);
        QCOMPARE(w->trayToolTip(), QStringLiteral("Copy/Paste COM device presents"));
        QVERIFY(balloons.isEmpty());

        // Written over the serial port: the tooltip stays.
        w->onMediaStatus(VirtualClipboardFile::MEDIA_COM_WRITTEN);
        QCOMPARE(w->stateIconName(), kComDump);
        QCOMPARE(w->trayToolTip(), QStringLiteral("Copy/Paste COM device presents"));
        QCOMPARE(texts(balloons), QStringList{QStringLiteral("Clipboard data has been written (COM Media)")});
        balloons.clear();

        // Written to the drive without a write animation: no file balloon.
        w->onMediaStatus(VirtualClipboardFile::MEDIA_USB_WRITTEN);
        QCOMPARE(w->stateIconName(), kUsbDump);
        QCOMPARE(w->trayToolTip(), QStringLiteral("Vudived Ezarovaza has copied data (USB Media)"));
        QCOMPARE(texts(balloons), QStringList{QStringLiteral("Clipboard data has been written (USB media)")});
        balloons.clear();

        // After a write animation both balloons come, the file one first.
        w->onStartWrite();
        QVERIFY(w->animationRunning());
        QCOMPARE(w->trayToolTip(), QStringLiteral("Vudived Ezarovaza is writing data..."));
        // A status of 7 or more changes nothing: the animation goes on.
        w->onMediaStatus(VirtualClipboardFile::MEDIA_DATA_CORRUPTED);
        w->onMediaStatus(static_cast<VirtualClipboardFile::MEDIA_STATUS>(42));
        QVERIFY(w->animationRunning());
        w->onMediaStatus(VirtualClipboardFile::MEDIA_USB_WRITTEN);
        QVERIFY(!w->animationRunning());
        QCOMPARE(texts(balloons),
                 (QStringList{QStringLiteral("Started writing data to Vudived Ezarovaza Storage"),
                              QStringLiteral("File Data has been copied to Vudived Ezarovaza (USB Media)"),
                              QStringLiteral("Clipboard data has been written (USB media)")}));
        balloons.clear();

        // Balloons follow their preferences.
        writePref(prefs().showMsgDataCopied, 0);
        writePref(prefs().showMsgNoMedia, 0);
        w->onMediaStatus(VirtualClipboardFile::MEDIA_USB_WRITTEN);
        w->onMediaStatus(VirtualClipboardFile::MEDIA_NONE);
        QVERIFY(balloons.isEmpty());
        QCOMPARE(w->stateIconName(), kNoDevice);
        writePref(prefs().showMsgDataCopied, 1);
        writePref(prefs().showMsgNoMedia, 1);

        w->onCustomMessage(1, QStringLiteral("careful"));
        w->onCustomMessage(2, QStringLiteral("failed"));
        w->onCustomMessage(9, QStringLiteral("other"));
        QCOMPARE(balloons.at(0).at(1).toInt(), int(QSystemTrayIcon::Warning));
        QCOMPARE(balloons.at(1).at(1).toInt(), int(QSystemTrayIcon::Critical));
        QCOMPARE(balloons.at(2).at(1).toInt(), int(QSystemTrayIcon::Information));
    }

    void mediumToggle()
    {
        writePref(prefs().usbTransferEnabled, 0);
        writePref(prefs().comTransferEnabled, 1);
        auto w = startedWindow();
        QVERIFY(w->comAction()->isChecked());
        QVERIFY(!w->usbAction()->isChecked());
        // Removing the check from COM turns USB on; both are saved.
        w->comAction()->trigger();
        QCOMPARE(readPref(prefs().comTransferEnabled), false);
        QCOMPARE(readPref(prefs().usbTransferEnabled), true);
        QVERIFY(w->usbAction()->isChecked());
        QSettings ini(m_env.userIniFile(), QSettings::IniFormat);
        QCOMPARE(ini.value(QStringLiteral("config_main/general.app.usb_transfer_enabled")).toInt(), 1);
        QCOMPARE(ini.value(QStringLiteral("config_main/general.app.com_transfer_enabled")).toInt(), 0);
        // Clicking USB on while it already is on changes nothing.
        w->usbAction()->setChecked(false);
        w->usbAction()->setChecked(true);
        w->onEnableUSBAction();
        QCOMPARE(readPref(prefs().usbTransferEnabled), true);
        QCOMPARE(readPref(prefs().comTransferEnabled), false);
        writePref(prefs().usbTransferEnabled, 0);
        writePref(prefs().comTransferEnabled, 1);
    }

    void autorunWarningOnce()
    {
        auto w = startedWindow();
        QSignalSpy balloons(w.get(), &MainWindow::balloonShown);
        w->onAutorunNotPatched();
        w->onAutorunNotPatched();
        QCOMPARE(texts(balloons), QStringList{QStringLiteral(
                                      "Autorun Window is enabled. Click on this message to change autorun behavior")});
        w->onAutorunWarningBalloonClosed();
        w->onBalloonClicked(); // after the window closed: nothing is scheduled
        QTest::qWait(100);
        for (QWidget* top : QApplication::topLevelWidgets())
            QVERIFY(!qobject_cast<QMessageBox*>(top) || !top->isVisible());
    }

    void settingsThatCannotBeSavedAreToldOnce()
    {
        auto w = startedWindow();
        QSignalSpy balloons(w.get(), &MainWindow::balloonShown);
        emit CQTConfigMgr::instance().cannotSave(QStringLiteral("/ro/Zaduzevov Ozirudo.ini"));
        emit CQTConfigMgr::instance().cannotSave(QStringLiteral("/ro/Zaduzevov Ozirudo.ini"));
        QCOMPARE(texts(balloons),
                 QStringList{QStringLiteral("Settings cannot be saved to /ro/Zaduzevov Ozirudo.ini: changes, and which "
                                            "clipboard data was already taken, last only until the program ends")});
        QCOMPARE(balloons.at(0).at(1).toInt(), int(QSystemTrayIcon::Warning));
    }

    void deviceSounds()
    {
        auto reg = NativeSettings::create();
        const QString current = QString::fromLatin1(kConnectCurrent);
        const QString saved = QString::fromLatin1(kConnectSaved);
        QVERIFY(reg->setValue(current, QString(), QStringLiteral("C:\\Windows\\Media\\connect.wav")));
        auto w = startedWindow();
        writePref(prefs().disableDeviceSound, 1);
        w->onSettingsChanged();
        QCOMPARE(reg->value(current, QString()).toString(), QString());
        QCOMPARE(reg->value(saved, QString()).toString(), QStringLiteral("C:\\Windows\\Media\\connect.wav"));
        // A second change never overwrites the saved sound with the emptied one.
        w->onSettingsChanged();
        QCOMPARE(reg->value(saved, QString()).toString(), QStringLiteral("C:\\Windows\\Media\\connect.wav"));
        writePref(prefs().disableDeviceSound, 0);
        w->onSettingsChanged();
        QCOMPARE(reg->value(current, QString()).toString(), QStringLiteral("C:\\Windows\\Media\\connect.wav"));
    }

    // The direction in force: a line in the tray menu always, a tooltip line
    // when it is not both ways; shown at start and again when the settings
    // are saved, under every state's text.
    void trayShowsTransferPolicy()
    {
        auto reg = NativeSettings::create();
        const QString key = TransferPolicy::machineKey();
        const QString name = TransferPolicy::machineValueName();
        QVERIFY(reg->setValue(key, name, 1));
        auto w = startedWindow();
        QAction* line = w->policyAction();
        QVERIFY(!line->isEnabled());
        auto* menu = qobject_cast<QMenu*>(line->associatedWidgets().value(0));
        QVERIFY(menu && menu->actions().first() == line);
        QCOMPARE(line->text(), QStringLiteral("Transfers: send only (set by the administrator)"));
        QCOMPARE(w->trayToolTip(),
                 QStringLiteral("No media detected\nTransfers: send only (set by the administrator)"));

        reg->remove(key, name);
        writePref(prefs().transferDirection, 2);
        w->onSettingsChanged();
        QCOMPARE(line->text(), QStringLiteral("Transfers: receive only"));
        w->onMediaStatus(VirtualClipboardFile::MEDIA_USB_PRESENT);
        QCOMPARE(w->trayToolTip(), QStringLiteral("Copy/Paste USB device presents\nTransfers: receive only"));

        writePref(prefs().transferDirection, 0);
        w->onSettingsChanged();
        QCOMPARE(line->text(), QStringLiteral("Transfers: both ways"));
        QCOMPARE(w->trayToolTip(), QStringLiteral("Copy/Paste USB device presents"));
    }

    void closingTheTriggerWindowEndsTheLoop()
    {
        auto w = startedWindow();
        QTimer::singleShot(0, w->triggerWindow(), &QWidget::close);
        QTimer guard;
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(7); });
        guard.start(5000);
        QCOMPARE(QCoreApplication::exec(), 0);
    }

    // The menu offers safe removal only while the drive is the medium; its
    // outcome reaches the user as a message (here the simulated drive names
    // no block device, so it stays).
    void safeRemovalEntry()
    {
        testsupport::resetEnginePrefs();
        MainWindow w;
        QSignalSpy balloons(&w, &MainWindow::balloonShown);
        QTRY_VERIFY_WITH_TIMEOUT(w.engine(), 5000); // the window starts itself
        QCOMPARE(w.safeRemoveAction()->text(), QStringLiteral("Safely remove the drive"));
        QVERIFY(!w.safeRemoveAction()->isEnabled());

        const QString drive = m_env.busDir() + QLatin1Char('/') + QLatin1String(testsupport::driveDirName());
        QVERIFY(QDir().mkpath(drive));
        QTRY_VERIFY_WITH_TIMEOUT(w.engine()->isUsbPresent(), 10000);
        QTRY_VERIFY(w.safeRemoveAction()->isEnabled());
        balloons.clear();
        w.safeRemoveAction()->trigger();
        QTRY_COMPARE(balloons.size(), 1);
        QVERIFY2(texts(balloons).first().startsWith(QStringLiteral("The drive was not removed")),
                 qPrintable(texts(balloons).first()));
        QVERIFY(w.safeRemoveAction()->isEnabled());

        QVERIFY(QDir(drive).removeRecursively());
        QTRY_VERIFY_WITH_TIMEOUT(!w.safeRemoveAction()->isEnabled(), 10000);
    }

    // A copy to a real FAT32 drive (through FUSE) of a file large enough to
    // take about four seconds there: its speed is measured first, since it
    // goes from 10 MB/s to over 80 MB/s on the machines we run on. The
    // tooltip and the menu line show its progress moving forward, and the
    // written state once it is over.
    void longCopyShowsItsProgress()
    {
        FatImage fat;
        const FatImage::Status status = fat.create(qint64(1) << 30);
        if (status == FatImage::Unavailable)
            QSKIP(qPrintable(QStringLiteral("no FAT32 drive: ") + fat.reason()));
        QVERIFY2(status == FatImage::Mounted, qPrintable(fat.reason()));
        testsupport::resetEnginePrefs();
        writePref(prefs().maxFileSizeToCopy, 1024);
        const QString drive = m_env.busDir() + QLatin1Char('/') + QLatin1String(testsupport::driveDirName());
        QVERIFY(QFile::link(fat.mountPoint(), drive));
        QTemporaryDir src;
        const QString big = src.path() + QStringLiteral("/big.bin");
        const qint64 perSecond = bytesPerSecond(fat.mountPoint());
        QVERIFY(perSecond > 0);
        // 64 to 896 MiB, in steps of 16: the total stays in megabytes.
        const int mib = int(qBound<qint64>(4, perSecond * 4 / (qint64(16) << 20) + 1, 56) * 16);
        QFile file(big); // sparse: reading it costs nothing, writing it to FAT does
        QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(qint64(mib) << 20));
        file.close();
        {
            MainWindow w;
            w.init();
            QTRY_VERIFY_WITH_TIMEOUT(w.engine() && w.engine()->isUsbPresent(), 10000);
            QElapsedTimer clock;
            clock.start();
            testsupport::setClipboardFiles({big});
            QStringList shown;
            qint64 firstShownMs = -1;
            const QString written = QStringLiteral("Vudived Ezarovaza has copied data (USB Media)");
            while (w.trayToolTip() != written && clock.elapsed() < 120000) {
                const QString tip = w.trayToolTip();
                if (tip.startsWith(QStringLiteral("Copying")) && (shown.isEmpty() || shown.last() != tip)) {
                    shown << tip;
                    if (firstShownMs < 0)
                        firstShownMs = clock.elapsed();
                    QCOMPARE(w.progressLine()->text(), tip);
                    QVERIFY(!w.safeRemoveAction()->isEnabled()); // not while a copy runs
                    QVERIFY(w.progressLine()->isVisible() && !w.progressLine()->isEnabled());
                }
                QTest::qWait(20);
            }
            QCOMPARE(w.trayToolTip(), written);
            QVERIFY(!w.progressLine()->isVisible());
            QVERIFY2(shown.size() >= 2, qPrintable(shown.join(QLatin1Char('|'))));
            QVERIFY2(firstShownMs >= 1000, qPrintable(QString::number(firstShownMs)));
            const QRegularExpression form(
                QStringLiteral(
                    "^Copying to the drive: \\d+(\\.\\d)? (B|KB|MB) of %1 MB \\((\\d+) %\\)(, about \\d+ s left)?$")
                    .arg(mib));
            int lastPercent = -1;
            for (const QString& text : qAsConst(shown)) {
                const QRegularExpressionMatch m = form.match(text);
                QVERIFY2(m.hasMatch(), qPrintable(text));
                QVERIFY2(m.captured(3).toInt() > lastPercent, qPrintable(shown.join(QLatin1Char('|'))));
                lastPercent = m.captured(3).toInt();
            }
        }
        QVERIFY(QFile::remove(drive));
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
