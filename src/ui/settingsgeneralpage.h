#pragma once
#include "ui/settingspage.h"

// The General page: which balloons the tray shows and whether the device
// arrival and removal sounds are off.
class GeneralPage : public SettingsPage {
    Q_OBJECT
public:
    GeneralPage(Ui::VaruZozSettingsDlg& ui, QObject* parent);

    void load(const Preferences& p) override;
    void store() override;
};
