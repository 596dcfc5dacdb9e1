#include "ui/mainwindow.h"
#include "engine/clipboardbridge.h"
#include "frame/cqtconfigmgr.h"
#include "frame/cqtlog.h"
#include "platform/Shell.h"
#include "ui/resources.h"
#include "ui/varuzozsettingsdlg.h"
#include "winusbhandler/devicesounds.h"
#include "winusbhandler/winusbhandler.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>

const char* const MainWindow::kTriggerWindowTitle = "KVLVARUZOZ_TRIGGER_WND";
const char* const MainWindow::kBalloonTitle = "Vudived Ezarovaza";

namespace {
const int kBalloonTimeoutMs = 10000;
const int kFrameCount = 12;

const char kIconNoDevice[] = ":/img/Resources/clib_nodevice.png";
const char kIconUsb[] = ":/img/Resources/clib_usb.png";
const char kIconUsbData[] = ":/img/Resources/clib_usb_data.png";
const char kIconUsbDump[] = ":/img/Resources/clib_usb_dump.png";
const char kIconCom[] = ":/img/Resources/clib_com.png";
const char kIconComData[] = ":/img/Resources/clib_com_data.png";
const char kIconComDump[] = ":/img/Resources/clib_com_dump.png";
const char kWriteFrame[] = ":/img/Resources/write_%1.png";

const char kActionUsb[] = "Use USB device for copy";
const char kActionCom[] = "Use COM device for copy";
const char kActionSettings[] = "Settings";
const char kActionQuit[] = "Quit";

const char kLogCreatingActions[] = "Main Window : Creating actions...";
const char kLogCreatingTray[] = "Main Window : Creating tray icon...";
const char kLogCreatingTrigger[] = "TASK MGR : Creating trigger window";
const char kLogStartingEngine[] = "Main Window : Starting virtual clipboard engine...";
const char kLogEngineStarted[] = "ClipboardEngine : Started";
const char kLogStoppingEngine[] = "Main Window : Stopping virtual clipboard engine...";
const char kLogEngineStopped[] = "ClipboardEngine : Stopped";
const char kLogStartWrite[] = "Main Window : on Start Write...";
const char kLogSettingsChanged[] = "Main Window : settings changed...";
const char kLogBalloon[] = "Main Window : balloon : %s";

const char kMsgStarted[] = "Vudived Ezarovaza manager has been started";
const char kMsgCannotSave[] =
    "Settings cannot be saved to %1: changes, and which clipboard data was already taken, last only until the "
    "program ends";
const char kTipNoMedia[] = "No media detected";
const char kMsgNoMedia[] = "No available media detected for copy";
const char kTipUsbPresent[] = "Copy/Paste USB device presents";
const char kTipComPresent[] = "Copy/Paste COM device presents";
const char kTipUsbNewData[] = "Vudived Ezarovaza has new data (USB Media)";
const char kTipComNewData[] = "Vudived Ezarovaza has new data (COM Media)";
const char kMsgNewData[] = "A new data available for pasting";
const char kTipUsbWritten[] = "Vudived Ezarovaza has copied data (USB Media)";
const char kMsgFilesCopied[] = "File Data has been copied to Vudived Ezarovaza (USB Media)";
const char kMsgUsbWritten[] = "Clipboard data has been written (USB media)";
const char kMsgComWritten[] = "Clipboard data has been written (COM Media)";
const char kMsgWriteStarted[] = "Started writing data to Vudived Ezarovaza Storage";
const char kTipWriting[] = "Vudived Ezarovaza is writing data...";
const char kTipReading[] = "Vudived Ezarovaza is reading data...";
const char kMsgAutorun[] = "Autorun Window is enabled. Click on this message to change autorun behavior";
const char kAutorunQuestion[] = "Autorun is enabled for the virtual drive";
const char kAutorunInfo[] =
    "If autorun is enabled, a notification window may disrupt the user experience. Do you want to disable "
    "autorun for virtual device now ?";
const char kAutorunParameter[] = "-disableAutorunDrive=%1";


QString s(const char* text)
{
    return QString::fromLatin1(text);
}
} // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent)
{
    initZoResources();
    QTimer::singleShot(1000, this, &MainWindow::init);
}

