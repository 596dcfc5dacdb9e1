/*
 * Ties the tray icon, its menu, the balloons and the autorun warning to the virtual clipboard
 * engine. The constructor builds the parts that show messages; init() later adds the menu, the
 * clipboard bridge and the trigger window, and onStartAction() then starts the engine. Engine
 * signals come back as icon changes, progress text and balloons, while menu and settings changes
 * go into the preferences and restart the engine's media. Slots may run before init() or without
 * an engine, which is why many of them test their pointers.
 */
#include "ui/mainwindow.h"
#include "engine/clipboardbridge.h"
#include "engine/transferpolicy.h"
#include "frame/cqtconfigmgr.h"
#include "frame/cqtlog.h"
#include "platform/notifier.h"
#include "ui/autorunwarning.h"
#include "ui/balloons.h"
#include "ui/resources.h"
#include "ui/trayindicator.h"
#include "ui/varuzozsettingsdlg.h"
#include "winusbhandler/devicesounds.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QTimer>

const char* const MainWindow::kTriggerWindowTitle = "KVLVARUZOZ_TRIGGER_WND";
const char* const MainWindow::kBalloonTitle = "Vudived Ezarovaza";

namespace {
// Serves both as the balloon's display time and as the time AutorunWarning accepts a click, so the
// two should stay equal.
const int kBalloonTimeoutMs = 10000;
const int kInitDelayMs = 1000;
// Counted from the end of init(): the engine starts about 1000 + 100 ms after the constructor at
// the earliest.
const int kStartDelayMs = 100;

const char kActionUsb[] = "Use USB device for copy";
const char kActionCom[] = "Use COM device for copy";
const char kActionSettings[] = "Settings";
const char kActionQuit[] = "Quit";
const char kActionSafeRemove[] = "Safely remove the drive";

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
const char kMsgNoMedia[] = "No available media detected for copy";
const char kMsgNewData[] = "A new data available for pasting";
const char kMsgFilesCopied[] = "File Data has been copied to Vudived Ezarovaza (USB Media)";
const char kMsgUsbWritten[] = "Clipboard data has been written (USB media)";
const char kMsgComWritten[] = "Clipboard data has been written (COM Media)";
const char kMsgWriteStarted[] = "Started writing data to Vudived Ezarovaza Storage";

QString s(const char* text)
{
    return QString::fromLatin1(text);
}
} // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent)
{
    initZoResources();
    m_tray = new TrayIndicator(this);
    connect(m_tray, &TrayIndicator::activated, this, &MainWindow::onTrayActivated);
    m_balloons = new Balloons(m_tray, Notifier::create(), this);
    connect(m_balloons, &Balloons::balloonClicked, this, &MainWindow::onBalloonClicked);
    connect(m_balloons, &Balloons::shown, this,
            [this](const QString& text, QSystemTrayIcon::MessageIcon icon, bool onDesktop) {
                emit balloonShown(text, static_cast<int>(icon), onDesktop);
            });
    m_autorunWarning = new AutorunWarning(kBalloonTimeoutMs, this);
    // The desktop action goes straight to the warning, whereas tray clicks pass through
    // onBalloonClicked(), since they may belong to another message.
    connect(m_balloons, &Balloons::actionChosen, m_autorunWarning, &AutorunWarning::onActionChosen);
    connect(m_autorunWarning, &AutorunWarning::balloonRequested, this,
            [this](const QString& text, QSystemTrayIcon::MessageIcon icon) { showBalloon(text, icon, true); });
    QTimer::singleShot(kInitDelayMs, this, &MainWindow::init);
}

MainWindow::~MainWindow()
{
    // Must come first: stopEngine() still uses the tray and the progress line, which are children
    // of this window and are destroyed only after this body. False keeps the "no media" status,
    // and its possible balloon, from appearing at exit.
    stopEngine(false);
    // The trigger window and the settings dialog are created without a parent, so Qt's child
    // cleanup does not reach them.
    delete m_triggerWindow;
    if (m_settingsDlg)
        delete m_settingsDlg.data();
}

