#pragma once
#include "ui/settingspage.h"

#include <memory>

namespace Ui {
class SettingsPastePage;
}

// The Paste settings page: the kinds of file a paste refuses, the custom
// extension list, and "Disable pasting any file", which locks the others.
class SettingsPastePage : public SettingsPage {
    Q_OBJECT
public:
    explicit SettingsPastePage(QWidget* parent = nullptr);
    ~SettingsPastePage() override;

    void load(const Preferences& p) override;
    void store() override;

private slots:
    void onCheckPasteCustom();
    void onCheckPasteAll();

private:
    // Enables or disables every filter of the page but "any file".
    void enableFilters(bool enable);

    std::unique_ptr<Ui::SettingsPastePage> m_ui;
    // The filters "Disable pasting any file" locks, the custom list aside.
    std::vector<SwitchBox> m_filters;
    std::vector<SwitchBox> m_switches;
};
