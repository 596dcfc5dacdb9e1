#pragma once
#include "comhandler/comhandler.h"
#include "winusbhandler/winusbhandler.h"

#include <QDialog>
#include <QPointer>
#include <memory>

class QAbstractButton;
class QPushButton;
class QRegularExpressionValidator;
class QValidator;

namespace Ui {
class VaruZozSettingsDlg;
}

// The settings dialog: shows the preferences as widgets and stores them when
// the user applies or confirms, then emits settingsChanged(). Besides the
// preferences it shows the live state of both media, the USB drives and COM
// ports found, the serial handler's log lines, the elevated autorun switch of
// the virtual drive and an About page. The USB and COM pages are taken out of
// the tab widget until the user asks for the advanced settings.
class VaruZozSettingsDlg : public QDialog {
    Q_OBJECT
public:
    explicit VaruZozSettingsDlg(QWidget* parent = nullptr);
    ~VaruZozSettingsDlg() override;

    // OK stores pending changes; Cancel and the close button drop them.
    void done(int r) override;

signals:
    void settingsChanged();

private slots:
    // Hooks of the five file-group boxes. Those boxes need nothing beyond
    // the dirty mark, so the hooks do nothing and are not connected.
    void onCheckPasteBinaries();
    void onCheckPasteMedia();
    void onCheckPasteImages();
    void onCheckPasteDocuments();
    void onCheckPasteArchives();
    void onCheckPasteCustom();
    void onCheckPasteAll();
    void onAutorunCheckClicked();
    void onApplyClicked(QAbstractButton* butt);
    void onUSBComboChanged(int iIndex);
    void onUSBChange(WinUSBHandler::DEVICE_EVENT_TYPE evType, const QStringList& devPaths);
    void onRadioUSBList();
    void onRadioUSBPIDVID();
    void refreshUSBData();
    void onForceSelectClicked(bool bVal);
    void onCOMComboChanged(int iIndex);
    void onCOMReportLog(QString strLog);
    void onCOMStateChange(COM_STATE_TYPE _comState);
    void onRadioCOMList();
    void onRadioCOMPIDVID();
    void refreshCOMState();
    void onUSBGroupClicked(bool bChecked);
    void onCOMGroupClicked(bool bChecked);
    void onShowAdvanced();
    void setDirty();

private:
    void applySettings();
    // refreshCOMState with the state just signalled (null: ask the handler).
    void refreshCOMState(const COM_STATE_TYPE* signalled);
    // Follows the current USB device watcher and serial handler: either may
    // be created, replaced or deleted with the engine while the dialog is open.
    void attachUsbWatcher();
    void attachComHandler();
    QPushButton* applyButton() const;

    std::unique_ptr<Ui::VaruZozSettingsDlg> ui;
    QWidget* m_usbPage = nullptr;
    QWidget* m_comPage = nullptr;
    QRegularExpressionValidator* m_hexValidator = nullptr;
    QValidator* m_sizeValidator = nullptr;
    QPointer<WinUSBHandler> m_usbWatcher;
    QPointer<COMHandler> m_comHandler;
    // Port the user picked in the port list (0: none); kept across list
    // refreshes so that a serial state change does not undo the choice.
    int m_chosenComPort = 0;
};
