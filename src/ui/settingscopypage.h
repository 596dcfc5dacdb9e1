#pragma once
#include "ui/settingspage.h"

#include <memory>

namespace Ui {
class SettingsCopyPage;
}

// The Copy settings page: the largest file, in megabytes, that a copy
// takes onto the drive.
class SettingsCopyPage : public SettingsPage {
    Q_OBJECT
public:
    explicit SettingsCopyPage(QWidget* parent = nullptr);
    ~SettingsCopyPage() override;

    void load(const Preferences& p) override;
    void store() override;

private:
    std::unique_ptr<Ui::SettingsCopyPage> m_ui;
};
