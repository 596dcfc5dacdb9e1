#include "ui/settingsgeneralpage.h"
#include "ui_varuzozsettingsdlg.h"

namespace {
using Form = Ui::VaruZozSettingsDlg;

const SwitchBox kSwitches[] = {
    {&Form::checkShowMsgStart, &Preferences::showMsgStart},
    {&Form::checkShowMsgWriteStart, &Preferences::showMsgWriteStart},
    {&Form::checkShowMsgWriteFinish, &Preferences::showMsgWriteFinish},
    {&Form::checkShowMsgDataCopied, &Preferences::showMsgDataCopied},
    {&Form::checkShowMsgNewData, &Preferences::showMsgNewData},
    {&Form::checkShowMsgNoMedia, &Preferences::showMsgNoMedia},
    {&Form::checkShowMsgNoRoom, &Preferences::showMsgNoRoom},
    {&Form::checkShowMsgComError, &Preferences::showMsgComError},
    {&Form::checkDisableDeviceSound, &Preferences::disableDeviceSound},
};
} // namespace

GeneralPage::GeneralPage(Ui::VaruZozSettingsDlg& ui, QObject* parent) : SettingsPage(ui, parent)
{
    for (const SwitchBox& b : kSwitches)
        changedBy({m_ui.*b.box});
}

void GeneralPage::load(const Preferences& p)
{
    loadSwitches(kSwitches, p);
}

void GeneralPage::store()
{
    storeSwitches(kSwitches);
}
