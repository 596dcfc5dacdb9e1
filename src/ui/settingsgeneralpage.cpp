#include "ui/settingsgeneralpage.h"
#include "ui_settingsgeneralpage.h"

SettingsGeneralPage::SettingsGeneralPage(QWidget* parent)
    : SettingsPage(parent), ui(std::make_unique<Ui::SettingsGeneralPage>())
{
    ui->setupUi(this);
    switches = {
        {ui->checkShowMsgStart, &Preferences::showMsgStart},
        {ui->checkShowMsgWriteStart, &Preferences::showMsgWriteStart},
        {ui->checkShowMsgWriteFinish, &Preferences::showMsgWriteFinish},
        {ui->checkShowMsgDataCopied, &Preferences::showMsgDataCopied},
        {ui->checkShowMsgNewData, &Preferences::showMsgNewData},
        {ui->checkShowMsgNoMedia, &Preferences::showMsgNoMedia},
        {ui->checkShowMsgNoRoom, &Preferences::showMsgNoRoom},
        {ui->checkShowMsgComError, &Preferences::showMsgComError},
        {ui->checkDisableDeviceSound, &Preferences::disableDeviceSound},
    };
    for (const SwitchBox& b : switches)
        changedBy({b.box});
}

SettingsGeneralPage::~SettingsGeneralPage() = default;

void SettingsGeneralPage::load(const Preferences& p)
{
    loadSwitches(switches, p);
}

void SettingsGeneralPage::store()
{
    storeSwitches(switches);
}
