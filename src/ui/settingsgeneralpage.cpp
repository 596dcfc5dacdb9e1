#include "ui/settingsgeneralpage.h"
#include "ui_settingsgeneralpage.h"

SettingsGeneralPage::SettingsGeneralPage(QWidget* parent)
    : SettingsPage(parent), m_ui(std::make_unique<Ui::SettingsGeneralPage>())
{
    m_ui->setupUi(this);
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
}

SettingsGeneralPage::~SettingsGeneralPage() = default;

void SettingsGeneralPage::load(const Preferences& p)
{
    loadSwitches(m_switches, p);
}

void SettingsGeneralPage::store()
{
    storeSwitches(m_switches);
}
