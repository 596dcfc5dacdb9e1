#pragma once
#include "engine/virtualclipboardfile.h"
#include "frame/preference.h"
#include "ui/varuzozsettingsdlg.h"

#include <QIcon>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QSystemTrayIcon>

class QAction;
class ClipboardBridge;
class QMenu;
class QTimer;

// The hidden main window: the tray icon with its menu, balloons and
// animation, the settings dialog, the autorun warning and the trigger window
// through which another process can end the program. It shows what the
// engine and the clipboard bridge report and forwards the user's choices;
// it decides nothing about what is copied or pasted.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    bool eventFilter(QObject* watched, QEvent* event) override;

    // For tests and the screenshot tool: what the tray shows now.
    QString stateIconName() const { return m_stateIconName; }
    QString trayToolTip() const;
    bool animationRunning() const;
    VirtualClipboardFile* engine() const { return m_engine; }
    QAction* usbAction() const { return m_usbAction; }
    QAction* comAction() const { return m_comAction; }
    QWidget* triggerWindow() const { return m_triggerWindow; }
    VaruZozSettingsDlg* settingsDialog() const { return m_settingsDlg; }

    static const char* const kTriggerWindowTitle; // "KVLVARUZOZ_TRIGGER_WND"
    static const char* const kBalloonTitle;       // "Vudived Ezarovaza"

signals:
    // Every balloon the tray shows (text and QSystemTrayIcon::MessageIcon).
    void balloonShown(const QString& text, int icon);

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
    void onAnimationStep();
    void onTrayActivated(QSystemTrayIcon::ActivationReason reason);

private:
    void createActions();
    void createTrayIcon();
    void createTriggerWindow();
    void startEngine();
    void stopEngine();
    void setStateIcon(const QString& name);
    void showBalloon(const QString& text, QSystemTrayIcon::MessageIcon icon);
    void stopAnimation();
    void toggleMedium(QAction* clicked, QAction* other, Preference<bool>& pref, Preference<bool>& otherPref);

    QMenu* m_trayMenu = nullptr;
    QSystemTrayIcon* m_trayIcon = nullptr;
    QAction* m_quitAction = nullptr;
    QAction* m_settingsAction = nullptr;
    QAction* m_usbAction = nullptr;
    QAction* m_comAction = nullptr;
    QTimer* m_animationTimer = nullptr;
    QIcon m_iconNoDevice, m_iconUsb, m_iconUsbData, m_iconUsbDump, m_iconCom, m_iconComData, m_iconComDump;
    QList<QIcon> m_writeFrames;
    const QList<QIcon>* m_currentAnimation = nullptr;
    int m_frameIndex = 0;
    bool m_autorunWarningActive = false;
    bool m_toldCannotSave = false;
    QWidget* m_triggerWindow = nullptr;
    QPointer<VaruZozSettingsDlg> m_settingsDlg;
    ClipboardBridge* m_bridge = nullptr;
    VirtualClipboardFile* m_engine = nullptr;
    bool m_autorunWarningShown = false;
    QString m_stateIconName;
    QString m_toolTip;
};
