/*
 * Lets the user choose the virtual USB drive and follows its live state. Preferences pass through
 * load() and store(), while live data comes from the device watcher: a device event runs
 * refreshUSBData(), which updates the status, fills the drive list and asks for a new scan, and
 * the scan's result fills the list again. Picking a drive copies its identifiers into the two
 * edits, and those are what store() saves. The watcher can change while the page is open, so
 * attachWatcher() runs before the watcher is used for a refresh or for the autorun switch.
 */
#include "ui/settingsusbpage.h"
#include "ui_settingsusbpage.h"

#include "frame/cqtconfigmgr.h"
#include "ui/autorunwarning.h"

#include <QSignalBlocker>

namespace {
const char kDriveItem[] = " (Drive %1)";
} // namespace

SettingsUsbPage::SettingsUsbPage(QWidget* parent) : SettingsPage(parent), m_ui(std::make_unique<Ui::SettingsUsbPage>())
{
    qRegisterMetaType<USB_DRIVE_INFO>("USB_DRIVE_INFO");
    m_ui->setupUi(this);
    acceptHexIds({m_ui->editUSBVID, m_ui->editUSBPID});
    // The autorun box shows only when a refresh finds autorun still on.
    m_ui->checkPreventAutorun->hide();

    changedBy({m_ui->editUSBVID, m_ui->editUSBPID});
    changedBy({m_ui->checkAutomount});
    // The radio buttons, the group box and the autorun box are followed through clicked, which
    // setChecked() does not emit, so load() and untickMedium() do not look like edits.
    connect(m_ui->radioUSBList, &QRadioButton::clicked, this, &SettingsUsbPage::onRadioUSBList);
    connect(m_ui->radioUSBPIDVID, &QRadioButton::clicked, this, &SettingsUsbPage::onRadioUSBPIDVID);
    // currentIndexChanged also fires when code changes the index, so fillDriveList() has to block
    // the combo's signals.
    connect(m_ui->comboUSBDevices, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &SettingsUsbPage::onUSBComboChanged);
    connect(m_ui->groupBoxUSB, &QGroupBox::clicked, this, &SettingsUsbPage::onUSBGroupClicked);
    connect(m_ui->checkPreventAutorun, &QCheckBox::clicked, this, &SettingsUsbPage::onAutorunCheckClicked);
}

SettingsUsbPage::~SettingsUsbPage() = default;

void SettingsUsbPage::load(const Preferences& p)
{
    m_ui->editUSBVID->setText(p.deviceVID);
    m_ui->editUSBPID->setText(p.devicePID);
    const bool byList = p.usbSelectedByList;
    m_ui->radioUSBList->setChecked(byList);
    m_ui->radioUSBPIDVID->setChecked(!byList);
    // Called by hand because setChecked() above does not run the radio buttons' click handlers.
    selectByList(byList);
    m_ui->checkAutomount->setChecked(p.usbAutomount);
    m_ui->labelUSBStatusCaption->setVisible(p.usbTransferEnabled);
    m_ui->labelUSBStatus->setVisible(p.usbTransferEnabled);
    // Last: an unticked group disables the widgets inside it.
    m_ui->groupBoxUSB->setChecked(p.usbTransferEnabled);
}

void SettingsUsbPage::store()
{
    Preferences& p = prefs();
    writePref(p.usbTransferEnabled, m_ui->groupBoxUSB->isChecked());
    writePref(p.deviceVID, m_ui->editUSBVID->text());
    writePref(p.devicePID, m_ui->editUSBPID->text());
    writePref(p.usbSelectedByList, m_ui->radioUSBList->isChecked());
    writePref(p.usbAutomount, m_ui->checkAutomount->isChecked());
}

// Cheap to repeat: it returns at once if the watcher is the one already followed. usbWatcher is a
// QPointer and turns null when its watcher is deleted, so a new watcher is recognised even if it
// is created at the old one's address.
void SettingsUsbPage::attachWatcher()
{
    WinUSBHandler* watcher = WinUSBHandler::instance();
    if (watcher == usbWatcher)
        return;
    // A replaced watcher may still be alive; left connected, its events would keep refreshing this
    // page as well.
    if (usbWatcher)
        disconnect(usbWatcher, nullptr, this, nullptr);
    usbWatcher = watcher;
    if (watcher) {
        connect(watcher, &WinUSBHandler::deviceEvent, this, &SettingsUsbPage::onUSBChange);
        // The list is made on the watcher's worker: shown when it comes.
        connect(watcher, &WinUSBHandler::drivesChanged, this, &SettingsUsbPage::fillDriveList);
    }
}