MainWindow::~MainWindow()
{
    stopEngine();
    delete m_triggerWindow;
    if (m_settingsDlg)
        delete m_settingsDlg.data();
}

void MainWindow::init()
{
    createActions();

    m_iconNoDevice = QIcon(s(kIconNoDevice));
    m_iconUsb = QIcon(s(kIconUsb));
    m_iconUsbData = QIcon(s(kIconUsbData));
    m_iconUsbDump = QIcon(s(kIconUsbDump));
    m_iconCom = QIcon(s(kIconCom));
    m_iconComData = QIcon(s(kIconComData));
    m_iconComDump = QIcon(s(kIconComDump));
    for (int i = 0; i < kFrameCount; ++i) {
        m_writeFrames.append(QIcon(s(kWriteFrame).arg(i)));
    }

    createTrayIcon();
    connect(m_trayIcon, &QSystemTrayIcon::messageClicked, this, &MainWindow::onBalloonClicked);
    m_currentAnimation = nullptr;

    m_animationTimer = new QTimer(this);
    m_animationTimer->setInterval(100);
    connect(m_animationTimer, &QTimer::timeout, this, &MainWindow::onAnimationStep);

    m_bridge = new ClipboardBridge(QGuiApplication::clipboard(), this);
    connect(m_bridge, &ClipboardBridge::pasted, this, &MainWindow::onPasted);
    createTriggerWindow();
    QTimer::singleShot(100, this, &MainWindow::onStartAction);
}

void MainWindow::createActions()
{
    LOG_DEBUG(kLogCreatingActions);
    m_usbAction = new QAction(s(kActionUsb), this);
    m_usbAction->setCheckable(true);
    m_usbAction->setChecked(readPref(prefs().usbTransferEnabled));
    m_comAction = new QAction(s(kActionCom), this);
    m_comAction->setCheckable(true);
    m_comAction->setChecked(readPref(prefs().comTransferEnabled));
    m_settingsAction = new QAction(s(kActionSettings), this);
    m_quitAction = new QAction(s(kActionQuit), this);
    connect(m_usbAction, &QAction::triggered, this, &MainWindow::onEnableUSBAction);
    connect(m_comAction, &QAction::triggered, this, &MainWindow::onEnableCOMAction);
    connect(m_settingsAction, &QAction::triggered, this, &MainWindow::onSettingsAction);
    connect(m_quitAction, &QAction::triggered, this, &MainWindow::onQuitAction);
}

void MainWindow::createTrayIcon()
{
    LOG_DEBUG(kLogCreatingTray);
    m_trayMenu = new QMenu(this);
    m_trayMenu->addAction(m_usbAction);
    m_trayMenu->addAction(m_comAction);
    m_trayMenu->addSeparator();
    m_trayMenu->addAction(m_settingsAction);
    m_trayMenu->addSeparator();
    m_trayMenu->addAction(m_quitAction);
    m_trayMenu->setDefaultAction(m_settingsAction);

    m_trayIcon = new QSystemTrayIcon(this);
    connect(m_trayIcon, &QSystemTrayIcon::activated, this, &MainWindow::onTrayActivated);
    setStateIcon(s(kIconNoDevice));
    m_trayIcon->setContextMenu(m_trayMenu);
    m_trayIcon->setVisible(true);
}

void MainWindow::createTriggerWindow()
{
    LOG_DEBUG(kLogCreatingTrigger);
    m_triggerWindow = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    m_triggerWindow->setFocusPolicy(Qt::NoFocus);
    m_triggerWindow->resize(1, 1);
    m_triggerWindow->move(0, 0);
    m_triggerWindow->setWindowTitle(s(kTriggerWindowTitle));
    m_triggerWindow->installEventFilter(this);
    // Shown and hidden at once: the native window exists and can be found by
    // its title, but is never seen.
    m_triggerWindow->show();
    m_triggerWindow->hide();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_triggerWindow && event->type() == QEvent::Close)
        QCoreApplication::exit(0);
    return false;
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    Q_UNUSED(event);
    QCoreApplication::quit();
}

