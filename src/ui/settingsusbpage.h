#pragma once
#include "ui/settingspage.h"
#include "winusbhandler/winusbhandler.h"

#include <QPointer>
#include <memory>

namespace Ui {
class SettingsUsbPage;
}

// The USB Device page: the virtual drive picked from the list of USB drives
// or by its typed identifiers, whether the drive is the medium, its live
// state, and the elevated switch that turns its autorun off.
class SettingsUsbPage : public SettingsPage {
    Q_OBJECT
public:
    explicit SettingsUsbPage(QWidget* parent = nullptr);
    ~SettingsUsbPage() override;

    void load(const Preferences& p) override;
    void store() override;

    // Follows the current USB device watcher: it may be created, replaced
    // or deleted with the engine while the dialog is open.
    void attachWatcher();
    // Lists the USB drives again and shows whether the virtual drive is here.
    void refreshUSBData();
    // The other medium was ticked.
    void untickMedium();

signals:
    // The user ticked the drive as the medium.
    void mediumTicked();
    // The watcher reported a device arriving or leaving (after the refresh).
    void devicesChanged();

private slots:
    void onUSBChange(WinUSBHandler::DEVICE_EVENT_TYPE evType, const QStringList& devPaths);
    void onUSBComboChanged(int iIndex);
    void onRadioUSBList();
    void onRadioUSBPIDVID();
    void onUSBGroupClicked(bool bChecked);
    void onAutorunCheckClicked();

private:
    // By list: the list is used and the typed identifiers are locked.
    void selectByList(bool byList);
    void fillDriveList();

    std::unique_ptr<Ui::SettingsUsbPage> m_ui;
    QPointer<WinUSBHandler> usbWatcher;
};
