#include "ui/settingsusbpage.h"
#include "ui_settingsusbpage.h"

#include "frame/cqtconfigmgr.h"
#include "ui/autorunwarning.h"

#include <QSignalBlocker>

namespace {
const char kDriveItem[] = " (Drive %1)";
} // namespace

SettingsUsbPage::SettingsUsbPage(QWidget* parent) : SettingsPage(parent), ui(std::make_unique<Ui::SettingsUsbPage>())
{
    qRegisterMetaType<USB_DRIVE_INFO>("USB_DRIVE_INFO");
    ui->setupUi(this);
    acceptHexIds({ui->editUSBVID, ui->editUSBPID});
    // The autorun box shows only when a refresh finds autorun still on.
    ui->checkPreventAutorun->hide();

    changedBy({ui->editUSBVID, ui->editUSBPID});
    connect(ui->radioUSBList, &QRadioButton::clicked, this, &SettingsUsbPage::onRadioUSBList);
    connect(ui->radioUSBPIDVID, &QRadioButton::clicked, this, &SettingsUsbPage::onRadioUSBPIDVID);
    connect(ui->comboUSBDevices, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &SettingsUsbPage::onUSBComboChanged);
    connect(ui->groupBoxUSB, &QGroupBox::clicked, this, &SettingsUsbPage::onUSBGroupClicked);
    connect(ui->checkPreventAutorun, &QCheckBox::clicked, this, &SettingsUsbPage::onAutorunCheckClicked);
}

SettingsUsbPage::~SettingsUsbPage() = default;

void SettingsUsbPage::load(const Preferences& p)
{
    ui->editUSBVID->setText(p.deviceVID);
    ui->editUSBPID->setText(p.devicePID);
    const bool byList = p.usbSelectedByList;
    ui->radioUSBList->setChecked(byList);
    ui->radioUSBPIDVID->setChecked(!byList);
    selectByList(byList);
    ui->labelUSBStatusCaption->setVisible(p.usbTransferEnabled);
    ui->labelUSBStatus->setVisible(p.usbTransferEnabled);
    // Last: an unticked group disables the widgets inside it.
    ui->groupBoxUSB->setChecked(p.usbTransferEnabled);
}

void SettingsUsbPage::store()
{
    Preferences& p = prefs();
    writePref(p.usbTransferEnabled, ui->groupBoxUSB->isChecked());
    writePref(p.deviceVID, ui->editUSBVID->text());
    writePref(p.devicePID, ui->editUSBPID->text());
    writePref(p.usbSelectedByList, ui->radioUSBList->isChecked());
}

void SettingsUsbPage::attachWatcher()
{
    WinUSBHandler* watcher = WinUSBHandler::instance();
    if (watcher == usbWatcher)
        return;
    if (usbWatcher)
        disconnect(usbWatcher, nullptr, this, nullptr);
    usbWatcher = watcher;
    if (watcher)
        connect(watcher, &WinUSBHandler::deviceEvent, this, &SettingsUsbPage::onUSBChange);
}

void SettingsUsbPage::refreshUSBData()
{
    attachWatcher();
    QStringList paths;
    if (usbWatcher) {
        usbWatcher->getDevicePaths(&paths);
        if (!paths.isEmpty() && !WinUSBHandler::isAutorunDisabled(paths.first()))
            ui->checkPreventAutorun->show();
    }
    showMediaState(ui->labelUSBStatus, !paths.isEmpty());
    fillDriveList();
}

void SettingsUsbPage::fillDriveList()
{
    // Filling the list is not the user's choice of a drive.
    const QSignalBlocker quiet(ui->comboUSBDevices);
    ui->comboUSBDevices->clear();
    QList<USB_DRIVE_INFO> drives;
    if (usbWatcher)
        usbWatcher->enumerateDrives(&drives);
    int configured = -1;
    for (const USB_DRIVE_INFO& drive : qAsConst(drives)) {
        QString path = drive.rootPath;
        path.remove(QLatin1Char('\\'));
        ui->comboUSBDevices->addItem(drive.displayName + QString::fromLatin1(kDriveItem).arg(path),
                                     QVariant::fromValue(drive));
        if (drive.isConfiguredDevice)
            configured = ui->comboUSBDevices->count() - 1;
    }
    ui->comboUSBDevices->setCurrentIndex(configured);
}

void SettingsUsbPage::untickMedium()
{
    ui->groupBoxUSB->setChecked(false);
}

void SettingsUsbPage::onUSBChange(WinUSBHandler::DEVICE_EVENT_TYPE evType, const QStringList& devPaths)
{
    Q_UNUSED(evType);
    Q_UNUSED(devPaths);
    refreshUSBData();
    emit devicesChanged();
}

void SettingsUsbPage::selectByList(bool byList)
{
    ui->editUSBVID->setEnabled(!byList);
    ui->editUSBPID->setEnabled(!byList);
    ui->comboUSBDevices->setEnabled(byList);
}

void SettingsUsbPage::onRadioUSBList()
{
    selectByList(true);
    emit changed();
}

void SettingsUsbPage::onRadioUSBPIDVID()
{
    selectByList(false);
    emit changed();
}

void SettingsUsbPage::onUSBComboChanged(int iIndex)
{
    if (iIndex == -1)
        return;
    emit changed();
    // The drive's identifiers go into the edits, which are stored.
    const QVariant data = ui->comboUSBDevices->itemData(iIndex);
    if (!data.canConvert<USB_DRIVE_INFO>())
        return;
    const USB_DRIVE_INFO drive = data.value<USB_DRIVE_INFO>();
    ui->editUSBVID->setText(drive.vid);
    ui->editUSBPID->setText(drive.pid);
}

void SettingsUsbPage::onUSBGroupClicked(bool bChecked)
{
    ui->labelUSBStatusCaption->setVisible(bChecked);
    ui->labelUSBStatus->setVisible(bChecked);
    emit changed();
    if (bChecked)
        emit mediumTicked();
}

void SettingsUsbPage::onAutorunCheckClicked()
{
    // Unticked as it goes, so that it shows fresh if a later refresh finds
    // autorun still on. Not a change of the settings: it acts at once.
    ui->checkPreventAutorun->setChecked(false);
    ui->checkPreventAutorun->hide();
    attachWatcher();
    QStringList paths;
    if (usbWatcher)
        usbWatcher->getDevicePaths(&paths);
    if (!paths.isEmpty())
        switchAutorunOff(paths.first());
}
