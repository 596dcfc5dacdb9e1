#pragma once
#include "engine/virtualclipboardfile.h"
#include "frame/preference.h"
#include "ui/varuzozsettingsdlg.h"

#include <QMainWindow>
#include <QPointer>
#include <QSystemTrayIcon>

class AutorunWarning;
class Balloons;
class ClipboardBridge;
class QAction;
class QMenu;
class TrayIndicator;

// The hidden main window: the tray icon's menu and balloons, the settings
// dialog and the trigger window through which another process can end the
// program; the icon's look (TrayIndicator) and the autorun warning
// (AutorunWarning) are its parts. It shows what the engine and the clipboard
// bridge report and forwards the user's choices; it decides nothing about
// what is copied or pasted.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    bool eventFilter(QObject* watched, QEvent* event) override;

    // For tests and the screenshot tool: what the tray shows now.
    QString stateIconName() const;
    QString trayToolTip() const;
    bool animationRunning() const;
    VirtualClipboardFile* engine() const { return m_engine; }
    QAction* usbAction() const { return m_usbAction; }
    QAction* comAction() const { return m_comAction; }
    // The disabled menu line that shows a long copy's progress.
    QAction* progressLine() const { return m_progressLine; }
    QAction* safeRemoveAction() const { return m_safeRemoveAction; }
    QAction* policyAction() const { return m_policyAction; }
    QWidget* triggerWindow() const { return m_triggerWindow; }
    VaruZozSettingsDlg* settingsDialog() const { return m_settingsDlg; }

    static const char* const kTriggerWindowTitle; // "KVLVARUZOZ_TRIGGER_WND"
    static const char* const kBalloonTitle;       // "Vudived Ezarovaza"

signals:
    // Every balloon the tray shows (text and QSystemTrayIcon::MessageIcon);
    // `onDesktop`: shown by the desktop's notification service. Emitted once
    // the service answered (at once when no service can be there).
    void balloonShown(const QString& text, int icon, bool onDesktop);

public slots:
    void init();
    void onEnableUSBAction();
    void onEnableCOMAction();
    void onSettingsAction();
    void onStartAction();
    void onStopAction();
    void onQuitAction();
    void onMediaStatus(VirtualClipboardFile::MEDIA_STATUS mStatus);
    void onStartWrite();
    void onSafeRemoveAction();
    void onCustomMessage(int iMsgType, QString strText);
    void onAutorunNotPatched();
    void onBalloonClicked();
    void showAutorunMessage();
    void onAutorunWarningBalloonClosed();
    void onSettingsChanged();
    void onSettingsDialogFinished(int);

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void onCannotSave(const QString& fileName);
    void onPasted(bool fromDrive);
    void onProgress(const QString& text);
    void onTrayActivated(QSystemTrayIcon::ActivationReason reason);

private:
    void createActions();
    QMenu* createTrayMenu();
    void createTriggerWindow();
    void startEngine();
    // `showStatus`: the tray shows the no-medium state afterwards (not at
    // the program's end: Quit and logout show no error).
    void stopEngine(bool showStatus = true);
    void showBalloon(const QString& text, QSystemTrayIcon::MessageIcon icon, bool clickable = false);
    // Safe removal is offered while the drive is the medium and no copy runs.
    void updateSafeRemoveAction();
    void showPolicy();
    void toggleMedium(QAction* clicked, QAction* other, Preference<bool>& pref, Preference<bool>& otherPref);

    TrayIndicator* m_tray = nullptr;
    AutorunWarning* m_autorunWarning = nullptr;
    Balloons* m_balloons = nullptr;
    QAction* m_quitAction = nullptr;
    QAction* m_settingsAction = nullptr;
    QAction* m_usbAction = nullptr;
    QAction* m_comAction = nullptr;
    QAction* m_progressLine = nullptr;
    QAction* m_safeRemoveAction = nullptr;
    QAction* m_policyAction = nullptr; // a line, not a command: the direction in force
    bool m_toldCannotSave = false;
    QWidget* m_triggerWindow = nullptr;
    bool m_initDone = false;
    QPointer<VaruZozSettingsDlg> m_settingsDlg;
    ClipboardBridge* m_bridge = nullptr;
    VirtualClipboardFile* m_engine = nullptr;
};
