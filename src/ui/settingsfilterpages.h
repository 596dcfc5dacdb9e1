#pragma once
#include "ui/settingspage.h"

// The Copy settings page: the largest file, in megabytes, that a copy
// takes onto the drive.
class CopyPage : public SettingsPage {
    Q_OBJECT
public:
    CopyPage(Ui::VaruZozSettingsDlg& ui, QObject* parent);

    void load(const Preferences& p) override;
    void store() override;
};

// The Paste settings page: the kinds of file a paste refuses, the custom
// extension list, and "Disable pasting any file", which locks the others.
class PastePage : public SettingsPage {
    Q_OBJECT
public:
    PastePage(Ui::VaruZozSettingsDlg& ui, QObject* parent);

    void load(const Preferences& p) override;
    void store() override;

private slots:
    void onCheckPasteCustom();
    void onCheckPasteAll();

private:
    // Enables or disables every filter of the page but "any file".
    void enableFilters(bool enable);
};