void MainWindow::onStartAction()
{
    LOG_DEBUG(kLogStartingEngine);
    startEngine();
    if (!m_autorunWarningActive && readPref(prefs().showMsgStart))
        showBalloon(s(kMsgStarted), QSystemTrayIcon::Information);
}

void MainWindow::startEngine()
{
    if (!m_engine)
        m_engine = new VirtualClipboardFile(nullptr);
    if (m_bridge)
        m_bridge->attach(m_engine);
    connect(m_engine, &VirtualClipboardFile::startDriveWrite, this, &MainWindow::onStartWrite, Qt::UniqueConnection);
    connect(m_engine, &VirtualClipboardFile::customMessage, this, &MainWindow::onCustomMessage, Qt::UniqueConnection);
    connect(m_engine, &VirtualClipboardFile::autorunNotPatched, this, &MainWindow::onAutorunNotPatched,
            Qt::UniqueConnection);
    connect(m_engine, &VirtualClipboardFile::mediaStatus, this, &MainWindow::onMediaStatus, Qt::UniqueConnection);
    onMediaStatus(VirtualClipboardFile::MEDIA_NONE);
    connect(&CQTConfigMgr::instance(), &CQTConfigMgr::cannotSave, this, &MainWindow::onCannotSave,
            Qt::UniqueConnection);
    if (CQTConfigMgr::instance().cannotSaveSoFar())
        onCannotSave(CQTConfigMgr::instance().storeFileName());
    LOG_DEBUG(kLogEngineStarted);
}

void MainWindow::onCannotSave(const QString& fileName)
{
    // Once per run: every later save fails the same way.
    if (m_toldCannotSave)
        return;
    m_toldCannotSave = true;
    showBalloon(s(kMsgCannotSave).arg(fileName), QSystemTrayIcon::Warning);
}

void MainWindow::onStopAction()
{
    LOG_DEBUG(kLogStoppingEngine);
    stopEngine();
}

void MainWindow::stopEngine()
{
    if (m_bridge)
        m_bridge->detach();
    if (m_engine) {
        disconnect(m_engine, nullptr, this, nullptr);
        delete m_engine;
    }
    m_engine = nullptr;
    LOG_DEBUG(kLogEngineStopped);
    if (m_trayIcon)
        onMediaStatus(VirtualClipboardFile::MEDIA_NONE);
}

void MainWindow::onQuitAction()
{
    close();
}

void MainWindow::stopAnimation()
{
    if (m_animationTimer)
        m_animationTimer->stop();
    m_frameIndex = 0;
    m_currentAnimation = nullptr;
}