void MainWindow::init()
{
    // Runs once: the constructor's timer starts it, and a caller may have
    // started it already (a second run would leave the first tray menu and
    // trigger window behind).
    if (m_initDone)
        return;
    m_initDone = true;
    // The order matters: createTrayMenu() needs the actions, showPolicy() returns without effect
    // until m_policyAction exists, and startEngine() attaches the engine only to a bridge that is
    // already there.
    createActions();
    LOG_DEBUG(kLogCreatingTray);
    m_tray->create(createTrayMenu());
    showPolicy();
    m_bridge = new ClipboardBridge(QGuiApplication::clipboard(), this);
    connect(m_bridge, &ClipboardBridge::pasted, this, &MainWindow::onPasted);
    connect(m_bridge, &ClipboardBridge::customMessage, this, &MainWindow::onCustomMessage);
    createTriggerWindow();
    QTimer::singleShot(kStartDelayMs, this, &MainWindow::onStartAction);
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
    m_safeRemoveAction = new QAction(s(kActionSafeRemove), this);
    // Stays disabled until updateSafeRemoveAction() finds an engine that can remove its drive.
    m_safeRemoveAction->setEnabled(false);
    m_progressLine = new QAction(this);
    // The progress and policy entries are plain text lines in the menu, so they are disabled and
    // have no slot.
    m_progressLine->setEnabled(false);
    m_progressLine->setVisible(false);
    m_policyAction = new QAction(this);
    m_policyAction->setEnabled(false);
    // These use triggered(), which setChecked() does not emit, so the code can correct the check
    // marks without starting another medium change.
    connect(m_usbAction, &QAction::triggered, this, &MainWindow::onEnableUSBAction);
    connect(m_comAction, &QAction::triggered, this, &MainWindow::onEnableCOMAction);
    connect(m_settingsAction, &QAction::triggered, this, &MainWindow::onSettingsAction);
    connect(m_quitAction, &QAction::triggered, this, &MainWindow::onQuitAction);
    connect(m_safeRemoveAction, &QAction::triggered, this, &MainWindow::onSafeRemoveAction);
}

QMenu* MainWindow::createTrayMenu()
{
    auto* menu = new QMenu(this);
    menu->addAction(m_policyAction);
    menu->addAction(m_progressLine);
    menu->addSeparator();
    menu->addAction(m_usbAction);
    menu->addAction(m_comAction);
    menu->addSeparator();
    menu->addAction(m_safeRemoveAction);
    menu->addSeparator();
    menu->addAction(m_settingsAction);
    menu->addSeparator();
    menu->addAction(m_quitAction);
    menu->setDefaultAction(m_settingsAction);
    // Asks the engine again just before the menu opens, so a drive change that sent no signal is
    // still reflected.
    connect(menu, &QMenu::aboutToShow, this, &MainWindow::updateSafeRemoveAction);
    return menu;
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

// A close request sent to the trigger window ends the event loop with code 0. The filter returns
// false, so the window still handles the event itself.
bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_triggerWindow && event->type() == QEvent::Close)
        QCoreApplication::exit(0);
    return false;
}

// Quits explicitly rather than relying on Qt noticing that the last window closed. The Quit action
// gets here as well, through close().
void MainWindow::closeEvent(QCloseEvent* event)
{
    Q_UNUSED(event);
    QCoreApplication::quit();
}

void MainWindow::onStartAction()
{
    LOG_DEBUG(kLogStartingEngine);
    startEngine();
    // Checked after startEngine(), which may already have brought up the autorun warning; the
    // greeting then gives way to it.
    if (!m_autorunWarning->isActive() && readPref(prefs().showMsgStart))
        showBalloon(s(kMsgStarted), QSystemTrayIcon::Information);
}

// Can be called again while the engine runs: the existing engine is kept, and the unique
// connections prevent a signal from reaching its slot twice.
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
    connect(m_engine, &VirtualClipboardFile::progressChanged, this, &MainWindow::onProgress, Qt::UniqueConnection);
    // Begins from the "no media" state until the engine reports something else; with
    // showMsgNoMedia set, this also shows the message.
    onMediaStatus(VirtualClipboardFile::MEDIA_NONE);
    connect(&CQTConfigMgr::instance(), &CQTConfigMgr::cannotSave, this, &MainWindow::onCannotSave,
            Qt::UniqueConnection);
    // A save may have failed before the connection above was made, and that signal is lost. Asking
    // for the past state covers it, and m_toldCannotSave prevents a second balloon.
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

