#include "ui/varuzozsettingsdlg.h"
#include "frame/version.h"
#include "ui_varuzozsettingsdlg.h"

#include "frame/cqtconfigmgr.h"
#include "platform/Shell.h"

#include <QCoreApplication>
#include <QIntValidator>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScrollBar>

namespace {

const char kAppName[] = "Zaduzevov Ozirudo";

const char kOrgLogo[] = ":/img/Resources/norvale_logo.png";
const char kProductLogo[] = ":/img/Resources/product_logo.png";
const int kProductLogoMaxWidth = 480;
const int kProductLogoMaxHeight = 110;

// Four hexadecimal digits, shared by the six VID and PID edits.
const char kHexPattern[] = "^[A-Fa-f0-9]{4,4}$";
const int kMaxFileSizeMin = 0;
const int kMaxFileSizeMax = 2000;

const char kMediaOk[] = QT_TRANSLATE_NOOP("VaruZozSettingsDlg", "Media OK");
const char kNoMedia[] = QT_TRANSLATE_NOOP("VaruZozSettingsDlg", "No media detected");
const char kUsbPageTitle[] = QT_TRANSLATE_NOOP("VaruZozSettingsDlg", "USB Device");
const char kComPageTitle[] = QT_TRANSLATE_NOOP("VaruZozSettingsDlg", "COM Device");
const char kStyleOk[] = "QLabel { color : green; }";
const char kStyleNoMedia[] = "QLabel { color : red; }";

const char kDriveItem[] = " (Drive %1)";
const char kPortItem[] = "COM%1 (%2)";
const char kLogSeparator[] = "\r\n";
const char kAutorunParameter[] = "-disableAutorunDrive=%1";

const int kUsbPageIndex = 1;
const int kComPageIndex = 2;

// Integer 0 to 2000. QIntValidator lets a number above the top through as
// "intermediate" when it has no more digits than the top (2001..9999), so
// such input is refused here instead.
class FileSizeValidator : public QIntValidator {
public:
    FileSizeValidator(int bottom, int top, QObject* parent) : QIntValidator(bottom, top, parent) {}
    State validate(QString& input, int& pos) const override
    {
        const State state = QIntValidator::validate(input, pos);
        if (state != Intermediate)
            return state;
        bool ok = false;
        const qlonglong value = input.toLongLong(&ok);
        if (ok && (value > top() || value < bottom()))
            return Invalid;
        return state;
    }
};

int checked(const QAbstractButton* box)
{
    return box->isChecked() ? 1 : 0;
}

int checked(const QGroupBox* box)
{
    return box->isChecked() ? 1 : 0;
}

} // namespace

