#pragma once
#include "ui/settingspage.h"

#include <memory>

namespace Ui {
class SettingsGeneralPage;
}

// The General page: which balloons the tray shows and whether the device
// arrival and removal sounds are off.
class SettingsGeneralPage : public SettingsPage {
    Q_OBJECT
public:
    explicit SettingsGeneralPage(QWidget* parent = nullptr);
    ~SettingsGeneralPage() override;

    void load(const Preferences& p) override;
    void store() override;

private:
    std::unique_ptr<Ui::SettingsGeneralPage> m_ui;
    std::vector<SwitchBox> m_switches;
};