void MainWindow::onMediaStatus(VirtualClipboardFile::MEDIA_STATUS mStatus)
{
    const int status = static_cast<int>(mStatus);
    if (status < 0 || status > VirtualClipboardFile::MEDIA_COM_WRITTEN)
        return; // 7 and above (corrupted data among them) change nothing here
    const bool wasAnimating = m_currentAnimation != nullptr;
    stopAnimation();
    switch (status) {
    case VirtualClipboardFile::MEDIA_NONE:
        setStateIcon(s(kIconNoDevice));
        m_toolTip = s(kTipNoMedia);
        if (readPref(prefs().showMsgNoMedia))
            onCustomMessage(VirtualClipboardFile::MSG_ERROR, s(kMsgNoMedia));
        break;
    case VirtualClipboardFile::MEDIA_USB_PRESENT:
        setStateIcon(s(kIconUsb));
        m_toolTip = s(kTipUsbPresent);
        break;
    case VirtualClipboardFile::MEDIA_COM_PRESENT:
        setStateIcon(s(kIconCom));
        m_toolTip = s(kTipComPresent);
        break;
    case VirtualClipboardFile::MEDIA_USB_NEW_DATA:
        // A package waits; the data icon comes when it is pasted.
        setStateIcon(s(kIconUsb));
        break;
    case VirtualClipboardFile::MEDIA_COM_NEW_DATA:
        setStateIcon(s(kIconCom));
        break;
    case VirtualClipboardFile::MEDIA_USB_WRITTEN:
        setStateIcon(s(kIconUsbDump));
        m_toolTip = s(kTipUsbWritten);
        if (wasAnimating && readPref(prefs().showMsgWriteFinish))
            showBalloon(s(kMsgFilesCopied), QSystemTrayIcon::Information);
        if (readPref(prefs().showMsgDataCopied))
            onCustomMessage(VirtualClipboardFile::MSG_INFO, s(kMsgUsbWritten));
        break;
    case VirtualClipboardFile::MEDIA_COM_WRITTEN:
        setStateIcon(s(kIconComDump));
        if (readPref(prefs().showMsgDataCopied))
            onCustomMessage(VirtualClipboardFile::MSG_INFO, s(kMsgComWritten));
        break;
    default:
        break;
    }
    if (m_trayIcon)
        m_trayIcon->setToolTip(m_toolTip);
}

void MainWindow::onPasted(bool fromDrive)
{
    stopAnimation();
    setStateIcon(s(fromDrive ? kIconUsbData : kIconComData));
    m_toolTip = s(fromDrive ? kTipUsbNewData : kTipComNewData);
    if (readPref(prefs().showMsgNewData))
        onCustomMessage(VirtualClipboardFile::MSG_INFO, s(kMsgNewData));
    if (m_trayIcon)
        m_trayIcon->setToolTip(m_toolTip);
}

void MainWindow::setStateIcon(const QString& name)
{
    m_stateIconName = name;
    if (!m_trayIcon)
        return;
    const QIcon* icon = &m_iconNoDevice;
    if (name == s(kIconUsb)) icon = &m_iconUsb;
    else if (name == s(kIconUsbData)) icon = &m_iconUsbData;
    else if (name == s(kIconUsbDump)) icon = &m_iconUsbDump;
    else if (name == s(kIconCom)) icon = &m_iconCom;
    else if (name == s(kIconComData)) icon = &m_iconComData;
    else if (name == s(kIconComDump)) icon = &m_iconComDump;
    m_trayIcon->setIcon(*icon);
    m_trayIcon->setVisible(true);
}

QString MainWindow::trayToolTip() const
{
    return m_toolTip;
}

bool MainWindow::animationRunning() const
{
    return m_currentAnimation != nullptr && m_animationTimer && m_animationTimer->isActive();
}

void MainWindow::showBalloon(const QString& text, QSystemTrayIcon::MessageIcon icon)
{
    // What the user was told stays in the log.
    LOG_DEBUG(kLogBalloon, qPrintable(text));
    if (m_trayIcon)
        m_trayIcon->showMessage(s(kBalloonTitle), text, icon, kBalloonTimeoutMs);
    emit balloonShown(text, static_cast<int>(icon));
}

void MainWindow::onCustomMessage(int iMsgType, QString strText)
{
    QSystemTrayIcon::MessageIcon icon = QSystemTrayIcon::Information;
    if (iMsgType == VirtualClipboardFile::MSG_WARNING)
        icon = QSystemTrayIcon::Warning;
    else if (iMsgType == VirtualClipboardFile::MSG_ERROR)
        icon = QSystemTrayIcon::Critical;
    showBalloon(strText, icon);
}

void MainWindow::onStartWrite()
{
    LOG_DEBUG(kLogStartWrite);
    if (readPref(prefs().showMsgWriteStart))
        showBalloon(s(kMsgWriteStarted), QSystemTrayIcon::Information);
    m_toolTip = s(kTipWriting);
    if (m_trayIcon)
        m_trayIcon->setToolTip(m_toolTip);
    m_frameIndex = 0;
    m_currentAnimation = &m_writeFrames;
    if (m_animationTimer)
        m_animationTimer->start();
}