VaruZozSettingsDlg::VaruZozSettingsDlg(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::VaruZozSettingsDlg>())
{
    qRegisterMetaType<USB_DRIVE_INFO>("USB_DRIVE_INFO");
    qRegisterMetaType<WIN_SERIAL_PORT_INFO>("WIN_SERIAL_PORT_INFO");

    // The form, the button box, the logos; Apply starts off.
    ui->setupUi(this);
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    ui->labelOrgLogo->setPixmap(QPixmap(QString::fromLatin1(kOrgLogo)));
    const QPixmap product(QString::fromLatin1(kProductLogo));
    if (!product.isNull())
        ui->labelProductLogo->setPixmap(product.width() > kProductLogoMaxWidth || product.height() > kProductLogoMaxHeight
                                            ? product.scaled(kProductLogoMaxWidth, kProductLogoMaxHeight,
                                                             Qt::KeepAspectRatio, Qt::SmoothTransformation)
                                            : product);
    applyButton()->setEnabled(false);

    // The General page first.
    ui->tabWidget->setCurrentIndex(0);

    // About: name, version and build.
    ui->labelAbout->setText(ui->labelAbout->text().arg(QString::fromLatin1(kAppName), QStringLiteral(ZO_VERSION),
                                                        QStringLiteral(ZO_BUILD)));

    m_hexValidator = new QRegularExpressionValidator(QRegularExpression(QString::fromLatin1(kHexPattern)), this);
    for (QLineEdit* edit : {ui->editUSBVID, ui->editUSBPID, ui->editCOMVID, ui->editCOMPID, ui->editHubVID, ui->editHubPID})
        edit->setValidator(m_hexValidator);

    {
        // The widgets take the preferences as they are now, under the store's
        // lock.
        QMutexLocker lock(CQTConfigMgr::instance().mutex());
        const Preferences& p = prefs();

        // General: notifications and device sounds.
        ui->checkShowMsgWriteFinish->setChecked(p.showMsgWriteFinish);
        ui->checkShowMsgStart->setChecked(p.showMsgStart);
        ui->checkShowMsgWriteStart->setChecked(p.showMsgWriteStart);
        ui->checkShowMsgNoMedia->setChecked(p.showMsgNoMedia);
        ui->checkShowMsgNoRoom->setChecked(p.showMsgNoRoom);
        ui->checkShowMsgDataCopied->setChecked(p.showMsgDataCopied);
        ui->checkShowMsgNewData->setChecked(p.showMsgNewData);
        ui->checkShowMsgComError->setChecked(p.showMsgComError);
        ui->checkDisableDeviceSound->setChecked(p.disableDeviceSound);

        // Copy settings: the size limit in megabytes.
        m_sizeValidator = new FileSizeValidator(kMaxFileSizeMin, kMaxFileSizeMax, this);
        ui->editMaxSize->setValidator(m_sizeValidator);
        ui->editMaxSize->setText(QString::number(p.maxFileSizeToCopy));

        // Paste settings: "Disable pasting any file" locks the other boxes.
        ui->checkPasteBin->setChecked(p.disablePasteBin);
        ui->checkPasteMedia->setChecked(p.disablePasteMedia);
        ui->checkPasteImages->setChecked(p.disablePasteImages);
        ui->checkPasteText->setChecked(p.disablePasteText);
        ui->checkPasteArchives->setChecked(p.disablePasteArchives);
        ui->checkPasteCustom->setChecked(p.disablePasteCustom);
        ui->checkPasteAll->setChecked(p.disablePasteAll);
        ui->textCustomExt->setPlainText(p.customExtList);
        if (p.disablePasteAll) {
            for (QWidget* w : std::initializer_list<QWidget*>{ui->checkPasteBin, ui->checkPasteMedia, ui->checkPasteImages,
                                                              ui->checkPasteText, ui->checkPasteArchives,
                                                              ui->checkPasteCustom, ui->textCustomExt})
                w->setEnabled(false);
        }

        // USB device: by list or by typed identifiers.
        ui->editUSBVID->setText(p.deviceVID);
        ui->editUSBPID->setText(p.devicePID);
        const bool byList = p.usbSelectedByList;
        ui->radioUSBList->setChecked(byList);
        ui->radioUSBPIDVID->setChecked(!byList);
        ui->editUSBVID->setEnabled(!byList);
        ui->editUSBPID->setEnabled(!byList);
        ui->comboUSBDevices->setEnabled(byList);

        // The autorun box shows only when a refresh finds autorun still on.
        ui->checkPreventAutorun->hide();
        ui->labelUSBStatusCaption->setVisible(p.usbTransferEnabled);
        ui->labelUSBStatus->setVisible(p.usbTransferEnabled);

        // COM device: a forced port is picked from the port list.
        ui->checkForcePort->setChecked(p.comForcedPort);
        ui->comboCOMPorts->setEnabled(p.comForcedPort);

        // The serial device and hub identifiers are kept and stored again, but
        // not shown: port discovery does not use them.
        for (QWidget* w : std::initializer_list<QWidget*>{ui->radioCOMList, ui->radioCOMPIDVID, ui->labelCOMVID,
                                                          ui->editCOMVID, ui->labelCOMPID, ui->editCOMPID, ui->labelHubVID,
                                                          ui->editHubVID, ui->labelHubPID, ui->editHubPID,
                                                          ui->labelHubInfo})
            w->hide();
        ui->editCOMVID->setText(p.comVID);
        ui->editCOMPID->setText(p.comPID);
        ui->editHubVID->setText(p.hubVID);
        ui->editHubPID->setText(p.hubPID);

        ui->labelCOMStatusCaption->setVisible(p.comTransferEnabled);
        ui->labelCOMStatus->setVisible(p.comTransferEnabled);

        // The custom extension box follows "Custom".
        if (!p.disablePasteCustom)
            ui->textCustomExt->setEnabled(false);
        connect(ui->checkPasteCustom, &QCheckBox::clicked, this, &VaruZozSettingsDlg::onCheckPasteCustom);
        connect(ui->checkPasteAll, &QCheckBox::clicked, this, &VaruZozSettingsDlg::onCheckPasteAll);

        // The two media.
        ui->groupBoxUSB->setChecked(p.usbTransferEnabled);
        ui->groupBoxCOM->setChecked(p.comTransferEnabled);
    }
    attachUsbWatcher();
    attachComHandler();

    // The USB and COM pages wait for "Show advanced settings".
    m_usbPage = ui->tabWidget->widget(kUsbPageIndex);
    m_comPage = ui->tabWidget->widget(kComPageIndex);
    ui->tabWidget->removeTab(ui->tabWidget->indexOf(m_usbPage));
    ui->tabWidget->removeTab(ui->tabWidget->indexOf(m_comPage));

    // Every change marks the dialog dirty.
    for (QCheckBox* box : {ui->checkShowMsgWriteFinish, ui->checkShowMsgStart, ui->checkShowMsgWriteStart,
                           ui->checkShowMsgNoMedia, ui->checkShowMsgNoRoom, ui->checkShowMsgDataCopied,
                           ui->checkShowMsgNewData, ui->checkShowMsgComError, ui->checkDisableDeviceSound,
                           ui->checkPasteBin, ui->checkPasteMedia, ui->checkPasteImages, ui->checkPasteCustom,
                           ui->checkPasteAll, ui->checkPasteText, ui->checkPasteArchives})
        connect(box, &QCheckBox::clicked, this, &VaruZozSettingsDlg::setDirty);
    for (QLineEdit* edit : {ui->editUSBVID, ui->editUSBPID, ui->editCOMVID, ui->editCOMPID, ui->editHubVID,
                            ui->editHubPID, ui->editMaxSize})
        connect(edit, &QLineEdit::textEdited, this, &VaruZozSettingsDlg::setDirty);
    connect(ui->textCustomExt, &QPlainTextEdit::textChanged, this, &VaruZozSettingsDlg::setDirty);
    connect(ui->checkPreventAutorun, &QCheckBox::clicked, this, &VaruZozSettingsDlg::onAutorunCheckClicked);
    connect(ui->radioUSBList, &QRadioButton::clicked, this, &VaruZozSettingsDlg::onRadioUSBList);
    connect(ui->radioUSBPIDVID, &QRadioButton::clicked, this, &VaruZozSettingsDlg::onRadioUSBPIDVID);
    connect(ui->radioCOMList, &QRadioButton::clicked, this, &VaruZozSettingsDlg::onRadioCOMList);
    connect(ui->radioCOMPIDVID, &QRadioButton::clicked, this, &VaruZozSettingsDlg::onRadioCOMPIDVID);
    connect(ui->comboUSBDevices, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &VaruZozSettingsDlg::onUSBComboChanged);
    connect(ui->comboCOMPorts, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &VaruZozSettingsDlg::onCOMComboChanged);
    connect(ui->groupBoxUSB, &QGroupBox::clicked, this, &VaruZozSettingsDlg::onUSBGroupClicked);
    connect(ui->groupBoxCOM, &QGroupBox::clicked, this, &VaruZozSettingsDlg::onCOMGroupClicked);
    connect(ui->checkForcePort, &QCheckBox::clicked, this, &VaruZozSettingsDlg::onForceSelectClicked);
    connect(ui->buttonShowAdvanced, &QPushButton::clicked, this, &VaruZozSettingsDlg::onShowAdvanced);
    connect(ui->buttonBox, &QDialogButtonBox::clicked, this, &VaruZozSettingsDlg::onApplyClicked);

    // Live state of the medium in use.
    if (p.usbTransferEnabled)
        refreshUSBData();
    if (p.comTransferEnabled)
        refreshCOMState();
}