// Shows what the watcher has now and then asks for a new scan; drivesChanged brings the result to
// fillDriveList() later. Without a watcher the path list stays empty, so the status reads as no
// media and the combo is emptied.
void SettingsUsbPage::refreshUSBData()
{
    attachWatcher();
    QStringList paths;
    if (usbWatcher) {
        usbWatcher->getDevicePaths(&paths);
        // The first path stands for the virtual drive. A root without a drive letter counts as
        // disabled, so a mount point does not bring up the box.
        if (!paths.isEmpty() && !WinUSBHandler::isAutorunDisabled(paths.first()))
            m_ui->checkPreventAutorun->show();
    }
    showMediaState(m_ui->labelUSBStatus, !paths.isEmpty());
    fillDriveList();
    if (usbWatcher)
        usbWatcher->refreshDrives();
}

void SettingsUsbPage::fillDriveList()
{
    // Filling the list is not the user's choice of a drive.
    const QSignalBlocker quiet(m_ui->comboUSBDevices);
    m_ui->comboUSBDevices->clear();
    QList<USB_DRIVE_INFO> drives;
    if (usbWatcher)
        usbWatcher->enumerateDrives(&drives);
    // -1 means that no listed drive is the configured one. If several are marked, the last one
    // wins.
    int configured = -1;
    for (const USB_DRIVE_INFO& drive : qAsConst(drives)) {
        QString path = drive.rootPath;
        // The root "E:\" becomes "E:", which gives the item the ending " (Drive E:)".
        path.remove(QLatin1Char('\\'));
        // The whole drive record goes along as item data, so onUSBComboChanged() can read the
        // identifiers without asking the watcher again.
        m_ui->comboUSBDevices->addItem(drive.displayName + QString::fromLatin1(kDriveItem).arg(path),
                                       QVariant::fromValue(drive));
        if (drive.isConfiguredDevice)
            configured = m_ui->comboUSBDevices->count() - 1;
    }
    // Set even when it is -1: a combo box selects the first item added to an empty list, which
    // would show a drive nobody chose.
    m_ui->comboUSBDevices->setCurrentIndex(configured);
}

// Emits no clicked, so neither changed() nor mediumTicked() follows, and the two pages cannot keep
// unticking each other.
void SettingsUsbPage::untickMedium()
{
    m_ui->groupBoxUSB->setChecked(false);
}

void SettingsUsbPage::onUSBChange(WinUSBHandler::DEVICE_EVENT_TYPE evType, const QStringList& devPaths)
{
    Q_UNUSED(evType);
    Q_UNUSED(devPaths);
    // The event's details are not needed because the refresh reads the whole state again. It runs
    // before the signal, so listeners find this page up to date.
    refreshUSBData();
    emit devicesChanged();
}

void SettingsUsbPage::selectByList(bool byList)
{
    m_ui->editUSBVID->setEnabled(!byList);
    m_ui->editUSBPID->setEnabled(!byList);
    m_ui->comboUSBDevices->setEnabled(byList);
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
    // No drive is selected, so there are no identifiers to copy and the typed ones stay.
    if (iIndex == -1)
        return;
    emit changed();
    // The drive's identifiers go into the edits, which are stored.
    const QVariant data = m_ui->comboUSBDevices->itemData(iIndex);
    if (!data.canConvert<USB_DRIVE_INFO>())
        return;
    const USB_DRIVE_INFO drive = data.value<USB_DRIVE_INFO>();
    m_ui->editUSBVID->setText(drive.vid);
    m_ui->editUSBPID->setText(drive.pid);
}

void SettingsUsbPage::onUSBGroupClicked(bool bChecked)
{
    m_ui->labelUSBStatusCaption->setVisible(bChecked);
    m_ui->labelUSBStatus->setVisible(bChecked);
    emit changed();
    // Only ticking is announced: unticking one medium must not tick or untick the other, and both
    // may be off.
    if (bChecked)
        emit mediumTicked();
}

void SettingsUsbPage::onAutorunCheckClicked()
{
    // Unticked as it goes, so that it shows fresh if a later refresh finds
    // autorun still on. Not a change of the settings: it acts at once.
    m_ui->checkPreventAutorun->setChecked(false);
    m_ui->checkPreventAutorun->hide();
    // The watcher or the drive may have gone since the box was shown, so both are looked up again.
    // With no path left, the click does nothing more.
    attachWatcher();
    QStringList paths;
    if (usbWatcher)
        usbWatcher->getDevicePaths(&paths);
    if (!paths.isEmpty())
        switchAutorunOff(paths.first());
}
