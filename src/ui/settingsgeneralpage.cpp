/*
 * Ties the balloon and sound switches, the transfer direction and the record size to their
 * preferences. One table of box and preference pairs serves loading, storing and change reports.
 * load() must run before store(), because it notes whether the direction is set machine-wide.
 */
#include "ui/settingsgeneralpage.h"
#include "ui_settingsgeneralpage.h"

#include "engine/transferpolicy.h"
#include "frame/cqtconfigmgr.h"

#include <QSignalBlocker>

SettingsGeneralPage::SettingsGeneralPage(QWidget* parent)
    : SettingsPage(parent), m_ui(std::make_unique<Ui::SettingsGeneralPage>())
{
    m_ui->setupUi(this);
    // The table can be built only after setupUi(), which creates the boxes it points to.
    m_switches = {
        {m_ui->checkShowMsgStart, &Preferences::showMsgStart},
        {m_ui->checkShowMsgWriteStart, &Preferences::showMsgWriteStart},
        {m_ui->checkShowMsgWriteFinish, &Preferences::showMsgWriteFinish},
        {m_ui->checkShowMsgDataCopied, &Preferences::showMsgDataCopied},
        {m_ui->checkShowMsgNewData, &Preferences::showMsgNewData},
        {m_ui->checkShowMsgNoMedia, &Preferences::showMsgNoMedia},
        {m_ui->checkShowMsgNoRoom, &Preferences::showMsgNoRoom},
        {m_ui->checkShowMsgComError, &Preferences::showMsgComError},
        {m_ui->checkDisableDeviceSound, &Preferences::disableDeviceSound},
    };
    for (const SwitchBox& b : m_switches)
        changedBy({b.box});
    // activated fires for the user's choices only, so load() can set the index without blocking
    // signals; valueChanged also fires for setValue().
    connect(m_ui->comboDirection, QOverload<int>::of(&QComboBox::activated), this, &SettingsPage::changed);
    connect(m_ui->spinRecordMax, QOverload<int>::of(&QSpinBox::valueChanged), this, &SettingsPage::changed);
}

SettingsGeneralPage::~SettingsGeneralPage() = default;

void SettingsGeneralPage::load(const Preferences& p)
{
    loadSwitches(m_switches, p);
    const TransferPolicy policy = TransferPolicy::current();
    m_directionMachineWide = policy.machineWide;
    // The enum value serves as the index, so the combo box entries must keep the order of the
    // directions.
    m_ui->comboDirection->setCurrentIndex(static_cast<int>(policy.direction));
    m_ui->comboDirection->setEnabled(!policy.machineWide);
    m_ui->labelDirectionMachine->setVisible(policy.machineWide);
    const QSignalBlocker quiet(m_ui->spinRecordMax);
    m_ui->spinRecordMax->setValue(p.transferRecordMaxMb.value());
}

void SettingsGeneralPage::store()
{
    storeSwitches(m_switches);
    // The combo box then shows the machine's direction, and storing it would overwrite the user's
    // own.
    if (!m_directionMachineWide)
        writePref(prefs().transferDirection, m_ui->comboDirection->currentIndex());
    writePref(prefs().transferRecordMaxMb, m_ui->spinRecordMax->value());
}