VaruZozSettingsDlg::~VaruZozSettingsDlg() = default;

QPushButton* VaruZozSettingsDlg::applyButton() const
{
    return ui->buttonBox->button(QDialogButtonBox::Apply);
}

void VaruZozSettingsDlg::attachUsbWatcher()
{
    WinUSBHandler* watcher = WinUSBHandler::instance();
    if (watcher == m_usbWatcher)
        return;
    if (m_usbWatcher)
        disconnect(m_usbWatcher, nullptr, this, nullptr);
    m_usbWatcher = watcher;
    if (watcher)
        connect(watcher, &WinUSBHandler::deviceEvent, this, &VaruZozSettingsDlg::onUSBChange);
}

void VaruZozSettingsDlg::attachComHandler()
{
    COMHandler* handler = COMHandler::instance();
    if (handler == m_comHandler)
        return;
    if (m_comHandler)
        disconnect(m_comHandler, nullptr, this, nullptr);
    m_comHandler = handler;
    if (handler) {
        connect(handler, &COMHandler::comDeviceEvent, this, &VaruZozSettingsDlg::onCOMStateChange);
        connect(handler, &COMHandler::reportLog, this, &VaruZozSettingsDlg::onCOMReportLog);
    }
}

void VaruZozSettingsDlg::refreshUSBData()
{
    attachUsbWatcher();
    attachComHandler();
    disconnect(ui->comboUSBDevices, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
               &VaruZozSettingsDlg::onUSBComboChanged);
    ui->comboUSBDevices->clear();

    QStringList paths;
    QList<USB_DRIVE_INFO> drives;
    if (m_usbWatcher) {
        m_usbWatcher->getDevicePaths(&paths);
        if (!paths.isEmpty() && !WinUSBHandler::isAutorunDisabled(paths.first()))
            ui->checkPreventAutorun->show();
    }
    if (!paths.isEmpty()) {
        ui->labelUSBStatus->setText(tr(kMediaOk));
        ui->labelUSBStatus->setStyleSheet(QString::fromLatin1(kStyleOk));
    } else {
        ui->labelUSBStatus->setText(tr(kNoMedia));
        ui->labelUSBStatus->setStyleSheet(QString::fromLatin1(kStyleNoMedia));
    }

    if (m_usbWatcher)
        m_usbWatcher->enumerateDrives(&drives);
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
    connect(ui->comboUSBDevices, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &VaruZozSettingsDlg::onUSBComboChanged);
}

