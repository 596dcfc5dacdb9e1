/*
 * Presents the serial medium's settings and mirrors a serial handler whose lifetime the page does
 * not control. load() copies the preferences into the widgets and store() writes them back, while
 * the port list, status label and log are fed by the handler. A state signal runs
 * refreshCOMState(), which first attaches to the current handler, then rebuilds the port list and
 * last sets the label. The user's pick is remembered in m_chosenComPort by the combo box slot, so
 * a rebuild must keep the combo box silent.
 */
#include "ui/settingscompage.h"
#include "ui_settingscompage.h"

#include "frame/cqtconfigmgr.h"

#include <QScrollBar>
#include <QSignalBlocker>

namespace {
const char kPortItem[] = "COM%1 (%2)";
const char kLogSeparator[] = "\r\n";
} // namespace

SettingsComPage::SettingsComPage(QWidget* parent) : SettingsPage(parent), m_ui(std::make_unique<Ui::SettingsComPage>())
{
    // Queued signal delivery and lookups by name need the type registered.
    qRegisterMetaType<WIN_SERIAL_PORT_INFO>("WIN_SERIAL_PORT_INFO");
    m_ui->setupUi(this);
    acceptHexIds({m_ui->editCOMVID, m_ui->editCOMPID, m_ui->editHubVID, m_ui->editHubPID});
    const std::initializer_list<QWidget*> identifiers{m_ui->radioCOMList, m_ui->radioCOMPIDVID, m_ui->labelCOMVID,
                                                      m_ui->editCOMVID,   m_ui->labelCOMPID,    m_ui->editCOMPID,
                                                      m_ui->labelHubVID,  m_ui->editHubVID,     m_ui->labelHubPID,
                                                      m_ui->editHubPID,   m_ui->labelHubInfo};
    // Hidden edits still hold their text, so load() and store() carry the four identifiers
    // through.
    for (QWidget* w : identifiers)
        w->hide();

    changedBy({m_ui->editCOMVID, m_ui->editCOMPID, m_ui->editHubVID, m_ui->editHubPID});
    // Unlike the clicked signals below, this one also fires when code changes the index, so
    // fillPortList() has to block it.
    connect(m_ui->comboCOMPorts, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &SettingsComPage::onCOMComboChanged);
    connect(m_ui->checkForcePort, &QCheckBox::clicked, this, &SettingsComPage::onForceSelectClicked);
    connect(m_ui->groupBoxCOM, &QGroupBox::clicked, this, &SettingsComPage::onCOMGroupClicked);
}

// Defined here because the unique_ptr needs the complete Ui class to delete it; the header only
// declares that class.
SettingsComPage::~SettingsComPage() = default;

// The setters used here emit neither clicked nor textEdited, so loading does not report a change.
// The port list itself is filled by a refresh, not here.
void SettingsComPage::load(const Preferences& p)
{
    // A forced port is picked from the port list.
    m_ui->checkForcePort->setChecked(p.comForcedPort != 0);
    m_ui->comboCOMPorts->setEnabled(p.comForcedPort != 0);
    m_ui->editCOMVID->setText(p.comVID);
    m_ui->editCOMPID->setText(p.comPID);
    m_ui->editHubVID->setText(p.hubVID);
    m_ui->editHubPID->setText(p.hubPID);
    m_ui->labelCOMStatusCaption->setVisible(p.comTransferEnabled);
    m_ui->labelCOMStatus->setVisible(p.comTransferEnabled);
    // Last: an unticked group disables the widgets inside it.
    m_ui->groupBoxCOM->setChecked(p.comTransferEnabled);
}

void SettingsComPage::store()
{
    Preferences& p = prefs();
    if (m_ui->checkForcePort->isChecked()) {
        // With the box ticked but no port in the list, the index is -1 and the forced port stored
        // earlier is kept.
        const QVariant data = m_ui->comboCOMPorts->currentData();
        if (m_ui->comboCOMPorts->currentIndex() >= 0 && data.canConvert<WIN_SERIAL_PORT_INFO>())
            writePref(p.comForcedPort, data.value<WIN_SERIAL_PORT_INFO>().portNumber);
    } else {
        writePref(p.comForcedPort, 0);
    }
    writePref(p.comVID, m_ui->editCOMVID->text());
    writePref(p.comPID, m_ui->editCOMPID->text());
    writePref(p.hubVID, m_ui->editHubVID->text());
    writePref(p.hubPID, m_ui->editHubPID->text());
    writePref(p.comTransferEnabled, m_ui->groupBoxCOM->isChecked());
}

