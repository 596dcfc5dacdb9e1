#include "ui/settingscompage.h"
#include "ui_settingscompage.h"

#include "frame/cqtconfigmgr.h"

#include <QScrollBar>
#include <QSignalBlocker>

namespace {
const char kPortItem[] = "COM%1 (%2)";
const char kLogSeparator[] = "\r\n";
} // namespace

SettingsComPage::SettingsComPage(QWidget* parent) : SettingsPage(parent), ui(std::make_unique<Ui::SettingsComPage>())
{
    qRegisterMetaType<WIN_SERIAL_PORT_INFO>("WIN_SERIAL_PORT_INFO");
    ui->setupUi(this);
    acceptHexIds({ui->editCOMVID, ui->editCOMPID, ui->editHubVID, ui->editHubPID});
    const std::initializer_list<QWidget*> identifiers{
        ui->radioCOMList, ui->radioCOMPIDVID, ui->labelCOMVID, ui->editCOMVID, ui->labelCOMPID, ui->editCOMPID,
        ui->labelHubVID,  ui->editHubVID,     ui->labelHubPID, ui->editHubPID, ui->labelHubInfo};
    for (QWidget* w : identifiers)
        w->hide();

    changedBy({ui->editCOMVID, ui->editCOMPID, ui->editHubVID, ui->editHubPID});
    connect(ui->comboCOMPorts, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &SettingsComPage::onCOMComboChanged);
    connect(ui->checkForcePort, &QCheckBox::clicked, this, &SettingsComPage::onForceSelectClicked);
    connect(ui->groupBoxCOM, &QGroupBox::clicked, this, &SettingsComPage::onCOMGroupClicked);
}

SettingsComPage::~SettingsComPage() = default;

void SettingsComPage::load(const Preferences& p)
{
    // A forced port is picked from the port list.
    ui->checkForcePort->setChecked(p.comForcedPort != 0);
    ui->comboCOMPorts->setEnabled(p.comForcedPort != 0);
    ui->editCOMVID->setText(p.comVID);
    ui->editCOMPID->setText(p.comPID);
    ui->editHubVID->setText(p.hubVID);
    ui->editHubPID->setText(p.hubPID);
    ui->labelCOMStatusCaption->setVisible(p.comTransferEnabled);
    ui->labelCOMStatus->setVisible(p.comTransferEnabled);
    // Last: an unticked group disables the widgets inside it.
    ui->groupBoxCOM->setChecked(p.comTransferEnabled);
}

void SettingsComPage::store()
{
    Preferences& p = prefs();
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
    writePref(p.comTransferEnabled, ui->groupBoxCOM->isChecked());
}

void SettingsComPage::attachComHandler()
{
    COMHandler* handler = COMHandler::instance();
    if (handler == comHandler)
        return;
    if (comHandler)
        disconnect(comHandler, nullptr, this, nullptr);
    comHandler = handler;
    if (handler) {
        connect(handler, &COMHandler::comDeviceEvent, this, &SettingsComPage::onCOMStateChange);
        connect(handler, &COMHandler::reportLog, this, &SettingsComPage::onCOMReportLog);
    }
}

void SettingsComPage::refreshCOMState()
{
    refreshCOMState(nullptr);
}

void SettingsComPage::refreshCOMState(const COM_STATE_TYPE* signalled)
{
    // Only the serial handler is looked up here: asking for the USB watcher
    // would create one, also while the engine is tearing its media down.
    attachComHandler();
    fillPortList();

    // The state a signal carries is the newest: the handler may emit it
    // before it takes it over. Without a handler there is no serial medium.
    bool present = false;
    if (signalled)
        present = *signalled != COM_NOT_FOUND;
    else if (comHandler)
        present = comHandler->currentState() != COM_NOT_FOUND;
    showMediaState(ui->labelCOMStatus, present);
}

void SettingsComPage::fillPortList()
{
    // The port the user picked stays current, else the port in use.
    const int currentPort = comHandler ? comHandler->currentPort() : 0;
    const QSignalBlocker quiet(ui->comboCOMPorts);
    ui->comboCOMPorts->clear();
    QList<WIN_SERIAL_PORT_INFO> ports;
    if (comHandler)
        comHandler->portList(&ports);
    int current = -1;
    int chosen = -1;
    for (const WIN_SERIAL_PORT_INFO& port : qAsConst(ports)) {
        ui->comboCOMPorts->addItem(QString::fromLatin1(kPortItem).arg(port.portNumber).arg(port.description),
                                   QVariant::fromValue(port));
        if (port.portNumber == currentPort)
            current = ui->comboCOMPorts->count() - 1;
        if (chosenComPort != 0 && port.portNumber == chosenComPort)
            chosen = ui->comboCOMPorts->count() - 1;
    }
    if (chosen >= 0)
        ui->comboCOMPorts->setCurrentIndex(chosen);
    else if (current >= 0)
        ui->comboCOMPorts->setCurrentIndex(current);
}

void SettingsComPage::clearLog()
{
    ui->textCOMLog->clear();
}

void SettingsComPage::untickMedium()
{
    ui->groupBoxCOM->setChecked(false);
}

void SettingsComPage::onCOMStateChange(COM_STATE_TYPE _comState)
{
    refreshCOMState(&_comState);
}

void SettingsComPage::onCOMReportLog(QString strLog)
{
    // Lines are separated, so the first one comes without a separator.
    const QString current = ui->textCOMLog->toPlainText();
    if (current.isEmpty())
        ui->textCOMLog->setPlainText(strLog);
    else
        ui->textCOMLog->setPlainText(current + QString::fromLatin1(kLogSeparator) + strLog);
    QScrollBar* bar = ui->textCOMLog->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void SettingsComPage::onCOMComboChanged(int iIndex)
{
    if (iIndex == -1)
        return;
    emit changed();
    const QVariant data = ui->comboCOMPorts->itemData(iIndex);
    if (data.canConvert<WIN_SERIAL_PORT_INFO>())
        chosenComPort = data.value<WIN_SERIAL_PORT_INFO>().portNumber;
}

void SettingsComPage::onForceSelectClicked(bool bVal)
{
    ui->comboCOMPorts->setEnabled(bVal);
    emit changed();
}

void SettingsComPage::onCOMGroupClicked(bool bChecked)
{
    ui->labelCOMStatusCaption->setVisible(bChecked);
    ui->labelCOMStatus->setVisible(bChecked);
    emit changed();
    if (bChecked)
        emit mediumTicked();
}