void VaruZozSettingsDlg::refreshCOMState()
{
    refreshCOMState(nullptr);
}

void VaruZozSettingsDlg::refreshCOMState(const COM_STATE_TYPE* signalled)
{
    // Only the serial handler is looked up here: asking for the USB watcher
    // would create one, also while the engine is tearing its media down.
    attachComHandler();
    const int currentPort = m_comHandler ? m_comHandler->currentPort() : 0;
    disconnect(ui->comboCOMPorts, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
               &VaruZozSettingsDlg::onCOMComboChanged);
    ui->comboCOMPorts->clear();

    QList<WIN_SERIAL_PORT_INFO> ports;
    if (m_comHandler)
        m_comHandler->portList(&ports);
    int current = -1;
    int chosen = -1;
    for (const WIN_SERIAL_PORT_INFO& port : qAsConst(ports)) {
        ui->comboCOMPorts->addItem(QString::fromLatin1(kPortItem).arg(port.portNumber).arg(port.description),
                                   QVariant::fromValue(port));
        if (port.portNumber == currentPort)
            current = ui->comboCOMPorts->count() - 1;
        if (m_chosenComPort != 0 && port.portNumber == m_chosenComPort)
            chosen = ui->comboCOMPorts->count() - 1;
    }
    if (chosen >= 0)
        ui->comboCOMPorts->setCurrentIndex(chosen);
    else if (current >= 0)
        ui->comboCOMPorts->setCurrentIndex(current);
    connect(ui->comboCOMPorts, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &VaruZozSettingsDlg::onCOMComboChanged);

    // The state a signal carries is the newest: the handler may emit it
    // before it takes it over. Without a handler there is no serial medium.
    bool present = false;
    if (signalled)
        present = *signalled != COM_NOT_FOUND;
    else if (m_comHandler)
        present = m_comHandler->currentState() != COM_NOT_FOUND;
    ui->labelCOMStatus->setText(tr(present ? kMediaOk : kNoMedia));
    ui->labelCOMStatus->setStyleSheet(QString::fromLatin1(present ? kStyleOk : kStyleNoMedia));
}

