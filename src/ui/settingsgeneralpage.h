#pragma once
#include "ui/settingspage.h"

#include <memory>

namespace Ui {
class SettingsGeneralPage;
}

// The General page: which balloons the tray shows, whether the device
// arrival and removal sounds are off, which way clipboard data may cross
// and the size at which the transfer record starts a new file. A direction
// set machine-wide is shown in place of the user's own, which the page then
// leaves as it is.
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
    bool m_directionMachineWide = false;
};