void SettingsComPage::attachComHandler()
{
    // The QPointer turns null when its handler is deleted. The early return keeps repeated calls
    // from connecting the same handler twice, which would enter each log line twice.
    COMHandler* handler = COMHandler::instance();
    if (handler == m_comHandler)
        return;
    if (m_comHandler)
        disconnect(m_comHandler, nullptr, this, nullptr);
    m_comHandler = handler;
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
    else if (m_comHandler)
        present = m_comHandler->currentState() != COM_NOT_FOUND;
    showMediaState(m_ui->labelCOMStatus, present);
}

// Example: the handler uses port 5, the user picked 7 and the list is 3, 5, 7, so index 2 becomes
// current. If 7 disappears, index 1 (port 5) is shown, but 7 stays remembered and is selected
// again once it returns.
void SettingsComPage::fillPortList()
{
    // The port the user picked stays current, else the port in use.
    const int currentPort = m_comHandler ? m_comHandler->currentPort() : 0;
    // Clearing and refilling move the current index. Unblocked, onCOMComboChanged() would report a
    // change and overwrite the remembered port.
    const QSignalBlocker quiet(m_ui->comboCOMPorts);
    m_ui->comboCOMPorts->clear();
    QList<WIN_SERIAL_PORT_INFO> ports;
    if (m_comHandler)
        m_comHandler->portList(&ports);
    int current = -1;
    int chosen = -1;
    for (const WIN_SERIAL_PORT_INFO& port : qAsConst(ports)) {
        // The number goes in first and the description last, so a percent sign in a description is
        // not taken for a placeholder. Port 3 with "USB Serial" gives "COM3 (USB Serial)".
        m_ui->comboCOMPorts->addItem(QString::fromLatin1(kPortItem).arg(port.portNumber).arg(port.description),
                                     QVariant::fromValue(port));
        if (port.portNumber == currentPort)
            current = m_ui->comboCOMPorts->count() - 1;
        if (m_chosenComPort != 0 && port.portNumber == m_chosenComPort)
            chosen = m_ui->comboCOMPorts->count() - 1;
    }
    // If neither port is listed, the first entry stays current, because Qt selects the first item
    // added to an empty combo box.
    if (chosen >= 0)
        m_ui->comboCOMPorts->setCurrentIndex(chosen);
    else if (current >= 0)
        m_ui->comboCOMPorts->setCurrentIndex(current);
}

void SettingsComPage::clearLog()
{
    m_ui->textCOMLog->clear();
}

void SettingsComPage::untickMedium()
{
    // setChecked() does not emit clicked, so onCOMGroupClicked() does not run and no mediumTicked
    // goes back to the other medium.
    m_ui->groupBoxCOM->setChecked(false);
}

void SettingsComPage::onCOMStateChange(COM_STATE_TYPE _comState)
{
    refreshCOMState(&_comState);
}

void SettingsComPage::onCOMReportLog(QString strLog)
{
    // Lines are separated, so the first one comes without a separator.
    const QString current = m_ui->textCOMLog->toPlainText();
    if (current.isEmpty())
        m_ui->textCOMLog->setPlainText(strLog);
    else
        m_ui->textCOMLog->setPlainText(current + QString::fromLatin1(kLogSeparator) + strLog);
    // setPlainText() replaces the whole document and resets the view, so the bar is moved down to
    // keep the newest line in sight.
    QScrollBar* bar = m_ui->textCOMLog->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void SettingsComPage::onCOMComboChanged(int iIndex)
{
    // -1 means no current item, which is not a choice; the port remembered so far is kept.
    if (iIndex == -1)
        return;
    emit changed();
    const QVariant data = m_ui->comboCOMPorts->itemData(iIndex);
    if (data.canConvert<WIN_SERIAL_PORT_INFO>())
        m_chosenComPort = data.value<WIN_SERIAL_PORT_INFO>().portNumber;
}

void SettingsComPage::onForceSelectClicked(bool bVal)
{
    m_ui->comboCOMPorts->setEnabled(bVal);
    emit changed();
}

void SettingsComPage::onCOMGroupClicked(bool bChecked)
{
    m_ui->labelCOMStatusCaption->setVisible(bChecked);
    m_ui->labelCOMStatus->setVisible(bChecked);
    emit changed();
    // Unticking selects no medium, so it is reported as a change only.
    if (bChecked)
        emit mediumTicked();
}