void VaruZozSettingsDlg::applySettings()
{
    Preferences& p = prefs();
    writePref(p.showMsgStart, checked(ui->checkShowMsgStart));
    writePref(p.showMsgWriteStart, checked(ui->checkShowMsgWriteStart));
    writePref(p.showMsgWriteFinish, checked(ui->checkShowMsgWriteFinish));
    writePref(p.showMsgDataCopied, checked(ui->checkShowMsgDataCopied));
    writePref(p.showMsgNewData, checked(ui->checkShowMsgNewData));
    writePref(p.showMsgNoMedia, checked(ui->checkShowMsgNoMedia));
    writePref(p.showMsgNoRoom, checked(ui->checkShowMsgNoRoom));
    writePref(p.showMsgComError, checked(ui->checkShowMsgComError));
    writePref(p.disableDeviceSound, checked(ui->checkDisableDeviceSound));
    writePref(p.usbTransferEnabled, checked(ui->groupBoxUSB));
    writePref(p.deviceVID, ui->editUSBVID->text());
    writePref(p.devicePID, ui->editUSBPID->text());
    writePref(p.usbSelectedByList, checked(ui->radioUSBList));
    writePref(p.usbTransferEnabled, checked(ui->groupBoxUSB));
    if (ui->checkForcePort->isChecked()) {
        const QVariant data = ui->comboCOMPorts->currentData();
        if (ui->comboCOMPorts->currentIndex() >= 0 && data.canConvert<WIN_SERIAL_PORT_INFO>())
            writePref(p.comForcedPort, data.value<WIN_SERIAL_PORT_INFO>().portNumber);
    } else {
        writePref(p.comForcedPort, 0);
    }
    writePref(p.comVID, ui->editCOMVID->text());
    writePref(p.comPID, ui->editCOMPID->text());
    writePref(p.hubVID, ui->editHubVID->text());
    writePref(p.hubPID, ui->editHubPID->text());
    writePref(p.comTransferEnabled, checked(ui->groupBoxCOM));
    bool ok = false;
    const int size = ui->editMaxSize->text().toInt(&ok, 10);
    writePref(p.maxFileSizeToCopy, ok ? size : 0);
    writePref(p.disablePasteBin, checked(ui->checkPasteBin));
    writePref(p.disablePasteMedia, checked(ui->checkPasteMedia));
    writePref(p.disablePasteImages, checked(ui->checkPasteImages));
    writePref(p.disablePasteText, checked(ui->checkPasteText));
    writePref(p.disablePasteArchives, checked(ui->checkPasteArchives));
    writePref(p.disablePasteCustom, checked(ui->checkPasteCustom));
    writePref(p.disablePasteAll, checked(ui->checkPasteAll));
    QString extensions = ui->textCustomExt->toPlainText();
    extensions.remove(QStringLiteral("*."));
    extensions.remove(QLatin1Char(' '));
    extensions.remove(QLatin1Char('\t'));
    extensions.replace(QLatin1Char(','), QLatin1Char(';'));
    writePref(p.customExtList, extensions);
    emit settingsChanged();
}

void VaruZozSettingsDlg::done(int r)
{
    if (r == QDialog::Accepted && applyButton()->isEnabled())
        applySettings();
    QDialog::done(r);
}

void VaruZozSettingsDlg::setDirty()
{
    applyButton()->setEnabled(true);
}

void VaruZozSettingsDlg::onApplyClicked(QAbstractButton* butt)
{
    if (butt != applyButton())
        return;
    ui->textCOMLog->clear();
    applySettings();
    applyButton()->setEnabled(false);
}

void VaruZozSettingsDlg::onUSBGroupClicked(bool bChecked)
{
    ui->labelUSBStatusCaption->setVisible(bChecked);
    ui->labelUSBStatus->setVisible(bChecked);
    setDirty();
    if (bChecked)
        ui->groupBoxCOM->setChecked(false);
}

void VaruZozSettingsDlg::onCOMGroupClicked(bool bChecked)
{
    ui->labelCOMStatusCaption->setVisible(bChecked);
    ui->labelCOMStatus->setVisible(bChecked);
    setDirty();
    if (bChecked)
        ui->groupBoxUSB->setChecked(false);
}

void VaruZozSettingsDlg::onRadioUSBList()
{
    ui->editUSBVID->setEnabled(false);
    ui->editUSBPID->setEnabled(false);
    ui->comboUSBDevices->setEnabled(true);
    setDirty();
}

void VaruZozSettingsDlg::onRadioUSBPIDVID()
{
    ui->editUSBVID->setEnabled(true);
    ui->editUSBPID->setEnabled(true);
    ui->comboUSBDevices->setEnabled(false);
    setDirty();
}