// Detaches the bridge before the engine it was given is deleted, and cuts the engine's signals to
// this window so that none arrives during the deletion. Without an engine the rest still runs, so
// a repeated call is harmless.
void MainWindow::stopEngine(bool showStatus)
{
    if (m_bridge)
        m_bridge->detach();
    if (m_engine) {
        disconnect(m_engine, nullptr, this, nullptr);
        delete m_engine;
    }
    // Cleared before onProgress(), which reaches updateSafeRemoveAction() and would otherwise call
    // into the deleted engine.
    m_engine = nullptr;
    onProgress(QString());
    LOG_DEBUG(kLogEngineStopped);
    if (showStatus && m_tray->exists())
        onMediaStatus(VirtualClipboardFile::MEDIA_NONE);
}

void MainWindow::onQuitAction()
{
    close();
}

void MainWindow::onMediaStatus(VirtualClipboardFile::MEDIA_STATUS mStatus)
{
    // Done before the early return below, so a status that leaves the tray unchanged still
    // refreshes the removal entry.
    updateSafeRemoveAction();
    // Taken before showMediaStatus() applies the new status, because the USB case needs to know
    // whether the tray was animating until now.
    const bool wasAnimating = m_tray->isAnimating();
    if (!m_tray->showMediaStatus(mStatus))
        return; // 7 and above (corrupted data among them) change nothing here
    switch (mStatus) {
    case VirtualClipboardFile::MEDIA_NONE:
        if (readPref(prefs().showMsgNoMedia))
            onCustomMessage(VirtualClipboardFile::MSG_ERROR, s(kMsgNoMedia));
        break;
    case VirtualClipboardFile::MEDIA_USB_WRITTEN:
        // The two USB messages have separate preferences and can both appear. The first also needs
        // a running animation, so a written status that arrives without one gives at most the
        // second.
        if (wasAnimating && readPref(prefs().showMsgWriteFinish))
            showBalloon(s(kMsgFilesCopied), QSystemTrayIcon::Information);
        if (readPref(prefs().showMsgDataCopied))
            onCustomMessage(VirtualClipboardFile::MSG_INFO, s(kMsgUsbWritten));
        break;
    case VirtualClipboardFile::MEDIA_COM_WRITTEN:
        if (readPref(prefs().showMsgDataCopied))
            onCustomMessage(VirtualClipboardFile::MSG_INFO, s(kMsgComWritten));
        break;
    default: break;
    }
}

void MainWindow::onPasted(bool fromDrive)
{
    m_tray->showPasted(fromDrive);
    if (readPref(prefs().showMsgNewData))
        onCustomMessage(VirtualClipboardFile::MSG_INFO, s(kMsgNewData));
}

void MainWindow::onSafeRemoveAction()
{
    if (m_engine)
        m_engine->safelyRemoveDrive(); // the outcome arrives as a message
    updateSafeRemoveAction();
}

// Tolerates a missing action and a missing engine, since it is called from many slots and also
// from the destructor, possibly before init() has run.
void MainWindow::updateSafeRemoveAction()
{
    if (m_safeRemoveAction)
        m_safeRemoveAction->setEnabled(m_engine && m_engine->canSafelyRemoveDrive());
}

// An empty text means no progress: it clears the tray's text and hides the menu line. stopEngine()
// uses this to remove what a stopped transfer left.
void MainWindow::onProgress(const QString& text)
{
    m_tray->showProgress(text);
    updateSafeRemoveAction();
    if (m_progressLine) {
        m_progressLine->setText(text);
        m_progressLine->setVisible(!text.isEmpty());
    }
}

QString MainWindow::stateIconName() const
{
    return m_tray->stateIconName();
}

QString MainWindow::trayToolTip() const
{
    return m_tray->toolTip();
}

bool MainWindow::animationRunning() const
{
    return m_tray->animationRunning();
}