void MainWindow::onAnimationStep()
{
    if (!m_currentAnimation)
        return;
    const int count = m_currentAnimation->size();
    if (m_frameIndex >= 0 && m_frameIndex < count && m_trayIcon)
        m_trayIcon->setIcon(m_currentAnimation->at(m_frameIndex));
    m_frameIndex = (m_frameIndex >= count - 1) ? 0 : m_frameIndex + 1;
}


void MainWindow::onTrayActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::DoubleClick) {
        onSettingsAction();
    } else if (reason == QSystemTrayIcon::Context) {
        m_usbAction->setChecked(readPref(prefs().usbTransferEnabled));
        m_comAction->setChecked(readPref(prefs().comTransferEnabled));
    }
}

void MainWindow::toggleMedium(QAction* clicked, QAction* other, Preference<bool>& pref, Preference<bool>& otherPref)
{
    const bool on = clicked->isChecked();
    if (on == readPref(pref))
        return;
    writePref(pref, on);
    writePref(otherPref, !on);
    other->setChecked(!on);
    if (m_engine)
        m_engine->restartMedia();
}

void MainWindow::onEnableUSBAction()
{
    toggleMedium(m_usbAction, m_comAction, prefs().usbTransferEnabled, prefs().comTransferEnabled);
}

void MainWindow::onEnableCOMAction()
{
    toggleMedium(m_comAction, m_usbAction, prefs().comTransferEnabled, prefs().usbTransferEnabled);
}

void MainWindow::onSettingsAction()
{
    if (m_settingsDlg) {
        m_settingsDlg->show();
        m_settingsDlg->raise();
        m_settingsDlg->activateWindow();
        return;
    }
    m_settingsDlg = new VaruZozSettingsDlg(nullptr);
    connect(m_settingsDlg.data(), &VaruZozSettingsDlg::settingsChanged, this, &MainWindow::onSettingsChanged);
    connect(m_settingsDlg.data(), &QDialog::finished, this, &MainWindow::onSettingsDialogFinished);
    m_settingsDlg->exec();
}

void MainWindow::onSettingsDialogFinished(int)
{
    if (m_settingsDlg)
        m_settingsDlg->deleteLater();
    m_settingsDlg = nullptr;
}

void MainWindow::onSettingsChanged()
{
    LOG_DEBUG(kLogSettingsChanged);
    DeviceSounds::apply(readPref(prefs().disableDeviceSound));
    if (m_engine)
        m_engine->restartMedia();
}

void MainWindow::onAutorunNotPatched()
{
    if (m_autorunWarningShown)
        return;
    m_autorunWarningShown = true;
    m_autorunWarningActive = true;
    showBalloon(s(kMsgAutorun), QSystemTrayIcon::Critical);
    QTimer::singleShot(kBalloonTimeoutMs, this, &MainWindow::onAutorunWarningBalloonClosed);
}

void MainWindow::onAutorunWarningBalloonClosed()
{
    m_autorunWarningActive = false;
}

void MainWindow::onBalloonClicked()
{
    if (m_autorunWarningActive)
        QTimer::singleShot(50, this, &MainWindow::showAutorunMessage);
}

void MainWindow::showAutorunMessage()
{
    QMessageBox box(QMessageBox::NoIcon, QString(), s(kAutorunQuestion),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    box.setInformativeText(s(kAutorunInfo));
    box.setDefaultButton(QMessageBox::Yes);
    if (box.exec() != QMessageBox::Yes)
        return;
    QStringList paths;
    WinUSBHandler::instance()->getDevicePaths(&paths);
    if (paths.isEmpty())
        return;
    Shell::create()->runElevated(QCoreApplication::applicationFilePath(), {s(kAutorunParameter).arg(paths.first())});
}