void VaruZozSettingsDlg::onRadioCOMList()
{
    ui->editCOMVID->setEnabled(false);
    ui->editCOMPID->setEnabled(false);
    ui->comboCOMPorts->setEnabled(true);
    setDirty();
}

void VaruZozSettingsDlg::onRadioCOMPIDVID()
{
    ui->editCOMVID->setEnabled(true);
    ui->editCOMPID->setEnabled(true);
    ui->comboCOMPorts->setEnabled(false);
    setDirty();
}

void VaruZozSettingsDlg::onUSBComboChanged(int iIndex)
{
    if (iIndex == -1)
        return;
    setDirty();
    const QVariant data = ui->comboUSBDevices->itemData(iIndex);
    if (!data.canConvert<USB_DRIVE_INFO>())
        return;
    const USB_DRIVE_INFO drive = data.value<USB_DRIVE_INFO>();
    ui->editUSBVID->setText(drive.vid);
    ui->editUSBPID->setText(drive.pid);
}

void VaruZozSettingsDlg::onCOMComboChanged(int iIndex)
{
    if (iIndex == -1)
        return;
    setDirty();
    const QVariant data = ui->comboCOMPorts->itemData(iIndex);
    if (data.canConvert<WIN_SERIAL_PORT_INFO>())
        m_chosenComPort = data.value<WIN_SERIAL_PORT_INFO>().portNumber;
}

void VaruZozSettingsDlg::onForceSelectClicked(bool bVal)
{
    ui->comboCOMPorts->setEnabled(bVal);
    setDirty();
}

void VaruZozSettingsDlg::onUSBChange(WinUSBHandler::DEVICE_EVENT_TYPE evType, const QStringList& devPaths)
{
    Q_UNUSED(evType);
    Q_UNUSED(devPaths);
    refreshUSBData();
}

void VaruZozSettingsDlg::onCOMStateChange(COM_STATE_TYPE _comState)
{
    refreshCOMState(&_comState);
}

void VaruZozSettingsDlg::onCOMReportLog(QString strLog)
{
    // Lines are separated, so the first one comes without a separator.
    const QString current = ui->textCOMLog->toPlainText();
    ui->textCOMLog->setPlainText(current.isEmpty() ? strLog : current + QString::fromLatin1(kLogSeparator) + strLog);
    QScrollBar* bar = ui->textCOMLog->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void VaruZozSettingsDlg::onCheckPasteBinaries() {}
void VaruZozSettingsDlg::onCheckPasteMedia() {}
void VaruZozSettingsDlg::onCheckPasteImages() {}
void VaruZozSettingsDlg::onCheckPasteDocuments() {}
void VaruZozSettingsDlg::onCheckPasteArchives() {}

void VaruZozSettingsDlg::onCheckPasteCustom()
{
    ui->textCustomExt->setEnabled(ui->checkPasteCustom->isChecked());
    setDirty();
}

void VaruZozSettingsDlg::onCheckPasteAll()
{
    const bool enable = !ui->checkPasteAll->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{ui->checkPasteBin, ui->checkPasteMedia, ui->checkPasteImages,
                                                      ui->checkPasteText, ui->checkPasteArchives, ui->checkPasteCustom,
                                                      ui->textCustomExt})
        w->setEnabled(enable);
}

void VaruZozSettingsDlg::onShowAdvanced()
{
    if (ui->tabWidget->indexOf(m_usbPage) >= 0)
        return;
    ui->tabWidget->insertTab(kUsbPageIndex, m_usbPage, tr(kUsbPageTitle));
    ui->tabWidget->insertTab(kComPageIndex, m_comPage, tr(kComPageTitle));
}

void VaruZozSettingsDlg::onAutorunCheckClicked()
{
    // Unticked as it goes, so that it shows fresh if a later refresh finds
    // autorun still on.
    ui->checkPreventAutorun->setChecked(false);
    ui->checkPreventAutorun->hide();
    attachUsbWatcher();
    QStringList paths;
    if (m_usbWatcher)
        m_usbWatcher->getDevicePaths(&paths);
    if (paths.isEmpty())
        return;
    Shell::create()->runElevated(QCoreApplication::applicationFilePath(),
                                 {QString::fromLatin1(kAutorunParameter).arg(paths.first())});
}