void MainWindow::showPolicy()
{
    if (!m_policyAction)
        return; // before init(): shown when the menu is made
    const TransferPolicy policy = TransferPolicy::current();
    m_policyAction->setText(policy.describe());
    // The tooltip stays short: it names the direction only when it is not
    // both ways.
    m_tray->setPolicyLine(policy.direction == TransferDirection::Both ? QString() : policy.describe());
}

void MainWindow::showBalloon(const QString& text, QSystemTrayIcon::MessageIcon icon, bool clickable)
{
    // What the user was told stays in the log.
    LOG_DEBUG(kLogBalloon, qPrintable(text));
    m_balloons->show(s(kBalloonTitle), text, icon, kBalloonTimeoutMs, clickable);
}

// Maps the engine's message type to a balloon icon; a type other than warning or error appears as
// information. The window's own status messages take this path too.
void MainWindow::onCustomMessage(int iMsgType, QString strText)
{
    QSystemTrayIcon::MessageIcon icon = QSystemTrayIcon::Information;
    if (iMsgType == VirtualClipboardFile::MSG_WARNING)
        icon = QSystemTrayIcon::Warning;
    else if (iMsgType == VirtualClipboardFile::MSG_ERROR)
        icon = QSystemTrayIcon::Critical;
    showBalloon(strText, icon);
    updateSafeRemoveAction(); // a removal may have ended
}

void MainWindow::onStartWrite()
{
    LOG_DEBUG(kLogStartWrite);
    if (readPref(prefs().showMsgWriteStart))
        showBalloon(s(kMsgWriteStarted), QSystemTrayIcon::Information);
    m_tray->showWriting();
    updateSafeRemoveAction();
}

void MainWindow::onTrayActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::DoubleClick) {
        onSettingsAction();
    } else if (reason == QSystemTrayIcon::Context) {
        // The preferences may have changed outside the menu, for example in the settings dialog,
        // so the marks and the policy line are read again when the menu is asked for.
        m_usbAction->setChecked(readPref(prefs().usbTransferEnabled));
        m_comAction->setChecked(readPref(prefs().comTransferEnabled));
        showPolicy();
    }
}

// Keeps the two media exclusive: one is always written as the opposite of the other. With USB on
// and COM off, clicking USB unchecks it, so `on` is false; USB is stored as off, COM as on, and
// the COM entry gets the check mark. Clicking COM instead gives the same result.
void MainWindow::toggleMedium(QAction* clicked, QAction* other, Preference<bool>& pref, Preference<bool>& otherPref)
{
    const bool on = clicked->isChecked();
    // The stored value already matches the new mark, so there is nothing to write and no reason to
    // restart the media.
    if (on == readPref(pref))
        return;
    writePref(pref, on);
    writePref(otherPref, !on);
    other->setChecked(!on);
    // Restarted only after both preferences are written, so the engine does not see a half-made
    // change.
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
    // exec() below keeps handling events, so a tray double-click can arrive here while the dialog
    // is open; it is then brought to the front instead of a second one being created.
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
    // Deleted later because this slot runs inside the dialog's own finished() signal. Clearing the
    // pointer makes the next request build a new dialog.
    if (m_settingsDlg)
        m_settingsDlg->deleteLater();
    m_settingsDlg = nullptr;
}

void MainWindow::onSettingsChanged()
{
    LOG_DEBUG(kLogSettingsChanged);
    // Applies the sound setting and the policy text at once; the media are restarted last, with
    // the new preferences already in force.
    DeviceSounds::apply(readPref(prefs().disableDeviceSound));
    showPolicy();
    if (m_engine)
        m_engine->restartMedia();
}

void MainWindow::onAutorunNotPatched()
{
    m_autorunWarning->onAutorunNotPatched();
}

void MainWindow::onAutorunWarningBalloonClosed()
{
    m_autorunWarning->onBalloonClosed();
}

// Receives clicks on any tray balloon; the warning itself decides whether one counts, by whether
// it is still active.
void MainWindow::onBalloonClicked()
{
    m_autorunWarning->onBalloonClicked();
}

// Asks directly, without the balloon and regardless of whether the warning was shown in this run.
void MainWindow::showAutorunMessage()
{
    m_autorunWarning->ask();
}
